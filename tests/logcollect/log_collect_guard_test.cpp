// What log-collection rules may read and delete, on real folders below a temporary root:
// paths inside and outside the log roots, "." and "..", links as the last name and in the
// middle, things that are no files, the daemon's own folders and files, and the kernel's
// /proc and /sys, which are read but never deleted in.
#include "logcollect/log_collect_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/root_path.h"

namespace {

using android::sp;
using android::UniqueFd;
using android::Vantrix::LogCollectGuard;
using android::Vantrix::NamePattern;
using vantrix_test::ScopedRoot;
using vantrix_test::TempDir;
using Verdict = LogCollectGuard::Verdict;

std::string ReadAll(const UniqueFd &fd)
{
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = read(fd.get(), block, sizeof(block))) > 0) {
        text.append(block, static_cast<size_t>(n));
    }
    return text;
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void SetMtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class LogCollectGuardTest : public testing::Test {
  protected:
    void SetUp() override
    {
        const TempDir &dir = root.dir();
        dir.WriteFile("etc/log_roots",
                      "/data/log\n/data/ro readonly\n/w\n/w/work/sub\n/data/missing\n");
        dir.WriteFile("work/event.db", "database");
        dir.WriteFile("data/misc/vantrix/id_key", "key");
        dir.WriteFile("data/log/a.log", "a");
        dir.WriteFile("data/log/sub/b.log", "b");
        dir.MakeDir("data/log/folder");
        dir.WriteFile("data/ro/r.log", "r");
        dir.WriteFile("secret.txt", "secret");
        dir.WriteFile("secretdir/s.txt", "secret in a folder");
        dir.WriteFile("w/other.log", "other");
        dir.WriteFile("w/work/event.db", "database of a work folder below a root");
        dir.WriteFile("w/work/sub/x.log", "x");
        ASSERT_EQ(symlink(Rooted("/secret.txt").c_str(), Rooted("/data/log/link_out").c_str()), 0);
        ASSERT_EQ(symlink("../../secret.txt", Rooted("/data/log/link_rel").c_str()), 0);
        ASSERT_EQ(symlink(Rooted("/secretdir").c_str(), Rooted("/data/log/dirlink").c_str()), 0);
        ASSERT_EQ(mkfifo(Rooted("/data/log/fifo").c_str(), 0644), 0);
        // A second name of the key inside a root (root may link files it does not own).
        ASSERT_EQ(
            link(Rooted("/data/misc/vantrix/id_key").c_str(), Rooted("/data/log/key_hard").c_str()),
            0);
        guard = new LogCollectGuard(
            Rooted("/etc/"),
            {Rooted("/work/"), Rooted("/etc/"), Rooted("/w/work"), Rooted("/data/misc/vantrix")},
            {Rooted("/data/misc/vantrix/id_key"), Rooted("/work/event.db")});
        guard->Load();
    }
    std::string Rooted(const std::string &absolute) const { return root.path() + absolute; }

    ScopedRoot root;
    sp<LogCollectGuard> guard;
};

TEST_F(LogCollectGuardTest, PathCases)
{
    struct Case {
        const char *path;
        Verdict verdict;
        const char *content;  // OK: what the file holds; REFUSED: the reason
        bool deletable;
    } cases[] = {
        {"/data/log/a.log", Verdict::OK, "a", true},
        {"/data/log//sub/b.log", Verdict::OK, "b", true},
        {"/data/ro/r.log", Verdict::OK, "r", false},
        {"/w/other.log", Verdict::OK, "other", true},
        {"/data/log/missing.log", Verdict::MISSING, "", false},
        {"/data/missing/a.log", Verdict::MISSING, "", false},
        {"/data/log/nofolder/a.log", Verdict::MISSING, "", false},
        {"/secret.txt", Verdict::REFUSED, "it is not below a log root of @/etc/log_roots", false},
        {"/data/other/x", Verdict::REFUSED, "it is not below a log root of @/etc/log_roots", false},
        {"data/log/a.log", Verdict::REFUSED, "it is not an absolute path", false},
        {"/data/log/../../secret.txt", Verdict::REFUSED, "it holds a \".\" or \"..\" name", false},
        {"/data/log/./a.log", Verdict::REFUSED, "it holds a \".\" or \"..\" name", false},
        {"/data/log/link_out", Verdict::REFUSED, "a link is on the way (link_out)", false},
        {"/data/log/link_rel", Verdict::REFUSED, "a link is on the way (link_rel)", false},
        {"/data/log/dirlink/s.txt", Verdict::REFUSED, "a link is on the way (dirlink)", false},
        {"/data/log/fifo", Verdict::REFUSED, "it is not a regular file", false},
        {"/data/log/folder", Verdict::REFUSED, "it is not a regular file", false},
        {"/data/log", Verdict::REFUSED, "it names the log root /data/log, not a file in it", false},
        {"/data/log/key_hard", Verdict::REFUSED, "it is a file of the daemon's own", false},
        {"/w/work/event.db", Verdict::REFUSED, "it lies in a folder of the daemon's own (work)",
         false},
        {"/w/work/sub/x.log", Verdict::REFUSED,
         "the log root /w/work/sub lies in a folder of the daemon's own", false},
    };
    for (const Case &c : cases) {
        LogCollectGuard::SourceFile file;
        std::string why;
        Verdict verdict = guard->OpenFile(c.path, file, why);
        EXPECT_EQ(verdict, c.verdict) << c.path << ": " << why;
        if (c.verdict == Verdict::REFUSED) {
            std::string want = c.content;
            if (want.find('@') != std::string::npos) {
                want.replace(want.find('@'), 1, root.path());
            }
            EXPECT_EQ(why, want) << c.path;
        }
        if (verdict != Verdict::OK) {
            continue;
        }
        std::string path = c.path;
        if (path.find("//") != std::string::npos) {
            path.erase(path.find("//"), 1);
        }
        EXPECT_EQ(file.path, Rooted(path));
        UniqueFd fd = file.Open();
        ASSERT_TRUE(fd.ok()) << c.path;
        EXPECT_EQ(ReadAll(fd), c.content) << c.path;
        EXPECT_EQ(file.deletable, c.deletable) << c.path;
    }
}

// Deleting goes through the checked folder, only for the file that was checked, and only
// where the root allows it; reading again does the same.
TEST_F(LogCollectGuardTest, DeleteAndReopenTouchOnlyTheCheckedFile)
{
    LogCollectGuard::SourceFile a, b, r, moved;
    std::string why;
    ASSERT_EQ(guard->OpenFile("/data/log/a.log", a, why), Verdict::OK);
    ASSERT_EQ(guard->OpenFile("/data/log/sub/b.log", b, why), Verdict::OK);
    ASSERT_EQ(guard->OpenFile("/data/ro/r.log", r, why), Verdict::OK);
    root.dir().WriteFile("data/log/sub/c.log", "c");
    ASSERT_EQ(guard->OpenFile("/data/log/sub/c.log", moved, why), Verdict::OK);

    // The read-only root keeps its file.
    EXPECT_FALSE(guard->Delete(r));
    EXPECT_TRUE(Exists(Rooted("/data/ro/r.log")));

    // a.log replaced by a link to the secret after it was checked: neither is touched, and
    // reading it again finds nothing.
    ASSERT_EQ(rename(Rooted("/data/log/a.log").c_str(), Rooted("/data/log/a.old").c_str()), 0);
    ASSERT_EQ(symlink(Rooted("/secret.txt").c_str(), Rooted("/data/log/a.log").c_str()), 0);
    EXPECT_FALSE(a.Open().ok());
    EXPECT_FALSE(guard->Delete(a));
    EXPECT_TRUE(Exists(Rooted("/data/log/a.log")));
    EXPECT_EQ(vantrix_test::ReadFileText(Rooted("/secret.txt")), "secret");

    // The folder of b.log swapped for a link to another folder holding a b.log: the
    // checked folder is still the one deleted in, and the other folder keeps its file.
    ASSERT_EQ(rename(Rooted("/data/log/sub").c_str(), Rooted("/data/log/sub.old").c_str()), 0);
    root.dir().WriteFile("secretdir/b.log", "not to be deleted");
    ASSERT_EQ(symlink(Rooted("/secretdir").c_str(), Rooted("/data/log/sub").c_str()), 0);
    EXPECT_TRUE(guard->Delete(b));
    EXPECT_FALSE(Exists(Rooted("/data/log/sub.old/b.log")));
    EXPECT_TRUE(Exists(Rooted("/secretdir/b.log")));

    // c.log replaced by another file of the same name: left alone.
    root.dir().WriteFile("data/log/sub.old/c.log.new", "newer");
    ASSERT_EQ(rename(Rooted("/data/log/sub.old/c.log.new").c_str(),
                     Rooted("/data/log/sub.old/c.log").c_str()),
              0);
    EXPECT_FALSE(guard->Delete(moved));
    EXPECT_EQ(vantrix_test::ReadFileText(Rooted("/data/log/sub.old/c.log")), "newer");
}

TEST_F(LogCollectGuardTest, NewestFilesOfAFolder)
{
    for (int i = 1; i <= 5; ++i) {
        std::string file = root.dir().WriteFile("data/log/dyn/app_" + std::to_string(i) + ".log",
                                                std::to_string(i));
        SetMtime(file, 1700000000 + i * 60);
    }
    root.dir().WriteFile("data/log/dyn/.app_8.log", "hidden");
    root.dir().MakeDir("data/log/dyn/app_7.log");
    ASSERT_EQ(symlink(Rooted("/secret.txt").c_str(), Rooted("/data/log/dyn/app_9.log").c_str()), 0);
    SetMtime(Rooted("/data/log/dyn/app_9.log"), 1800000000);
    ASSERT_EQ(mkfifo(Rooted("/data/log/dyn/app_6.log").c_str(), 0644), 0);
    NamePattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.Compile(R"(app_\d+\.log)", error));

    std::vector<LogCollectGuard::SourceFile> files;
    std::string why;
    ASSERT_EQ(guard->OpenNewest("/data/log/dyn/", pattern, 3, files, why), Verdict::OK) << why;
    std::vector<std::string> got;
    for (const auto &file : files) {
        got.push_back(file.path.substr(root.path().size()) + "=" + ReadAll(file.Open()));
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"/data/log/dyn/app_5.log=5", "/data/log/dyn/app_4.log=4",
                                        "/data/log/dyn/app_3.log=3"}));
    ASSERT_EQ(guard->OpenNewest("/data/log/dyn", pattern, -1, files, why), Verdict::OK);
    EXPECT_EQ(files.size(), 5u);

    EXPECT_EQ(guard->OpenNewest("/data/log/dirlink", pattern, 3, files, why), Verdict::REFUSED);
    EXPECT_EQ(why, "a link is on the way (dirlink)");
    EXPECT_EQ(guard->OpenNewest("/secretdir", pattern, 3, files, why), Verdict::REFUSED);
    EXPECT_EQ(guard->OpenNewest("/data/log/../../secretdir", pattern, 3, files, why),
              Verdict::REFUSED);
    EXPECT_EQ(guard->OpenNewest("/w/work", pattern, 3, files, why), Verdict::REFUSED);
    EXPECT_EQ(why, "it lies in a folder of the daemon's own (work)");
    EXPECT_EQ(guard->OpenNewest("/data/log/none", pattern, 3, files, why), Verdict::MISSING);
}

TEST_F(LogCollectGuardTest, EachRefusalIsSaidOnce)
{
    EXPECT_TRUE(guard->FirstTime("a"));
    EXPECT_FALSE(guard->FirstTime("a"));
    EXPECT_TRUE(guard->FirstTime("b"));
    for (size_t i = 2; i < LogCollectGuard::kMaxRemembered; ++i) {
        EXPECT_TRUE(guard->FirstTime(std::to_string(i)));
    }
    // Beyond the bound nothing more is said, so a rule file cannot fill the log.
    EXPECT_FALSE(guard->FirstTime("one more"));
    EXPECT_FALSE(guard->FirstTime("a"));
}

// The kernel's own /proc and /sys (never mapped below a root here): their files are read,
// never deleted, whatever the list says; what only root may read there and the links to
// processes are refused.
TEST(LogCollectGuardKernelTest, ProcAndSysAreReadButNeverDeleted)
{
    const char *old = getenv(android::kRootEnvVar);
    std::string saved = old != nullptr ? old : "";
    unsetenv(android::kRootEnvVar);
    TempDir dir;
    dir.WriteFile("etc/log_roots", "/proc\n/sys\n");  // not even marked readonly
    sp<LogCollectGuard> guard = new LogCollectGuard(dir.Sub("etc/"), {dir.Sub("work")}, {});
    guard->Load();

    LogCollectGuard::SourceFile meminfo;
    std::string why;
    ASSERT_EQ(guard->OpenFile("/proc/meminfo", meminfo, why), Verdict::OK) << why;
    EXPECT_EQ(ReadAll(meminfo.Open()).rfind("MemTotal:", 0), 0u);
    EXPECT_FALSE(meminfo.deletable);
    EXPECT_FALSE(guard->Delete(meminfo));

    LogCollectGuard::SourceFile refused;
    EXPECT_EQ(guard->OpenFile("/proc/self/status", refused, why), Verdict::REFUSED);
    EXPECT_EQ(why, "a link is on the way (self)");
    EXPECT_EQ(guard->OpenFile("/proc/1/environ", refused, why), Verdict::REFUSED);
    EXPECT_EQ(guard->OpenFile("/proc/1/root/etc/hostname", refused, why), Verdict::REFUSED);

    std::vector<LogCollectGuard::SourceFile> files;
    NamePattern pattern;
    ASSERT_TRUE(pattern.Compile("meminfo|loadavg", why));
    ASSERT_EQ(guard->OpenNewest("/proc", pattern, -1, files, why), Verdict::OK);
    EXPECT_EQ(files.size(), 2u);
    for (const auto &file : files) {
        EXPECT_FALSE(file.deletable) << file.path;
        EXPECT_FALSE(guard->Delete(file));
    }

    // A file of sysfs anyone may read, when the machine has one.
    LogCollectGuard::SourceFile sys;
    for (const char *candidate :
         {"/sys/kernel/address_bits", "/sys/kernel/cpu_byteorder",
          "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
        if (guard->OpenFile(candidate, sys, why) == Verdict::OK) {
            EXPECT_FALSE(ReadAll(sys.Open()).empty()) << candidate;
            EXPECT_FALSE(sys.deletable) << candidate;
            EXPECT_FALSE(guard->Delete(sys));
            EXPECT_TRUE(Exists(candidate));
            break;
        }
    }
    if (old != nullptr) {
        setenv(android::kRootEnvVar, saved.c_str(), 1);
    }
}

}  // namespace
