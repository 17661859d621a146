// A full disk: the sample phone's work and log folders on a small tmpfs that fills up while
// faults, performance records, pack-log requests and board-support logs keep coming. Every
// plugin reports the failure once per cause, the daemon keeps running, nothing stored before
// is lost or broken, and when the file system grows everything works again. Needs root (or
// a system that lets the test mount a tmpfs); skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sample_phone.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::ReadFileText;

// Small enough to fill in a moment, large enough for the database, a few packs and logs.
constexpr const char *kSmallSize = "size=4m";
constexpr const char *kGrownSize = "size=64m";
// Fault records sent while the disk is full: far more than the lines the daemon may log.
constexpr int kFaultsWhileFull = 60;

// What each plugin logs when its writes fail, and when they work again.
struct Operation {
    const char *failed;  // a regular expression
    const char *recovered;
};
constexpr Operation kOperations[] = {
    {"transaction rolled back, \\d+ events not stored|failed execute sql|failed QueryRecord",
     "store events works again"},
    {"write event \\d+ info failed", "write event information works again"},
    {"not written whole|create zip failed", "write log packs works again"},
    {"Create new zip failed|the folder is kept", "compress board-support logs works again"},
};

// A tmpfs mounted over a folder for the test's lifetime.
class ScopedTmpfs {
  public:
    explicit ScopedTmpfs(const std::string &folder) : mFolder(folder)
    {
        vantrix_test::MakeDirs(folder);
        if (geteuid() != 0) {
            mError = "not root";
        } else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, kSmallSize) != 0) {
            mError = std::string("mount tmpfs: ") + strerror(errno);
        }
    }
    ~ScopedTmpfs()
    {
        if (mError.empty()) {
            umount2(mFolder.c_str(), MNT_DETACH);
        }
    }
    const std::string &Error() const { return mError; }
    bool Grow() const
    {
        return mount("tmpfs", mFolder.c_str(), "tmpfs", MS_REMOUNT, kGrownSize) == 0;
    }

  private:
    std::string mFolder;
    std::string mError;
};

// Fills the file system of `path` with one file until a write fails.
void Fill(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "we");
    ASSERT_NE(file, nullptr);
    std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), file) == block.size() && fflush(file) == 0) {
    }
    fclose(file);
}

std::string Today()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

// The parameters of the n-th record the test sends itself: n is kept by the privacy check,
// as the PID of an app fault or the count of a kernel warning (which declares no PID).
std::string Record(uint32_t id, int n)
{
    if (id / 1000000 == 903) {
        return R"({"Function":"f","Count":)" + std::to_string(n) + "}";
    }
    return R"({"PackageName":"com.example.app","PID":)" + std::to_string(n) + "}";
}

// Whether the text (stored rows or information lines) holds the n-th record, of event `id`,
// on one line.
bool HasRecord(const std::string &text, uint32_t id, int n)
{
    return std::regex_search(text, std::regex(std::to_string(id) + R"re([^\n]*"(PID|Count)":)re" +
                                              std::to_string(n) + "[,}]"));
}

// The log's error and warning lines after `from`, with the time, ids and numbers taken out:
// the same failure repeated gives the same text.
std::map<std::string, int> ProblemLines(const std::string &log, size_t from)
{
    std::map<std::string, int> lines;
    std::istringstream in(log.substr(from));
    std::string line;
    // The analyzer's conclusions (tag vantrix_perf) are reports, not failures; so is the log
    // pool's queue length, which the pool reports with every task queued beyond 1,000 while
    // packs wait for the disk (each pack is now synced).
    const std::regex head(R"(^\S+ \S+\s+\d+\s+\d+ ([EW]) vantrix: (.*)$)");
    const std::regex queueLength("AddTask\\. runTask size is");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head) && !std::regex_search(line, queueLength)) {
            std::string text =
                std::regex_replace(m[1].str() + " " + m[2].str(), std::regex(R"(\d+)"), "#");
            lines[text]++;
        }
    }
    return lines;
}

class FullDiskE2eTest : public ::testing::Test {
  protected:
    FullDiskE2eTest() : path(scratch.Sub("bin")) { signal(SIGPIPE, SIG_IGN); }

    void Inject(uint32_t id, int n)
    {
        auto result = daemon.Ctl(
            {"inject-event", std::to_string(id), std::to_string(time(nullptr)), Record(id, n)});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    std::string Work(const std::string &relative) const { return daemon.WorkDir() + relative; }
    std::vector<std::string> Packs(const std::string &folder) const
    {
        std::vector<std::string> packs;
        for (const auto &name : FolderNames(folder)) {
            if (std::regex_match(name, std::regex(vantrix_test::kPackNamePattern))) {
                packs.push_back(name);
            }
        }
        return packs;
    }
    // Every information line written so far, wherever the files are now (the app of the load
    // takes what was handed over).
    std::multiset<std::string> InfoLines() const
    {
        std::multiset<std::string> lines;
        for (const std::string &folder :
             {Work("0"), Work("0/uploading"), daemon.Path(vantrix_test::kTakenFolder) + "/0"}) {
            for (const auto &name : FolderNames(folder)) {
                if (name.rfind("eventinfo.", 0) == 0) {
                    std::istringstream in(ReadFileText(folder + "/" + name));
                    for (std::string line; std::getline(in, line);) {
                        lines.insert(line);
                    }
                }
            }
        }
        return lines;
    }
    std::string Rows() const
    {
        return vantrix_test::Sqlite3(Work("event.db"),
                                     "select event_id, param_list from event_info order by id");
    }

    DaemonFixture daemon;
    vantrix_test::TempDir scratch;
    vantrix_test::ScopedPathPrefix path;
};

TEST_F(FullDiskE2eTest, EveryPluginReportsOnceKeepsWhatItHasAndRecovers)
{
    ScopedTmpfs disk(daemon.Path("/data/orbalog"));
    if (!disk.Error().empty()) {
        GTEST_SKIP() << "a full disk needs a small file system of its own: " << disk.Error();
    }
    vantrix_test::PrepareSamplePhone(daemon, scratch, true);
    // Board-support folders with logs that cannot be compressed in a full disk.
    std::string noise(200 * 1024, '\0');
    std::ifstream("/dev/urandom", std::ios::binary).read(&noise[0], noise.size());
    for (const char *day : {"2026-01-01", "2026-01-02", "2026-01-03"}) {
        daemon.WriteFile(std::string("/data/orbalog/bsp/gnss/") + day + "/gnss.log", noise);
    }
    ASSERT_TRUE(daemon.Start()) << daemon.Log();

    // What the daemon stores while there is space.
    Inject(901001001, 1);
    Inject(903001002, 2);
    ASSERT_TRUE(daemon.WaitWhileWorking([&] {
        return Packs(Work("901")).size() == 1 && Packs(Work("903")).size() == 1 &&
               InfoLines().size() == 2;
    })) << daemon.Log();
    const std::string rowsBefore = Rows();
    const std::multiset<std::string> linesBefore = InfoLines();
    const std::vector<std::string> packsBefore = Packs(Work("901"));

    // No space left: faults, performance records, pack-log requests and board-support logs
    // keep coming.
    Fill(daemon.Path("/data/orbalog/filler"));
    const size_t fullFrom = daemon.Log().size();
    {
        // Until every plugin has met the full disk: the board-support cleaning comes 5
        // seconds after the start, and a pack needs a second since the last of its event.
        vantrix_test::PhoneLoad load(daemon);
        load.Start(0);
        ASSERT_TRUE(daemon.WaitWhileWorking([&] {
            const std::string log = daemon.Log().substr(fullFrom);
            return load.FaultsWritten() >= kFaultsWhileFull &&
                   std::regex_search(log, std::regex("not written whole|create zip failed")) &&
                   std::regex_search(log, std::regex("Create new zip failed|the folder is kept"));
        })) << daemon.Log().substr(fullFrom);
    }
    ASSERT_TRUE(daemon.Running());
    const std::string fullLog = daemon.Log().substr(fullFrom);
    for (const auto &line : ProblemLines(daemon.Log(), fullFrom)) {
        EXPECT_EQ(line.second, 1) << "logged " << line.second << " times: " << line.first;
    }
    // Each plugin said what failed: storage, information files, packs, board-support logs.
    for (const Operation &operation : kOperations) {
        EXPECT_TRUE(std::regex_search(fullLog, std::regex(operation.failed)))
            << operation.failed << "\n"
            << fullLog;
    }
    // The events whose rows the full disk took back are counted.
    std::smatch notStored;
    const std::string stats = daemon.Ctl({"dump", "stats"}).out;
    ASSERT_TRUE(
        std::regex_search(stats, notStored, std::regex("EventStorageManager:.* notStored=(\\d+)")))
        << stats;
    EXPECT_GT(std::stoul(notStored[1].str()), 0u) << stats;
    // Nothing stored before is lost or broken.
    EXPECT_EQ(Rows().substr(0, rowsBefore.size()), rowsBefore);
    std::multiset<std::string> lines = InfoLines();
    for (const auto &line : linesBefore) {
        EXPECT_EQ(lines.count(line), linesBefore.count(line)) << line;
    }
    for (const auto &pack : packsBefore) {
        bool kept = false;
        for (const std::string &folder : {Work("901"), Work("901/uploading"),
                                          daemon.Path(vantrix_test::kTakenFolder) + "/901"}) {
            kept = kept || access((folder + "/" + pack).c_str(), F_OK) == 0;
        }
        EXPECT_TRUE(kept) << pack;
    }
    std::vector<std::string> broken = vantrix_test::FindBrokenFiles(daemon);
    EXPECT_TRUE(broken.empty()) << broken.front();

    // Space again: everything works, and each plugin says so once.
    ASSERT_TRUE(disk.Grow());
    const size_t grownFrom = daemon.Log().size();
    Inject(901001002, 3);
    Inject(903001002, 4);
    // Two new folders of today, after every folder the load made: the first is compressed
    // with the ones the full disk left.
    for (const char *time : {"", "-23:59:59"}) {
        daemon.WriteFile("/data/orbalog/bsp/gnss/" + Today() + time + "/gnss.log", "new log\n");
    }
    // Each plugin's last word since the disk filled is that it works again. The daemon may
    // still work through the events that the load left queued (a slow build takes long), and
    // a plugin whose deletions made room while the disk was full may have said so before.
    EXPECT_TRUE(daemon.WaitWhileWorking([&] {
        const std::string log = daemon.Log().substr(fullFrom);
        for (const Operation &operation : kOperations) {
            size_t failed = std::string::npos;
            const std::regex failure(operation.failed);
            for (std::sregex_iterator it(log.begin(), log.end(), failure), end; it != end; ++it) {
                failed = static_cast<size_t>(it->position());
            }
            const size_t recovered = log.rfind(operation.recovered);
            if (recovered == std::string::npos ||
                (failed != std::string::npos && recovered < failed)) {
                return false;
            }
        }
        return true;
    })) << daemon.Log().substr(grownFrom);
    // The records sent since are stored and have their information lines.
    EXPECT_TRUE(daemon.WaitWhileWorking([&] {
        const std::string rows = Rows();
        return HasRecord(rows, 901001002, 3) && HasRecord(rows, 903001002, 4);
    })) << Rows()
        << daemon.Log().substr(grownFrom);
    EXPECT_TRUE(daemon.WaitWhileWorking([&] {
        const std::multiset<std::string> now = InfoLines();
        auto has = [&](uint32_t id, int n) {
            return std::any_of(now.begin(), now.end(),
                               [&](const std::string &line) { return HasRecord(line, id, n); });
        };
        return has(901001002, 3) && has(903001002, 4);
    })) << daemon.Log().substr(grownFrom);
    broken = vantrix_test::FindBrokenFiles(daemon);
    EXPECT_TRUE(broken.empty()) << broken.front();
    daemon.Kill();
}

}  // namespace
