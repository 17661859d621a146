#include "os/device_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fixtures/temp_dir.h"
#include "os/unique_fd.h"

namespace {

using android::DeviceNode;
using android::UniqueFd;

// A FIFO standing in for a node, opened as the sources open it, with a writer.
class DeviceNodeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string path = dir.Sub("node");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        fd.reset(DeviceNode::Open(path, O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.ok());
        writer.reset(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(writer.ok());
    }

    void Write(const std::string &record)
    {
        ASSERT_EQ(write(writer.get(), record.data(), record.size()),
                  static_cast<ssize_t>(record.size()));
    }

    int Pending()
    {
        int pending = -1;
        EXPECT_EQ(ioctl(fd.get(), FIONREAD, &pending), 0);
        return pending;
    }

    vantrix_test::TempDir dir;
    UniqueFd fd;
    UniqueFd writer;
};

// A record longer than the reader's buffer is cut in one read: nothing of it stays in the
// FIFO, so a writer who waits for the FIFO to empty before the next record hands over
// records that are never read together or lost.
TEST_F(DeviceNodeTest, FifoRecordIsTakenWholeAndCut)
{
    DeviceNode node(fd.get());
    Write(std::string(2000, 'a'));
    char buf[1024] = {0};
    EXPECT_EQ(node.ReadRecord(buf, 1023), 1023);
    EXPECT_EQ(Pending(), 0);

    std::string next = "{\"next\":1}";
    Write(next);
    char again[1024] = {0};
    ASSERT_EQ(node.ReadRecord(again, 1023), static_cast<ssize_t>(next.size()));
    EXPECT_EQ(std::string(again), next);
    EXPECT_EQ(node.ReadRecord(again, 1023), -1);  // empty, never blocks
}

// One reader takes records of every length in turn, each from its own first byte: what the
// reader keeps from a long record never shows in the next, and nothing of a record stays in
// the FIFO.
TEST_F(DeviceNodeTest, OneReaderTakesEachFifoRecordWhole)
{
    DeviceNode node(fd.get());
    // Up to PIPE_BUF, which a FIFO always takes in one piece however small its capacity.
    const size_t lengths[] = {1, 1022, 1023, 1024, 2000, 4096, 1, 7};
    char mark = 'a';
    for (size_t length : lengths) {
        std::string record(length, mark);
        record[0] = '<';
        Write(record);
        char buf[1024];
        const size_t expected = std::min<size_t>(length, 1023);
        ASSERT_EQ(node.ReadRecord(buf, 1023), static_cast<ssize_t>(expected)) << length;
        EXPECT_EQ(std::string(buf, expected), record.substr(0, expected)) << length;
        EXPECT_EQ(Pending(), 0) << length;
        mark = mark == 'z' ? 'a' : static_cast<char>(mark + 1);
    }
}

// A node that is not a FIFO hands out what one read gives, with no room kept beside it.
TEST(DeviceNodeOtherTest, OtherNodesAreReadDirectly)
{
    UniqueFd fd(DeviceNode::Open("/dev/zero", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.ok());
    DeviceNode node(fd.get());
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(node.ReadRecord(buf, 16), 16);
    EXPECT_EQ(std::string(buf, 17), std::string(16, '\0') + "x");
}

}  // namespace
