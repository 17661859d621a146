// One line per cause of a failure that repeats, and one when the operation works again.
#include <gtest/gtest.h>

#include <cerrno>

#include "os/log_capture.h"
#include "util/temp_dir.h"
#include "utils/failure_log.h"

namespace {

using android::LogCapture;
using android::Vantrix::FailureLog;

TEST(FailureLogTest, EachCauseOnceUntilTwoSuccessesInARow)
{
    vantrix_test::TempDir dir;
    FailureLog failures("write things");
    LogCapture capture;
    EXPECT_TRUE(failures.Failed(ENOSPC));
    EXPECT_FALSE(failures.Failed(ENOSPC));
    EXPECT_TRUE(failures.Failed(EIO));  // another cause is news
    EXPECT_FALSE(failures.Failed(EIO));
    // One success between failures is luck on a nearly full disk: not a recovery.
    failures.Succeeded("Op", dir.path());
    EXPECT_FALSE(failures.Failed(EIO));
    failures.Succeeded("Op", dir.path());
    EXPECT_TRUE(capture.Lines().empty());
    failures.Succeeded("Op", dir.path());
    EXPECT_EQ(capture.Count("Op write things works again, 3 more failures were not logged"), 1u);
    // Working, and failing again with the old cause, is news again.
    failures.Succeeded("Op", dir.path());
    EXPECT_EQ(capture.Count("works again"), 1u);
    EXPECT_TRUE(failures.Failed(EIO));
}

}  // namespace
