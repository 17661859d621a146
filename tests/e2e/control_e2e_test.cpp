// The control service of the real daemon: caller checks, the five calls, the dump and its
// permission, and clients that misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "util/daemon_fixture.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::ReadFileText;

const char kConfig[] =
    "plugins:1\n"
    "EventRecorder[thread:recorder]:0 static\n";
const char kCompanion[] = "com.orba.vantrixservice";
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
    EXPECT_EQ(served.out,
              "Load plugin 1:\nPluginName:EventRecorder Version:EventRecorder-1.0 "
              "Thread:recorder\nLoad pipeline 0:\n");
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

}  // namespace
