// The dump pump on real pipes, sockets and files: a text larger than what the client's
// descriptor holds arrives whole as the client reads, the pump never waits on a blocking
// descriptor nor changes its flags, and a client that goes away mid-text breaks the output
// instead of the daemon.
#include "os/dump_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"
#include "os/unique_fd.h"

namespace {

using android::DumpOutput;
using android::UniqueFd;
using Progress = DumpOutput::Progress;
using vantrix_test::ReadAllFd;

// Several times what a pipe or a socket pair holds by default.
constexpr size_t kTextBytes = 1024 * 1024;

std::string Text()
{
    std::string text(kTextBytes, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return text;
}

UniqueFd MemoryFile(const std::string &text)
{
    UniqueFd fd(memfd_create("dump-output-test", MFD_CLOEXEC));
    if (fd.ok() && write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fd.reset();
    }
    return fd;
}

// The client's two ends: `target` is passed, blocking as a client leaves it; `reader` is
// the test's, non-blocking, so that reading it takes only what is there.
struct Ends {
    UniqueFd target;
    UniqueFd reader;
};

Ends Open(DumpOutput::Kind kind)
{
    int ends[2] = {-1, -1};
    bool made = kind == DumpOutput::Kind::Pipe
                    ? pipe2(ends, O_CLOEXEC) == 0
                    : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    Ends out;
    if (made) {
        out.reader.reset(ends[0]);
        out.target.reset(ends[1]);
        fcntl(out.reader.get(), F_SETFL, O_NONBLOCK);
    }
    return out;
}

class DumpOutputTest : public ::testing::TestWithParam<DumpOutput::Kind> {
  protected:
    // The daemon ignores SIGPIPE: a pipe whose reader has gone fails the splice instead.
    void SetUp() override { previous = signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { signal(SIGPIPE, previous); }

    void (*previous)(int) = SIG_DFL;
};

TEST_P(DumpOutputTest, TextLargerThanTheDescriptorHoldsArrivesWholeAsTheClientReads)
{
    const std::string text = Text();
    Ends ends = Open(GetParam());
    ASSERT_TRUE(ends.target.ok());
    const int target = ends.target.get();
    const int flags = fcntl(target, F_GETFL);
    ASSERT_EQ(flags & O_NONBLOCK, 0);
    DumpOutput out(std::move(ends.target), GetParam(), MemoryFile(text), text.size());
    std::string got;
    int rounds = 0;
    Progress progress;
    // Each pump returns as soon as the descriptor is full: a pump that waited would hang
    // here, since the reading happens between pumps.
    while ((progress = out.Pump()) == Progress::kWaiting) {
        ++rounds;
        got += ReadAllFd(ends.reader.get());
    }
    EXPECT_EQ(progress, Progress::kDone);
    EXPECT_GT(rounds, 0);  // the descriptor was full at least once
    EXPECT_EQ(out.Written(), text.size());
    EXPECT_EQ(fcntl(target, F_GETFL), flags);
    out.Close();
    got += ReadAllFd(ends.reader.get());
    EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes arrived";
}

TEST_P(DumpOutputTest, AClientGoneMidTextBreaksTheOutput)
{
    const std::string text = Text();
    Ends ends = Open(GetParam());
    ASSERT_TRUE(ends.target.ok());
    DumpOutput out(std::move(ends.target), GetParam(), MemoryFile(text), text.size());
    ASSERT_EQ(out.Pump(), Progress::kWaiting);
    const size_t before = out.Written();
    EXPECT_GT(before, 0u);
    ends.reader.reset();
    EXPECT_EQ(out.Pump(), Progress::kBroken);
    EXPECT_EQ(out.Written(), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DumpOutputTest,
                         ::testing::Values(DumpOutput::Kind::Pipe, DumpOutput::Kind::LocalSocket),
                         [](const auto &info) {
                             return info.param == DumpOutput::Kind::Pipe ? "Pipe" : "Socket";
                         });

TEST(DumpOutputFileTest, ARegularFileTakesTheWholeTextInOnePump)
{
    const std::string text = Text();
    vantrix_test::TempDir dir;
    const std::string path = dir.path() + "/dump.txt";
    UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(write(file.get(), "before\n", 7), 7);
    DumpOutput out(std::move(file), DumpOutput::Kind::File, MemoryFile(text), text.size());
    EXPECT_EQ(out.Pump(), Progress::kDone);
    out.Close();
    const std::string got = vantrix_test::ReadFileText(path);
    EXPECT_TRUE(got == "before\n" + text) << got.size() << " bytes in the file";
}

}  // namespace
