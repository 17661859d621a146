// The power-cut file system itself: what survives a cut after each kind of change, with and
// without the syncs that make it durable, and SQLite's write-ahead log on it at the synchronous
// levels FULL and NORMAL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "fixtures/temp_dir.h"
#include "powercut/powercut_mount.h"

namespace vantrix_test {
namespace {

// Expected content of a path after the cut: text, kFolder, or nullopt for "absent".
using Expect = std::map<std::string, std::optional<std::string>>;
constexpr const char *kFolder = "<folder>";

// The flags replace the default instead of adding to it: with O_SYNC alone nothing is created or
// truncated, so putting "!" into "old data" overwrites one byte and gives "!ld data". Nothing is
// synced here unless the caller passes such a flag.
void Put(const std::string &path, const std::string &text, int flags = O_CREAT | O_TRUNC)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// Without O_CREAT in the flags the file must exist already. On "old data" the kernel turns the
// append into a write at offset 8, which is the range that the model records.
void Append(const std::string &path, const std::string &text)
{
    Put(path, text, O_APPEND);
}

// fsync (or fdatasync) of a file or folder by path.
void Sync(const std::string &path, bool dataOnly = false)
{
    // Read-only, because a folder cannot be opened for writing. For a file this is enough too: the
    // file system opens its backing descriptor for reading and writing whatever the caller asked
    // for.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    // EXPECT and not ASSERT, so that the descriptor is closed after a failed sync too.
    EXPECT_EQ(dataOnly ? fdatasync(fd) : fsync(fd), 0) << path << ": " << strerror(errno);
    close(fd);
}

// Tells an absent path (nullopt) from an empty file (""), which the cases below depend on. It uses
// lstat so that a symlink is reported by its own target, as "-> old", and not by the file it leads
// to.
std::optional<std::string> Found(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        return std::string(kFolder);
    }
    if (S_ISLNK(st.st_mode)) {
        char target[256];
        // readlink writes no terminating NUL, so the returned length bounds the text; a failure
        // gives an empty target.
        ssize_t n = readlink(path.c_str(), target, sizeof(target));
        return "-> " + std::string(target, static_cast<size_t>(n > 0 ? n : 0));
    }
    return ReadFileText(path);
}

class PowercutFsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Asked before anything is created. A refusal can still show up at the mount itself, which
        // is why it is checked again there: both skip the test, while any other mount failure
        // fails it.
        const std::string reason = PowercutMount::CannotMountReason();
        if (!reason.empty()) {
            GTEST_SKIP() << "FUSE cannot be mounted here: " << reason;
        }
        // Present before the mount, so durable: a file, a folder with a file.
        Put(backing + "/old", "old data");
        MakeDirs(backing + "/dir");
        Put(backing + "/dir/keep", "kept");
        MakeDirs(mnt);
        if (!mount.Mount()) {
            if (mount.MountRefused()) {
                GTEST_SKIP() << "FUSE cannot be mounted here: " << mount.Error();
            }
            FAIL() << mount.Error();
        }
    }

    // Cuts the power, unmounts and checks each expected path in the backing folder.
    void CutAndExpect(const Expect &expect)
    {
        // The cut has to come before the unmount. Operations go straight through to the backing
        // folder, so after an unmount alone it would hold the unsynced changes as well. The paths
        // are then read in the backing folder, because the mount answers only EIO after a cut.
        ASSERT_TRUE(mount.Cut()) << mount.Error();
        ASSERT_TRUE(mount.Unmount()) << mount.Error();
        for (const auto &[path, content] : expect) {
            EXPECT_EQ(Found(backing + "/" + path), content) << path;
        }
    }

    // The order of these members matters: the paths are made from scratch and the mount from the
    // paths. Destruction runs backwards, so the mount goes before the folder that it lies in.
    TempDir scratch;
    const std::string backing = scratch.MakeDir("backing");
    const std::string mnt = scratch.Sub("mnt");
    PowercutMount mount{backing, mnt, scratch.Sub("lost")};
};

// Each case changes the files through the mount, cuts the power and compares the backing folder
// with its expectation. All cases share one fixture, so the loop at the end rebuilds the files and
// mounts again for the next one.
TEST_F(PowercutFsTest, KeepsExactlyWhatWasSynced)
{
    // act gets the mount's path, while the keys of expect are relative to the backing folder. Only
    // the listed paths are checked, so a path that must be gone has to be listed with nullopt.
    struct Case {
        const char *name;
        std::function<void(const std::string &)> act;
        Expect expect;
    };
    const Case cases[] = {
        {"a write without fsync is gone",
         [](const std::string &m) { Append(m + "/old", "+"); },
         {{"old", "old data"}}},
        {"a write with fsync stays",
         [](const std::string &m) {
             Append(m + "/old", "+");
             // This is another descriptor than the one that wrote. The sync still covers the
             // write, because the model keeps changes by the file's identity and not by the open
             // handle.
             Sync(m + "/old");
         },
         {{"old", "old data+"}}},
        {"fdatasync counts as fsync",
         [](const std::string &m) {
             Append(m + "/old", "+");
             Sync(m + "/old", true);
         },
         {{"old", "old data+"}}},
        {"writes after the last fsync are gone",
         [](const std::string &m) {
             Append(m + "/old", "+");
             Sync(m + "/old");
             Append(m + "/old", "lost");
         },
         {{"old", "old data+"}}},
        {"a write opened with O_SYNC stays",
         [](const std::string &m) { Put(m + "/old", "!", O_SYNC); },
         {{"old", "!ld data"}}},
        {"a truncation without fsync is undone",
         [](const std::string &m) { ASSERT_EQ(truncate((m + "/old").c_str(), 2), 0); },
         {{"old", "old data"}}},
        {"truncation and new data with fsync stay",
         [](const std::string &m) {
             // The sync has to carry the truncation as well as the bytes: with the truncation
             // lost, "new" over "old data" would read "new data".
             Put(m + "/old", "new");
             Sync(m + "/old");
         },
         {{"old", "new"}}},
        {"a truncation, a hole and a write with fsync stay",
         [](const std::string &m) {
             // Two bytes stay, "ol", and the write at offset 5 leaves a hole at 2 to 4 that reads
             // as zeros, six bytes in all. The expected string needs its explicit length, or it
             // would end at the first NUL.
             ASSERT_EQ(truncate((m + "/old").c_str(), 2), 0);
             int fd = open((m + "/old").c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(pwrite(fd, "Z", 1, 5), 1);
             EXPECT_EQ(fsync(fd), 0);
             close(fd);
         },
         {{"old", std::string("ol\0\0\0Z", 6)}}},
        {"a created and synced file without a folder sync is gone",
         [](const std::string &m) {
             // The data becomes durable but the name does not: the entry belongs to the folder,
             // and without the folder's sync no path leads to the data.
             Put(m + "/new", "data");
             Sync(m + "/new");
         },
         {{"new", std::nullopt}}},
        {"a created file with file and folder sync stays",
         [](const std::string &m) {
             Put(m + "/new", "data");
             Sync(m + "/new");
             Sync(m);
         },
         {{"new", "data"}}},
        {"a created file with only a folder sync comes back empty",
         [](const std::string &m) {
             // The reverse of the case before: the entry is durable, but neither the bytes nor the
             // size of the file are.
             Put(m + "/new", "data");
             Sync(m);
         },
         {{"new", ""}}},
        {"a folder sync keeps the entry but not later writes",
         [](const std::string &m) {
             Put(m + "/new", "data");
             Sync(m + "/new");
             Sync(m);
             Append(m + "/new", "+more");
         },
         {{"new", "data"}}},
        {"a rename without a folder sync reverts",
         [](const std::string &m) {
             Put(m + "/tmp", "replacement");
             Sync(m + "/tmp");
             // Makes the entry tmp durable before the rename, so that the cut has both names to
             // bring back, old with its former content.
             Sync(m);
             ASSERT_EQ(rename((m + "/tmp").c_str(), (m + "/old").c_str()), 0);
         },
         {{"old", "old data"}, {"tmp", "replacement"}}},
        {"a rename with a folder sync stays",
         [](const std::string &m) {
             Put(m + "/tmp", "replacement");
             Sync(m + "/tmp");
             ASSERT_EQ(rename((m + "/tmp").c_str(), (m + "/old").c_str()), 0);
             // One folder sync covers both the creation of tmp and its rename, so tmp is never
             // seen after the cut.
             Sync(m);
         },
         {{"old", "replacement"}, {"tmp", std::nullopt}}},
        {"a rename of an unsynced file with a folder sync gives an empty file",
         [](const std::string &m) {
             // Without a sync of the file before the rename, the durable entry old leads to a file
             // with no durable data, and the former content is lost as well.
             Put(m + "/tmp", "replacement");
             ASSERT_EQ(rename((m + "/tmp").c_str(), (m + "/old").c_str()), 0);
             Sync(m);
         },
         {{"old", ""}, {"tmp", std::nullopt}}},
        {"a rename between folders is whole after a sync of the destination",
         [](const std::string &m) {
             // Source and destination are two folders but the rename is one change: syncing either
             // makes both halves durable. With halves kept apart, this case would leave the file
             // under both names and the next one under neither.
             ASSERT_EQ(rename((m + "/old").c_str(), (m + "/dir/moved").c_str()), 0);
             Sync(m + "/dir");
         },
         {{"old", std::nullopt}, {"dir/moved", "old data"}}},
        {"a rename between folders is whole after a sync of the source",
         [](const std::string &m) {
             ASSERT_EQ(rename((m + "/dir/keep").c_str(), (m + "/kept").c_str()), 0);
             Sync(m + "/dir");
         },
         {{"dir/keep", std::nullopt}, {"kept", "kept"}}},
        {"a rename between folders without a sync reverts",
         [](const std::string &m) {
             ASSERT_EQ(rename((m + "/old").c_str(), (m + "/dir/moved").c_str()), 0);
         },
         {{"old", "old data"}, {"dir/moved", std::nullopt}}},
        {"an unlink without a folder sync comes back",
         [](const std::string &m) { ASSERT_EQ(unlink((m + "/old").c_str()), 0); },
         {{"old", "old data"}}},
        {"an unlink with a folder sync stays",
         [](const std::string &m) {
             ASSERT_EQ(unlink((m + "/old").c_str()), 0);
             Sync(m);
         },
         {{"old", std::nullopt}}},
        {"a new folder needs its parent's sync",
         [](const std::string &m) {
             ASSERT_EQ(mkdir((m + "/d").c_str(), 0755), 0);
             Put(m + "/d/f", "in d");
             Sync(m + "/d/f");
             // Makes the entry f durable inside d, but d itself is an entry of the root, which is
             // not synced.
             Sync(m + "/d");
         },
         {{"d", std::nullopt}}},
        {"a new folder synced in its parent only comes back empty",
         [](const std::string &m) {
             ASSERT_EQ(mkdir((m + "/d").c_str(), 0755), 0);
             Put(m + "/d/f", "in d");
             Sync(m + "/d/f");
             Sync(m);
         },
         {{"d", kFolder}, {"d/f", std::nullopt}}},
        {"a new folder synced with its parent keeps its synced files",
         [](const std::string &m) {
             // All three syncs are needed: the file for its data, d for the entry f, and the root
             // for the entry d. The two cases before each leave one out.
             ASSERT_EQ(mkdir((m + "/d").c_str(), 0755), 0);
             Put(m + "/d/f", "in d");
             Sync(m + "/d/f");
             Sync(m + "/d");
             Sync(m);
         },
         {{"d", kFolder}, {"d/f", "in d"}}},
        {"an rmdir without the parent's sync comes back with its files",
         [](const std::string &m) {
             ASSERT_EQ(unlink((m + "/dir/keep").c_str()), 0);
             ASSERT_EQ(rmdir((m + "/dir").c_str()), 0);
         },
         {{"dir", kFolder}, {"dir/keep", "kept"}}},
        {"an rmdir with the parent's sync stays",
         [](const std::string &m) {
             ASSERT_EQ(unlink((m + "/dir/keep").c_str()), 0);
             ASSERT_EQ(rmdir((m + "/dir").c_str()), 0);
             // The unlink inside dir is never synced on its own. That does not matter once the
             // entry dir is durably gone, as no path leads there any more.
             Sync(m);
         },
         {{"dir", std::nullopt}}},
        {"links and symlinks need a folder sync",
         [](const std::string &m) {
             ASSERT_EQ(link((m + "/old").c_str(), (m + "/hard").c_str()), 0);
             ASSERT_EQ(symlink("old", (m + "/soft").c_str()), 0);
         },
         {{"hard", std::nullopt}, {"soft", std::nullopt}, {"old", "old data"}}},
        {"links and symlinks with a folder sync stay",
         [](const std::string &m) {
             ASSERT_EQ(link((m + "/old").c_str(), (m + "/hard").c_str()), 0);
             ASSERT_EQ(symlink("old", (m + "/soft").c_str()), 0);
             // No file sync is needed for hard: it names the same inode as old, whose data was
             // durable from the mount on.
             Sync(m);
         },
         {{"hard", "old data"}, {"soft", "-> old"}, {"old", "old data"}}},
        {"a link then unlink, the writing_ way, keeps the synced data",
         [](const std::string &m) {
             // The synced data belongs to the inode, so it is found under p although it was synced
             // under writing_p. The single folder sync covers the creation, the link and the
             // unlink.
             Put(m + "/writing_p", "pack");
             Sync(m + "/writing_p");
             ASSERT_EQ(link((m + "/writing_p").c_str(), (m + "/p").c_str()), 0);
             ASSERT_EQ(unlink((m + "/writing_p").c_str()), 0);
             Sync(m);
         },
         {{"p", "pack"}, {"writing_p", std::nullopt}}},
        {"the sync command makes everything durable",
         [](const std::string &m) {
             Put(m + "/new", "data");
             ASSERT_EQ(mkdir((m + "/d").c_str(), 0755), 0);
             Put(m + "/d/f", "in d");
             // The size is 4, without the terminating NUL: the command is compared as value plus
             // size, and a fifth byte would make it unknown (EINVAL).
             ASSERT_EQ(setxattr(m.c_str(), "user.powercut", "sync", 4, 0), 0);
             Append(m + "/new", "+lost");
         },
         {{"new", "data"}, {"d/f", "in d"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.act(mnt);
        CutAndExpect(c.expect);
        // The next case starts from the original files.
        RemoveTree(backing);
        MakeDirs(backing);
        Put(backing + "/old", "old data");
        MakeDirs(backing + "/dir");
        Put(backing + "/dir/keep", "kept");
        // A fresh mount is needed because a cut one answers EIO until it ends. The files above are
        // written while nothing is mounted, so this mount takes them as durable.
        ASSERT_TRUE(mount.Mount()) << mount.Error();
    }
}

TEST_F(PowercutFsTest, AfterTheCutEveryRequestFailsAndTheReportListsWhatWasLost)
{
    // Opened before the cut, to show that handles already open fail as well. O_RDWR lets both the
    // read and the write below get past the kernel's access check, so that the cut is what stops
    // them.
    int fd = open((mnt + "/old").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    Put(mnt + "/new", "data");
    ASSERT_TRUE(mount.Cut()) << mount.Error();
    char c;
    EXPECT_EQ(pread(fd, &c, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(write(fd, "y", 1), -1);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(open((mnt + "/other").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    // Release does not look at the cut, so the handle is still freed. The close must come before
    // the unmount, since an open descriptor keeps the mount busy.
    close(fd);
    ASSERT_TRUE(mount.Unmount()) << mount.Error();
    EXPECT_EQ(Found(backing + "/old"), "old data");
    EXPECT_EQ(Found(backing + "/new"), std::nullopt);
    std::string lost;
    for (const std::string &line : mount.Lost()) {
        lost += line + "\n";
    }
    EXPECT_NE(lost.find("create file new"), std::string::npos) << lost;
    // The ranges exclude their end: one byte written at offset 0 is 0..1, and the four bytes of
    // "data" are 0..4.
    EXPECT_NE(lost.find("write old bytes 0..1"), std::string::npos) << lost;
    EXPECT_NE(lost.find("write new bytes 0..4"), std::string::npos) << lost;
}

// Rows committed one by one, one row a page: the log passes its checkpoint size (1000 pages)
// on the way, so that the rows live partly in the database file and partly in the log.
constexpr int kCommits = 800;
// Two such rows (6000 bytes) do not fit SQLite's default page of 4096. A commit then writes the
// new page and the parent page that points to it, so 800 commits log about 1600 pages or more,
// past the 1000 of a checkpoint.
constexpr int kRowBytes = 3000;

// Rows committed through SQLite on the mount, then the cut: what the file holds afterwards.
struct SqliteRun {
    // The last n whose insert succeeded. The loop stops at the first failure, so rows 1 to this
    // number were all reported as committed.
    int committed = 0;
    std::string integrity;
    int rows = -1;  // -1: the table did not survive
};

// Only EXPECT is used in here, because ASSERT needs a function that returns void.
SqliteRun CommitThenCut(PowercutMount &mount, const std::string &backing, const char *synchronous)
{
    SqliteRun run;
    const std::string path = mount.mountpoint() + "/rows.db";
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") +
                              synchronous + "; CREATE TABLE t(n INTEGER, pad TEXT);";
    EXPECT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (int n = 1; n <= kCommits; ++n) {
        // The precision of %c repeats the character, which gives a text of kRowBytes letters.
        // Outside a BEGIN, each insert is a transaction of its own and commits when the call
        // returns.
        const std::string insert = "INSERT INTO t VALUES(" + std::to_string(n) +
                                   ", printf('%.*c', " + std::to_string(kRowBytes) + ", 'x'));";
        if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            break;
        }
        run.committed = n;
    }
    // A transaction left open at the cut.
    sqlite3_exec(db, "BEGIN; INSERT INTO t VALUES(-1, '');", nullptr, nullptr, nullptr);
    // The cut comes while the connection is open. Closing the last connection first would
    // checkpoint the log into the database file and hide the difference between the levels. The
    // close after the cut can no longer change the files, but it releases the descriptors for the
    // unmount.
    EXPECT_TRUE(mount.Cut()) << mount.Error();
    sqlite3_close(db);
    EXPECT_TRUE(mount.Unmount()) << mount.Error();

    const std::string file = backing + "/rows.db";
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Joins the first column of all result rows. Errors are not reported: a query on a missing
    // table gives an empty text, which is how a lost table is recognised below.
    auto text = [&](const char *sql) {
        std::string out;
        sqlite3_exec(
            db, sql,
            [](void *into, int, char **values, char **) {
                *static_cast<std::string *>(into) += values[0] != nullptr ? values[0] : "NULL";
                return 0;
            },
            &out, nullptr);
        return out;
    };
    // A sound file gives the single row "ok". A database without the table would give it too, so
    // the callers check the row count as well.
    run.integrity = text("PRAGMA integrity_check");
    const std::string rows = text("SELECT count(*) FROM t WHERE n > 0");
    run.rows = rows.empty() ? -1 : std::stoi(rows);
    // The surviving rows are exactly the first ones, with none missing in between.
    if (run.rows > 0) {
        // The numbers start at 1 and do not repeat, so count and maximum agree only without gaps:
        // with rows 1 to 500 both are 500, and with row 300 missing the count is 499.
        EXPECT_EQ(text("SELECT max(n) FROM t"), std::to_string(run.rows));
    }
    EXPECT_EQ(text("SELECT count(*) FROM t WHERE n < 0"), run.rows < 0 ? "" : "0");
    sqlite3_close(db);
    return run;
}

TEST_F(PowercutFsTest, SqliteWalWithSynchronousFullKeepsEveryCommit)
{
    SqliteRun run = CommitThenCut(mount, backing, "FULL");
    EXPECT_EQ(run.integrity, "ok");
    EXPECT_EQ(run.rows, run.committed);
    // Without this check, a run whose inserts stopped early would pass with fewer rows on both
    // sides.
    EXPECT_EQ(run.committed, kCommits);
}

TEST_F(PowercutFsTest, SqliteWalWithSynchronousNormalMayLoseTheLastCommitsButStaysSound)
{
    SqliteRun run = CommitThenCut(mount, backing, "NORMAL");
    EXPECT_EQ(run.integrity, "ok");
    // Level NORMAL syncs the log only at checkpoints: what was committed before the last one
    // stays, what was committed after it is gone.
    EXPECT_GT(run.rows, 0);
    // This holds only while some commits follow the last checkpoint, and the check above only if a
    // checkpoint ran at all. Both depend on kCommits and kRowBytes, so a change of either has to
    // keep the log passing its checkpoint size before the last commit.
    EXPECT_LT(run.rows, run.committed);
}

}  // namespace
}  // namespace vantrix_test
