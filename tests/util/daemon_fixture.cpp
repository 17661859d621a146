/*
 * Runs the daemon as a child process in a temporary root and watches it from outside through its
 * socket, its /proc entries, its logs and the client program. Files, properties and device nodes
 * go in first, then Start forks the daemon and polls until the socket accepts a connection. The
 * pid of that daemon is shared by the waiting, killing and measuring methods and falls back to -1
 * once the process is reaped. Waits are polling loops with a deadline, so a stuck daemon ends as a
 * false result. The destructor kills the daemon before it searches the collected logs for
 * sanitizer reports.
 */
#include "util/daemon_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/property_store.h"

namespace vantrix_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReadyLimit = std::chrono::seconds(30);
// Pause between two looks in the loops of Start, RunToExit, WaitForOpen and WaitWhileWorking.
constexpr auto kPollStep = std::chrono::milliseconds(5);
// How often WaitWhileWorking looks whether the daemon still makes progress.
constexpr auto kWorkLook = std::chrono::seconds(1);
// How the sanitizers begin a report. A sanitizer build stops a program at its first report,
// so a daemon that met a race or a memory fault is gone and the test would see only what
// follows from that; the report itself fails the test instead.
const char *const kSanitizerReportMarks[] = {
    "WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:",
    "runtime error:"};

// The text from the first sanitizer report on, or empty.
std::string SanitizerReport(const std::string &output)
{
    // npos is the largest size_t, so a mark that is absent never wins the minimum. With one mark
    // at 120, another at 40 and the rest absent, the report starts at 40.
    size_t first = std::string::npos;
    for (const char *mark : kSanitizerReportMarks) {
        first = std::min(first, output.find(mark));
    }
    return first == std::string::npos ? std::string() : output.substr(first);
}

// Connects instead of looking for the socket file, because the file exists from bind on while
// connections succeed only after listen. The connection is closed at once, so the daemon sees a
// client that sends nothing.
bool SocketAnswers(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and its last byte is never written, so the path stays terminated.
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Whether process `pid` has a descriptor open on the file at `target` (a resolved path).
bool HoldsOpen(pid_t pid, const std::string &target)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        char link[PATH_MAX];
        ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), link, sizeof(link) - 1);
        // readlink adds no terminator, so the comparison takes its length n. The entries "." and
        // ".." are no links; readlink returns -1 for them and they are passed over.
        if (n > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The pointers lead into the strings of storage, so storage must outlive the result and stay
// unchanged until execv. The closing null pointer is what execv needs to find the end.
std::vector<char *> Argv(std::vector<std::string> &storage)
{
    std::vector<char *> argv;
    for (auto &arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// A result of 0 (end) and of -1 (error, or nothing there on a non-blocking descriptor) both end
// the loop, and what was read before is kept.
std::string ReadAllFd(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

DaemonFixture::DaemonFixture()
{
    // Other users (the companion app runs as 1000) must reach the socket.
    chmod(root().c_str(), 0755);
    MakeDirs(ConfigDir());
    MakeDirs(Path("/dev"));
}

DaemonFixture::~DaemonFixture()
{
    // Reaping the daemon first means that it can add nothing more to its log when the log is
    // searched.
    Kill();
    const std::string report = SanitizerReport(Log());
    if (!report.empty()) {
        ADD_FAILURE() << "the daemon met a sanitizer report:\n" << report;
    }
}

void DaemonFixture::WriteFile(const std::string &absolute, const std::string &content) const
{
    std::string full = Path(absolute);
    // Creates the parent folders from the part before the last slash: for
    // "/system/etc/vantrix/plugin_config" that is the root plus "/system/etc/vantrix".
    MakeDirs(full.substr(0, full.rfind('/')));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
}

void DaemonFixture::WritePluginConfig(const std::string &content) const
{
    WriteFile("/system/etc/vantrix/plugin_config", content);
}

void DaemonFixture::SetProperty(const std::string &key, const std::string &value) const
{
    android::PropertyStore::Instance().Set(key, value);
}

void DaemonFixture::MakeDeviceNodes() const
{
    // mkfifo creates no parent folders and relies on the /dev that the constructor made. The umask
    // still narrows the mode, for example 0666 to 0644 under 022.
    mkfifo(Path("/dev/zuev").c_str(), 0666);
    mkfifo(Path("/dev/zu_exception_log").c_str(), 0666);
}

std::string DaemonFixture::DaemonPath(Binary binary)
{
    return binary == Binary::TestBuild ? VANTRIX_TESTD_BIN : VANTRIX_BIN;
}

std::string DaemonFixture::CtlPath()
{
    return VANTRIXCTL_BIN;
}

pid_t DaemonFixture::Spawn(const std::vector<std::string> &args, Binary binary)
{
    std::vector<std::string> storage{DaemonPath(binary)};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv = Argv(storage);
    // Each start gets a log file of its own, numbered from 0, which lets Log join them in start
    // order. The name and argv are built before fork, so the child allocates nothing; in a process
    // with several threads the heap lock could be held forever there.
    std::string logPath = root() + "/daemon" + std::to_string(mLogCount++) + ".log";
    pid_t child = fork();
    if (child == 0) {
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        // _exit leaves the test's exit handlers and unflushed buffers alone, which the child
        // shares as copies.
        _exit(127);
    }
    return child;
}

bool DaemonFixture::Start(const std::vector<std::string> &args, Binary binary)
{
    // Overwrites the pid of an earlier daemon, so that one must be stopped with Kill first. After
    // a timeout the pid is kept, and Kill or the destructor still ends the process.
    mPid = Spawn(args, binary);
    if (mPid < 0) {
        return false;
    }
    const std::string socket = Path("/dev/socket/vantrix");
    auto deadline = Clock::now() + kReadyLimit;
    while (Clock::now() < deadline) {
        if (SocketAnswers(socket)) {
            return true;
        }
        if (!Running()) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

int DaemonFixture::RunToExit(const std::vector<std::string> &args, Binary binary,
                             std::chrono::seconds limit)
{
    // The pid stays local, so this run can go on beside the daemon of Start without disturbing it.
    pid_t child = Spawn(args, binary);
    auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // Exit codes come back as they are and a signal as its negative number, so SIGABRT (6)
            // gives -6. The timeout value -1000 lies outside both ranges.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        std::this_thread::sleep_for(kPollStep);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1000;  // still running at the limit
}

bool DaemonFixture::Running()
{
    if (mPid <= 0) {
        return false;
    }
    int status = 0;
    // waitpid gives 0 while the child runs and its pid once it has ended, which also reaps it. The
    // pid may then be reused, so it is forgotten before Kill could signal a stranger.
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return false;
    }
    return true;
}

bool DaemonFixture::WaitForOpen(const std::string &absolute, std::chrono::milliseconds limit) const
{
    char resolved[PATH_MAX];
    // The links in /proc show resolved paths, so a root below a symbolic link would never match
    // unresolved.
    if (mPid <= 0 || realpath(Path(absolute).c_str(), resolved) == nullptr) {
        return false;
    }
    const auto deadline = Clock::now() + limit;
    while (!HoldsOpen(mPid, resolved)) {
        // Signal 0 delivers nothing and only tests that the pid exists. A daemon that has ended
        // but is not yet reaped still exists, and for it the limit ends the wait.
        if (Clock::now() > deadline || kill(mPid, 0) != 0) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

void DaemonFixture::Kill()
{
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
    }
}

std::string DaemonFixture::CtlPathFor(int uid) const
{
    if (uid < 0 || static_cast<uid_t>(uid) == geteuid()) {
        return CtlPath();
    }
    const std::string copy = root() + "/bin/vantrixctl";
    // The copy is made on the first call for another user and reused afterwards.
    if (access(copy.c_str(), X_OK) != 0) {
        MakeDirs(root() + "/bin");
        chmod((root() + "/bin").c_str(), 0755);
        std::ifstream in(CtlPath(), std::ios::binary);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        // Closing flushes the copy and is needed before it runs, since Linux refuses to execute a
        // file that is open for writing.
        out.close();
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

bool DaemonFixture::ReachableBy(int uid) const
{
    pid_t child = fork();
    if (child == 0) {
        // Done in a child because the change of user cannot be taken back. The group goes first,
        // as setgid is no longer permitted once root is given up. Without the right to switch, the
        // answer is false.
        if (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0) {
            _exit(1);
        }
        _exit(access(root().c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

long DaemonFixture::CpuTicks() const
{
    std::string text = ReadFileText("/proc/" + std::to_string(mPid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or ")", so only the last
    // one marks its end.
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) {
        return 0;
    }
    // After the name: state is field 3, utime 14 and stime 15.
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i >= 14) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

CtlResult DaemonFixture::Ctl(const std::vector<std::string> &args, const std::string &argv0,
                             int uid) const
{
    // The result is dropped on purpose: when the node never opens, the client still runs and its
    // own output shows what happened.
    if (!args.empty() && (args[0] == "inject-event" || args[0] == "inject-perf")) {
        (void)WaitForOpen(args[0] == "inject-event" ? "/dev/zuev" : "/dev/zu_exception_log");
    }
    std::vector<std::string> storage{argv0};
    storage.insert(storage.end(), args.begin(), args.end());
    return RunCaptured(CtlPathFor(uid), storage, uid);
}

CtlResult DaemonFixture::RunDaemonCaptured(const std::vector<std::string> &args,
                                           Binary binary) const
{
    std::vector<std::string> storage{DaemonPath(binary)};
    storage.insert(storage.end(), args.begin(), args.end());
    return RunCaptured(storage[0], storage, -1);
}

CtlResult DaemonFixture::RunCaptured(const std::string &path, std::vector<std::string> storage,
                                     int uid)
{
    std::vector<char *> argv = Argv(storage);
    int out[2];
    int err[2];
    CtlResult result;
    if (pipe(out) != 0 || pipe(err) != 0) {
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        if (uid >= 0 &&
            (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) {
            // 126 tells a failed change of user from 127, a program that could not be executed.
            _exit(126);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its write ends, or its reads would never see the end of the output.
    close(out[1]);
    close(err[1]);
    // Both pipes are read on separate threads so a chatty child cannot fill one and stall.
    std::thread errReader([&] { result.err = ReadAllFd(err[0]); });
    result.out = ReadAllFd(out[0]);
    errReader.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal gives -1, the same value as a run that never started.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string report = SanitizerReport(result.err);
    if (!report.empty()) {
        ADD_FAILURE() << path << " met a sanitizer report:\n" << report;
    }
    return result;
}

std::string DaemonFixture::Log() const
{
    std::string all;
    for (int i = 0; i < mLogCount; i++) {
        all += ReadFileText(root() + "/daemon" + std::to_string(i) + ".log");
    }
    return all;
}

bool DaemonFixture::WaitForLog(const std::string &fragment, std::chrono::milliseconds limit) const
{
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // Searches the logs of all starts, so a fragment left by an earlier daemon also satisfies
        // the wait.
        if (Log().find(fragment) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool DaemonFixture::WaitWhileWorking(const std::function<bool()> &condition,
                                     std::chrono::milliseconds idle,
                                     std::chrono::milliseconds limit) const
{
    // The counts without the first line, which tells the time since the start.
    auto counts = [this] {
        // Each call runs a whole client process, which is why the loop below asks at most once per
        // kWorkLook while it tests the condition at every poll step.
        const std::string text = Ctl({"dump", "stats"}).out;
        const size_t end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(end + 1);
    };
    std::string last = counts();
    auto changed = Clock::now();
    auto looked = changed;
    const auto deadline = changed + limit;
    while (!condition()) {
        const auto now = Clock::now();
        if (now > deadline) {
            // One last test, since the condition may have come true after the loop tested it.
            return condition();
        }
        if (now - looked >= kWorkLook) {
            looked = now;
            std::string current = counts();
            if (current != last) {
                last = std::move(current);
                // Any difference in the counts restarts the idle time. With idle at 30 s and the
                // last change seen at 10 s, the first unchanged look after 40 s gives up.
                changed = now;
            } else if (now - changed > idle) {
                return condition();
            }
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

std::vector<Json::Value> DaemonFixture::Recorded(const std::string &recorder) const
{
    std::vector<Json::Value> lines;
    std::istringstream in(ReadFileText(WorkDir() + recorder + ".jsonl"));
    std::string text;
    Json::CharReaderBuilder builder;
    while (std::getline(in, text)) {
        Json::Value value;
        std::string errors;
        std::istringstream one(text);
        // Lines that do not parse are skipped, such as a last line the daemon is still writing, so
        // this may be called while it runs.
        if (Json::parseFromStream(builder, one, &value, &errors)) {
            lines.push_back(value);
        }
    }
    return lines;
}

bool DaemonFixture::WaitForRecords(const std::string &recorder, size_t count,
                                   std::chrono::milliseconds limit) const
{
    auto deadline = Clock::now() + limit;
    const std::string path = WorkDir() + recorder + ".jsonl";
    while (Clock::now() < deadline) {
        std::string text = ReadFileText(path);
        // Counts line ends, so an unfinished last line does not count yet. Broadcast lines count
        // too, unlike in RecordedEvents.
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<Json::Value> DaemonFixture::RecordedEvents(const std::string &recorder) const
{
    std::vector<Json::Value> events;
    for (const auto &line : Recorded(recorder)) {
        if (line["via"].asString() == "event") {
            events.push_back(line);
        }
    }
    return events;
}

// What the sqlite3 tool prints for `sql` on the file, or "<failed>" when it fails.
std::string Sqlite3(const std::string &db, const std::string &sql)
{
    int out[2];
    if (pipe(out) != 0) {
        return "<failed>";
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        // Errors share the pipe with the output, which puts the tool's message behind "<failed>".
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        // Looks sqlite3 up in PATH. If it is absent the child exits with 127 and the result is
        // "<failed>".
        execlp("sqlite3", "sqlite3", "-batch", db.c_str(), sql.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<failed>" + text;
}

}  // namespace vantrix_test
