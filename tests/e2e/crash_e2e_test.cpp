// kill -9 at any moment: the sample phone under a mixed load (fault records, performance
// records, packs being written, pack-log requests, board-support cleaning and compression)
// is killed at twenty random moments and started again each time. After every kill the
// database passes its integrity check, every pack and archive passes `unzip -t`, the
// information files hold whole JSON lines only, no pack is both in its domain folder and in
// "uploading", and the recount at the next start matches the packs on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sample_phone.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait_for.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::Join;
using vantrix_test::PhoneLoad;
using vantrix_test::ReadFileText;

constexpr int kKills = 20;
// Kills land anywhere in the first seconds after start-up, and one in four while the
// board-support cleaning 5 seconds after the start runs, so that the run stays short.
constexpr int kEarliestKillMs = 50;
constexpr int kEarlyKillMs = 2500;
constexpr int kCleaningFromMs = 5000;
constexpr int kLatestKillMs = 6000;

class CrashE2eTest : public ::testing::Test {
  protected:
    CrashE2eTest() : path(scratch.Sub("bin")) { signal(SIGPIPE, SIG_IGN); }

    // The log of the daemon's n-th start (the fixture numbers them from 0).
    std::string StartLog(int n) const
    {
        return ReadFileText(daemon.root() + "/daemon" + std::to_string(n) + ".log");
    }

    DaemonFixture daemon;
    vantrix_test::TempDir scratch;
    vantrix_test::ScopedPathPrefix path;
};

TEST_F(CrashE2eTest, KillsAtRandomMomentsLeaveEveryFileWhole)
{
    vantrix_test::PrepareSamplePhone(daemon, scratch, true);
    // VANTRIX_CRASH_SEED repeats a run.
    const char *seedText = getenv("VANTRIX_CRASH_SEED");
    const unsigned seed =
        seedText != nullptr ? static_cast<unsigned>(atoi(seedText)) : std::random_device()();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> early(kEarliestKillMs, kEarlyKillMs);
    std::uniform_int_distribution<int> cleaning(kCleaningFromMs, kLatestKillMs);
    int faults = 0;
    for (int kill = 0; kill <= kKills; ++kill) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", start " + std::to_string(kill));
        ASSERT_TRUE(daemon.Start()) << StartLog(kill);
        // The recount has run while the plugins loaded, before the socket answered.
        std::vector<std::string> recount = vantrix_test::CompareRecount(daemon, StartLog(kill));
        EXPECT_TRUE(recount.empty()) << Join(recount) << StartLog(kill);
        if (kill == kKills) {
            break;
        }
        PhoneLoad load(daemon);
        load.Start(kill * 100);
        const int at = kill % 4 == 3 ? cleaning(random) : early(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        daemon.Kill();
        load.Stop();
        faults += load.FaultsWritten();
        std::vector<std::string> broken = vantrix_test::FindBrokenFiles(daemon);
        EXPECT_TRUE(broken.empty()) << Join(broken);
    }
    // The daemon still works on what the kills left: a record becomes a stored row.
    auto before = vantrix_test::Sqlite3(daemon.WorkDir() + "event.db",
                                        "select count(*) from event_info where event_id=903004001");
    auto result =
        daemon.Ctl({"inject-event", "903004001", std::to_string(time(nullptr)), R"({"PID":1})"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(vantrix_test::WaitFor([&] {
        return vantrix_test::Sqlite3(daemon.WorkDir() + "event.db",
                                     "select count(*) from event_info where event_id=903004001") !=
               before;
    })) << daemon.Log();
    EXPECT_GT(faults, 0);
}

}  // namespace
