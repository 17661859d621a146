// Power cuts: the sample phone under the mixed load of the kill test (fault records,
// performance records, packs, pack-log requests, board-support cleaning and compression) runs
// with its work folder and board-support folders on the power-cut file system
// (tests/powercut), which keeps only what fsync made durable. The power is cut at twenty random
// moments (five in the sanitizer builds); the daemon, killed at the cut, starts again on what
// remained each time. After every cut the database passes its integrity check and holds every event
// that storage had passed on before the cut (a probe after storage in the fault and report
// pipelines writes each event it sees outside the cut file system), every pack and archive passes
// `unzip -t`, information files and the subscription history hold whole lines, no pack is both in
// its domain folder and in "uploading", and the recount at the next start matches the packs on
// disk.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sample_phone.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"
#include "powercut/powercut_mount.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::Join;
using vantrix_test::PhoneLoad;
using vantrix_test::PowercutMount;
using vantrix_test::ReadFileText;

#ifdef VANTRIX_POWERCUT_CUTS
constexpr int kCuts = VANTRIX_POWERCUT_CUTS;
#else
constexpr int kCuts = 20;
#endif
// Cuts land anywhere in the first seconds after start-up; one in four while the
// board-support cleaning 5 seconds after the start runs, as in the kill test; and one in ten
// after the first pack-log request has waited its longest for the packs being written (five
// looks two seconds apart) and hands packs over to "uploading" (the last cut when there are
// fewer than ten).
constexpr int kEarliestCutMs = 50;
constexpr int kEarlyCutMs = 2500;
constexpr int kCleaningFromMs = 5000;
constexpr int kCleaningToMs = 6000;
constexpr int kHandOverFromMs = 10500;
constexpr int kHandOverToMs = 11500;
// At most this many lines of what a cut threw away go into a failure message.
constexpr size_t kLostLinesShown = 40;
// The probe after storage, and where it writes (outside the cut file system).
constexpr const char *kProbe = "StorageProbe";
constexpr const char *kProbeFile = "/data/StorageProbe.jsonl";

std::vector<std::string> Lines(const std::map<std::string, std::string> &entries)
{
    std::vector<std::string> lines;
    for (const auto &[key, value] : entries) {
        lines.push_back(key + ": " + value);
    }
    return lines;
}

// The lines of what the cut threw away that touch one of `files` (paths below the mount) or
// a folder above one, at most kLostLinesShown different ones.
std::string LostFor(const std::vector<std::string> &lost, const std::vector<std::string> &files)
{
    static const std::set<std::string> kWords = {"create", "file",   "folder",  "symlink",
                                                 "node",   "rename", "to",      "remove",
                                                 "write",  "bytes",  "exchange"};
    std::map<std::string, int> counts;  // the same change to files of one name
    size_t all = 0;
    for (const std::string &line : lost) {
        std::istringstream tokens(line);
        std::string token;
        bool touches = false;
        while (tokens >> token && !touches) {
            if (kWords.count(token) != 0) {
                continue;
            }
            for (const std::string &file : files) {
                // The file, its write-ahead log and index, or a folder above it.
                if (token.rfind(file, 0) == 0 || file.rfind(token + "/", 0) == 0) {
                    touches = true;
                    break;
                }
            }
        }
        if (touches) {
            ++all;
            ++counts[line];
        }
    }
    std::vector<std::string> shown;
    for (const auto &[line, count] : counts) {
        if (shown.size() < kLostLinesShown) {
            shown.push_back(count > 1 ? line + " (" + std::to_string(count) + " times)" : line);
        }
    }
    return "the cut threw away " + std::to_string(lost.size()) + " unsynced changes, " +
           std::to_string(all) + " of them on these files or their folders:\n" + Join(shown);
}

// With VANTRIX_POWERCUT_LOST set to a folder, the whole list of what each cut threw away is
// kept there as "cut-N", and the daemon's log of the run that the cut ended as "log-N", to see
// every step that a cut undid, not only those that a check failed on.
void KeepLost(int cut, const std::vector<std::string> &lost, const std::string &log)
{
    const char *folder = getenv("VANTRIX_POWERCUT_LOST");
    if (folder == nullptr || folder[0] == '\0') {
        return;
    }
    vantrix_test::MakeDirs(folder);
    std::ofstream out(std::string(folder) + "/cut-" + std::to_string(cut), std::ios::trunc);
    for (const std::string &line : lost) {
        out << line << "\n";
    }
    std::ofstream(std::string(folder) + "/log-" + std::to_string(cut), std::ios::trunc) << log;
}

// Puts the probe right after the storage plugin in every pipeline that has it, on a loop of
// its own.
void AddStorageProbe(const DaemonFixture &daemon)
{
    for (const char *name : {"plugin_config", "plugin_config_global"}) {
        const std::string path = daemon.ConfigDir() + name;
        std::string text = ReadFileText(path);
        std::smatch header;
        ASSERT_TRUE(std::regex_search(text, header, std::regex(R"(plugins:(\d+)\n)"))) << name;
        const std::string plugins = "plugins:" + std::to_string(std::stoi(header[1]) + 1) + "\n" +
                                    kProbe + "[thread:probe]:0 static\n";
        text.replace(static_cast<size_t>(header.position(0)), static_cast<size_t>(header.length(0)),
                     plugins);
        text = std::regex_replace(text, std::regex(" EventStorageManager "),
                                  std::string(" EventStorageManager ") + kProbe + " ");
        daemon.WriteFile(std::string("/system/etc/vantrix/") + name, text);
    }
}

std::string Unhex(const std::string &hex)
{
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
}

// The warnings and errors of the storage plugin and of SQLite in a daemon's log.
std::string StorageLines(const std::string &log)
{
    std::istringstream in(log);
    std::string line;
    std::string lines;
    const std::regex storage(
        R"( [EW] vantrix: .*(Storage|storage|sql|Sql|Savepoint|Commit|transaction))");
    while (std::getline(in, line)) {
        if (std::regex_search(line, storage)) {
            lines += line + "\n";
        }
    }
    return lines;
}

// What the probe saw before the cut: the first `bytes` of its file, whole lines only.
struct Probed {
    std::map<std::pair<uint32_t, std::string>, int> accepted;  // by event and parameter text
    std::map<uint32_t, int> all;                               // by event, dropped or not
};

Probed ReadProbe(const std::string &path, size_t bytes)
{
    Probed probed;
    std::string text = ReadFileText(path).substr(0, bytes);
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream in(text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream one(line);
        if (!Json::parseFromStream(builder, one, &value, &errors) ||
            value["via"].asString() != "event") {
            continue;
        }
        const uint32_t id = value["eventId"].asUInt();
        const Json::Value &values = value["values"];
        probed.all[id]++;
        if (!values.isMember("dropReason")) {
            probed.accepted[{id, values["param_list"].asString()}]++;
        }
    }
    return probed;
}

// How many of the events the probe saw pass storage the database does not hold, by event:
// accepted events missing from the counts of event_info, and events of any outcome missing
// from those of event_daily (only when `sameDay`: every start of the test was on one day, so
// that event_daily still counts all of them).
std::map<std::string, long> MissingEvents(const DaemonFixture &daemon, const Probed &probed,
                                          bool sameDay)
{
    const std::string db = daemon.WorkDir() + "event.db";
    std::map<std::pair<uint32_t, std::string>, long> stored;
    std::map<uint32_t, long> daily;
    if (access(db.c_str(), F_OK) == 0) {
        // The parameter text in hexadecimal after an "x", so that any text reads back whole.
        std::istringstream rows(vantrix_test::Sqlite3(
            db,
            "select event_id || ' x' || hex(param_list) || ' ' || sum(occured_cnt) "
            "from event_info group by event_id, param_list"));
        std::string row;
        while (std::getline(rows, row)) {
            std::istringstream fields(row);
            uint32_t id = 0;
            std::string hex;
            long count = 0;
            if (fields >> id >> hex >> count) {
                stored[{id, Unhex(hex.substr(1))}] = count;
            }
        }
        std::istringstream counts(vantrix_test::Sqlite3(
            db, "select event_id || ' ' || (daily_cnt + over_cnt) from event_daily"));
        while (std::getline(counts, row)) {
            std::istringstream fields(row);
            uint32_t id = 0;
            long count = 0;
            if (fields >> id >> count) {
                daily[id] = count;
            }
        }
    }
    std::map<std::string, long> missing;
    for (const auto &[key, count] : probed.accepted) {
        const long held = stored.count(key) != 0 ? stored[key] : 0;
        if (held < count) {
            missing["event_info, event " + std::to_string(key.first)] += count - held;
        }
    }
    for (const auto &[id, count] : probed.all) {
        const long held = daily.count(id) != 0 ? daily[id] : 0;
        if (sameDay && held < count) {
            missing["event_daily, event " + std::to_string(id)] += count - held;
        }
    }
    return missing;
}

long FileSize(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

class PowercutE2eTest : public ::testing::Test {
  protected:
    PowercutE2eTest() : path(scratch.Sub("bin")) { signal(SIGPIPE, SIG_IGN); }
    // The daemon goes before the mount it uses.
    void TearDown() override
    {
        daemon.Kill();
        mount.Unmount();
    }

    std::string StartLog(int n) const
    {
        return ReadFileText(daemon.root() + "/daemon" + std::to_string(n) + ".log");
    }

    DaemonFixture daemon;
    vantrix_test::TempDir scratch;
    vantrix_test::ScopedPathPrefix path;
    PowercutMount mount{scratch.Sub("backing"), daemon.Path("/data/orbalog"), scratch.Sub("lost")};
};

TEST_F(PowercutE2eTest, CutsAtRandomMomentsKeepWhatWasPassedOnAndEveryFileWhole)
{
    const std::string reason = PowercutMount::CannotMountReason();
    if (!reason.empty()) {
        GTEST_SKIP() << "FUSE cannot be mounted here: " << reason;
    }
    vantrix_test::PrepareSamplePhone(daemon, scratch, true);
    AddStorageProbe(daemon);
    // What the sample phone has below /data/orbalog (board-support folders) moves to the
    // backing folder, present and durable before the first start.
    ASSERT_EQ(rename(daemon.Path("/data/orbalog").c_str(), scratch.Sub("backing").c_str()), 0);
    vantrix_test::MakeDirs(daemon.Path("/data/orbalog"));
    if (!mount.Mount()) {
        if (mount.MountRefused()) {
            GTEST_SKIP() << "FUSE cannot be mounted here: " << mount.Error();
        }
        FAIL() << mount.Error();
    }
    // VANTRIX_CRASH_SEED repeats a run.
    const char *seedText = getenv("VANTRIX_CRASH_SEED");
    const unsigned seed =
        seedText != nullptr ? static_cast<unsigned>(atoi(seedText)) : std::random_device()();
    RecordProperty("seed", std::to_string(seed));
    printf("power-cut seed %u (VANTRIX_CRASH_SEED=%u repeats this run)\n", seed, seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> early(kEarliestCutMs, kEarlyCutMs);
    std::uniform_int_distribution<int> cleaning(kCleaningFromMs, kCleaningToMs);
    std::uniform_int_distribution<int> handOver(kHandOverFromMs, kHandOverToMs);
    const std::string firstDay = vantrix_test::DayText(0);
    const std::string probeFile = daemon.Path(kProbeFile);
    int faults = 0;
    std::map<std::string, long> missing;  // events found missing so far, by what counts them
    for (int cut = 0; cut <= kCuts; ++cut) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", start " + std::to_string(cut));
        ASSERT_TRUE(daemon.Start()) << StartLog(cut);
        std::vector<std::string> recount = vantrix_test::CompareRecount(daemon, StartLog(cut));
        EXPECT_TRUE(recount.empty()) << Join(recount) << StartLog(cut);
        if (cut == kCuts) {
            break;
        }
        const size_t logFrom = daemon.Log().size();
        PhoneLoad load(daemon);
        load.Start(cut * 100);
        const bool handOverCut = cut % 10 == 9 || (kCuts < 10 && cut == kCuts - 1);
        const int at = handOverCut    ? handOver(random)
                       : cut % 4 == 3 ? cleaning(random)
                                      : early(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        // Everything the probe wrote so far was passed on by storage before the cut.
        const long probed = FileSize(probeFile);
        // The daemon stops with the power: killed, and the cut right after, so that it does
        // nothing against a file system that fails every request, which a real cut does not
        // let it do.
        daemon.Kill();
        ASSERT_TRUE(mount.Cut()) << mount.Error();
        const std::string runLog = daemon.Log().substr(logFrom);
        load.Stop();
        faults += load.FaultsWritten();
        ASSERT_TRUE(mount.Unmount()) << mount.Error();
        const std::vector<std::string> lost = mount.Lost();
        KeepLost(cut, lost, StartLog(cut));
        ASSERT_TRUE(mount.Mount()) << mount.Error();

        std::vector<std::string> broken = vantrix_test::FindBrokenFiles(daemon);
        // Below the mount, for the lines of what the cut threw away.
        std::vector<std::string> files;
        const std::string below = daemon.Path("/data/orbalog/");
        for (const std::string &line : broken) {
            const std::string file = line.substr(0, line.find(':'));
            files.push_back(file.rfind(below, 0) == 0 ? file.substr(below.size()) : file);
        }
        EXPECT_TRUE(broken.empty()) << "cut " << cut << " after " << at << " ms:\n"
                                    << Join(broken) << LostFor(lost, files);
        // Each cut answers for what it lost itself: a loss stays missing at every later cut.
        std::map<std::string, std::string> newlyMissing;  // by table: events, how many
        long newTotal = 0;
        for (const auto &[what, count] :
             MissingEvents(daemon, ReadProbe(probeFile, static_cast<size_t>(probed)),
                           vantrix_test::DayText(0) == firstDay)) {
            if (count > missing[what]) {
                const std::string table = what.substr(0, what.find(','));
                newlyMissing[table] += (newlyMissing[table].empty() ? "" : ", ") +
                                       what.substr(what.rfind(' ') + 1) + ": " +
                                       std::to_string(count - missing[what]);
                newTotal += count - missing[what];
                missing[what] = count;
            }
        }
        EXPECT_TRUE(newlyMissing.empty())
            << "cut " << cut << " after " << at << " ms: " << newTotal
            << " counts of events that storage had passed on are not in the database "
               "(table: event: count)\n"
            << Join(Lines(newlyMissing)) << LostFor(lost, {"vantrix/event.db"})
            << "what storage logged before the cut:\n"
            << StorageLines(runLog);
    }
    EXPECT_GT(faults, 0);
    EXPECT_GT(FileSize(probeFile), 0) << "the probe after storage saw no event";
}

}  // namespace
