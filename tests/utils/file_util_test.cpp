/*
 * Runs FileUtil against a real file system, with paths created in temporary directories. Helpers
 * such as ModeOf, Exists and SizeOf ask the system directly, so results can be judged without
 * relying on the code under test. Checks that need a permission to be denied go through
 * RunUnprivileged, because root passes them, and LogCapture shows which failures are logged and
 * which are only returned. The last tests build a tree deeper than PATH_MAX through directory
 * descriptors and check that counting and deleting reach all of it and nothing beside it.
 */
#include "utils/file_util.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::Vantrix::FileUtil;
using vantrix_test::ReadFileText;
using vantrix_test::TempDir;

// Serves as both user and group id; 65534 is the usual number of the nobody account on Linux.
constexpr uid_t kNobody = 65534;
// Exit status by which the child reports that it could not change user. It must differ from 0
// (check held) and 1 (check failed).
constexpr int kCannotDropPrivileges = 77;

// Returns the permission bits including set-id and sticky bits. stat follows links, so a link
// reports the mode of what it names; a path that cannot be examined gives 0.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// Uses lstat so that a dangling link counts as present. The deletion tests need to see the link
// itself, not its target.
bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Measures the entry itself: for a link this is the length of the path it holds, not the size of
// the target.
uint64_t SizeOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
}

// The size this file system gives a directory that held entries and was emptied again.
uint64_t EmptiedDirSize(const TempDir &tmp)
{
    // Measured rather than assumed, because file systems differ in whether a directory shrinks
    // when its entries go. The probe is removed again so that it adds nothing to later counts.
    std::string dir = tmp.MakeDir("emptied-probe");
    tmp.WriteFile("emptied-probe/x", "x");
    unlink((dir + "/x").c_str());
    uint64_t size = SizeOf(dir);
    rmdir(dir.c_str());
    return size;
}

// ftruncate sets the length without writing data, so a file of many megabytes takes almost no disk
// space and reads back as NUL bytes. O_TRUNC clears a path that is used again.
std::string MakeSparseFile(const std::string &path, off_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return path;
}

// Permission checks pass for root. As root, `check` runs in a child process under the
// nobody user (the temporary directory is opened up for it); otherwise it runs here.
// Returns 1 when the check held, 0 when it failed and -1 when no unprivileged user is
// available.
int RunUnprivileged(const TempDir &tmp, const std::function<bool()> &check)
{
    if (geteuid() != 0) {
        return check() ? 1 : 0;
    }
    chmod(tmp.path().c_str(), 0755);
    // Empties the stdio buffers so that the child does not start with a copy of pending output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The groups must change first, since after setuid has given up root they can no longer be
        // changed. A failed step ends the child instead of running the check with too many rights.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(kCannotDropPrivileges);
        }
        // _exit skips destructors and exit handlers, so the child neither removes the parent's
        // temporary directory nor carries on with the test run.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotDropPrivileges) {
        return -1;
    }
    return WEXITSTATUS(status) == 0 ? 1 : 0;
}

// GTEST_SKIP returns from the enclosing test, so nothing after this macro runs when no
// unprivileged user is available. Callers wrap the lambda in parentheses, because commas in its
// body could otherwise split the macro arguments. The check answers with a bool since an
// expectation that fails in a forked child would not be counted by the parent.
#define EXPECT_UNPRIVILEGED(tmp, check)                           \
    do {                                                          \
        int held = RunUnprivileged((tmp), (check));               \
        if (held < 0) {                                           \
            GTEST_SKIP() << "cannot run as an unprivileged user"; \
        }                                                         \
        EXPECT_EQ(held, 1);                                       \
    } while (0)

// Works from a second directory, so that a path wrongly taken as relative would appear below
// elsewhere and not go unnoticed.
TEST(FileUtilTest, CreateDirectory_RelativePathIsAbsolute_ModeOnCreatedDirectoriesOnly)
{
    TempDir tmp;
    TempDir elsewhere;
    chmod(tmp.path().c_str(), 0700);
    char oldCwd[PATH_MAX];
    ASSERT_NE(getcwd(oldCwd, sizeof(oldCwd)), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    // "tmp/.../a/b/" names /tmp/.../a/b whatever the working directory.
    bool made = FileUtil::CreateDirectory(tmp.path().substr(1) + "/a/b/", 0750);
    // The working directory belongs to the whole process. It is restored before the result is
    // asserted, so a failure cannot leave later tests in a directory that is about to be removed.
    ASSERT_EQ(chdir(oldCwd), 0);
    ASSERT_TRUE(made);
    EXPECT_TRUE(FileUtil::IsDirectory(tmp.Sub("a/b")));
    EXPECT_FALSE(Exists(elsewhere.Sub(tmp.path().substr(1))));
    EXPECT_EQ(ModeOf(tmp.Sub("a/b")), 0750u);
    EXPECT_EQ(ModeOf(tmp.Sub("a")), 0750u);
    EXPECT_EQ(ModeOf(tmp.path()), 0700u);  // existed before: untouched

    // Only the part of the chain that was missing gets the mode.
    ASSERT_TRUE(FileUtil::CreateDirectory(tmp.Sub("a/c/d"), 0711));
    EXPECT_EQ(ModeOf(tmp.Sub("a/c")), 0711u);
    EXPECT_EQ(ModeOf(tmp.Sub("a/c/d")), 0711u);
    EXPECT_EQ(ModeOf(tmp.Sub("a")), 0750u);

    // An existing path changes nothing.
    chmod(tmp.Sub("a/b").c_str(), 0700);
    EXPECT_TRUE(FileUtil::CreateDirectory(tmp.Sub("a/b"), 0777));
    EXPECT_EQ(ModeOf(tmp.Sub("a/b")), 0700u);
    EXPECT_TRUE(FileUtil::CreateDirectory("/", 0777));
}

TEST(FileUtilTest, CreateDirectory_FailuresAreLogged)
{
    TempDir tmp;
    std::string file = tmp.WriteFile("file", "x");
    {
        LogCapture capture;
        // A regular file stands where a directory is needed, which fails for root as well and so
        // needs no change of user.
        EXPECT_FALSE(FileUtil::CreateDirectory(file + "/sub/x", 0755));
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                     "CreateDirectory mkdir " + file + "/sub failed, " + file +
                                         "/sub/x, err:Not a directory"));
    }
    {
        // An empty path must not end up changing the mode of "/".
        LogCapture capture;
        EXPECT_FALSE(FileUtil::CreateDirectory("", 0700));
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR, "CreateDirectory path is empty"));
    }
    std::string locked = tmp.MakeDir("locked");
    chmod(locked.c_str(), 0555);
    EXPECT_UNPRIVILEGED(tmp, ([&] {
                            // The capture is created inside the check because a forked child has
                            // its own memory, and lines logged there would not reach a capture
                            // held by the parent.
                            LogCapture capture;
                            return !FileUtil::CreateDirectory(locked + "/x", 0755) &&
                                   capture.Contains("CreateDirectory mkdir " + locked +
                                                    "/x failed, " + locked +
                                                    "/x, err:Permission denied");
                        }));
}

// The expected mode is exactly 0775. A plain mkdir with that mode under the common umask 022 would
// give 0755, so the mode has to hold regardless of the umask.
TEST(FileUtilTest, CreateDirectoryWithOwner_SetsModeAndOwner)
{
    TempDir tmp;
    // Only root may give a directory to someone else; any other user can name just its own ids.
    uid_t uid = geteuid() == 0 ? 1234 : geteuid();
    gid_t gid = geteuid() == 0 ? 5678 : getegid();
    std::string dir = tmp.Sub("x/y");
    ASSERT_TRUE(FileUtil::CreateDirectoryWithOwner(dir, uid, gid));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_FALSE(FileUtil::CreateDirectoryWithOwner(tmp.WriteFile("f", "") + "/d", uid, gid));
}

// Links are followed when asking for existence, type and size, so a dangling link counts as
// missing. ChangeMode instead refuses a link, also when a trailing slash would make the system
// resolve it.
TEST(FileUtilTest, ExistenceTypeSizeAndMode_OverKindsOfPath)
{
    TempDir tmp;
    std::string file = tmp.WriteFile("file", "12345");
    std::string dir = tmp.MakeDir("dir");
    symlink(file.c_str(), tmp.Sub("link-file").c_str());
    symlink(dir.c_str(), tmp.Sub("link-dir").c_str());
    symlink(tmp.Sub("gone").c_str(), tmp.Sub("dangling").c_str());
    struct Case {
        std::string path;
        bool exists;
        bool isDir;
        uint64_t size;  // checked for non-directories
    } cases[] = {
        {file, true, false, 5},
        {dir, true, true, 0},
        {tmp.Sub("link-file"), true, false, 5},
        {tmp.Sub("link-dir"), true, true, 0},
        {tmp.Sub("dangling"), false, false, 0},
        {tmp.Sub("missing"), false, false, 0},
        {tmp.Sub("file/below"), false, false, 0},
        {"", false, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileUtil::FileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(FileUtil::CheckFilePermission(c.path, F_OK), c.exists) << c.path;
        EXPECT_EQ(FileUtil::IsDirectory(c.path), c.isDir) << c.path;
        if (!c.isDir) {
            EXPECT_EQ(FileUtil::GetFileSize(c.path), c.size) << c.path;
        }
        // A link is refused, in both spellings, and what it names keeps its mode.
        bool isLink = c.path.find("link-") != std::string::npos;
        mode_t before = c.exists ? ModeOf(c.path) : 0;
        EXPECT_EQ(FileUtil::ChangeMode(c.path, 0750), c.exists && !isLink) << c.path;
        // With a slash added, the empty path would become "/" and the call would be aimed at the
        // root directory.
        if (!c.path.empty()) {
            EXPECT_EQ(FileUtil::ChangeMode(c.path + "/", 0750), c.isDir && !isLink) << c.path;
        }
        if (c.exists) {
            EXPECT_EQ(ModeOf(c.path), isLink ? before : 0750u) << c.path;
        }
    }
}

TEST(FileUtilTest, CheckFilePermission_FollowsAccessBits)
{
    TempDir tmp;
    std::string file = tmp.WriteFile("file", "x");
    chmod(file.c_str(), 0644);
    EXPECT_TRUE(FileUtil::CheckFilePermission(file, R_OK | W_OK));
    EXPECT_FALSE(FileUtil::CheckFilePermission(file, X_OK));  // no execute bit, even for root
    std::string closed = tmp.WriteFile("closed", "x");
    chmod(closed.c_str(), 0);
    EXPECT_UNPRIVILEGED(tmp, ([&] {
                            return !FileUtil::CheckFilePermission(closed, R_OK) &&
                                   !FileUtil::CheckFilePermission(closed, W_OK) &&
                                   FileUtil::CheckFilePermission(closed, F_OK) &&
                                   FileUtil::CheckFilePermission(file, R_OK);
                        }));
}

// NUL bytes are cut from both ends only. The six bytes \0\0abc\0 become "abc", while a\0b keeps
// all three.
TEST(FileUtilTest, LoadStringFromFile_ReadsWholeFileAndTrimsNulBytes)
{
    TempDir tmp;
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        {std::string("\0\0abc\0", 6), "abc"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // inner NUL bytes stay
        {std::string(3, '\0'), ""},
        {"", ""},
        {std::string(100000, 'z') + "\n", std::string(100000, 'z') + "\n"},
    };
    for (const auto &c : cases) {
        std::string path = tmp.WriteFile("f", c.content);
        // Starts with old text, so the empty results show that the output is replaced and not
        // merely left alone.
        std::string out = "old";
        EXPECT_TRUE(FileUtil::LoadStringFromFile(path, out));
        EXPECT_EQ(out, c.expected);
    }
}

// Covers a missing path, a directory, a dangling link, the empty path and a pipe. Each must return
// false with the caller's string as it was.
TEST(FileUtilTest, LoadStringFromFile_FailuresLeaveOutputUnchanged)
{
    TempDir tmp;
    std::string fifo = tmp.Sub("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    symlink(tmp.Sub("gone").c_str(), tmp.Sub("dangling").c_str());
    std::string paths[] = {tmp.Sub("missing"), tmp.path(), tmp.Sub("dangling"), "", fifo};
    for (const auto &path : paths) {
        // A pipe without a writer must not block the caller.
        auto result = std::async(std::launch::async, [path] {
            std::string out = "keep";
            bool ok = FileUtil::LoadStringFromFile(path, out);
            return !ok && out == "keep";
        });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening the pipe for writing lets a reader stuck in open go on, and closing it gives
            // that reader end of file. Without this, result.get() below would wait forever.
            int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // release the reader
            close(writer);
            ADD_FAILURE() << "blocked on " << path;
        }
        EXPECT_TRUE(result.get()) << path;
    }
    std::string closed = tmp.WriteFile("closed", "secret");
    chmod(closed.c_str(), 0);
    EXPECT_UNPRIVILEGED(tmp, ([&] {
                            std::string out = "keep";
                            return !FileUtil::LoadStringFromFile(closed, out) && out == "keep";
                        }));
}

TEST(FileUtilTest, LoadStringFromFile_LimitIs32MiB)
{
    TempDir tmp;
    // 32 * 1024 * 1024 bytes: a file of exactly this size still loads, and one byte more is
    // refused.
    constexpr off_t kLimit = 33554432;
    std::string path = MakeSparseFile(tmp.Sub("big"), kLimit);
    int fd = open(path.c_str(), O_WRONLY);
    // The rest of the file is NUL bytes, which loading trims at both ends. A letter at the first
    // and last position keeps the full length, so the size check means something.
    ASSERT_EQ(pwrite(fd, "a", 1, 0), 1);
    ASSERT_EQ(pwrite(fd, "b", 1, kLimit - 1), 1);
    close(fd);
    std::string out;
    ASSERT_TRUE(FileUtil::LoadStringFromFile(path, out));
    ASSERT_EQ(out.size(), static_cast<size_t>(kLimit));
    EXPECT_EQ(out.front(), 'a');
    EXPECT_EQ(out.back(), 'b');

    // The refused file holds nothing but NUL bytes. Had it been loaded, the result would be empty,
    // so finding "keep" shows that it was not.
    MakeSparseFile(path, kLimit + 1);
    out = "keep";
    EXPECT_FALSE(FileUtil::LoadStringFromFile(path, out));
    EXPECT_EQ(out, "keep");
}

// An empty directory is removed like a file, but one with entries is left complete and the error
// is logged. Successful deletions log nothing, whereas a missing path does.
TEST(FileUtilTest, DeleteFile_RemovesFilesLinksAndEmptyDirectories)
{
    TempDir tmp;
    std::string file = tmp.WriteFile("file", "x");
    std::string empty = tmp.MakeDir("empty");
    std::string dangling = tmp.Sub("dangling");
    symlink(tmp.Sub("gone").c_str(), dangling.c_str());
    std::string full = tmp.MakeDir("full");
    tmp.WriteFile("full/x", "x");

    LogCapture capture;
    for (const auto &path : {file, empty, dangling}) {
        FileUtil::DeleteFile(path);
        EXPECT_FALSE(Exists(path)) << path;
    }
    EXPECT_TRUE(capture.Lines().empty());

    FileUtil::DeleteFile(tmp.Sub("missing"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "DeleteFile  file not exist " + tmp.Sub("missing")));
    FileUtil::DeleteFile(full);
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR,
                         "DeleteFile remove file " + full + " errno:39, err:Directory not empty"));
    EXPECT_TRUE(Exists(full + "/x"));
}

TEST(FileUtilTest, MoveFile_RenamesOrReportsWhy)
{
    TempDir tmp;
    std::string src = tmp.WriteFile("a", "content");
    LogCapture capture;
    ASSERT_TRUE(FileUtil::MoveFile(src, tmp.Sub("b")));
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ReadFileText(tmp.Sub("b")), "content");

    // A missing source returns false without a log line, unlike a destination that cannot be
    // reached. The empty capture is checked between the two calls for that reason.
    EXPECT_FALSE(FileUtil::MoveFile(tmp.Sub("missing"), tmp.Sub("c")));
    EXPECT_TRUE(capture.Lines().empty());

    EXPECT_FALSE(FileUtil::MoveFile(tmp.Sub("b"), tmp.Sub("no/dir/c")));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "MoveFile move file " + tmp.Sub("b") + " to " +
                                     tmp.Sub("no/dir/c") +
                                     " failed, err:2, No such file or directory"));
    EXPECT_TRUE(Exists(tmp.Sub("b")));
}

// Content that gives away misplaced 4096-byte blocks. i * 7 alone repeats every 256 bytes, which
// would make all blocks equal; adding i / 4096 shifts each one, so byte 0 is 0 and byte 4096 is 1.
std::string Pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    }
    return text;
}

TEST(FileUtilTest, CopyFileOrDirectory_CopiesTreeByteForByte)
{
    TempDir tmp;
    // Lengths around multiples of 4096 catch mistakes at the edges of a copy buffer: empty, one
    // short, exact, one over, and a long file with a partial last block.
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 4096, 100001};
    for (size_t size : sizes) {
        tmp.WriteFile("src/f" + std::to_string(size), Pattern(size));
    }
    tmp.WriteFile("src/sub/deeper/leaf", "leaf");
    tmp.MakeDir("src/sub/empty");
    symlink(tmp.Sub("src/f4096").c_str(), tmp.Sub("src/link").c_str());

    ASSERT_TRUE(FileUtil::CopyFileOrDirectory(tmp.Sub("src"), tmp.Sub("dst")));
    for (size_t size : sizes) {
        EXPECT_EQ(ReadFileText(tmp.Sub("dst/f" + std::to_string(size))), Pattern(size)) << size;
    }
    EXPECT_EQ(ReadFileText(tmp.Sub("dst/sub/deeper/leaf")), "leaf");
    EXPECT_TRUE(FileUtil::IsDirectory(tmp.Sub("dst/sub/empty")));
    struct stat link {};
    EXPECT_NE(lstat(tmp.Sub("dst/link").c_str(), &link), 0);  // links below the source are skipped
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // copied folder is expected to have mode 0755, with 027 mode 0750.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(tmp.Sub("dst/sub")), 0755u & ~mask);

    // A file copy replaces what the destination held.
    std::string dst = tmp.WriteFile("existing", std::string(10000, 'x'));
    // The destination held 10000 bytes and the source has one, so any old bytes left behind would
    // show.
    ASSERT_TRUE(FileUtil::CopyFileOrDirectory(tmp.Sub("src/f1"), dst));
    EXPECT_EQ(ReadFileText(dst), Pattern(1));
}

// Each failure must produce exactly one error line naming the step that failed. Copying a folder
// onto itself stops because the destination exists, and /dev/full accepts the open but fails the
// write.
TEST(FileUtilTest, CopyFileOrDirectory_FailuresAreLogged)
{
    TempDir tmp;
    std::string src = tmp.WriteFile("src/a", "a");
    std::string fifo = tmp.Sub("fifo");
    mkfifo(fifo.c_str(), 0600);
    struct Case {
        std::string src;
        std::string dst;
        std::string message;
    } cases[] = {
        {tmp.Sub("missing"), tmp.Sub("d1"), "Error checking path: No such file or directory\n"},
        {tmp.Sub("src"), tmp.Sub("src"), "Error creating directory: File exists\n"},
        {src, tmp.Sub("no/dir/a"), "Error opening destination file: No such file or directory\n"},
        {fifo, tmp.Sub("d2"), "Error opening source file: Invalid argument\n"},
        {src, "/dev/full", "Error writing destination file: No space left on device\n"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        EXPECT_FALSE(FileUtil::CopyFileOrDirectory(c.src, c.dst)) << c.src;
        EXPECT_TRUE(
            capture.Contains(android::ANDROID_LOG_ERROR, "CopyFileOrDirectory " + c.message))
            << c.src << " -> " << c.dst;
        EXPECT_EQ(capture.Lines().size(), 1u) << c.src;
    }
    // The pipe was refused before its destination was created, so no empty file remains.
    EXPECT_FALSE(Exists(tmp.Sub("d2")));

    std::string closedDir = tmp.MakeDir("closed-dir");
    chmod(closedDir.c_str(), 0);
    std::string closedFile = tmp.WriteFile("closed-file", "x");
    chmod(closedFile.c_str(), 0);
    std::string out = tmp.MakeDir("out");
    // Any user can write here, so the denials below can come only from the sources.
    chmod(out.c_str(), 0777);
    EXPECT_UNPRIVILEGED(tmp, ([&] {
                            LogCapture capture;
                            return !FileUtil::CopyFileOrDirectory(closedDir, out + "/a") &&
                                   capture.Contains(
                                       "CopyFileOrDirectory Error opening directory: "
                                       "Permission denied\n") &&
                                   !FileUtil::CopyFileOrDirectory(closedFile, out + "/b") &&
                                   capture.Contains(
                                       "CopyFileOrDirectory Error opening source "
                                       "file: Permission denied\n");
                        }));
}

// A link named by the caller is followed, but links found inside the tree are skipped. Following
// "root" would copy the whole system, "up" points back to logs and would lead in circles, and
// "secret" would bring in a file from outside.
TEST(FileUtilTest, CopyFileOrDirectory_LinksBelowTheSourceAreNeverFollowed)
{
    TempDir tmp;
    tmp.WriteFile("logs/app.log", "log line\n");
    tmp.WriteFile("logs/sub/kernel.log", "kernel line\n");
    std::string secret = tmp.WriteFile("private/secret", "not for packs\n");
    symlink("/", tmp.Sub("logs/root").c_str());
    symlink(secret.c_str(), tmp.Sub("logs/sub/secret").c_str());
    symlink("..", tmp.Sub("logs/sub/up").c_str());
    symlink(tmp.Sub("logs").c_str(), tmp.Sub("named").c_str());  // the caller's own link

    LogCapture capture;
    ASSERT_TRUE(FileUtil::CopyFileOrDirectory(tmp.Sub("named"), tmp.Sub("pack")));
    EXPECT_EQ(ReadFileText(tmp.Sub("pack/app.log")), "log line\n");
    EXPECT_EQ(ReadFileText(tmp.Sub("pack/sub/kernel.log")), "kernel line\n");
    for (const char *skipped : {"pack/root", "pack/sub/secret", "pack/sub/up"}) {
        struct stat st {};
        // lstat also notices a link that was copied as a link, which must not happen either.
        EXPECT_NE(lstat(tmp.Sub(skipped).c_str(), &st), 0) << skipped;
    }
    // The message gives the path as the caller spelled it, through "named", not the resolved
    // folder.
    EXPECT_TRUE(
        capture.Contains("CopyFileOrDirectory link " + tmp.Sub("named/root") + " not copied"));
}

// The last argument chooses between replacing the file (true) and appending to it (false);
// appending also creates a missing file. Empty content succeeds without touching the disk, so no
// file appears. Failures are not logged here, which leaves the return value as the caller's only
// sign of lost data.
TEST(FileUtilTest, SaveStringToFile_TruncatesAppendsAndReportsLoss)
{
    TempDir tmp;
    std::string path = tmp.Sub("f");
    EXPECT_TRUE(FileUtil::SaveStringToFile(path, "", true));
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(FileUtil::SaveStringToFile(path, "one\n", false));
    EXPECT_TRUE(FileUtil::SaveStringToFile(path, "two\n", false));
    EXPECT_EQ(ReadFileText(path), "one\ntwo\n");
    EXPECT_TRUE(FileUtil::SaveStringToFile(path, "three", true));
    EXPECT_EQ(ReadFileText(path), "three");

    LogCapture capture;
    EXPECT_FALSE(FileUtil::SaveStringToFile(tmp.path(), "x", true));
    EXPECT_FALSE(FileUtil::SaveStringToFile(tmp.Sub("no/dir/f"), "x", true));
    EXPECT_FALSE(FileUtil::SaveStringToFile("/dev/full", "x", false));  // lost in the flush
    EXPECT_TRUE(capture.Lines().empty());
}

// Asks whether the first file is at least as new as the second, so equal times give true.
// Fractions are ignored: 1000.0000001 s against 1000.9 s counts as the same second.
TEST(FileUtilTest, IsFileLatest_ComparesWholeSeconds)
{
    TempDir tmp;
    std::string a = tmp.WriteFile("a", "");
    std::string b = tmp.WriteFile("b", "");
    auto setTime = [](const std::string &path, time_t sec, long nsec) {
        // The two entries are the access and the modification time; both get the same value.
        struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    struct Case {
        time_t aSec;
        long aNsec;
        time_t bSec;
        long bNsec;
        bool expected;
    } cases[] = {
        {1000, 0, 1000, 0, true},
        {1001, 0, 1000, 0, true},
        {999, 0, 1000, 0, false},
        {1000, 100, 1000, 900000000, true},  // same second
    };
    for (const auto &c : cases) {
        setTime(a, c.aSec, c.aNsec);
        setTime(b, c.bSec, c.bNsec);
        EXPECT_EQ(FileUtil::IsFileLatest(a, b), c.expected) << c.aSec << " vs " << c.bSec;
    }
    // A missing file counts as older than an existing one, and two missing files count as equal. a
    // and b still carry second 1000 from the last row.
    EXPECT_TRUE(FileUtil::IsFileLatest(tmp.Sub("x"), tmp.Sub("y")));
    EXPECT_FALSE(FileUtil::IsFileLatest(tmp.Sub("x"), b));
    EXPECT_TRUE(FileUtil::IsFileLatest(a, tmp.Sub("y")));
}

TEST(FileUtilTest, GetDirectorySize_CountsEntriesWithoutFollowingLinks)
{
    TempDir tmp;
    std::string dir = tmp.MakeDir("d");
    EXPECT_EQ(FileUtil::GetDirectorySize(dir), SizeOf(dir));  // empty: its own size, not 0

    tmp.WriteFile("d/a", std::string(10, 'a'));
    tmp.WriteFile("d/sub/b", std::string(7, 'b'));
    tmp.MakeDir("d/sub/empty");
    tmp.MakeDir("outside");
    MakeSparseFile(tmp.Sub("outside/big"), 5000000);
    symlink(tmp.Sub("outside").c_str(), tmp.Sub("d/link").c_str());
    // The links and folders add their own sizes to the 10 and 7 file bytes. The 5000000 bytes in
    // outside are absent, so following d/link would show at once. The sizes are taken after the
    // tree is complete, because a folder may grow with its entries.
    uint64_t expected = SizeOf(dir) + 10 + SizeOf(tmp.Sub("d/sub")) + 7 +
                        SizeOf(tmp.Sub("d/sub/empty")) + SizeOf(tmp.Sub("d/link"));
    EXPECT_EQ(FileUtil::GetDirectorySize(dir), expected);

    struct Case {
        std::string path;
        std::string message;
    } failures[] = {
        {tmp.Sub("missing"), "GetDirectorySize Cannot open dir: " + tmp.Sub("missing")},
        {tmp.Sub("d/a"), "GetDirectorySize Cannot open dir: " + tmp.Sub("d/a")},
    };
    for (const auto &c : failures) {
        LogCapture capture;
        EXPECT_EQ(FileUtil::GetDirectorySize(c.path), 0u);
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR, c.message));
    }

    std::string closed = tmp.MakeDir("d/closed");
    chmod(closed.c_str(), 0);
    EXPECT_UNPRIVILEGED(tmp, ([&] {
                            LogCapture capture;
                            // The unreadable folder adds nothing, itself included.
                            return FileUtil::GetDirectorySize(dir) == expected &&
                                   capture.Contains("GetDirectorySize Cannot open dir: " + closed);
                        }));
}

// The flag decides only whether the top folder itself stays; its bytes are counted either way. The
// files give 10 + 0 + 7 = 17 bytes, and the three folders are d, d/sub and d/sub/e.
TEST(FileUtilTest, DeleteDirectoryOrFile_EmptiesOrRemovesAndCountsBytes)
{
    TempDir tmp;
    uint64_t emptied = EmptiedDirSize(tmp);
    for (bool removeSelf : {false, true}) {
        std::string dir = tmp.MakeDir("d");
        tmp.WriteFile("d/a", std::string(10, 'a'));
        tmp.WriteFile("d/b", "");
        tmp.WriteFile("d/sub/c", std::string(7, 'c'));
        tmp.MakeDir("d/sub/e");
        uint64_t removed = 0;
        ASSERT_EQ(FileUtil::DeleteDirectoryOrFile(dir, removed, removeSelf), 0);
        // Files, the emptied subfolders and the folder itself.
        EXPECT_EQ(removed, 17 + 3 * emptied) << removeSelf;
        EXPECT_EQ(Exists(dir), !removeSelf);
        if (!removeSelf) {
            // rmdir succeeds only on an empty folder. It also clears the path for the next round,
            // which builds the same tree again.
            EXPECT_EQ(rmdir(dir.c_str()), 0);  // left empty
        }
    }

    std::string file = tmp.WriteFile("file", std::string(1234, 'f'));
    uint64_t removed = 0;
    // For a plain file the flag makes no difference: false still removes it.
    EXPECT_EQ(FileUtil::DeleteDirectoryOrFile(file, removed, false), 0);
    EXPECT_EQ(removed, 1234u);
    EXPECT_FALSE(Exists(file));

    removed = 0;
    EXPECT_EQ(FileUtil::DeleteDirectoryOrFile(tmp.Sub("missing"), removed, true), -1);
    EXPECT_EQ(FileUtil::DeleteDirectoryOrFile("", removed, true), -1);
}

TEST(FileUtilTest, DeleteDirectoryOrFile_RemovesLinksNeverWhatTheyPointTo)
{
    TempDir tmp;
    std::string outside = tmp.WriteFile("outside/keep", "precious");
    std::string dir = tmp.MakeDir("d");
    symlink(tmp.Sub("outside").c_str(), tmp.Sub("d/to-dir").c_str());
    symlink(outside.c_str(), tmp.Sub("d/to-file").c_str());
    symlink(tmp.Sub("gone").c_str(), tmp.Sub("d/dangling").c_str());
    // Taken before the deletion, when the links can still be measured.
    uint64_t linkBytes =
        SizeOf(tmp.Sub("d/to-dir")) + SizeOf(tmp.Sub("d/to-file")) + SizeOf(tmp.Sub("d/dangling"));
    uint64_t removed = 0;
    ASSERT_EQ(FileUtil::DeleteDirectoryOrFile(dir, removed, true), 0);
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(ReadFileText(outside), "precious");
    EXPECT_EQ(removed, linkBytes + EmptiedDirSize(tmp));

    // The path itself a link: removing it removes the link; emptying it empties the folder
    // the caller names through it.
    std::string link = tmp.Sub("link");
    symlink(tmp.Sub("outside").c_str(), link.c_str());
    removed = 0;
    ASSERT_EQ(FileUtil::DeleteDirectoryOrFile(link, removed, true), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadFileText(outside), "precious");
    // The link is made again because the previous call removed it. With the flag false the link
    // survives, and the file inside the folder it names is gone.
    symlink(tmp.Sub("outside").c_str(), link.c_str());
    ASSERT_EQ(FileUtil::DeleteDirectoryOrFile(link, removed, false), 0);
    EXPECT_TRUE(Exists(link));
    EXPECT_FALSE(Exists(outside));
}

// Deleting g needs write permission on its folder, which mode 0555 denies even to the owner. Since
// sub cannot be emptied, d cannot be removed either. The fate of d/f is not checked, because it
// depends on the order in which the entries are read.
TEST(FileUtilTest, DeleteDirectoryOrFile_StopsAtTheFirstFailure)
{
    TempDir tmp;
    std::string dir = tmp.MakeDir("d");
    tmp.WriteFile("d/f", "x");
    tmp.WriteFile("d/sub/g", "y");
    std::string sub = tmp.Sub("d/sub");
    chmod(sub.c_str(), 0555);
    chmod(dir.c_str(), 0777);  // the top is writable, its subfolder is not
    EXPECT_UNPRIVILEGED(tmp, ([&] {
                            uint64_t removed = 0;
                            return FileUtil::DeleteDirectoryOrFile(dir, removed, true) != 0;
                        }));
    EXPECT_TRUE(Exists(tmp.Sub("d/sub/g")));  // what was not reached stays
    EXPECT_TRUE(Exists(dir));
}

// A tree whose paths outgrow both a 300-byte buffer and the system's path limit, built
// relative to open folders:
//   top/A/S          a folder named by the first 298 characters of any path below top/A/L
//   top/A/S/keep     must be neither counted twice nor deleted through a cut path
//   top/A/L/N/N/...  folders below the long name, deeper than PATH_MAX, with a leaf file
class LongPathTreeTest : public ::testing::Test {
  protected:
    // Length of the path at which the sibling folder's name ends. The long folder's path has 350
    // characters, so cutting it here leaves 68 of its 120 x characters.
    static constexpr size_t kCutAt = 298;
    static constexpr size_t kLongName = 120;
    static constexpr size_t kChainName = 200;
    static constexpr int kChainDepth = 24;  // 24 * 201 characters exceed PATH_MAX
    static constexpr uint64_t kLeafBytes = 12345;
    // Much larger than the leaf, so counting the sibling twice would be plain in the total.
    static constexpr uint64_t kKeepBytes = 1000000;

    void SetUp() override
    {
        mTop = mTmp.MakeDir("top");
        // At 228 characters or more, the subtraction below would give an empty name or wrap
        // around, as size_t has no negative values.
        if (mTop.size() + 2 >= 230) {
            GTEST_SKIP() << "temporary directory path too long";
        }
        std::string a(228 - mTop.size(), 'a');  // top/A/ is 230 characters
        mA = mTop + "/" + a;
        ASSERT_EQ(mkdir(mA.c_str(), 0755), 0);
        mLong = mA + "/" + std::string(kLongName, 'x');
        // Cutting the long path gives the sibling's path. Code that shortened a path would
        // therefore hit an existing folder instead of failing.
        mSibling = mLong.substr(0, kCutAt);
        ASSERT_EQ(mkdir(mSibling.c_str(), 0755), 0);
        MakeSparseFile(mSibling + "/keep", kKeepBytes);
        ASSERT_EQ(mkdir(mLong.c_str(), 0755), 0);

        // Opening the long folder by its full path still works at 350 characters. Everything
        // deeper is reached relative to an open descriptor, because a path beyond PATH_MAX is
        // refused.
        int fd = open(mLong.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string name(kChainName, 'n');
        size_t depthChars = mLong.size();
        for (int i = 0; i < kChainDepth; ++i) {
            ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The parent is closed before the result is asserted, so only the current level stays
            // open and a failed step leaves no descriptor behind.
            close(fd);
            ASSERT_GE(next, 0);
            fd = next;
            depthChars += 1 + name.size();
        }
        // Confirms that the tree is deep enough to matter: 350 + 24 * 201 = 5174 characters
        // against the 4096 of Linux.
        ASSERT_GT(depthChars, static_cast<size_t>(PATH_MAX));
        int leaf = openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(leaf, 0);
        ASSERT_EQ(ftruncate(leaf, kLeafBytes), 0);
        close(leaf);
        close(fd);
    }

    void TearDown() override
    {
        // The fixture's own clean-up cannot reach below PATH_MAX.
        uint64_t removed = 0;
        // A test may already have deleted the tree, and removing a missing path would return an
        // error.
        if (Exists(mTop)) {
            FileUtil::DeleteDirectoryOrFile(mTop, removed, true);
        }
    }

    // Bytes of the long folder and everything below it.
    uint64_t LongBranchBytes() const
    {
        uint64_t total = 0;
        int fd = open(mLong.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string name(kChainName, 'n');
        // Runs one time more than the chain has links: the long folder itself plus 24 below it
        // make 25 folders. The next one is opened only while there is one left.
        for (int i = 0; i <= kChainDepth; ++i) {
            struct stat st {};
            fstat(fd, &st);
            total += static_cast<uint64_t>(st.st_size);
            if (i < kChainDepth) {
                int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                close(fd);
                fd = next;
            }
        }
        close(fd);
        return total + kLeafBytes;
    }

    TempDir mTmp;
    std::string mTop, mA, mLong, mSibling;
};

// Checks the long branch alone, then the whole tree. If a cut path led to the sibling, its 1000000
// bytes would appear in the first total or twice in the second.
TEST_F(LongPathTreeTest, GetDirectorySize_CountsEveryEntryOnce)
{
    LogCapture capture;
    EXPECT_EQ(FileUtil::GetDirectorySize(mLong), LongBranchBytes());
    uint64_t whole = SizeOf(mTop) + SizeOf(mA) + SizeOf(mSibling) + kKeepBytes + LongBranchBytes();
    EXPECT_EQ(FileUtil::GetDirectorySize(mTop), whole);
    EXPECT_TRUE(capture.Lines().empty());
}

// Deletes the long branch first and requires the sibling's file to keep its full size, then
// removes everything from the top.
TEST_F(LongPathTreeTest, DeleteDirectoryOrFile_RemovesTheBranchAndNothingBeside)
{
    // Every folder of the branch is counted once it has been emptied.
    uint64_t expected = kLeafBytes + (kChainDepth + 1) * EmptiedDirSize(mTmp);
    uint64_t removed = 0;
    ASSERT_EQ(FileUtil::DeleteDirectoryOrFile(mLong, removed, true), 0);
    EXPECT_FALSE(Exists(mLong));
    EXPECT_EQ(FileUtil::GetFileSize(mSibling + "/keep"), kKeepBytes);
    EXPECT_EQ(removed, expected);

    removed = 0;
    ASSERT_EQ(FileUtil::DeleteDirectoryOrFile(mTop, removed, true), 0);
    EXPECT_FALSE(Exists(mTop));
}

}  // namespace
