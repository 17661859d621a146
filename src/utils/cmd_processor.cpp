#include "utils/cmd_processor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434  // the same number on every architecture
#endif

extern char **environ;

namespace android {
namespace Vantrix {
namespace {

// "/proc/%d/cmdline" of any pid fits with room to spare.
constexpr size_t kProcPathBytes = 256;
// One line of a shell query: 511 characters and the terminator.
constexpr size_t kQueryLineBytes = 512;
// How long a command gets after SIGTERM, and again after SIGKILL, before it is given up.
constexpr int32_t kTerminateWaitSec = 5;
constexpr int32_t kKillWaitSec = 5;
// Without process descriptors the wait looks at the child this often at most.
constexpr int64_t kFirstPollStepMs = 2;
constexpr int64_t kLongestPollStepMs = 50;
// Where execvp looks when PATH is unset.
constexpr const char *kDefaultSearchPath = "/bin:/usr/bin";
// A file that the kernel refuses to start without a "#!" line runs through this shell.
constexpr const char *kScriptShell = "/bin/sh";

int64_t MonotonicMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

pid_t ReapNoWait(pid_t pid, int *status)
{
    pid_t got;
    do {
        got = waitpid(pid, status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Everything the child needs, made before the fork: the child of a threaded process may only
// call async-signal-safe functions, so it must not allocate, format or log.
struct ExecPlan {
    std::vector<std::string> args;
    std::vector<char *> argv;        // args, then a null entry
    std::vector<std::string> paths;  // where to try the program, in PATH order
    std::vector<char *> scriptArgv;  // the shell, a slot for the path, args[1..], null
    char **envp = nullptr;
    sigset_t emptyMask;
    // The daemon ignores SIGPIPE, and an ignored signal stays ignored across exec: commands
    // get the default back, so that one writing into a closed pipe ends as it would anywhere.
    struct sigaction defaultPipe {};
    // File size limit of the command; 0 keeps the daemon's.
    struct rlimit fileLimit {};
    bool limitFiles = false;
};

bool BuildExecPlan(const std::string &command, ExecPlan &plan)
{
    try {
        for (const std::string &piece : StringUtil::SplitStr(command, ' ')) {
            plan.args.push_back(piece);
        }
        if (plan.args.empty()) {
            plan.args.emplace_back();
        }
        for (std::string &arg : plan.args) {
            plan.argv.push_back(arg.data());
        }
        plan.argv.push_back(nullptr);
        const std::string &program = plan.args[0];
        if (program.find('/') != std::string::npos) {
            plan.paths.push_back(program);
        } else if (!program.empty()) {
            const char *env = getenv("PATH");
            std::string search = env != nullptr ? env : kDefaultSearchPath;
            size_t start = 0;
            for (;;) {
                size_t end = search.find(':', start);
                std::string dir =
                    search.substr(start, end == std::string::npos ? end : end - start);
                plan.paths.push_back((dir.empty() ? "." : dir) + "/" + program);
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
        }
        plan.scriptArgv.push_back(const_cast<char *>(kScriptShell));
        plan.scriptArgv.push_back(nullptr);  // the path that was tried
        for (size_t i = 1; i < plan.args.size(); ++i) {
            plan.scriptArgv.push_back(plan.args[i].data());
        }
        plan.scriptArgv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        return false;
    }
    plan.envp = environ;
    sigemptyset(&plan.emptyMask);
    plan.defaultPipe.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultPipe.sa_mask);
    return true;
}

// The shell with "-c command".
bool BuildShellPlan(const std::string &command, ExecPlan &plan)
{
    try {
        plan.args = {kScriptShell, "-c", command};
        for (std::string &arg : plan.args) {
            plan.argv.push_back(arg.data());
        }
        plan.argv.push_back(nullptr);
        plan.paths.push_back(kScriptShell);
        plan.scriptArgv = {nullptr};
    } catch (const std::bad_alloc &) {
        return false;
    }
    plan.envp = environ;
    sigemptyset(&plan.emptyMask);
    plan.defaultPipe.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultPipe.sa_mask);
    return true;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(int fd, pid_t parent, ExecPlan &plan)
{
    // The forking thread's mask is not the command's business; SIGTERM must reach it.
    sigprocmask(SIG_SETMASK, &plan.emptyMask, nullptr);
    sigaction(SIGPIPE, &plan.defaultPipe, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (plan.limitFiles) {
        // Lowering always works; a limit the daemon already has below it stays.
        setrlimit(RLIMIT_FSIZE, &plan.fileLimit);
    }
    if (getppid() != parent) {
        _exit(1);  // the daemon died before the death signal was armed
    }
    if (fd == STDOUT_FILENO) {
        if (fcntl(fd, F_SETFD, 0) != 0) {
            _exit(1);
        }
    } else {
        int rc;
        do {
            rc = dup2(fd, STDOUT_FILENO);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            _exit(1);  // never let the output land on the daemon's own standard output
        }
    }
    for (std::string &path : plan.paths) {
        execve(path.c_str(), plan.argv.data(), plan.envp);
        if (errno == ENOEXEC) {
            plan.scriptArgv[1] = path.data();
            execve(kScriptShell, plan.scriptArgv.data(), plan.envp);
        }
    }
    _exit(1);
}

// Starts the command (split at blanks, looked up on PATH) with its standard output on `fd`;
// the child's pid, or -1 with a log line.
pid_t StartChild(const char *func, const std::string &command, int fd, uint64_t maxFileBytes = 0)
{
    ExecPlan plan;
    if (!BuildExecPlan(command, plan)) {
        ALOGI("%s create vfork failed,%s", func, strerror(ENOMEM));
        return -1;
    }
    if (maxFileBytes > 0) {
        struct rlimit current {};
        if (getrlimit(RLIMIT_FSIZE, &current) == 0) {
            rlim_t wanted = static_cast<rlim_t>(maxFileBytes);
            plan.fileLimit.rlim_cur = current.rlim_cur == RLIM_INFINITY || current.rlim_cur > wanted
                                          ? wanted
                                          : current.rlim_cur;
            plan.fileLimit.rlim_max = current.rlim_max;
            plan.limitFiles = true;
        }
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ALOGI("%s create vfork failed,%s", func, strerror(errno));
        return -1;
    }
    if (pid == 0) {
        ExecChild(fd, parent, plan);
    }
    return pid;
}

// Waits for the child for at most `timeoutSec` and reports how it ended; one that is still
// running then is sent SIGTERM and, if need be, SIGKILL.
void FinishChild(const char *func, const std::string &command, pid_t pid, int32_t timeoutSec)
{
    int status = 0;
    if (CmdProcessor::WaitPidWithTimeout(pid, timeoutSec, &status)) {
        if (WIFSIGNALED(status)) {
            ALOGI("%s command '%s' failed: killed by signal %d", func, command.c_str(),
                  WTERMSIG(status));
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            ALOGI("%s command '%s' failed: exit code %d", func, command.c_str(),
                  WEXITSTATUS(status));
        }
        return;
    }
    if (errno == ETIMEDOUT) {
        ALOGI("%s command '%s' timed out, (killing pid %d)", func, command.c_str(), pid);
    } else {
        ALOGI("%s command '%s': Error, (killing pid %d)", func, command.c_str(), pid);
    }
    kill(pid, SIGTERM);
    if (!CmdProcessor::WaitPidWithTimeout(pid, kTerminateWaitSec, nullptr)) {
        kill(pid, SIGKILL);
        if (!CmdProcessor::WaitPidWithTimeout(pid, kKillWaitSec, nullptr)) {
            ALOGI("%s could not kill command '%s' (pid %d) even with SIGKILL", func,
                  command.c_str(), pid);
        }
    }
}

}  // namespace

std::string CmdProcessor::GetProcNameByPid(int32_t pid)
{
    char path[kProcPathBytes];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", pid);
    std::string content;
    if (!FileUtil::LoadStringFromFile(path, content)) {
        return std::string();
    }
    size_t last = content.find_last_not_of(" \t\r\n");
    if (last != std::string::npos) {
        content.erase(last + 1);
    }
    return content;
}

bool CmdProcessor::WaitPidWithTimeout(pid_t pid, int32_t timeoutSec, int *status)
{
    int localStatus = 0;
    int *out = status != nullptr ? status : &localStatus;
    if (pid <= 0) {
        // waitpid would take any child, and with it another caller's exit status.
        ALOGI("%s waitpid failed: %s", __func__, strerror(EINVAL));
        errno = EINVAL;
        return false;
    }
    pid_t got = ReapNoWait(pid, out);
    if (got == pid) {
        return true;
    }
    if (got > 0) {
        ALOGI("%s Waiting for pid %d, got pid %d instead", __func__, pid, got);
        return false;
    }
    if (got < 0) {
        int err = errno;
        ALOGI("%s waitpid failed: %s", __func__, strerror(err));
        errno = err;
        return false;
    }
    if (timeoutSec < 0) {
        ALOGI("%s invalid timeout %d", __func__, timeoutSec);
        errno = EINVAL;
        return false;
    }

    // A process descriptor becomes readable when that child ends, whichever thread the
    // child-exit signal goes to and whatever other children end meanwhile.
    const int64_t deadline = MonotonicMs() + static_cast<int64_t>(timeoutSec) * 1000;
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.ok()) {
        for (;;) {
            int64_t remaining = deadline - MonotonicMs();
            if (remaining < 0) {
                remaining = 0;
            }
            struct pollfd pfd = {pidfd.get(), POLLIN, 0};
            int rc = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
            if (rc > 0) {
                break;
            }
            if (rc < 0 && errno != EINTR) {
                int err = errno;
                ALOGI("%s poll failed: %s", __func__, strerror(err));
                errno = err;
                return false;
            }
            if (rc == 0 && remaining == 0) {
                pidfd.reset();
                errno = ETIMEDOUT;
                return false;
            }
        }
    } else {
        // Kernels without process descriptors: look at the child in short steps.
        int64_t step = kFirstPollStepMs;
        while ((got = ReapNoWait(pid, out)) == 0) {
            int64_t remaining = deadline - MonotonicMs();
            if (remaining <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            int64_t sleepMs = std::min(step, remaining);
            struct timespec ts = {static_cast<time_t>(sleepMs / 1000),
                                  static_cast<long>(sleepMs % 1000) * 1000000};
            nanosleep(&ts, nullptr);
            step = std::min(step * 2, kLongestPollStepMs);
        }
        if (got == pid) {
            return true;
        }
    }

    if (got == 0) {
        got = ReapNoWait(pid, out);
    }
    if (got == pid) {
        return true;
    }
    if (got < 0) {
        int err = errno;
        ALOGI("%s waitpid failed: %s", __func__, strerror(err));
        errno = err;
        return false;
    }
    ALOGI("%s Waiting for pid %d, got pid %d instead", __func__, pid, got);
    return false;
}

bool CmdProcessor::WriteCommandResultToFileWithTimeout(int fd, const std::string &command,
                                                       int32_t timeoutSec, uint64_t maxFileBytes)
{
    if (command.empty()) {
        return false;
    }
    pid_t pid = StartChild(__func__, command, fd, maxFileBytes);
    if (pid < 0) {
        return false;
    }
    FinishChild(__func__, command, pid, timeoutSec);
    return true;
}

bool CmdProcessor::GetCommandResult(const std::string &command, std::string &output)
{
    if (command.empty()) {
        return false;
    }
    // popen would hand the shell the daemon's ignored SIGPIPE, so the shell is started here.
    ExecPlan plan;
    int ends[2];
    if (!BuildShellPlan(command, plan) || pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ExecChild(writeEnd.get(), parent, plan);
    }
    writeEnd.reset();
    {
        UniqueFile stream(fdopen(readEnd.get(), "r"));
        if (stream) {
            readEnd.release();
            char line[kQueryLineBytes];
            if (fgets(line, sizeof(line), stream.get()) != nullptr) {
                output = line;
            }
        }
    }
    readEnd.reset();
    // As pclose: the reader is gone, so the shell ends soon after.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool CmdProcessor::ReadCommandOutputWithTimeout(const std::string &command, int32_t timeoutSec,
                                                size_t maxBytes, std::string &output)
{
    if (command.empty()) {
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ALOGI("%s create pipe failed,%s", __func__, strerror(errno));
        return false;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    pid_t pid = StartChild(__func__, command, writeEnd.get());
    if (pid < 0) {
        return false;
    }
    writeEnd.reset();

    const int64_t deadline = MonotonicMs() + static_cast<int64_t>(std::max(timeoutSec, 0)) * 1000;
    char block[kQueryLineBytes * 8];
    output.clear();
    while (output.size() < maxBytes) {
        int64_t remaining = deadline - MonotonicMs();
        if (remaining <= 0) {
            break;
        }
        struct pollfd pfd = {readEnd.get(), POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            break;
        }
        ssize_t n = read(readEnd.get(), block, std::min(sizeof(block), maxBytes - output.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the command closed its output
        }
        output.append(block, static_cast<size_t>(n));
    }
    // A command still writing now gets SIGPIPE; one still running gets the rest of its time.
    readEnd.reset();
    int64_t left = std::max<int64_t>(deadline - MonotonicMs(), 0);
    FinishChild(__func__, command, pid, static_cast<int32_t>((left + 999) / 1000));
    return true;
}

}  // namespace Vantrix
}  // namespace android
