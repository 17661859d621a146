// The control service of the real daemon: caller checks, the five calls, the dump and its
// permission, and clients that misbehave.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <linux/sockios.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "fixtures/daemon_fixture.h"
#include "fixtures/wait_for.h"
#include "os/binder_client.h"
#include "os/control_server.h"
#include "os/unique_fd.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::ReadAllFd;
using vantrix_test::ReadFileText;

const char kConfig[] =
    "plugins:1\n"
    "EventRecorder[thread:recorder]:0 static\n";
const char kCompanion[] = "com.orba.vantrixservice";
// The dump of the daemon that kConfig makes.
const char kSummary[] =
    "Load plugin 1:\nPluginName:EventRecorder Version:EventRecorder-1.0 "
    "Thread:recorder\nLoad pipeline 0:\n";
constexpr int kSystemUid = 1000;

bool IsRoot()
{
    return geteuid() == 0;
}

// Why a test that runs clients under other users cannot run here, or empty when it can.
std::string CannotRunAsOthers(const DaemonFixture &daemon)
{
    if (!IsRoot()) {
        return "needs root to run a client under another user";
    }
    for (int uid : {1000, 2000, 12345}) {
        if (!daemon.ReachableBy(uid)) {
            return "user " + std::to_string(uid) + " cannot enter the test root " + daemon.root() +
                   " (set TMPDIR to a folder every user can enter)";
        }
    }
    return "";
}

class ControlE2eTest : public ::testing::Test {
  protected:
    void SetUp() override { daemon.WritePluginConfig(kConfig); }
    DaemonFixture daemon;
};

TEST_F(ControlE2eTest, CallerCheckRefusesEveryoneButTheCompanionApp)
{
    if (std::string why = CannotRunAsOthers(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(daemon.Start());
    // Root under its own name: refused, the result is -1.
    auto root = daemon.Ctl({"pack-log"});
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(root.out, "-1\n");
    EXPECT_TRUE(daemon.WaitForLog("CanProcess not suport calling_uid 0"));
    // The system user under another name: refused by name.
    auto wrongName = daemon.Ctl({"pack-log"}, "vantrixctl", kSystemUid);
    EXPECT_EQ(wrongName.out, "-1\n") << wrongName.err;
    EXPECT_TRUE(daemon.WaitForLog("CanProcess not suport process"));
    // The companion app: served; without a log processor the result is 0.
    auto companion = daemon.Ctl({"pack-log"}, kCompanion, kSystemUid);
    EXPECT_EQ(companion.status, 0) << companion.err;
    EXPECT_EQ(companion.out, "0\n");
    EXPECT_TRUE(daemon.WaitForLog("NotifyPackLog notify pack log start"));
}

TEST_F(ControlE2eTest, SafecheckZeroServesAnyCaller)
{
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    ASSERT_TRUE(daemon.Start());
    auto result = daemon.Ctl({"pack-log"});
    EXPECT_EQ(result.out, "0\n");
    EXPECT_EQ(daemon.Ctl({"set-run-mode", "InnerDev", "/data/filter.xml"}).status, 0);
    EXPECT_TRUE(daemon.WaitForLog("SetRunMode set run mode name=InnerDev, file=/data/filter.xml"));
    EXPECT_EQ(daemon.Ctl({"getprop", "persist.sys.vantrix.testmode"}).out,
              "InnerDev|/data/filter.xml\n");
    EXPECT_EQ(daemon.Ctl({"upload-switch", "on"}).status, 0);
    EXPECT_TRUE(daemon.WaitForLog("NotifyUploadSwitch notify update switch start 1"));
    EXPECT_EQ(daemon.Ctl({"user-activated"}).status, 0);
    EXPECT_TRUE(daemon.WaitForLog("NotifyUserActivated notify user activate"));
}

TEST_F(ControlE2eTest, ConfigUpdateSwitchesOnlyKnownFoldersButAlwaysBroadcasts)
{
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 1));  // the ready notice
    EXPECT_EQ(daemon.Ctl({"config-update", "../../etc"}).status, 0);
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2));
    EXPECT_EQ(daemon.Ctl({"getprop", "persist.sys.vantrix.cfg"}).out, "\n");
    EXPECT_EQ(daemon.Ctl({"config-update", "update1"}).status, 0);
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 3));
    EXPECT_EQ(daemon.Ctl({"getprop", "persist.sys.vantrix.cfg"}).out, "1\n");
    auto records = daemon.Recorded("EventRecorder");
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(records[i]["via"].asString(), "broadcast");
        EXPECT_EQ(records[i]["eventId"].asUInt(), 104u);
        EXPECT_EQ(records[i]["type"].asUInt(), 1u);
        EXPECT_EQ(records[i]["sender"].asString(), "vantrix");
    }
}

TEST_F(ControlE2eTest, DumpPermissionBothWays)
{
    ASSERT_TRUE(daemon.Start());
    auto served = daemon.Ctl({"dump"});
    EXPECT_EQ(served.out, kSummary);
    if (std::string why = CannotRunAsOthers(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    auto shell = daemon.Ctl({"dump"}, "vantrixctl", 2000);
    EXPECT_EQ(shell.out, served.out);
    auto stranger = daemon.Ctl({"dump"}, "vantrixctl", 12345);
    EXPECT_EQ(stranger.status, 0);
    EXPECT_EQ(stranger.out.rfind("Permission Denial: can't dump vantrix from pid=", 0), 0u)
        << stranger.out;
    EXPECT_NE(stranger.out.find(", uid=12345\n"), std::string::npos);
    EXPECT_EQ(stranger.out.find("Load plugin"), std::string::npos);
}

TEST_F(ControlE2eTest, DumpArguments)
{
    ASSERT_TRUE(daemon.Start());
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"dump", "plugin", "Nobody"}, "plugin Nobody not exist"},
        {{"dump", "plugin"}, ""},
        {{"dump", "other", "x"}, ""},
        {{"dump", "plugin", "EventRecorder", "extra"}, ""},
    };
    for (const auto &c : cases) {
        auto result = daemon.Ctl(c.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.want);
    }
}

int Connect(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(ControlE2eTest, SilentGarbledAndManyClientsDoNotStopTheService)
{
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    ASSERT_TRUE(daemon.Start());
    const std::string socket = daemon.Path("/dev/socket/vantrix");
    std::vector<int> silent;
    for (int i = 0; i < 8; i++) {
        silent.push_back(Connect(socket));  // connect and say nothing
    }
    int garbage = Connect(socket);
    const char junk[] = "GET / HTTP/1.0\r\n\r\n\xff\xff\xff\xff";
    ASSERT_GT(write(garbage, junk, sizeof(junk)), 0);
    int huge = Connect(socket);
    uint32_t header[4] = {0x51585456, 1, 0, 0x7fffffff};  // claims a 2 GB request
    ASSERT_GT(write(huge, header, sizeof(header)), 0);
    int wrongToken = Connect(socket);
    uint32_t call[6] = {0x51585456, 1, 0, 8, 0, 0};  // policy 0, empty descriptor
    ASSERT_GT(write(wrongToken, call, sizeof(call)), 0);
    uint8_t reply[12] = {0};
    ASSERT_EQ(read(wrongToken, reply, sizeof(reply)), 12);
    int32_t status;
    memcpy(&status, reply + 4, 4);
    EXPECT_EQ(status, static_cast<int32_t>(0x80000001));  // bad type

    // Meanwhile many real clients at once are all answered.
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < 12; i++) {
        clients.emplace_back([&, i] {
            auto result = daemon.Ctl({i % 2 == 0 ? "dump" : "pack-log"});
            if (result.status == 0 && !result.out.empty()) {
                good++;
            }
        });
    }
    for (auto &c : clients) {
        c.join();
    }
    EXPECT_EQ(good.load(), 12);
    for (int fd : silent) {
        close(fd);
    }
    close(garbage);
    close(huge);
    close(wrongToken);
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(daemon.Ctl({"dump"}).status, 0);
}

// Descriptors the daemon holds open.
std::vector<int> OpenFds(pid_t pid)
{
    std::vector<int> fds;
    for (const auto &name : FolderNames("/proc/" + std::to_string(pid) + "/fd", false)) {
        fds.push_back(atoi(name.c_str()));
    }
    return fds;
}

// Sends one byte carrying `count` copies of fd.
bool SendWithFds(int sock, int fd, int count)
{
    std::vector<int> fds(static_cast<size_t>(count), fd);
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    char byte = 'V';
    struct iovec iov {
        &byte, 1
    };
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    return sendmsg(sock, &msg, MSG_NOSIGNAL) == 1;
}

// Waits until the daemon has read everything sent on sock.
bool WaitUntilTaken(int sock)
{
    return vantrix_test::WaitFor([sock] {
        int queued = 0;
        return ioctl(sock, SIOCOUTQ, &queued) == 0 && queued == 0;
    });
}

bool WaitForFdCount(pid_t pid, size_t count)
{
    return vantrix_test::WaitFor([pid, count] { return OpenFds(pid).size() <= count; });
}

TEST_F(ControlE2eTest, PassedDescriptorsBeyondTheRequestsOwnAreClosed)
{
    ASSERT_TRUE(daemon.Start());
    ASSERT_EQ(daemon.Ctl({"dump"}).status, 0);  // whatever the first call opens stays open
    const std::string socket = daemon.Path("/dev/socket/vantrix");
    const size_t baseline = OpenFds(daemon.pid()).size();
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);

    // Fifty one-byte messages with two descriptors each, over five half-sent requests.
    constexpr int kConnections = 5;
    std::vector<int> clients;
    for (int i = 0; i < kConnections; i++) {
        int sock = Connect(socket);
        ASSERT_GE(sock, 0);
        for (int m = 0; m < 10; m++) {
            ASSERT_TRUE(SendWithFds(sock, devNull, 2));
        }
        ASSERT_TRUE(WaitUntilTaken(sock));
        clients.push_back(sock);
    }
    // Each half-sent request holds its connection and the one descriptor it may use.
    EXPECT_LE(OpenFds(daemon.pid()).size(), baseline + 2 * kConnections);

    // More descriptors than a request may carry: the message is cut, and the request refused.
    int greedy = Connect(socket);
    ASSERT_TRUE(SendWithFds(greedy, devNull, 5));
    char byte;
    EXPECT_EQ(read(greedy, &byte, 1), 0);  // the daemon hung up
    close(greedy);

    for (int sock : clients) {
        close(sock);
    }
    close(devNull);
    EXPECT_TRUE(WaitForFdCount(daemon.pid(), baseline));
    EXPECT_TRUE(daemon.WaitForLog("passed too many descriptors"));
    EXPECT_EQ(daemon.Ctl({"dump"}).status, 0);
}

TEST_F(ControlE2eTest, OutOfDescriptorsTheServiceWaitsInsteadOfSpinning)
{
    ASSERT_TRUE(daemon.Start());
    ASSERT_EQ(daemon.Ctl({"dump"}).status, 0);
    const pid_t pid = daemon.pid();
    std::vector<int> fds = OpenFds(pid);
    std::sort(fds.begin(), fds.end());
    int lowestFree = 0;
    while (std::binary_search(fds.begin(), fds.end(), lowestFree)) {
        lowestFree++;
    }
    // A new descriptor takes the lowest free number, which the limit now forbids: every
    // accept fails while the descriptors already open keep working.
    struct rlimit old {};
    struct rlimit tight {};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    tight.rlim_max = old.rlim_max;
    if (prlimit(pid, RLIMIT_NOFILE, &tight, nullptr) != 0) {
        GTEST_SKIP() << "cannot change the daemon's descriptor limit";
    }
    const std::string socket = daemon.Path("/dev/socket/vantrix");
    std::vector<int> clients;
    for (int i = 0; i < 2; i++) {
        clients.push_back(Connect(socket));  // the kernel queues them; the daemon cannot take them
    }
    ASSERT_TRUE(daemon.WaitForLog("out of descriptors"));

    long before = daemon.CpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long used = daemon.CpuTicks() - before;
    // An idle daemon uses next to nothing; a service that retried at once would run the
    // whole second, however busy the machine.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks used in one second: " << used;

    for (int sock : clients) {
        close(sock);
    }
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    auto dump = daemon.Ctl({"dump"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("Load plugin 1:"), std::string::npos);
}

// Runs body in a child process under uid; returns its pid once the body said it is ready
// (by writing to the descriptor it is given), or -1.
pid_t RunAs(int uid, const std::function<void(int ready)> &body)
{
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0) {
            _exit(1);
        }
        body(ready[1]);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    bool ok = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!ok && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void EndChildren(std::vector<pid_t> &children)
{
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    children.clear();
}

constexpr int kNobody = 65534;

TEST_F(ControlE2eTest, ClientsThatNeverReadTheirDumpHoldNobodyUp)
{
    if (std::string why = CannotRunAsOthers(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(daemon.Start());
    std::vector<pid_t> children;
    for (int i = 0; i < 6; i++) {
        // Each asks for a dump into a pipe that is full and that nobody ever reads.
        pid_t child = RunAs(kNobody, [](int ready) {
            int full[2];
            if (pipe(full) != 0) {
                _exit(1);
            }
            fcntl(full[1], F_SETFL, O_NONBLOCK);
            char block[4096] = {0};
            while (write(full[1], block, sizeof(block)) > 0) {
            }
            fcntl(full[1], F_SETFL, 0);
            std::thread([ready] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                char byte = 1;
                (void)!write(ready, &byte, 1);
            }).detach();
            android::BinderClient::Dump("vantrix", full[1], {});
        });
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // While they all wait, root's dump is answered at once.
    auto dump = std::async(std::launch::async, [&] { return daemon.Ctl({"dump"}); });
    bool answered = dump.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "root's dump waited behind clients that never read";
    EndChildren(children);
    auto result = dump.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Load plugin 1:"), std::string::npos);
}

TEST_F(ControlE2eTest, OneUserCannotHoldEveryPendingSlot)
{
    if (std::string why = CannotRunAsOthers(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(daemon.Start());
    const std::string socket = daemon.Path("/dev/socket/vantrix");
    std::vector<pid_t> children;
    // An unprivileged user opens more silent connections than there are slots.
    pid_t hog = RunAs(kNobody, [socket](int ready) {
        for (int i = 0; i < 48; i++) {
            Connect(socket);
        }
        char byte = 1;
        (void)!write(ready, &byte, 1);
    });
    ASSERT_GT(hog, 0);
    children.push_back(hog);
    EXPECT_TRUE(daemon.WaitForLog("clients pending, refusing one"));
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    auto shell = daemon.Ctl({"dump"}, "vantrixctl", 2000);
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_NE(shell.out.find("Load plugin 1:"), std::string::npos);
    auto companion = daemon.Ctl({"pack-log"}, kCompanion, kSystemUid);
    EXPECT_EQ(companion.out, "0\n") << companion.err;
    EndChildren(children);
}

// What a client got for a dump request carrying a descriptor of its own choosing.
struct DumpOutcome {
    android::status_t status = INT32_MIN;  // the reply's status; INT32_MIN: never asked
    int flagsBefore = -1;                  // F_GETFL of the client's descriptor around the call
    int flagsAfter = -1;
};

// Runs a client under uid, without root's groups, that opens its descriptor with `open` and
// asks for the dump into it.
DumpOutcome DumpAs(int uid, const std::function<int()> &open)
{
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) {
        return DumpOutcome();
    }
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
            setuid(static_cast<uid_t>(uid)) != 0) {
            _exit(1);
        }
        DumpOutcome outcome;
        int fd = open();
        if (fd >= 0) {
            outcome.flagsBefore = fcntl(fd, F_GETFL);
            outcome.status = android::BinderClient::Dump("vantrix", fd, {});
            outcome.flagsAfter = fcntl(fd, F_GETFL);
        }
        (void)!write(result[1], &outcome, sizeof(outcome));
        _exit(0);
    }
    close(result[1]);
    DumpOutcome outcome;
    if (child < 0 || read(result[0], &outcome, sizeof(outcome)) != sizeof(outcome)) {
        outcome = DumpOutcome();
    }
    close(result[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return outcome;
}

size_t Count(const std::string &text, const std::string &fragment)
{
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + 1)) {
        count++;
    }
    return count;
}

// A terminal of the test's own: the master end to read what reaches it, the slave's path.
struct Terminal {
    android::UniqueFd master;
    android::UniqueFd slave;  // held open so that the master reads "nothing yet", not a hang-up
    std::string path;
};

Terminal OpenTerminal()
{
    Terminal term;
    term.master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!term.master.ok() || grantpt(term.master.get()) != 0 || unlockpt(term.master.get()) != 0) {
        return Terminal();
    }
    term.path = ptsname(term.master.get());
    term.slave.reset(open(term.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    struct termios raw {};
    if (!term.slave.ok() || tcgetattr(term.slave.get(), &raw) != 0) {
        return Terminal();
    }
    cfmakeraw(&raw);
    tcsetattr(term.slave.get(), TCSANOW, &raw);
    return term;
}

TEST_F(ControlE2eTest, DumpWritesOnlyThroughADescriptorTheCallerCouldWriteItself)
{
    if (std::string why = CannotRunAsOthers(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!daemon.ReachableBy(kNobody)) {
        GTEST_SKIP() << "user nobody cannot enter the test root " << daemon.root();
    }
    ASSERT_TRUE(daemon.Start());
    const std::string folder = daemon.Path("/targets/");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    enum class Kind { Fifo, File, Terminal };
    struct Case {
        const char *name;
        int uid;
        Kind kind;
        mode_t mode;  // of the FIFO or file, owned by root
        int flags;    // how the client opens it
        android::status_t want;
    } cases[] = {
        {"root-only FIFO through O_PATH", kNobody, Kind::Fifo, 0600, O_PATH,
         android::kDumpTargetNotWritable},
        {"root-only FIFO through O_PATH, by the shell", 2000, Kind::Fifo, 0600, O_PATH,
         android::kDumpTargetNotWritable},
        {"FIFO the caller may only read", kNobody, Kind::Fifo, 0644, O_RDONLY | O_NONBLOCK,
         android::kDumpTargetNotWritable},
        {"root-only file through O_PATH", kNobody, Kind::File, 0600, O_PATH,
         android::kDumpTargetNotWritable},
        {"file the caller may only read", kNobody, Kind::File, 0644, O_RDONLY,
         android::kDumpTargetNotWritable},
        {"terminal open for writing", 0, Kind::Terminal, 0, O_WRONLY | O_NOCTTY,
         android::kDumpTargetUnsupported},
    };
    const std::string precious = "precious\n";
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "/targets/" + std::to_string(index++);
        const std::string path = daemon.Path(name);
        android::UniqueFd reader;  // root's end, where anything written would show
        Terminal term;
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            reader.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader.ok());
        } else if (c.kind == Kind::File) {
            daemon.WriteFile(name, precious);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        } else {
            term = OpenTerminal();  // where there is none, /dev/null stands in
            if (term.master.ok()) {
                ASSERT_EQ(fcntl(term.master.get(), F_SETFL, O_NONBLOCK), 0);
            }
        }
        const std::string target = c.kind != Kind::Terminal ? path
                                   : term.master.ok()       ? term.path
                                                            : "/dev/null";
        const int flags = c.flags | O_CLOEXEC;
        DumpOutcome outcome = DumpAs(c.uid, [&] { return open(target.c_str(), flags); });
        EXPECT_EQ(outcome.status, c.want);
        EXPECT_EQ(outcome.flagsAfter, outcome.flagsBefore);
        if (c.kind == Kind::File) {
            EXPECT_EQ(ReadFileText(path), precious);
        } else if (int shows = c.kind == Kind::Fifo ? reader.get() : term.master.get();
                   shows >= 0) {
            // The reply follows the last byte written, so anything written is there by now.
            EXPECT_EQ(ReadAllFd(shows), "");
        }
    }
    // Each reason is logged once, however often it recurs.
    const std::string log = daemon.Log();
    EXPECT_EQ(Count(log, "refused: it was opened with O_PATH"), 1u) << log;
    EXPECT_EQ(Count(log, "refused: it is not open for writing"), 1u) << log;
    EXPECT_EQ(Count(log, "refused: it is a character device"), 1u) << log;
    EXPECT_EQ(daemon.Ctl({"dump"}).out, kSummary);
}

// Two connected ends of a local socket of the given family, or false.
bool LocalSocketPair(int family, android::UniqueFd *reader, android::UniqueFd *client)
{
    if (family == AF_UNIX) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return false;
        }
        reader->reset(ends[0]);
        client->reset(ends[1]);
        return true;
    }
    // Netlink between two processes' sockets: the reader's port is its address.
    reader->reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    client->reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    struct sockaddr_nl self {};
    self.nl_family = AF_NETLINK;
    socklen_t len = sizeof(self);
    return reader->ok() && client->ok() &&
           bind(reader->get(), reinterpret_cast<struct sockaddr *>(&self), sizeof(self)) == 0 &&
           getsockname(reader->get(), reinterpret_cast<struct sockaddr *>(&self), &len) == 0 &&
           connect(client->get(), reinterpret_cast<struct sockaddr *>(&self), sizeof(self)) == 0;
}

TEST_F(ControlE2eTest, TextOnALocalSocketCarriesTheClientsCredentialsNotTheDaemons)
{
    if (!IsRoot() || !daemon.ReachableBy(kNobody)) {
        GTEST_SKIP() << "needs root and a test root that user nobody can enter";
    }
    ASSERT_TRUE(daemon.Start());
    for (int family : {AF_UNIX, AF_NETLINK}) {
        SCOPED_TRACE(family);
        android::UniqueFd reader;
        android::UniqueFd client;
        ASSERT_TRUE(LocalSocketPair(family, &reader, &client)) << strerror(errno);
        // A reader that asks who sent what, as a logging service does.
        int on = 1;
        ASSERT_EQ(setsockopt(reader.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
        DumpOutcome outcome = DumpAs(kNobody, [&] { return client.get(); });
        EXPECT_EQ(outcome.status, android::OK);
        char text[256] = {0};
        struct iovec iov {
            text, sizeof(text) - 1
        };
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ASSERT_GT(recvmsg(reader.get(), &msg, MSG_DONTWAIT), 0);
        EXPECT_EQ(std::string(text).rfind("Permission Denial: can't dump vantrix", 0), 0u) << text;
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->cmsg_type, SCM_CREDENTIALS);
        struct ucred sender {};
        memcpy(&sender, CMSG_DATA(c), sizeof(sender));
        EXPECT_EQ(sender.uid, static_cast<uid_t>(kNobody));
        EXPECT_EQ(sender.gid, static_cast<gid_t>(kNobody));
        EXPECT_NE(sender.pid, daemon.pid());
    }
}

TEST_F(ControlE2eTest, DumpGoesIntoPipesSocketsAndFilesAsTheClientOpenedThem)
{
    ASSERT_TRUE(daemon.Start());
    enum class Kind { Pipe, Fifo, Socket, File, AppendedFile };
    const std::string file = daemon.Path("/dump.txt");
    const std::string fifo = daemon.Path("/dump.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (Kind kind : {Kind::Pipe, Kind::Fifo, Kind::Socket, Kind::File, Kind::AppendedFile}) {
        SCOPED_TRACE(static_cast<int>(kind));
        android::UniqueFd client;  // passed to the daemon
        android::UniqueFd reader;  // the test's way back, for all but files
        std::string before;        // what a file held before
        int ends[2];
        switch (kind) {
            case Kind::Pipe:
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                reader.reset(ends[0]);
                client.reset(ends[1]);
                break;
            case Kind::Fifo:
                reader.reset(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                client.reset(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
                break;
            case Kind::Socket:
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
                reader.reset(ends[0]);
                client.reset(ends[1]);
                break;
            case Kind::File:
                client.reset(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
                break;
            case Kind::AppendedFile:
                before = "an earlier line\n";
                daemon.WriteFile("/dump.txt", before);
                client.reset(open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                break;
        }
        ASSERT_TRUE(client.ok());
        const int flags = fcntl(client.get(), F_GETFL);
        EXPECT_EQ(android::BinderClient::Dump("vantrix", client.get(), {}), android::OK);
        EXPECT_EQ(fcntl(client.get(), F_GETFL), flags);
        client.reset();
        if (reader.ok()) {
            EXPECT_EQ(ReadAllFd(reader.get()), kSummary);
        } else {
            EXPECT_EQ(ReadFileText(file), before + kSummary);
        }
    }
}

TEST_F(ControlE2eTest, ADumpLargerThanThePipeArrivesWholeAsTheClientReads)
{
    ASSERT_TRUE(daemon.Start());
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    android::UniqueFd reader(ends[0]);
    android::UniqueFd writer(ends[1]);
    ASSERT_GT(fcntl(writer.get(), F_SETPIPE_SZ, 4096), 0);  // many rounds for the text below
    const std::string name(20000, 'n');                     // within a request, five times the pipe
    auto text = std::async(std::launch::async, [&] { return ReadAllFd(reader.get()); });
    EXPECT_EQ(android::BinderClient::Dump(
                  "vantrix", writer.get(),
                  {android::Utf8ToString16("plugin"), android::Utf8ToString16(name)}),
              android::OK);
    writer.reset();
    const std::string got = text.get();
    EXPECT_TRUE(got == "plugin " + name + " not exist") << got.size() << " bytes arrived";
}

TEST_F(ControlE2eTest, AFullPipeNeverReadIsLetGoAtTheDeadlineWithItsFlagsUntouched)
{
    ASSERT_TRUE(daemon.Start());
    int full[2];
    ASSERT_EQ(pipe2(full, O_CLOEXEC), 0);
    android::UniqueFd reader(full[0]);
    android::UniqueFd writer(full[1]);
    ASSERT_EQ(fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
    char block[4096] = {0};
    while (write(writer.get(), block, sizeof(block)) > 0) {
    }
    ASSERT_EQ(fcntl(writer.get(), F_SETFL, 0), 0);
    const int flags = fcntl(writer.get(), F_GETFL);
    auto stuck = std::async(std::launch::async, [&] {
        return android::BinderClient::Dump("vantrix", writer.get(), {});
    });
    EXPECT_TRUE(daemon.WaitForLog("did not take its dump"));
    ASSERT_EQ(stuck.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The text was cut: the client must not hear that all went well.
    EXPECT_EQ(stuck.get(), android::TIMED_OUT);
    EXPECT_EQ(fcntl(writer.get(), F_GETFL), flags);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(daemon.Ctl({"dump"}).out, kSummary);
}

TEST_F(ControlE2eTest, VantrixctlDumpPrintsToATerminal)
{
    ASSERT_TRUE(daemon.Start());
    Terminal term = OpenTerminal();
    if (!term.master.ok()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const std::string ctl = DaemonFixture::CtlPath();
    pid_t child = fork();
    if (child == 0) {
        dup2(term.slave.get(), STDOUT_FILENO);
        execl(ctl.c_str(), "vantrixctl", "dump", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    term.slave.reset();
    // The master reads until the client, the last holder of the terminal, has gone.
    std::string out = ReadAllFd(term.master.get());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, kSummary);
}

TEST_F(ControlE2eTest, ClientReportsAnAbsentDaemonAndBadUsage)
{
    auto absent = daemon.Ctl({"pack-log"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("cannot reach the daemon"), std::string::npos);
    EXPECT_EQ(daemon.Ctl({"upload-switch", "maybe"}).status, 2);
    EXPECT_EQ(daemon.Ctl({"no-such-command"}).status, 2);
    EXPECT_EQ(daemon.Ctl({"setprop", "only-key"}).status, 2);
    EXPECT_EQ(daemon.Ctl({"setprop", "k", std::string(92, 'v')}).status, 1);
    auto help = daemon.Ctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("inject-event ID TIME PARAMS"), std::string::npos);
}

// Whether a thread of process pid is in the middle of a splice call.
bool InSplice(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        std::ifstream in(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        if (in >> number && number == SYS_splice) {
            found = true;
        }
    }
    closedir(dir);
    return found;
}

TEST_F(ControlE2eTest, AClientHoldingItsPipeBusyCannotStopTheService)
{
    if (std::string why = CannotRunAsOthers(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(daemon.Start());
    int answered[2];
    ASSERT_EQ(pipe2(answered, O_CLOEXEC | O_NONBLOCK), 0);
    android::UniqueFd answeredRead(answered[0]);
    android::UniqueFd answeredWrite(answered[1]);
    // An ordinary user keeps a splice from an idle socket into its pipe waiting, which holds
    // the pipe busy, and then asks for the dump into that pipe.
    pid_t client = RunAs(kNobody, [&answeredWrite](int ready) {
        prctl(PR_SET_DUMPABLE, 1);  // its own /proc entries stay readable to it
        int ends[2];
        int pair[2];
        if (pipe(ends) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            _exit(1);
        }
        std::thread([in = pair[0], out = ends[1]] {
            (void)!splice(in, nullptr, out, nullptr, 4096, 0);
        }).detach();
        if (!vantrix_test::WaitFor([] { return InSplice(getpid()); })) {
            _exit(1);
        }
        char byte = 1;
        (void)!write(ready, &byte, 1);
        android::status_t status = android::BinderClient::Dump("vantrix", ends[1], {});
        (void)!write(answeredWrite.get(), &status, sizeof(status));
    });
    ASSERT_GT(client, 0);
    std::vector<pid_t> children{client};
    answeredWrite.reset();
    // The daemon reaches the client's request: it is writing into the pipe, or has answered.
    char byte;
    EXPECT_TRUE(vantrix_test::WaitFor(
        [&] { return InSplice(daemon.pid()) || read(answeredRead.get(), &byte, 1) > 0; }));
    auto dump = std::async(std::launch::async, [&] { return daemon.Ctl({"dump"}); });
    EXPECT_EQ(dump.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the service stopped answering behind one client's pipe";
    EndChildren(children);  // lets the pipe go, and with it the daemon
    EXPECT_EQ(dump.get().out, kSummary);
}

TEST_F(ControlE2eTest, ALocalSocketWhoseReaderIsFullIsWaitedForWithoutSpinning)
{
    ASSERT_TRUE(daemon.Start());
    android::UniqueFd reader;
    android::UniqueFd client;
    ASSERT_TRUE(LocalSocketPair(AF_NETLINK, &reader, &client)) << strerror(errno);
    // The reader takes nothing more: its buffer is full and it never reads.
    int small = 1;
    ASSERT_EQ(setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    char block[256] = {0};
    while (send(client.get(), block, sizeof(block), MSG_DONTWAIT) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    const long before = daemon.CpuTicks();
    // The text cannot go until the deadline cuts it.
    EXPECT_EQ(android::BinderClient::Dump("vantrix", client.get(), {}), android::TIMED_OUT);
    const long used = daemon.CpuTicks() - before;
    // Waiting for a reader costs an idle daemon next to nothing; retrying at once would keep
    // it running for the whole wait, however busy the machine.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks used while the text waited: " << used;
}

}  // namespace
