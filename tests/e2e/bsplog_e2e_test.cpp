// The board-support log manager in the real daemon: a new dated folder in a watched folder
// starts a cleaning, whose report reaches the fault pipeline; a configuration update takes
// effect without a restart; the disable property keeps the plugin out; an attacker writing
// into the shared folders reaches nothing outside them; a burst of entries makes one pass.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "bsplog/bsp_log_manager.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_entries.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::MakeDirs;

const char kConfig[] =
    "plugins:3\n"
    "BSPLogManager[thread:bsplog]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "ReportRecorder[thread:recorder]:0 static\n"
    "pipelines:1\n"
    "dftFaultEvent:EventStorageManager ReportRecorder\n";

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

std::string DateName(int days)
{
    int64_t now = android::Vantrix::TimeUtil::GetCurrentTime();
    return android::Vantrix::TimeUtil::GetTimeDateStr(now - days * 86400LL, "%Y-%m-%d");
}

void WriteBytes(const std::string &path, size_t bytes)
{
    FILE *file = fopen(path.c_str(), "we");
    ASSERT_NE(file, nullptr) << path;
    std::string block(64 * kKiB, 'x');
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, block.size());
        fwrite(block.data(), 1, n, file);
        left -= n;
    }
    fclose(file);
}

bool WaitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class BspLogE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        daemon.WritePluginConfig(kConfig);
        daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    }
    std::string Modem() const { return daemon.Path("/data/orbalog/bsp/modem"); }
    void WriteRules(const std::string &json) const
    {
        daemon.WriteFile("/system/etc/vantrix/bsp_log_config.json", json);
    }
    // Starts the daemon and waits for the delayed start to watch the modem folder.
    void StartWatching()
    {
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        ASSERT_TRUE(daemon.WaitForLog("BSPLogManager: watch dir added:" + Modem())) << daemon.Log();
    }
    std::vector<Json::Value> Reports() const
    {
        std::vector<Json::Value> reports;
        for (const auto &line : daemon.Recorded("ReportRecorder")) {
            if (line["via"].asString() == "event" && line["eventId"].asUInt() == 908002003u) {
                reports.push_back(line);
            }
        }
        return reports;
    }
    DaemonFixture daemon;
};

TEST_F(BspLogE2eTest, NewDatedFolderStartsACleaningWhoseReportReachesTheFaultPipeline)
{
    WriteRules(R"([{"folderName": "modem", "maxSize": 1024}])");
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(3)));
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(2)));
    StartWatching();
    // The folders fill up without a new entry in the watched folder: nothing happens yet.
    WriteBytes(Modem() + "/" + DateName(3) + "/modem.log", 2 * kMiB);
    WriteBytes(Modem() + "/" + DateName(2) + "/modem.log", 512 * kKiB);

    auto created = std::chrono::steady_clock::now();
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(1)));
    ASSERT_TRUE(WaitUntil([&] { return !Reports().empty(); })) << daemon.Log();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - created);
    RecordProperty("report_ms", static_cast<int>(took.count()));

    EXPECT_EQ(FolderNames(Modem()), (std::vector<std::string>{DateName(2), DateName(1)}));
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["sender"].asString(), "LogManager");
    EXPECT_EQ(reports[0]["type"].asUInt(), 3u);
    Json::Value params;
    ASSERT_TRUE(android::Vantrix::JsonUtil::ConvertStrToJson(
        reports[0]["values"]["param_list"].asString(), params));
    EXPECT_EQ(params["DirFullPath"].asString(), Modem());
    EXPECT_GT(params["DirSizeBefore"].asUInt64(), 2 * kMiB + 512 * kKiB);
    EXPECT_GE(params["DirSizeAfter"].asUInt64(), 512 * kKiB);
    EXPECT_LE(params["DirSizeAfter"].asUInt64(), kMiB);
    EXPECT_FALSE(params["IsReuseOpen"].asBool());
    // The report is a stored row.
    EXPECT_EQ(vantrix_test::Sqlite3(daemon.WorkDir() + "event.db",
                                    "select event_id, param_list from event_info"),
              "908002003|" + reports[0]["values"]["param_list"].asString() + "\n");
}

// A dated folder holding a log of 4 GiB or more (a sparse file costs its writer nothing) is
// compressed into an archive that tools read whole before the folder goes; an archive with
// the log's sizes cut, taken for whole, would lose the log with its folder.
TEST_F(BspLogE2eTest, FolderWithALogOfFourGiBIsRemovedOnlyForAnArchiveThatHoldsIt)
{
    if (system("command -v unzip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unzip not installed";
    }
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 4, "compress": true}])");
    const std::string old = Modem() + "/" + DateName(3);
    ASSERT_TRUE(MakeDirs(old));
    WriteBytes(old + "/small.log", 1000);
    const off_t hugeSize = (4LL << 30) + 4096;
    {
        FILE *file = fopen((old + "/huge.log").c_str(), "we");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ftruncate(fileno(file), hugeSize), 0);
        ASSERT_EQ(pwrite(fileno(file), "tail", 4, hugeSize - 96), 4);
        fclose(file);
    }
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(2)));
    // The pass at start, or the one the new folder starts, compresses the oldest folder.
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(1)));
    struct stat st {};
    const bool removed =
        WaitUntil([&] { return lstat(old.c_str(), &st) != 0; }, std::chrono::seconds(240));
    ASSERT_TRUE(removed) << daemon.Log();
    const std::string command = "unzip -tqq '" + old + ".zip' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {0};
    std::string output;
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        output += line;
    }
    const int rc = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0)
        << "the folder is gone, and its archive does not hold it whole: " << output;
}

TEST_F(BspLogE2eTest, ConfigurationUpdateAppliesNewLimitsWithoutARestart)
{
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 10}])");
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(3)));
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(2)));
    StartWatching();

    // A newer cloud copy with a count limit of 1.
    daemon.WriteFile("/data/orbalog/vantrix/config/update1/bsp_log_config.json",
                     R"([{"folderName": "modem", "maxLogNumber": 1}])");
    struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimes(daemon.Path("/system/etc/vantrix/bsp_log_config.json").c_str(), old), 0);
    ASSERT_EQ(daemon.Ctl({"config-update", "update1"}).status, 0);
    ASSERT_TRUE(daemon.WaitForLog("update config done!")) << daemon.Log();

    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(1)));
    EXPECT_TRUE(WaitUntil([&] { return FolderNames(Modem()).size() == 1; })) << daemon.Log();
    EXPECT_EQ(FolderNames(Modem()), std::vector<std::string>{DateName(1)});
}

TEST_F(BspLogE2eTest, DisablePropertyKeepsThePluginOut)
{
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 1}])");
    daemon.SetProperty("persist.bsp.logmgr.disable", "true");
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog("PreToLoad Will not load caused by disableLogMgr is true"));
    auto dump = daemon.Ctl({"dump"});
    EXPECT_EQ(dump.out.find("BSPLogManager.0"), std::string::npos) << dump.out;
}

constexpr int kNobody = 65534;
constexpr const char *kSecret = "SECRET";

// Why the attacker cannot run as "nobody" against the real daemon here, or empty.
std::string CannotAttackAsNobody(const DaemonFixture &daemon)
{
    if (geteuid() != 0) {
        return "needs root: the daemon runs as root and the attacker as nobody";
    }
    if (!daemon.ReachableBy(kNobody)) {
        return "user nobody cannot enter the test root " + daemon.root() +
               " (set TMPDIR to a folder every user can enter)";
    }
    return "";
}

// Starts `attack` in a child process as user nobody; the caller waits for it or ends it.
pid_t SpawnAsNobody(const std::function<void()> &attack)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(2);
        }
        attack();
        _exit(0);
    }
    return child;
}

bool ExitedWell(pid_t child)
{
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Every file below a folder with its contents, by path below it.
std::map<std::string, std::string> TreeFiles(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &name : FolderNames(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const auto &inner : TreeFiles(path)) {
                files[name + "/" + inner.first] = inner.second;
            }
        } else {
            files[name] = vantrix_test::ReadFileText(path);
        }
    }
    return files;
}

// The real daemon runs as root; an attacker running as "nobody" writes dated folders into
// the shared log folders as any vendor process may, while a second process of the attacker
// keeps swapping the subfolder of each dated folder, and the child rule's folder, for links
// to a root-only folder, and plants links where archives are written. Nothing of the
// root-only folder ends in an archive, and nothing in it is removed, truncated or written.
TEST_F(BspLogE2eTest, AttackerAsNobodyInTheSharedFoldersReachesNothingOutside)
{
    if (std::string why = CannotAttackAsNobody(daemon); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr int kRounds = 150;
    const std::string wifi = daemon.Path("/data/orbalog/bsp/wifi");
    const std::string fw = wifi + "/fw";
    const std::string fwLink = wifi + "/fwlink";
    const std::string priv = daemon.Path("/data/private");
    std::vector<std::string> names;
    for (int round = 0; round < kRounds; ++round) {
        char name[32];
        snprintf(name, sizeof(name), "2024-01-01-%04d", round);
        names.push_back(name);
        // The names the child folder's cleaning removes, so that a removal through a link
        // would show.
        daemon.WriteFile("/data/private/" + names.back() + "/log.txt", kSecret);
    }
    daemon.WriteFile("/data/private/x", kSecret);
    chmod(priv.c_str(), 0700);
    const auto before = TreeFiles(priv);
    // Made as the daemon would, so that the attacker can write there from the start.
    for (const std::string &folder : {Modem(), fw}) {
        ASSERT_TRUE(MakeDirs(folder));
        chmod(folder.c_str(), 0777);
    }
    chmod(wifi.c_str(), 0777);
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 4, "compress": true},
                   {"folderName": "wifi", "children": [{"folderName": "fw", "maxLogNumber": 2}]}])");
    StartWatching();

    auto exchange = [](const std::string &a, const std::string &b) {
        return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    };
    pid_t swapper = SpawnAsNobody([&] {
        symlink(priv.c_str(), fwLink.c_str());
        for (;;) {
            for (const auto &name : names) {
                const std::string entry = Modem() + "/" + name;
                exchange(entry + "/sub", entry + "/lnk");
                exchange(fw, fwLink);
            }
        }
    });
    ASSERT_GT(swapper, 0);
    pid_t writer = SpawnAsNobody([&] {
        auto write = [](const std::string &path, const std::string &text) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            (void)!::write(fd, text.data(), text.size());
            close(fd);
        };
        for (size_t round = 0; round < names.size(); ++round) {
            // A new dated folder starts a pass, which compresses the ones before it.
            const std::string entry = Modem() + "/" + names[round];
            mkdir(entry.c_str(), 0755);
            write(entry + "/log.txt", "log");
            mkdir((entry + "/sub").c_str(), 0755);
            write(entry + "/sub/x", "inside");
            symlink(priv.c_str(), (entry + "/lnk").c_str());
            if (round > 0) {
                const std::string last = Modem() + "/" + names[round - 1];
                symlink((priv + "/x").c_str(), (last + ".zip.part").c_str());
            }
            // A new entry of the child folder starts a pass there (when the folder is itself
            // at this moment, not the link).
            mkdir((fw + "/" + names[round]).c_str(), 0755);
            usleep(2000);
        }
    });
    EXPECT_TRUE(ExitedWell(writer)) << "the attacker could not run as nobody";
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    struct stat st {};
    if (lstat(fw.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ASSERT_EQ(exchange(fw, fwLink), 0);
    }

    // One more entry in each folder, made after the attack: once its passes are done the
    // folders are within their limits again.
    ASSERT_TRUE(MakeDirs(Modem() + "/2024-01-02"));
    ASSERT_TRUE(MakeDirs(fw + "/2024-01-02"));
    EXPECT_TRUE(WaitUntil([&] {
        auto left = FolderNames(Modem());
        return left.size() <= 4 && !left.empty() && left.back() == "2024-01-02" &&
               FolderNames(fw).size() <= 2;
    })) << daemon.Log();
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(TreeFiles(priv), before);
    size_t archives = 0;
    for (const auto &name : FolderNames(Modem())) {
        std::map<std::string, std::string> entries;
        if (name.find(".zip") == std::string::npos ||
            !vantrix_test::ReadZipEntries(Modem() + "/" + name, entries)) {
            continue;
        }
        archives++;
        for (const auto &entry : entries) {
            EXPECT_NE(entry.second, kSecret) << name << ": " << entry.first;
        }
    }
    EXPECT_GT(archives, 0u) << daemon.Log();
}

// Seen: 20,000 new entries in a watched folder made a full pass each and 15 MB of log in two
// seconds. Entries made while the daemon is stopped arrive as one burst of records: the
// daemon makes one pass of the folder for them, and logs a bounded number of lines.
TEST_F(BspLogE2eTest, BurstOfNewEntriesMakesOnePassWithBoundedLines)
{
    constexpr int kEntries = 20000;
    constexpr size_t kLineBound = android::Vantrix::kBspMaxPassLines + 20;
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 100}])");
    ASSERT_TRUE(MakeDirs(Modem()));
    StartWatching();
    // Once the start's passes are done, the log is quiet.
    ASSERT_TRUE(daemon.WaitForLog("BSPLogManager: watch dir added:" + Modem()));
    const size_t logBefore = daemon.Log().size();

    // Stopped for sure (the whole process) before the first entry is made.
    ASSERT_EQ(kill(daemon.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(daemon.pid(), &status, WUNTRACED), daemon.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    int dir = open(Modem().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "2024-01-01-%05d", i);
        close(openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    close(dir);
    ASSERT_EQ(kill(daemon.pid(), SIGCONT), 0);

    ASSERT_TRUE(
        WaitUntil([&] { return FolderNames(Modem()).size() == 100; }, std::chrono::seconds(60)))
        << daemon.Log().substr(logBefore, 20000);
    ASSERT_TRUE(daemon.WaitForLog("more lines of this pass not logged"));
    const std::string burst = daemon.Log().substr(logBefore);
    size_t passes = 0;
    for (size_t at = burst.find("Start CheckAndClean"); at != std::string::npos;
         at = burst.find("Start CheckAndClean", at + 1)) {
        passes++;
    }
    const size_t lines = static_cast<size_t>(std::count(burst.begin(), burst.end(), '\n'));
    RecordProperty("passes", static_cast<int>(passes));
    RecordProperty("lines", static_cast<int>(lines));
    EXPECT_EQ(passes, 1u) << burst.substr(0, 20000);
    EXPECT_LE(lines, kLineBound) << burst.substr(0, 20000);
    EXPECT_EQ(FolderNames(Modem()).front(), "2024-01-01-19900");
}

}  // namespace
