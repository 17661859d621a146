/*
 * Runs real child processes through CmdProcessor and checks what a caller can observe: output
 * written or returned, elapsed time, errno and captured log lines. A guarded run that starts its
 * command returns true even when the command fails, so failures and timeouts are checked through
 * the log text, while false is expected for an empty command. Most tests write small shell scripts
 * into a temporary directory, pass an output descriptor they own, and compare the file afterwards.
 * Some change process-wide state such as PATH, the signal mask or the SIGPIPE disposition, and put
 * it back before they end. Time bounds are loose so that a slow machine still passes, yet tight
 * enough to tell a prompt return from a full timeout.
 */
#include "utils/cmd_processor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"

#ifndef SYS_pidfd_open
// Headers without this name still have to compile, because the seccomp filter further down matches
// on the number.
#define SYS_pidfd_open 434
#endif

namespace {

using android::LogCapture;
using android::Vantrix::CmdProcessor;
using vantrix_test::ReadFileText;
using vantrix_test::TempDir;
using Clock = std::chrono::steady_clock;

// Log lines of the guarded run start with this text, so changing the logged name breaks the
// expected messages built from it.
constexpr const char *kRun = "WriteCommandResultToFileWithTimeout";

// Takes a steady clock time, so an adjustment of the wall clock during a test cannot distort the
// measured duration.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The execute bits are needed because the tests start the file directly by its path instead of
// handing it to a shell.
std::string WriteScript(const TempDir &tmp, const std::string &name, const std::string &text)
{
    std::string path = tmp.WriteFile(name, text);
    chmod(path.c_str(), 0755);
    return path;
}

// O_TRUNC lets a table of cases reuse one file name without seeing the previous output. O_CLOEXEC
// keeps the descriptor out of programs started by other threads. The caller closes it.
int OpenOutput(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The caller has to end and reap the child. If exec fails, _exit keeps the forked copy from
// returning into the test runner and running the remaining tests a second time.
pid_t StartSleeper(const char *seconds)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", seconds, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The pid named by the one log line that starts with `prefix`, or -1.
pid_t PidOfLine(const LogCapture &capture, const std::string &prefix)
{
    pid_t pid = -1;
    int found = 0;
    for (const auto &line : capture.Lines()) {
        if (line.message.compare(0, prefix.size(), prefix) == 0) {
            ++found;
            // Parsing starts right behind the prefix and stops at the first non-digit, so
            // "(killing pid 4321)" with a prefix ending in "pid " gives 4321.
            pid = static_cast<pid_t>(atoi(line.message.c_str() + prefix.size()));
        }
    }
    // Two matching lines also give -1, so a caller that expects a positive pid checks at the same
    // time that the message was logged exactly once.
    return found == 1 ? pid : -1;
}

// Starts cat under a chosen argv[0] and keeps it blocked on an empty pipe, so its command line can
// be read while it lives. White space at the end of a name is trimmed unless nothing else would
// remain. The expected length 25 is 23 characters of name, one NUL and the dash; without an
// explicit length the string would end at the NUL.
TEST(CmdProcessorTest, GetProcNameByPid_ReadsTheCommandLine)
{
    struct Case {
        const char *argv0;
        const char *arg;  // "-": cat reads its standard input all the same
        std::string expected;
    } cases[] = {
        {"com.orba.vantrixservice", nullptr, "com.orba.vantrixservice"},
        // The arguments stay, separated by NUL bytes.
        {"com.orba.vantrixservice", "-", std::string("com.orba.vantrixservice\0-", 25)},
        {"cat\t\r\n  ", nullptr, "cat"},
        {" \t\n", nullptr, " \t\n"},  // only white space: left as read
    };
    for (const auto &c : cases) {
        int in[2];
        // Close-on-exec keeps cat from inheriting the write end; holding it, cat would never see
        // end of file. The dup2 copy on standard input does not carry the flag and survives the
        // exec.
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            // When c.arg is null it already ends the argument list, and the null after it is not
            // looked at.
            execl("/bin/cat", c.argv0, c.arg, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        std::string name;
        auto start = Clock::now();
        // Until the exec has happened the child still shows the command line of this test binary,
        // so the name is polled for up to 10 seconds instead of read once.
        while ((name = CmdProcessor::GetProcNameByPid(pid)) != c.expected &&
               SecondsSince(start) < 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(name, c.expected);
        close(in[1]);  // cat ends
        waitpid(pid, nullptr, 0);
        // The child has been reaped, so its pid no longer has a process behind it and the name
        // comes back empty.
        EXPECT_EQ(CmdProcessor::GetProcNameByPid(pid), "");
    }
    // Depends on the name of the test binary: its command line must contain this text.
    EXPECT_NE(CmdProcessor::GetProcNameByPid(getpid()).find("utils_files_test"), std::string::npos);
    EXPECT_EQ(CmdProcessor::GetProcNameByPid(-1), "");
}

// The quick child is left unreaped while the pids -1 and 0 are tried. Had either reached waitpid
// as a wildcard, it would have collected this child, and the later wait for exit code 3 would
// fail.
TEST(CmdProcessorTest, WaitPidWithTimeout_ReapsOnlyItsOwnChild)
{
    pid_t quick = fork();
    if (quick == 0) {
        _exit(3);
    }
    {
        // No pid of "any child": that would take another caller's child.
        LogCapture capture;
        EXPECT_FALSE(CmdProcessor::WaitPidWithTimeout(-1, 1));
        EXPECT_FALSE(CmdProcessor::WaitPidWithTimeout(0, 1));
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                     "WaitPidWithTimeout waitpid failed: Invalid argument"));
    }
    int status = 0;
    ASSERT_TRUE(CmdProcessor::WaitPidWithTimeout(quick, 5, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    LogCapture capture;
    // The parent process exists but is not a child of this one, so the wait fails at once with "No
    // child processes" and does not run into its timeout.
    EXPECT_FALSE(CmdProcessor::WaitPidWithTimeout(getppid(), 1));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "WaitPidWithTimeout waitpid failed: No child processes"));
}

// A timeout is reported through errno alone and neither kills nor reaps the child, which is why
// the same pid can be waited for again and must be killed here at the end. A timeout of 0 gives
// the same ETIMEDOUT for a running child; a negative one is refused with a log line.
TEST(CmdProcessorTest, WaitPidWithTimeout_TimesOutWithEtimedout)
{
    pid_t pid = StartSleeper("30");
    LogCapture capture;
    auto start = Clock::now();
    // Cleared first so that a value left by an earlier call cannot pass for the expected one.
    errno = 0;
    EXPECT_FALSE(CmdProcessor::WaitPidWithTimeout(pid, 1));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(SecondsSince(start), 0.9);
    errno = 0;
    EXPECT_FALSE(CmdProcessor::WaitPidWithTimeout(pid, 0));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(capture.Lines().empty());

    EXPECT_FALSE(CmdProcessor::WaitPidWithTimeout(pid, -1));
    EXPECT_TRUE(capture.Contains("WaitPidWithTimeout invalid timeout -1"));

    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_TRUE(CmdProcessor::WaitPidWithTimeout(pid, 10, &status));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// Each row gives a command, the exact file content and the single log line expected, if any.
// Arguments are split at every single blank: "echo a  b" passes "a", "" and "b", and echo joins
// them with blanks, which yields "a  b" again. A command that cannot be started is reported like
// one that exits with code 1.
TEST(CmdProcessorTest, WriteCommandResultToFileWithTimeout_OutputAndOutcomes)
{
    TempDir tmp;
    // $$ is the pid of the shell running the script, so the command itself dies by signal 9 and
    // does not merely return an exit code.
    std::string killer = WriteScript(tmp, "killer", "#!/bin/sh\nkill -KILL $$\n");
    // Has no interpreter line, so the kernel alone cannot execute it; the expected output shows
    // that it is run as a shell script all the same.
    std::string noShebang = WriteScript(tmp, "plain", "echo plain script \"$1\"\n");
    std::string bin = tmp.MakeDir("bin");
    WriteScript(tmp, "bin/vantrix-standin", "#!/bin/sh\necho \"[$1][$2][$3]\"\n");
    const char *oldPath = getenv("PATH");
    // Copied before setenv, which may invalidate the pointer returned by getenv.
    std::string savedPath = oldPath != nullptr ? oldPath : "";
    // The script directory goes in front and the old path stays behind it, so the bare script name
    // is found as well as echo and false.
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    struct Case {
        std::string command;
        std::string output;
        std::string log;  // empty: no line at all
    } cases[] = {
        {"echo hello world", "hello world\n", ""},
        {"echo a  b", "a  b\n", ""},  // two blanks hold an empty argument
        {"vantrix-standin x  y", "[x][][y]\n", ""},
        {noShebang + " arg", "plain script arg\n", ""},
        {"false", "", std::string(kRun) + " command 'false' failed: exit code 1"},
        {"/nonexistent/cmd x", "",
         std::string(kRun) + " command '/nonexistent/cmd x' failed: exit code 1"},
        {"no-such-command-vantrix", "",
         std::string(kRun) + " command 'no-such-command-vantrix' failed: exit code 1"},
        {killer, "", std::string(kRun) + " command '" + killer + "' failed: killed by signal 9"},
    };
    for (const auto &c : cases) {
        std::string out = tmp.Sub("out");
        int fd = OpenOutput(out);
        ASSERT_GE(fd, 0);
        // Created anew for each case, so the line count below covers this command only.
        LogCapture capture;
        EXPECT_TRUE(CmdProcessor::WriteCommandResultToFileWithTimeout(fd, c.command, 10))
            << c.command;
        close(fd);
        EXPECT_EQ(ReadFileText(out), c.output) << c.command;
        if (c.log.empty()) {
            EXPECT_TRUE(capture.Lines().empty()) << c.command;
        } else {
            EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, c.log)) << c.command;
            EXPECT_EQ(capture.Lines().size(), 1u) << c.command;
        }
    }
    setenv("PATH", savedPath.c_str(), 1);

    LogCapture capture;
    EXPECT_FALSE(CmdProcessor::WriteCommandResultToFileWithTimeout(1, "", 10));
    EXPECT_TRUE(capture.Lines().empty());
    // A descriptor that is not open: the child does not write to the daemon's own output.
    EXPECT_TRUE(CmdProcessor::WriteCommandResultToFileWithTimeout(-1, "echo lost", 10));
    EXPECT_TRUE(capture.Contains(std::string(kRun) + " command 'echo lost' failed: exit code 1"));
}

// A command that prints without end stops at the file size bound long before its timeout,
// and the bound does not outlive the command: the daemon's own limit is unchanged.
TEST(CmdProcessorTest, WriteCommandResultToFileWithTimeout_OutputBound)
{
    TempDir tmp;
    // exec turns the shell into yes, so the process being waited for is the one that hits the
    // limit. Otherwise the signal would strike a child of the shell.
    std::string endless = WriteScript(tmp, "endless", "#!/bin/sh\nexec yes output-line\n");
    std::string out = tmp.Sub("out");
    int fd = OpenOutput(out);
    ASSERT_GE(fd, 0);
    struct rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    auto start = Clock::now();
    LogCapture capture;
    // The last argument bounds the file in bytes. A write crossing the limit is cut short and the
    // next one raises SIGXFSZ, so the file ends mid-line: 8333 lines of 12 bytes make 99996, and 4
    // bytes of another line fill it to 100000.
    EXPECT_TRUE(CmdProcessor::WriteCommandResultToFileWithTimeout(fd, endless, 30, 100000));
    close(fd);
    EXPECT_LT(SecondsSince(start), 20.0);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100000);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 std::string(kRun) + " command '" + endless +
                                     "' failed: killed by signal " + std::to_string(SIGXFSZ)));
    struct rlimit after {};
    getrlimit(RLIMIT_FSIZE, &after);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

// Guarded runs on three threads overlap with a spinning thread and one that forks and reaps
// constantly. A missed child exit would show as a run lasting up to its 60 second timeout, far
// above the bound of 10.
TEST(CmdProcessorTest, WriteCommandResultToFileWithTimeout_QuickCommandsReturnAtOnceUnderLoad)
{
    TempDir tmp;
    LogCapture capture;
    // The daemon's threads block the child-exit signal (they inherit this thread's mask), so
    // it stays pending for whichever thread asks for it, and another part of the daemon
    // starts and reaps children of its own.
    sigset_t childExit, oldMask;
    sigemptyset(&childExit);
    sigaddset(&childExit, SIGCHLD);
    // Must come before the threads are created, since a new thread copies the mask of its creator.
    pthread_sigmask(SIG_BLOCK, &childExit, &oldMask);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) {
        }
    });
    std::thread spawner([&] {
        while (!stop.load()) {
            pid_t pid = fork();
            if (pid == 0) {
                _exit(0);
            }
            // Waits for its own pid only, so it cannot collect the child of a guarded run.
            waitpid(pid, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // A second guarded run sleeps on another thread meanwhile.
    double sleeperSeconds = 0;
    std::thread sleeper([&] {
        int fd = OpenOutput(tmp.Sub("sleeper"));
        auto start = Clock::now();
        CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "sleep 3", 60);
        // A plain double is enough because the main thread reads it only after joining this
        // thread.
        sleeperSeconds = SecondsSince(start);
        close(fd);
    });
    // And a third thread runs quick commands at the same time as this one.
    std::atomic<double> otherWorst{0};
    std::thread other([&] {
        int fd = OpenOutput(tmp.Sub("other"));
        for (int i = 0; i < 20; ++i) {
            auto start = Clock::now();
            CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "true", 60);
            // Separate load and store are fine here, as this thread is the only writer.
            otherWorst = std::max(otherWorst.load(), SecondsSince(start));
        }
        close(fd);
    });

    int fd = OpenOutput(tmp.Sub("main"));
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        EXPECT_TRUE(CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "true", 60));
        worst = std::max(worst, SecondsSince(start));
    }
    close(fd);
    // The two measuring threads are joined before stop is set, so that the load lasts until the
    // last guarded run has ended.
    other.join();
    sleeper.join();
    stop = true;
    busy.join();
    spawner.join();
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    // Each run ends when its command does, far inside the timeout.
    EXPECT_LT(worst, 10.0);
    EXPECT_LT(otherWorst.load(), 10.0);
    // The lower bound shows that the many other children exiting meanwhile did not end this wait
    // early; the upper one shows that its own child's exit was noticed.
    EXPECT_GE(sleeperSeconds, 2.9);
    EXPECT_LT(sleeperSeconds, 30.0);
    EXPECT_TRUE(capture.Lines().empty());
}

// A command that outlasts its timeout first gets SIGTERM and, if that does not end it, SIGKILL. In
// both cases the call still returns true and logs one line naming the pid.
TEST(CmdProcessorTest, WriteCommandResultToFileWithTimeout_TerminatesThenKills)
{
    TempDir tmp;
    int fd = OpenOutput(tmp.Sub("out"));
    {
        // Ends on SIGTERM.
        LogCapture capture;
        auto start = Clock::now();
        EXPECT_TRUE(CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "sleep 30", 1));
        double seconds = SecondsSince(start);
        EXPECT_GE(seconds, 0.9);
        // Less than the 5 second grace period, so the command must have gone on SIGTERM without
        // waiting for the kill.
        EXPECT_LT(seconds, 5.0);
        EXPECT_GT(
            PidOfLine(capture, std::string(kRun) + " command 'sleep 30' timed out, (killing pid "),
            0);
        EXPECT_EQ(capture.Lines().size(), 1u);
    }
    {
        // Ignores SIGTERM: killed 5 seconds later.
        std::string stubborn =
            WriteScript(tmp, "stubborn", "#!/bin/sh\ntrap '' TERM\nexec sleep 30\n");
        LogCapture capture;
        auto start = Clock::now();
        EXPECT_TRUE(CmdProcessor::WriteCommandResultToFileWithTimeout(fd, stubborn, 1));
        double seconds = SecondsSince(start);
        // One second of timeout plus 5 seconds of grace make 6, less a tenth for timer tolerance.
        EXPECT_GE(seconds, 5.9);
        EXPECT_LT(seconds, 25.0);
        pid_t pid = PidOfLine(
            capture, std::string(kRun) + " command '" + stubborn + "' timed out, (killing pid ");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                     std::string(kRun) + " command '" + stubborn +
                                         "' timed out, (killing pid " + std::to_string(pid) + ")"));
        EXPECT_EQ(capture.Count("could not kill"), 0u);
        EXPECT_EQ(capture.Lines().size(), 1u);
        errno = 0;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
        EXPECT_EQ(errno, ECHILD);
    }
    close(fd);
}

// State letter of a process from /proc, or 0 when it is gone.
char ProcessState(pid_t pid)
{
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain blanks or parentheses, so the
    // last ')' is searched. In "123 (sleep) S 1" it is at index 10 and the state letter at 12.
    // Empty text has no ')' and gives 0.
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// A forked process plays the daemon and is killed in the middle of a guarded run. SIGKILL leaves
// it no chance to clean up, so the command can only die through something arranged before the
// kill.
TEST(CmdProcessorTest, WriteCommandResultToFileWithTimeout_CommandDiesWithTheDaemon)
{
    TempDir tmp;
    std::string pidFile = tmp.Sub("pid");
    // The pid is written to a temporary name and then renamed, so the polling loop never reads a
    // partly written number. exec keeps the pid, so the number also names the sleep.
    std::string script = WriteScript(tmp, "child",
                                     "#!/bin/sh\necho $$ > " + pidFile + ".tmp\nmv " + pidFile +
                                         ".tmp " + pidFile + "\nexec sleep 60\n");
    // Empties the stdio buffers before the fork, so that the child holds no copy of pending output
    // that could appear twice.
    fflush(nullptr);
    pid_t daemon = fork();
    if (daemon == 0) {
        int fd = open("/dev/null", O_WRONLY);
        CmdProcessor::WriteCommandResultToFileWithTimeout(fd, script, 60);
        _exit(0);
    }
    auto start = Clock::now();
    std::string text;
    while ((text = ReadFileText(pidFile)).empty() && SecondsSince(start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t command = static_cast<pid_t>(atoi(text.c_str()));
    ASSERT_GT(command, 0);
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    char state = ProcessState(command);
    start = Clock::now();
    // A zombie counts as dead: the command has ended, and when its entry disappears depends on the
    // process that adopted it.
    while (state != 0 && state != 'Z' && SecondsSince(start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = ProcessState(command);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "state " << state;
}

// Without process descriptors (older kernels) the wait falls back to looking at the child in
// short steps; the same outcomes hold.
TEST(CmdProcessorTest, WriteCommandResultToFileWithTimeout_WorksWithoutProcessDescriptors)
{
    // Differs from the exit codes 0 and 1 used for the outcome, so that an unavailable filter
    // leads to a skip and not to a failure.
    constexpr int kNoSeccomp = 77;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Loads the system call number and compares it with pidfd_open. On a match the next
        // instruction returns ENOSYS, as a kernel without the call would; otherwise one
        // instruction is skipped and the call is allowed.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {
            static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        // Without no_new_privs an unprivileged process may not install a filter. The trial call
        // then confirms that the filter really takes effect before anything is concluded from the
        // run.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 ||
            syscall(SYS_pidfd_open, getpid(), 0) != -1 || errno != ENOSYS) {
            _exit(kNoSeccomp);
        }
        int fd = open("/dev/null", O_WRONLY);
        LogCapture capture;
        auto start = Clock::now();
        bool ok = CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "true", 60);
        // The log has to be checked here, before the timeout and the failing command add their
        // lines to the same capture.
        ok = ok && SecondsSince(start) < 10 && capture.Lines().empty();
        start = Clock::now();
        ok = ok && CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "sleep 30", 1);
        double seconds = SecondsSince(start);
        ok = ok && seconds >= 0.9 && seconds < 5.0 &&
             PidOfLine(capture,
                       std::string(kRun) + " command 'sleep 30' timed out, (killing pid ") > 0;
        ok = ok && CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "false", 60) &&
             capture.Contains(std::string(kRun) + " command 'false' failed: exit code 1");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoSeccomp) {
        GTEST_SKIP() << "seccomp filters are not available";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Commands go through a shell, as the ';' and the quotes show. The result tells nothing about the
// exit code: "exit 3" gives true and only the empty command gives false. A long line is cut, so
// 600 zeros come back as 511 without a line end.
TEST(CmdProcessorTest, GetCommandResult_KeepsTheFirstLine)
{
    struct Case {
        std::string command;
        bool result;
        std::string output;
    } cases[] = {
        {"echo first; echo second", true, "first\n"},
        {"printf 'no line end'", true, "no line end"},
        {"true", true, "keep"},  // nothing printed: output unchanged
        {"exit 3", true, "keep"},
        {"printf '%0600d\\n' 0", true, std::string(511, '0')},
        {"", false, "keep"},
    };
    for (const auto &c : cases) {
        // A marker that shows whether the call touched the output at all.
        std::string output = "keep";
        EXPECT_EQ(CmdProcessor::GetCommandResult(c.command, output), c.result) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
    }
}

// Unlike GetCommandResult, this call replaces the output even when the command prints nothing:
// after the unknown command the earlier "started" text is gone. Its log lines begin with its own
// name, so kRun is not used here.
TEST(CmdProcessorTest, ReadCommandOutputWithTimeout_OutputLimitsAndTimeout)
{
    TempDir tmp;
    // The echo finishes before exec replaces the shell, so "started" is already in the pipe when
    // the time runs out.
    std::string stuck = WriteScript(tmp, "stuck", "#!/bin/sh\necho started\nexec sleep 30\n");
    LogCapture capture;
    std::string output = "old";
    EXPECT_TRUE(CmdProcessor::ReadCommandOutputWithTimeout("echo a  b", 10, 1024, output));
    EXPECT_EQ(output, "a  b\n");
    EXPECT_TRUE(capture.Lines().empty());

    // A command that writes on and on loses its pipe once the limit is read.
    auto start = Clock::now();
    EXPECT_TRUE(CmdProcessor::ReadCommandOutputWithTimeout("yes", 30, 100000, output));
    EXPECT_EQ(output.size(), 100000u);
    EXPECT_EQ(output.substr(0, 4), "y\ny\n");
    EXPECT_LT(SecondsSince(start), 20.0);

    // One that outlasts its time is stopped; what it wrote before is kept.
    start = Clock::now();
    EXPECT_TRUE(CmdProcessor::ReadCommandOutputWithTimeout(stuck, 1, 1024, output));
    EXPECT_EQ(output, "started\n");
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_GT(PidOfLine(capture, "ReadCommandOutputWithTimeout command '" + stuck +
                                     "' timed out, (killing pid "),
              0);

    EXPECT_TRUE(
        CmdProcessor::ReadCommandOutputWithTimeout("no-such-command-vantrix", 10, 1024, output));
    EXPECT_EQ(output, "");
    EXPECT_TRUE(capture.Contains(
        "ReadCommandOutputWithTimeout command 'no-such-command-vantrix' failed: exit code 1"));
    EXPECT_FALSE(CmdProcessor::ReadCommandOutputWithTimeout("", 10, 1024, output));
}

}  // namespace

// The daemon ignores SIGPIPE; the commands it runs must not inherit that.
TEST(CmdProcessorTest, CommandsStartWithTheDefaultBrokenPipeSignal)
{
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    // Bit 13 of the mask of ignored signals, as /proc prints it in hexadecimal.
    auto ignoresPipe = [](const std::string &line) {
        size_t colon = line.find(':');
        unsigned long long mask = strtoull(line.c_str() + colon + 1, nullptr, 16);
        return (mask & (1ULL << (SIGPIPE - 1))) != 0;
    };

    std::string query;
    EXPECT_TRUE(CmdProcessor::GetCommandResult("grep SigIgn /proc/self/status", query));
    // Stops the test if the line is missing, as the lambda relies on finding a colon.
    ASSERT_EQ(query.rfind("SigIgn:", 0), 0u) << query;
    EXPECT_FALSE(ignoresPipe(query)) << query;

    TempDir tmp;
    std::string out = tmp.Sub("status");
    int fd = OpenOutput(out);
    EXPECT_TRUE(
        CmdProcessor::WriteCommandResultToFileWithTimeout(fd, "grep SigIgn /proc/self/status", 5));
    close(fd);
    std::string guarded = ReadFileText(out);
    ASSERT_EQ(guarded.rfind("SigIgn:", 0), 0u) << guarded;
    EXPECT_FALSE(ignoresPipe(guarded)) << guarded;

    // A query whose command writes more than is read ends instead of running on.
    std::string first;
    EXPECT_TRUE(CmdProcessor::GetCommandResult("yes", first));
    EXPECT_EQ(first, "y\n");
    // The disposition belongs to the whole process, so leaving SIGPIPE ignored would carry over
    // into later tests.
    sigaction(SIGPIPE, &old, nullptr);
}
