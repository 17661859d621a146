/*
 * Checks that ThreadUtil reads the id and sets the name of the calling thread.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <thread>

#include "utils/thread_util.h"

namespace {

using android::Vantrix::ThreadUtil;

TEST(ThreadUtilTest, TidAndNameOfTheCallingThread)
{
    EXPECT_EQ(ThreadUtil::GetTid(), getpid());  // the test's main thread
    std::thread([] {
        EXPECT_NE(ThreadUtil::GetTid(), getpid());
        ThreadUtil::SetThreadDescription("proc_logger@123456789");
        // The kernel keeps 15 bytes plus the NUL, so the 21-byte name comes back cut.
        char name[16] = {0};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        EXPECT_STREQ(name, "proc_logger@123");
    }).join();
}

}  // namespace
