/*
 * Packs files from a temporary directory with ZipPack and checks the archives from outside, with
 * unzip, zipinfo and Python's zipfile where installed, and through ZipReader. A pack is used in
 * the order create, add, Close: paths given to AddFiles wait in a queue that is written in batches
 * of 50, with the rest written by Close, while files given as descriptors go in directly. Archives
 * are therefore examined only after the pack was closed, replaced or destroyed. Several tests also
 * match captured log lines, so the wording of those messages is part of what they fix.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/file_size_limit.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "os/unique_fd.h"
#include "utils/zip_pack.h"
#include "utils/zip_reader.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::ZipPack;
using android::Vantrix::ZipReader;
using vantrix_test::TempDir;

// The shell looks the name up without running the tool, and exit status 0 means it was found.
// Tests use this to skip, not fail, on machines that lack a tool.
bool HaveTool(const std::string &name)
{
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Runs a shell command; returns its standard output and sets *status to its exit status.
std::string RunShell(const std::string &cmd, int *status)
{
    std::string out;
    FILE *pipe = popen(cmd.c_str(), "r");
    // No pipe means no exit status; -1 cannot be mistaken for one, as those run from 0 to 255.
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, got);
    }
    // pclose waits for the child, so the output has to be drained first, or a child blocked on a
    // full pipe would never end. A child killed by a signal has no exit code and is reported as
    // -1.
    int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Empty lines are dropped, so the number of results equals the number of lines with text, and
// empty output gives an empty vector.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The same seed gives the same bytes on each run, so failures repeat. Such bytes hardly shrink
// under deflate, which the tests that need a large archive rely on.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto &c : data) {
        c = static_cast<char>(gen() & 0xff);
    }
    return data;
}

// What Python's zipfile sees of every entry, one line each:
// name|size|flag_bits|compress_type|external_attr|create_system|create_version|YYYY-MM-DD|content-ok
// where content-ok compares the entry's bytes with the file "/" + name (or "-" for
// directories and entries whose source is gone).
std::vector<std::string> PythonView(const std::string &zipPath)
{
    // testzip returns the name of the first damaged entry or None, so the assert turns a bad
    // checksum into a nonzero exit status, which the check after the run reports.
    static const char *kScript =
        "import sys, zipfile, os\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    assert z.testzip() is None\n"
        "    for i in z.infolist():\n"
        "        data = z.read(i)\n"
        "        src = '/' + i.filename\n"
        "        ok = '-'\n"
        "        if not i.filename.endswith('/') and os.path.isfile(src):\n"
        "            ok = 'same' if open(src, 'rb').read() == data else 'differ'\n"
        "        d = i.date_time\n"
        "        print('%s|%d|%d|%d|%d|%d|%d|%04d-%02d-%02d|%s' % (i.filename, i.file_size,\n"
        "              i.flag_bits, i.compress_type, i.external_attr, i.create_system,\n"
        "              i.create_version, d[0], d[1], d[2], ok))\n";
    std::string script = testing::TempDir() + "/zip_view.py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 opens it.
    std::ofstream(script) << kScript;
    int status = 0;
    std::string out = RunShell("python3 " + script + " '" + zipPath + "'", &status);
    EXPECT_EQ(status, 0) << out;
    return Lines(out);
}

// An archive without entries is its end-of-central-directory record alone.
constexpr off_t kEmptyArchiveSize = 22;

// A file that cannot be examined gives -1, which no existing file can have as its size, so
// comparisons with a real size fail.
off_t FileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Uses local time because ZIP entry dates carry no time zone and are compared here as the local
// calendar day. The text needs 10 characters and a NUL, so it fits the buffer; strftime would
// return 0 if it did not.
std::string Today()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

class ZipPackTest : public testing::Test {
  protected:
    // Absolute source paths; their entries are the paths without the leading "/".
    std::string Write(const std::string &name, const std::string &content)
    {
        return dir.WriteFile("src/" + name, content);
    }
    // "/x/a.log" becomes "x/a.log". The path must not be empty, as substr(1) would then throw.
    std::string Entry(const std::string &path) { return path.substr(1); }

    TempDir dir;
};

TEST_F(ZipPackTest, PackOpensWithStandardTools)
{
    if (!HaveTool("unzip") || !HaveTool("zipinfo") || !HaveTool("python3")) {
        GTEST_SKIP() << "unzip, zipinfo or python3 missing";
    }
    // The sizes 8191, 8192 and 8193 lie on both sides of 8 KiB, where a block-wise copy would lose
    // or repeat a byte. The empty file covers an entry without data, and the Cyrillic name covers
    // non-ASCII entry names.
    std::map<std::string, std::string> files = {
        {"empty.log", ""},
        {"one.log", "x"},
        {"block_less.bin", RandomBytes(8191, 1)},
        {"block.bin", RandomBytes(8192, 2)},
        {"block_more.bin", RandomBytes(8193, 3)},
        {"big.bin", RandomBytes(300 * 1024, 4)},
        {"text.log", std::string(200000, 'a')},
        {"\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log", "utf-8 name"},
    };
    std::vector<std::string> paths;
    for (const auto &f : files) {
        paths.push_back(Write(f.first, f.second));
    }
    // A folder in the list yields one entry whose name ends in "/". Its contents are not walked,
    // so inner.log must be absent from the archive, which the last check of this test confirms.
    std::string folder = dir.MakeDir("src/folder");
    dir.WriteFile("src/folder/inner.log", "not packed");
    paths.push_back(folder);

    sp<ZipPack> pack = new ZipPack();
    std::string zipPath = dir.Sub("pack.zip");
    ASSERT_TRUE(pack->CreateZip(zipPath));
    EXPECT_TRUE(pack->AddFiles(paths));
    // Nine paths do not fill a batch, so it is Close that writes them. The central directory also
    // comes last in an archive, so the tools can read it only from here on.
    pack->Close();

    int status = 0;
    std::string out = RunShell("unzip -t '" + zipPath + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;

    // zipinfo -l: perms, version, os, size, type, csize, method, date, time, name
    std::map<std::string, uint64_t> zipinfoSizes;
    for (const auto &line : Lines(RunShell("zipinfo -l '" + zipPath + "'", &status))) {
        std::istringstream in(line);
        std::string perms, version, os, type, method, date, clock, name;
        uint64_t size = 0, csize = 0;
        // zipinfo prints header and total lines around the entries. Only lines that start with a
        // permission column describe an entry.
        if (line[0] != '-' && line[0] != 'd' && line[0] != '?') {
            continue;
        }
        // The name is read up to the first blank, so packed paths must not contain any.
        if (in >> perms >> version >> os >> size >> type >> csize >> method >> date >> clock >>
            name) {
            zipinfoSizes[name] = size;
        }
    }
    EXPECT_EQ(status, 0);

    std::vector<std::string> view = PythonView(zipPath);
    // One entry for each file and one for the folder.
    ASSERT_EQ(view.size(), files.size() + 1);
    std::string today = Today();
    std::map<std::string, std::string> seen;
    for (const auto &line : view) {
        // Indexed by the text before the first bar, the entry name, because the files are checked
        // in map order and the folder separately.
        seen[line.substr(0, line.find('|'))] = line;
    }
    for (const auto &f : files) {
        std::string entry = Entry(dir.Sub("src/" + f.first));
        ASSERT_EQ(seen.count(entry), 1u) << entry;
        // size, UTF-8 flag 0x800 (no other bit at the default level), deflate, no external
        // attributes, made by version 0, today's local date, same bytes as the source.
        std::string want =
            entry + "|" + std::to_string(f.second.size()) + "|2048|8|0|0|0|" + today + "|same";
        EXPECT_EQ(seen[entry], want);
        // Info-ZIP converts names of entries made on a FAT host (version made by 0) from the
        // DOS code page and ignores the UTF-8 flag, so only plain names are compared there.
        if (f.first.find('\xd0') == std::string::npos) {
            EXPECT_EQ(zipinfoSizes[entry], f.second.size()) << entry;
        }
    }
    // The count includes the entry whose name zipinfo converts: its key may differ from the source
    // name, but it is still one entry.
    EXPECT_EQ(zipinfoSizes.size(), files.size() + 1);
    std::string dirEntry = Entry(folder) + "/";
    // The folder entry has size 0 and is marked deflated like the files; "-" stands in the last
    // column because there are no bytes to compare.
    EXPECT_EQ(seen[dirEntry], dirEntry + "|0|2048|8|0|0|0|" + today + "|-");
    EXPECT_EQ(zipinfoSizes.count(dirEntry), 1u);
    EXPECT_EQ(seen.count(Entry(folder) + "/inner.log"), 0u);
}

TEST_F(ZipPackTest, WholeBatchesAreWrittenAndTheRestWaitsForClose)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 120; ++i) {
        paths.push_back(Write("f" + std::to_string(i) + ".log", "line " + std::to_string(i)));
    }
    sp<ZipPack> pack = new ZipPack();
    std::string zipPath = dir.Sub("batch.zip");
    ASSERT_TRUE(pack->CreateZip(zipPath));
    // 49 paths are one short of a batch and only wait. The single path added next completes it,
    // and the queue drops to 0.
    EXPECT_TRUE(pack->AddFiles(std::vector<std::string>(paths.begin(), paths.begin() + 49)));
    EXPECT_EQ(pack->PendingCount(), 49u);
    EXPECT_TRUE(pack->AddFiles({paths[49]}));
    EXPECT_EQ(pack->PendingCount(), 0u);
    // These 70 paths fill one batch of 50, which is written at once, and 20 remain.
    EXPECT_TRUE(pack->AddFiles(std::vector<std::string>(paths.begin() + 50, paths.end())));
    EXPECT_EQ(pack->PendingCount(), 20u);
    // Without force, fewer than 50 paths stay queued, and having nothing to write counts as
    // success.
    EXPECT_TRUE(pack->FlushFilesIfNeeded(false));
    EXPECT_EQ(pack->PendingCount(), 20u);
    pack->Close();
    EXPECT_EQ(pack->PendingCount(), 0u);

    // The queue checks above need no tool, so they have already run when the rest is skipped.
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 missing";
    }
    std::vector<std::string> view = PythonView(zipPath);
    ASSERT_EQ(view.size(), 120u);
    // Entries keep the order in which the paths were added.
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(view[i].substr(0, view[i].find('|')), Entry(paths[i])) << i;
    }
}

TEST_F(ZipPackTest, BatchOfMissingFilesFailsButLeavesAValidArchive)
{
    std::vector<std::string> missing;
    for (int i = 0; i < 50; ++i) {
        missing.push_back(dir.Sub("gone/" + std::to_string(i) + ".log"));
    }
    sp<ZipPack> pack = new ZipPack();
    std::string zipPath = dir.Sub("missing.zip");
    ASSERT_TRUE(pack->CreateZip(zipPath));
    // Fifty paths fill a batch, so it is written inside this call and the result can already tell
    // that every file in it failed. With fewer paths the call would only have queued them.
    EXPECT_FALSE(pack->AddFiles(missing));
    // One good file among missing ones: the forced flush of Close succeeds.
    pack->AddFiles({dir.Sub("gone/x.log"), Write("good.log", "good")});
    LogCapture capture;
    pack->Close();
    EXPECT_FALSE(capture.Contains(android::ANDROID_LOG_ERROR, "Close force flush files failed"));

    if (!HaveTool("python3") || !HaveTool("unzip")) {
        GTEST_SKIP() << "python3 or unzip missing";
    }
    int status = 0;
    RunShell("unzip -tq '" + zipPath + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> view = PythonView(zipPath);
    // The 50 missing files of the batch, then the missing and the good one that Close wrote.
    ASSERT_EQ(view.size(), 52u);
    // A vanished file leaves an empty entry of its name.
    EXPECT_EQ(view[0].substr(0, view[0].find('|') + 2), Entry(missing[0]) + "|0");
}

TEST_F(ZipPackTest, CloseReportsAFlushInWhichEveryFileFailed)
{
    sp<ZipPack> pack = new ZipPack();
    ASSERT_TRUE(pack->CreateZip(dir.Sub("close.zip")));
    // Neither file exists, yet the result is true, because two paths are only queued and nobody
    // has tried to open them. The failure first shows when Close flushes the queue.
    EXPECT_TRUE(pack->AddFiles({dir.Sub("none1"), dir.Sub("none2")}));
    LogCapture capture;
    pack->Close();
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG, "Close force flush files failed"));
    // Closing again does nothing.
    capture.Clear();
    pack->Close();
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(ZipPackTest, ErrorsAreReportedWithoutAnOpenArchive)
{
    sp<ZipPack> pack = new ZipPack();
    // Write runs as part of the argument, so a.log exists from here on although the call is
    // refused. The calls below use that same file.
    EXPECT_FALSE(pack->AddFiles({Write("a.log", "a")}));
    EXPECT_FALSE(pack->AddFileContentToZip(dir.Sub("src/a.log")));
    EXPECT_FALSE(pack->AddDirectoryEntryToZip("x"));

    LogCapture capture;
    std::string bad = dir.Sub("no/such/dir/p.zip");
    EXPECT_FALSE(pack->CreateZip(bad));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "CreateZip Couldn't create ZIP file at path " + bad + " (nil)"));
    // A good archive after the failure works normally.
    ASSERT_TRUE(pack->CreateZip(dir.Sub("ok.zip")));
    EXPECT_TRUE(pack->AddFiles({dir.Sub("src/a.log")}));
    pack->Close();
    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(dir.Sub("ok.zip")));
    // A count of 1 also shows that the path refused before any archive was open did not slip into
    // this one; otherwise a.log would appear twice.
    EXPECT_EQ(reader->EntryCount(), 1);
}

TEST_F(ZipPackTest, UnreadableFileIsLoggedAndCountsAsFailed)
{
    // Permission bits do not stop root, so the file would open and the failure this test needs
    // would not occur.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    std::string path = Write("secret.log", "secret");
    chmod(path.c_str(), 0);
    sp<ZipPack> pack = new ZipPack();
    ASSERT_TRUE(pack->CreateZip(dir.Sub("perm.zip")));
    LogCapture capture;
    pack->AddFiles({path});
    // Force writes the queue although it holds one path. As that one file cannot be opened, the
    // whole flush counts as failed.
    EXPECT_FALSE(pack->FlushFilesIfNeeded(true));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "AddFileContentToZip open file " + path + " failed"));
    pack->Close();
}

TEST_F(ZipPackTest, CreatingAnotherArchiveWritesTheQueueOfTheFirst)
{
    std::string a = Write("a.log", "aaa");
    sp<ZipPack> pack = new ZipPack();
    ASSERT_TRUE(pack->CreateZip(dir.Sub("first.zip")));
    pack->AddFiles({a});
    // Creating the second archive first finishes the one still open. The queued path belongs to
    // first.zip and must not move to the new archive, whose size is then that of an empty one.
    ASSERT_TRUE(pack->CreateZip(dir.Sub("second.zip")));
    pack->Close();

    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(dir.Sub("first.zip")));
    EXPECT_EQ(reader->EntryCount(), 1);
    EXPECT_EQ(FileSize(dir.Sub("second.zip")), kEmptyArchiveSize);
}

TEST_F(ZipPackTest, DestructionDropsQueuedPaths)
{
    std::string zipPath = dir.Sub("dropped.zip");
    {
        // The inner scope destroys the pack without Close. The archive still gets its end record
        // and is valid, but the two queued files are lost, so a caller who wants them must call
        // Close.
        sp<ZipPack> pack = new ZipPack();
        ASSERT_TRUE(pack->CreateZip(zipPath));
        pack->AddFiles({Write("a.log", "a"), Write("b.log", "b")});
    }
    EXPECT_EQ(FileSize(zipPath), kEmptyArchiveSize);
}

// Close tells whether the archive was written whole: a full disk makes it false however
// the entries fared, while a missing source file does not.
TEST_F(ZipPackTest, CloseReportsWhetherTheArchiveWasWrittenWhole)
{
    // Random bytes do not deflate to a quarter of their size, so this file is sure to exceed the
    // 64 KiB limit set below.
    std::string big = Write("big.bin", RandomBytes(256 * 1024, 7));
    {
        sp<ZipPack> pack = new ZipPack();
        ASSERT_TRUE(pack->CreateZip(dir.Sub("ok.zip")));
        pack->AddFiles({big, dir.Sub("src/missing.log")});
        EXPECT_TRUE(pack->Close());
        EXPECT_FALSE(pack->Close());  // nothing open any more
    }
    sp<ZipPack> pack = new ZipPack();
    ASSERT_TRUE(pack->CreateZip(dir.Sub("full.zip")));
    {
        // The limit stands in for a full disk. Close has to run inside this block because two
        // paths are only queued and are written there; the block must end before again.zip is
        // created, which needs to be written without the limit.
        vantrix_test::ScopedFileSizeLimit full(64 * 1024);
        pack->AddFiles({big, Write("small.log", "small")});
        EXPECT_FALSE(pack->Close());
    }
    // The next archive of the same object starts clean.
    ASSERT_TRUE(pack->CreateZip(dir.Sub("again.zip")));
    pack->AddFiles({Write("again.log", "again")});
    EXPECT_TRUE(pack->Close());
}

// A file is copied as it was when it was opened: one that grows meanwhile cannot make the
// pack grow without end, and what is not a regular file is never read.
TEST_F(ZipPackTest, FilesAreReadUpToTheirSizeAtOpenAndOnlyWhenRegular)
{
    // Four MiB take a while to pack, which gives the writer thread time to append during the copy.
    const std::string path = Write("growing.log", std::string(4 << 20, 'g'));
    const std::string fifo = dir.Sub("src/pipe");
    // No process ever writes to this pipe. A plain blocking open or read of it would hang the
    // test, so finishing at all is part of the check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        const std::string chunk(64 * 1024, 'a');
        // The count bounds the growth at 3000 times 64 KiB, about 188 MiB, should the stop flag
        // come late or the pack follow the file without end.
        for (int i = 0; i < 3000 && !stop.load(); ++i) {
            out << chunk << std::flush;
        }
    });
    sp<ZipPack> pack = new ZipPack();
    const std::string zipPath = dir.Sub("grow.zip");
    ASSERT_TRUE(pack->CreateZip(zipPath));
    LogCapture capture;
    pack->AddFiles({fifo, path, "/proc/self/status"});
    EXPECT_TRUE(pack->Close());
    stop = true;
    writer.join();
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "AddFileContentToZip file " + fifo + " is not a regular file"));

    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(zipPath));
    // The pipe is refused as a source but still leaves an entry of its name, so all three paths
    // count.
    EXPECT_EQ(reader->EntryCount(), 3);
    // Adds up the chunks handed to the callback, which gives the unpacked size without keeping the
    // data. Negative counts report read errors and are not added; returning 0 asks for the next
    // chunk.
    auto entrySize = [&](const std::string &name) {
        size_t bytes = 0;
        char buffer[8192];
        reader->ExtractFile(name, buffer, sizeof(buffer), [&](char *, uint32_t, int got) -> int {
            bytes += got > 0 ? static_cast<size_t>(got) : 0;
            return 0;
        });
        return bytes;
    };
    size_t packed = entrySize(path.substr(1));
    // The file had 4 MiB before the pack opened it and never shrank, so less would mean lost data.
    // The upper bound compares with the final size, which includes what was appended after the
    // open.
    EXPECT_GE(packed, 4u << 20);
    EXPECT_LT(static_cast<off_t>(packed), FileSize(path));
    // /proc files report size 0 and are still read to their end.
    EXPECT_GT(entrySize("proc/self/status"), 100u);
}

// An archive written through the descriptor it was created with, of files read through
// descriptors the caller opened: each entry says whether its file was captured whole (read
// to its end, not grown meanwhile, no read error), and the reader lists the archive through
// a descriptor too.
TEST_F(ZipPackTest, ArchiveWrittenAndReadThroughDescriptors)
{
    const std::string whole = Write("whole.log", std::string(20000, 'w'));
    const std::string grown = Write("grown.log", std::string(10000, 'g'));
    // Returns the descriptor together with its state at that moment. AddFileFromFd takes both, and
    // the size in st is what it measures the file against. The descriptor stays the caller's to
    // close.
    auto openFile = [](const std::string &path, struct stat &st) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(fstat(fd, &st), 0);
        return fd;
    };
    const std::string zipPath = dir.Sub("fd.zip");
    // Opened for reading as well as writing, because the reader later lists the archive through
    // this same descriptor.
    int zipFd = open(zipPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(zipFd, 0);
    sp<ZipPack> pack = new ZipPack();
    ASSERT_TRUE(pack->CreateZipOnFd(zipFd, zipPath));

    struct stat st {};
    int fd = openFile(whole, st);
    EXPECT_TRUE(pack->AddFileFromFd("logs/whole.log", fd, st));
    close(fd);
    fd = openFile(grown, st);
    {
        // Appending after fstat makes the file 10004 bytes long while st still says 10000. The
        // entry keeps the first 10000 bytes, and the false result is the only sign that there was
        // more.
        std::ofstream more(grown, std::ios::app | std::ios::binary);
        more << "more";
    }
    EXPECT_FALSE(pack->AddFileFromFd("logs/grown.log", fd, st));  // what it had is packed
    close(fd);
    // A directory can be opened read-only, but read on it fails, which gives a dependable read
    // error. The size is set to 10 by hand so that the pack expects data. The failed entry stays
    // in the archive with size 0.
    fd = open(dir.Sub("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(fstat(fd, &st), 0);
    st.st_size = 10;
    EXPECT_FALSE(pack->AddFileFromFd("logs/folder", fd, st));  // reading it fails
    close(fd);
    EXPECT_TRUE(pack->Close());
    // fsync succeeds only on an open descriptor, so this also shows that Close of the pack left
    // the caller's descriptor open.
    EXPECT_EQ(fsync(zipFd), 0);

    std::map<std::string, uint64_t> sizes;
    sp<ZipReader> reader = new ZipReader();
    // Writing moved the file offset, so it is set back to the start before the reader takes the
    // descriptor.
    ASSERT_EQ(lseek(zipFd, 0, SEEK_SET), 0);
    ASSERT_TRUE(reader->OpenFd(zipFd, zipPath));
    EXPECT_TRUE(reader->ForEachEntry([&](const std::string &name, uint64_t size) {
        sizes[name] = size;
        return true;
    }));
    EXPECT_EQ(sizes,
              (std::map<std::string, uint64_t>{
                  {"logs/whole.log", 20000}, {"logs/grown.log", 10000}, {"logs/folder", 0}}));
    // Stopping the walk early.
    size_t seen = 0;
    // The callback returns true for the first entry and false for the second, so the third is not
    // visited. Stopping this way is no error, and the walk still returns true.
    EXPECT_TRUE(reader->ForEachEntry([&](const std::string &, uint64_t) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2u);
    std::string data;
    char buffer[4096];
    EXPECT_TRUE(reader->ExtractFile("logs/whole.log", buffer, sizeof(buffer),
                                    [&](char *chunk, uint32_t, int got) {
                                        // The count is 0 at the end and may be negative on an
                                        // error. Passed to append as it is, a negative value would
                                        // turn into a huge length.
                                        data.append(chunk, got > 0 ? got : 0);
                                        return 0;
                                    }));
    EXPECT_EQ(data, std::string(20000, 'w'));
    reader->Close();
    close(zipFd);
}

// Every reader test starts from an archive of two entries, a 4-byte text and 10000 random bytes,
// in that order. SetUp closes the pack before the test opens the file, since only then is the
// archive complete.
class ZipReaderTest : public testing::Test {
  protected:
    void SetUp() override
    {
        first = dir.WriteFile("src/first.xml", "<a/>");
        second = dir.WriteFile("src/second.txt", RandomBytes(10000, 9));
        sp<ZipPack> pack = new ZipPack();
        zipPath = dir.Sub("r.zip");
        ASSERT_TRUE(pack->CreateZip(zipPath));
        pack->AddFiles({first, second});
        pack->Close();
    }

    // Reads `name` through a buffer of `size` bytes and returns the chunk sizes seen.
    std::vector<int> Chunks(ZipReader *reader, const std::string &name, uint32_t size,
                            std::string *data, bool *result)
    {
        std::vector<int> chunks;
        std::vector<char> buffer(size);
        *result = reader->ExtractFile(name, buffer.data(), size,
                                      [&](char *buf, uint32_t bufSize, int got) -> int {
                                          // The callback is told the full buffer size each time;
                                          // only got says how many bytes of it are filled.
                                          EXPECT_EQ(bufSize, size);
                                          chunks.push_back(got);
                                          if (got > 0) {
                                              data->append(buf, got);
                                          }
                                          return 0;
                                      });
        return chunks;
    }

    TempDir dir;
    std::string first;
    std::string second;
    std::string zipPath;
};

TEST_F(ZipReaderTest, EntryIsReadInChunksEndingWithAZeroRead)
{
    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(zipPath));
    EXPECT_EQ(reader->EntryCount(), 2);
    std::string data;
    bool result = false;
    std::vector<int> chunks = Chunks(reader.get(), second.substr(1), 4096, &data, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(data, vantrix_test::ReadFileText(second));
    // 10000 bytes through a 4096-byte buffer arrive as 4096, 4096 and 1808, followed by the 0 that
    // marks the end.
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks.back(), 0);
    // A later search starts again from the first entry.
    data.clear();
    chunks = Chunks(reader.get(), first.substr(1), 4096, &data, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(data, "<a/>");
    EXPECT_EQ(chunks, (std::vector<int>{4, 0}));
}

TEST_F(ZipReaderTest, MissingNameIsTrueWithoutACallback)
{
    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(zipPath));
    std::string data;
    bool result = false;
    // A prefix of an entry name is not that entry.
    for (const std::string &name : {std::string("nothing"), first.substr(1, 5)}) {
        std::vector<int> chunks = Chunks(reader.get(), name, 4096, &data, &result);
        // True therefore does not prove that the entry exists. A caller who needs to know must
        // note whether the callback ran.
        EXPECT_TRUE(result) << name;
        EXPECT_TRUE(chunks.empty()) << name;
    }
}

TEST_F(ZipReaderTest, CallbackStopsTheReading)
{
    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(zipPath));
    int calls = 0;
    char buffer[1000];
    EXPECT_TRUE(reader->ExtractFile(second.substr(1), buffer, sizeof(buffer),
                                    [&](char *, uint32_t, int) -> int { return ++calls; }));
    // The first call returns 1, and any result other than 0 ends the reading. Otherwise 10000
    // bytes through this buffer would take ten chunks and the closing zero read. The result stays
    // true because the caller chose to stop.
    EXPECT_EQ(calls, 1);
}

TEST_F(ZipReaderTest, OpenFailuresAreReported)
{
    sp<ZipReader> reader = new ZipReader();
    LogCapture capture;
    std::string notZip = dir.WriteFile("plain.zip", "this is not a zip archive at all");
    EXPECT_FALSE(reader->Open(notZip));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "Open unzip file failed " + notZip));
    EXPECT_FALSE(reader->Open(dir.Sub("absent.zip")));

    ASSERT_TRUE(reader->Open(zipPath));
    // An open reader refuses a second Open, even of the same path, and has to be closed first.
    // After Close it counts 0 entries and can be opened again.
    EXPECT_FALSE(reader->Open(zipPath));
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_DEBUG, "Open unzip file already exist " + zipPath));
    reader->Close();
    EXPECT_EQ(reader->EntryCount(), 0);
    EXPECT_TRUE(reader->Open(zipPath));
    char buffer[16];
    reader->Close();
    // A closed reader returns false before it gets to the callback, so the null one is never
    // called.
    EXPECT_FALSE(reader->ExtractFile("x", buffer, sizeof(buffer), nullptr));
}

TEST_F(ZipReaderTest, CorruptedEntryFailsAtClose)
{
    // Flip bytes inside the deflated data of the second entry: reading finds a bad stream or
    // a bad checksum, never succeeds silently.
    std::string bytes = vantrix_test::ReadFileText(zipPath);
    // The first match is the name in the entry's local header, directly ahead of its data; the
    // central directory repeats the name only near the end of the archive. An offset of 200 from
    // here is thus well inside the roughly 10000 bytes of data.
    size_t at = bytes.find("second.txt");
    ASSERT_NE(at, std::string::npos);
    for (size_t i = at + 200; i < at + 400 && i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    std::string broken = dir.WriteFile("broken.zip", bytes);
    sp<ZipReader> reader = new ZipReader();
    ASSERT_TRUE(reader->Open(broken));
    bool sawError = false;
    char buffer[4096];
    bool result = reader->ExtractFile(second.substr(1), buffer, sizeof(buffer),
                                      [&](char *, uint32_t, int got) -> int {
                                          sawError = sawError || got < 0;
                                          return 0;
                                      });
    // Either sign is enough, because damage may show as a negative count while inflating or only
    // as a checksum mismatch once the entry has been read.
    EXPECT_TRUE(sawError || !result);
}

}  // namespace

// A log of 4 GiB or more (a sparse file costs its writer nothing) is packed as a valid
// archive with its real sizes, or the pack says it is not whole; it never yields an archive
// that standard tools reject while the pack reports success.
TEST_F(ZipPackTest, EntryOfFourGiBOrMoreIsAValidArchive)
{
    if (!HaveTool("unzip")) {
        GTEST_SKIP() << "unzip not installed";
    }
    const std::string small = Write("small.log", "small");
    const std::string huge = dir.Sub("src/huge.log");
    // That is 4294971392 bytes, 4096 more than 2^32, so the size does not fit the 32-bit fields of
    // a plain ZIP entry and needs the ZIP64 form.
    const off_t hugeSize = (4LL << 30) + 4096;
    {
        android::UniqueFd fd(open(huge.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.ok());
        ASSERT_EQ(ftruncate(fd.get(), hugeSize), 0);
        // The four bytes lie 4000 bytes past the 4 GiB mark. Everything before them is a hole that
        // reads as zeros, so a copy that stops at 4 GiB would lose the only real data.
        ASSERT_EQ(pwrite(fd.get(), "tail", 4, hugeSize - 96), 4);
    }
    const std::string zipPath = dir.Sub("huge.zip");
    android::UniqueFd out(open(zipPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.ok());
    sp<ZipPack> pack = new ZipPack();
    ASSERT_TRUE(pack->CreateZipOnFd(out.get(), zipPath));
    bool added = true;
    for (const std::string &path : {huge, small}) {
        android::UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        ASSERT_TRUE(in.ok());
        ASSERT_EQ(fstat(in.get(), &st), 0);
        // The call stands before && so that small.log is added even when the huge file failed.
        added = pack->AddFileFromFd(Entry(path), in.get(), st) && added;
    }
    const bool whole = pack->Close();
    int status = 0;
    const std::string listing = RunShell("unzip -tqq '" + zipPath + "' 2>&1", &status);
    if (added && whole) {
        EXPECT_EQ(status, 0) << "reported whole, but: " << listing;
        // The test run checks only that the archive agrees with itself. The listing must also show
        // the real size, not one reduced to its low 32 bits, which would be 4096.
        const std::string sizes = RunShell("unzip -Zl '" + zipPath + "' 2>&1", &status);
        EXPECT_NE(sizes.find(std::to_string(hugeSize)), std::string::npos) << sizes;
    } else {
        EXPECT_FALSE(whole);
    }
    // Packing it is what is expected: nothing about its size makes it unpackable.
    EXPECT_TRUE(added);
    EXPECT_TRUE(whole);
}
