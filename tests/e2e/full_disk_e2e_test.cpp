// A full disk: the sample phone's work and log folders on a small tmpfs that fills up while
// faults, performance records, pack-log requests and board-support logs keep coming. Every
// plugin reports the failure once per cause, the daemon keeps running, nothing stored before
// is lost or broken, and when the file system grows everything works again. Needs root (or
// a system that lets the test mount a tmpfs); skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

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
#include "util/daemon_fixture.h"
#include "util/temp_dir.h"
#include "util/wait_for.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::ReadFileText;
using vantrix_test::WaitFor;

// Small enough to fill in a moment, large enough for the database, a few packs and logs.
constexpr const char *kSmallSize = "size=4m";
constexpr const char *kGrownSize = "size=64m";
// Fault records sent while the disk is full: far more than the lines the daemon may log.
constexpr int kFaultsWhileFull = 60;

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

std::string Record(int n)
{
    return R"({"PackageName":"com.example.app","PID":)" + std::to_string(n) + "}";
}

// The log's error and warning lines after `from`, with the time, ids and numbers taken out:
// the same failure repeated gives the same text.
std::map<std::string, int> ProblemLines(const std::string &log, size_t from)
{
    std::map<std::string, int> lines;
    std::istringstream in(log.substr(from));
    std::string line;
    // The analyzer's conclusions (tag vantrix_perf) are reports, not failures.
    const std::regex head(R"(^\S+ \S+\s+\d+\s+\d+ ([EW]) vantrix: (.*)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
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
            {"inject-event", std::to_string(id), std::to_string(time(nullptr)), Record(n)});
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
    // Every information line written so far, wherever the files are now.
    std::multiset<std::string> InfoLines() const
    {
        std::multiset<std::string> lines;
        for (const char *folder : {"0", "0/uploading"}) {
            for (const auto &name : FolderNames(Work(folder))) {
                if (name.rfind("eventinfo.", 0) == 0) {
                    std::istringstream in(ReadFileText(Work(folder) + "/" + name));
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
    ASSERT_TRUE(WaitFor([&] {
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
        ASSERT_TRUE(WaitFor([&] {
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
    for (const char *failure :
         {"transaction rolled back, \\d+ events not stored|failed execute sql|failed QueryRecord",
          "write event \\d+ info failed", "not written whole|create zip failed",
          "Create new zip failed|the folder is kept"}) {
        EXPECT_TRUE(std::regex_search(fullLog, std::regex(failure))) << failure << "\n" << fullLog;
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
        bool kept = FolderNames(Work("901")).size() > 0 &&
                    (access(Work("901/" + pack).c_str(), F_OK) == 0 ||
                     access(Work("901/uploading/" + pack).c_str(), F_OK) == 0);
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
    EXPECT_TRUE(WaitFor([&] {
        std::string log = daemon.Log().substr(grownFrom);
        return log.find("store events works again") != std::string::npos &&
               log.find("write event information works again") != std::string::npos &&
               log.find("write log packs works again") != std::string::npos &&
               log.find("compress board-support logs works again") != std::string::npos;
    })) << daemon.Log().substr(grownFrom);
    EXPECT_NE(Rows().find("901001002"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return InfoLines().size() > lines.size(); }));
    broken = vantrix_test::FindBrokenFiles(daemon);
    EXPECT_TRUE(broken.empty()) << broken.front();
    daemon.Kill();
}

}  // namespace
