#include "os/device_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/temp_dir.h"

namespace {

using android::DeviceNode;

// A record longer than the reader's buffer is cut in one read: nothing of it stays in the
// FIFO, so a writer who waits for the FIFO to empty before the next record hands over
// records that are never read together or lost.
TEST(DeviceNodeTest, FifoRecordIsTakenWholeAndCut)
{
    vantrix_test::TempDir dir;
    std::string path = dir.Sub("node");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int fd = DeviceNode::Open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    std::string longRecord(2000, 'a');
    ASSERT_EQ(write(writer, longRecord.data(), longRecord.size()), 2000);
    char buf[1024] = {0};
    EXPECT_EQ(DeviceNode::ReadRecord(fd, buf, 1023), 1023);
    int pending = -1;
    ASSERT_EQ(ioctl(fd, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);

    std::string next = "{\"next\":1}";
    ASSERT_EQ(write(writer, next.data(), next.size()), static_cast<ssize_t>(next.size()));
    char again[1024] = {0};
    ASSERT_EQ(DeviceNode::ReadRecord(fd, again, 1023), static_cast<ssize_t>(next.size()));
    EXPECT_EQ(std::string(again), next);
    EXPECT_EQ(DeviceNode::ReadRecord(fd, again, 1023), -1);  // empty, never blocks
    close(writer);
    close(fd);
}

}  // namespace
