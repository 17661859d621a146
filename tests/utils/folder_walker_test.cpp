// The folder walker on real trees: every kind of entry, trees deeper than the path limit and
// than the walker's own depth limit, the opening rules, exclusive creation and publishing,
// and an attacker who swaps entries for links between the walker's checks and their use,
// once at each step and many times while the walker deletes and packs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "fixtures/temp_dir.h"
#include "fixtures/walker_pause.h"
#include "fixtures/zip_entries.h"
#include "utils/folder_walker.h"
#include "utils/zip_pack.h"

namespace vantrix_test {
namespace {

using android::UniqueFd;
using android::Vantrix::FolderWalker;
using android::Vantrix::ZipPack;
using Kind = FolderWalker::Kind;
using Problem = FolderWalker::Problem;
using Step = FolderWalker::Step;

constexpr const char *kSecret = "SECRET";

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

uint64_t OwnSize(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
}

// The regular files a walk hands out, by path below its start, with their contents.
std::map<std::string, std::string> FilesOf(const FolderWalker &folder, bool *whole = nullptr)
{
    std::map<std::string, std::string> files;
    bool all = folder.ForEachFile([&](const std::string &relative, int fd, const struct stat &) {
        std::string data;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
            data.append(buffer, static_cast<size_t>(got));
        }
        files[relative] = data;
        return true;
    });
    if (whole != nullptr) {
        *whole = all;
    }
    return files;
}

// A folder outside the walked tree that links point at: it must never be read, counted,
// emptied or written. Its large file would show in any size that counted it.
class Outside {
  public:
    static constexpr off_t kBigBytes = 64 * 1024 * 1024;

    Outside()
    {
        mDir.WriteFile("secret", kSecret);
        mDir.WriteFile("deep/big", "");
        EXPECT_EQ(truncate(Sub("deep/big").c_str(), kBigBytes), 0);
    }
    const std::string &path() const { return mDir.path(); }
    std::string Sub(const std::string &name) const { return mDir.Sub(name); }
    bool Untouched() const
    {
        return ReadFileText(Sub("secret")) == kSecret &&
               OwnSize(Sub("deep/big")) == static_cast<uint64_t>(kBigBytes) &&
               FolderNames(path()) == std::vector<std::string>{"deep", "secret"} &&
               FolderNames(Sub("deep")) == std::vector<std::string>{"big"};
    }

  private:
    TempDir mDir;
};

TEST(FolderWalkerTest, EveryKindOfEntryIsUsedAsWhatItIs)
{
    TempDir tmp;
    Outside outside;
    tmp.WriteFile("top/file", "fffff");
    tmp.WriteFile("top/folder/inner", "iii");
    const std::string top = tmp.Sub("top");
    ASSERT_EQ(symlink(outside.Sub("secret").c_str(), (top + "/link-file").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (top + "/link-folder").c_str()), 0);
    ASSERT_EQ(symlink((top + "/nowhere").c_str(), (top + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mknod((top + "/socket").c_str(), S_IFSOCK | 0644, 0), 0);

    struct Case {
        const char *name;
        Kind kind;
        uint64_t size;  // SizeOf: own size, or the tree's for the folder
    } cases[] = {
        {"file", Kind::kFile, 5},
        {"folder", Kind::kFolder, OwnSize(top + "/folder") + 3},
        {"link-file", Kind::kLink, OwnSize(top + "/link-file")},
        {"link-folder", Kind::kLink, OwnSize(top + "/link-folder")},
        {"dangling", Kind::kLink, OwnSize(top + "/dangling")},
        {"fifo", Kind::kFifo, 0},
        {"socket", Kind::kSocket, 0},
    };
    FolderWalker walker = FolderWalker::Open(top);
    ASSERT_TRUE(walker.ok());
    std::vector<FolderWalker::Entry> listed;
    ASSERT_TRUE(walker.List(listed));
    EXPECT_EQ(listed.size(), 7u);
    uint64_t total = OwnSize(top);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FolderWalker::Entry entry = walker.Examine(c.name);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(walker.SizeOf(entry), c.size);
        total += c.size;
        struct stat st {};
        EXPECT_EQ(walker.OpenFile(c.name, st).ok(), c.kind == Kind::kFile);
        EXPECT_EQ(walker.Child(c.name).ok(), c.kind == Kind::kFolder);
    }
    EXPECT_EQ(walker.TreeSize(), total);
    EXPECT_EQ(walker.Examine("missing").kind, Kind::kGone);

    // Only the regular files are handed out; links, the pipe and the socket are passed over.
    bool whole = false;
    EXPECT_EQ(FilesOf(walker, &whole),
              (std::map<std::string, std::string>{{"file", "fffff"}, {"folder/inner", "iii"}}));
    EXPECT_TRUE(whole);

    // A copy leaves links out and stops at what has no end to copy.
    std::vector<std::pair<Problem, std::string>> problems;
    auto report = [&](Problem problem, const std::string &relative, int) {
        problems.emplace_back(problem, relative);
    };
    FolderWalker target = FolderWalker::Open(tmp.path());
    EXPECT_FALSE(walker.CopyInto(target, "copy", report));
    EXPECT_TRUE(std::count(problems.begin(), problems.end(),
                           std::make_pair(Problem::kOpenFile, std::string("fifo"))) +
                    std::count(problems.begin(), problems.end(),
                               std::make_pair(Problem::kOpenFile, std::string("socket"))) ==
                1);
    unlink((top + "/fifo").c_str());
    unlink((top + "/socket").c_str());
    problems.clear();
    EXPECT_TRUE(walker.CopyInto(target, "copy2", report));
    EXPECT_EQ(problems.size(), 3u);  // the three links
    for (const auto &problem : problems) {
        EXPECT_EQ(problem.first, Problem::kNotCopied);
    }
    EXPECT_EQ(FolderNames(tmp.Sub("copy2")), (std::vector<std::string>{"file", "folder"}));
    EXPECT_EQ(ReadFileText(tmp.Sub("copy2/folder/inner")), "iii");

    // Each entry goes as itself: a link as a link, never what it points at.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t removed = 0;
        if (c.kind == Kind::kFifo || c.kind == Kind::kSocket) {
            continue;
        }
        EXPECT_EQ(walker.Remove(c.name, removed), 0);
        EXPECT_FALSE(Exists(top + "/" + c.name));
        EXPECT_EQ(removed, c.size);
    }
    EXPECT_TRUE(outside.Untouched());
}

// Builds a chain of `depth` folders named `name` below `top`, relative to open folders,
// with a file "leaf" of `leafBytes` at the bottom; returns the characters of the leaf's path.
size_t MakeChain(const std::string &top, const std::string &name, int depth, off_t leafBytes)
{
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t chars = top.size();
    for (int i = 0; i < depth; ++i) {
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        chars += 1 + name.size();
    }
    int leaf = openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(ftruncate(leaf, leafBytes), 0);
    close(leaf);
    close(fd);
    return chars + 5;
}

// Removes a chain MakeChain built, from the bottom up.
void RemoveChain(const std::string &top, const std::string &name, int depth)
{
    std::vector<int> fds{open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth && fds.back() >= 0; ++i) {
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    unlinkat(fds.back(), "leaf", 0);
    for (size_t i = fds.size() - 1; i > 0; --i) {
        close(fds[i]);
        unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

TEST(FolderWalkerTest, TreesDeeperThanThePathLimitAreWalkedWhole)
{
    TempDir tmp;
    const std::string top = tmp.MakeDir("top");
    const std::string name(200, 'n');
    constexpr int kDepth = 24;
    ASSERT_GT(MakeChain(top, name, kDepth, 12345), static_cast<size_t>(PATH_MAX));
    FolderWalker walker = FolderWalker::Open(top);

    std::string leaf;
    for (int i = 0; i < kDepth; ++i) {
        leaf += name + "/";
    }
    leaf += "leaf";
    bool whole = false;
    auto files = FilesOf(walker, &whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, leaf);
    EXPECT_EQ(files.begin()->second.size(), 12345u);
    EXPECT_GT(walker.TreeSize(), 12345u + kDepth * OwnSize(top));

    FolderWalker parent = FolderWalker::Open(tmp.path());
    ASSERT_TRUE(walker.CopyInto(parent, "copy"));
    EXPECT_EQ(FilesOf(FolderWalker::Open(tmp.Sub("copy"))).begin()->first, leaf);
    uint64_t removed = 0;
    EXPECT_EQ(parent.Remove("copy", removed), 0);
    EXPECT_EQ(parent.Remove("top", removed), 0);
    EXPECT_EQ(FolderNames(tmp.path()), std::vector<std::string>{});
}

TEST(FolderWalkerTest, TreeDeeperThanTheDepthLimitIsLeftAlone)
{
    TempDir tmp;
    const std::string top = tmp.MakeDir("top");
    constexpr int kDepth = FolderWalker::kMaxDepth + 2;
    MakeChain(top, "d", kDepth, 10);
    FolderWalker walker = FolderWalker::Open(top);
    std::vector<Problem> problems;
    auto report = [&](Problem problem, const std::string &, int) { problems.push_back(problem); };

    walker.TreeSize(report);
    EXPECT_EQ(problems, std::vector<Problem>{Problem::kTooDeep});
    problems.clear();
    EXPECT_FALSE(walker.ForEachFile(
        [](const std::string &, int, const struct stat &) { return true; }, report));
    EXPECT_EQ(problems, std::vector<Problem>{Problem::kTooDeep});
    uint64_t removed = 0;
    EXPECT_EQ(walker.Remove("d", removed), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(Exists(top + "/d/d/d"));
    RemoveChain(top, "d", kDepth);
}

TEST(FolderWalkerTest, OpeningNeverFollowsALinkBelowWhatTheCallerTrusts)
{
    TempDir tmp;
    Outside outside;
    tmp.MakeDir("real/a/b");
    ASSERT_EQ(symlink(tmp.Sub("real").c_str(), tmp.Sub("via").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), tmp.Sub("real/a/out").c_str()), 0);

    struct Case {
        const char *what;
        FolderWalker walker;
        int error;  // 0: opened; otherwise why not (a link in a folder's place may also read
                    // as "not a directory")
    } cases[] = {
        {"a link in the last place", FolderWalker::Open(tmp.Sub("via")), ELOOP},
        {"a link above the last place", FolderWalker::Open(tmp.Sub("via/a")), 0},
        {"a link named by the caller", FolderWalker::OpenNamed(tmp.Sub("via")), 0},
        {"beneath, no link", FolderWalker::OpenBeneath(tmp.Sub("real"), tmp.Sub("real/a/b")), 0},
        {"beneath a linked anchor", FolderWalker::OpenBeneath(tmp.Sub("via"), tmp.Sub("via/a")), 0},
        {"beneath, a link below", FolderWalker::OpenBeneath(tmp.Sub("real"), tmp.Sub("real/a/out")),
         ELOOP},
        {"beneath, outside the anchor", FolderWalker::OpenBeneath(tmp.Sub("real"), tmp.path()),
         EXDEV},
        {"beneath, a look-alike prefix", FolderWalker::OpenBeneath(tmp.Sub("re"), tmp.Sub("real")),
         EXDEV},
        {"beneath, up and back", FolderWalker::OpenBeneath(tmp.Sub("real"), tmp.Sub("real/a/../a")),
         EXDEV},
        {"child, a link", FolderWalker::Open(tmp.Sub("real/a")).Child("out"), ELOOP},
        {"child, two places", FolderWalker::Open(tmp.Sub("real")).Child("a/b"), EINVAL},
        {"child, up", FolderWalker::Open(tmp.Sub("real/a")).Child(".."), EINVAL},
        {"below, a link", FolderWalker::Open(tmp.Sub("real")).Beneath("a/out"), ELOOP},
        {"below, no link", FolderWalker::Open(tmp.Sub("real")).Beneath("a/b"), 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.walker.ok(), c.error == 0);
    }
    // Leaving the anchor is told apart from meeting a link.
    EXPECT_FALSE(FolderWalker::OpenBeneath(tmp.Sub("real"), tmp.path()).ok());
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(outside.Untouched());
}

TEST(FolderWalkerTest, CreatingAndPublishingNeverReplaceOrFollow)
{
    TempDir tmp;
    Outside outside;
    tmp.WriteFile("f/taken", "old");
    tmp.WriteFile("f/ready", "new");
    ASSERT_EQ(symlink(outside.Sub("secret").c_str(), tmp.Sub("f/planted").c_str()), 0);
    ASSERT_EQ(symlink(outside.Sub("made").c_str(), tmp.Sub("f/dangling").c_str()), 0);
    FolderWalker walker = FolderWalker::Open(tmp.Sub("f"));

    for (const char *name : {"taken", "planted", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(walker.CreateFile(name, 0644).ok());
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(walker.MakeFolder(name, 0755).ok());
    }
    EXPECT_FALSE(Exists(outside.Sub("made")));
    UniqueFd made = walker.CreateFile("fresh", 0600);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(walker.MakeFolder("sub", 0755).ok());

    // A taken name stays as it was, and so does the file that wanted it.
    EXPECT_FALSE(walker.Publish("ready", "taken"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(walker.Publish("ready", "planted"));
    EXPECT_EQ(ReadFileText(tmp.Sub("f/taken")), "old");
    EXPECT_EQ(ReadFileText(tmp.Sub("f/ready")), "new");
    EXPECT_TRUE(walker.Publish("ready", "published"));
    EXPECT_EQ(ReadFileText(tmp.Sub("f/published")), "new");
    EXPECT_FALSE(Exists(tmp.Sub("f/ready")));

    FolderWalker sub = walker.Child("sub");
    EXPECT_TRUE(walker.Move("published", sub, "moved", false));
    tmp.WriteFile("f/second", "second");
    EXPECT_FALSE(walker.Move("second", sub, "moved", false));
    EXPECT_TRUE(walker.Move("second", sub, "moved", true));
    EXPECT_EQ(ReadFileText(tmp.Sub("f/sub/moved")), "second");
    EXPECT_TRUE(walker.SetMode("sub", 0700));
    EXPECT_FALSE(walker.SetMode("planted", 0777));
    EXPECT_TRUE(walker.Sync());
    EXPECT_TRUE(outside.Untouched());
}

// Folders made on the way (the work folder's domain folders) and files moved out (packs
// into "uploading"): a link in any place is refused, never followed or replaced, a made
// folder has exactly its mode, and a moved file is handed back only when it is the one that
// was examined.
TEST(FolderWalkerTest, MakingOnTheWayAndMovingOutNeverFollow)
{
    TempDir tmp;
    Outside outside;
    tmp.MakeDir("w/real");
    ASSERT_EQ(symlink(outside.path().c_str(), tmp.Sub("w/link").c_str()), 0);
    tmp.WriteFile("w/file", "a file");
    FolderWalker work = FolderWalker::Open(tmp.Sub("w"));

    const mode_t mask = umask(0077);
    FolderWalker made = work.MakeBeneath("new/deeper", 0775);
    umask(mask);
    ASSERT_TRUE(made.ok());
    struct stat st {};
    ASSERT_EQ(stat(tmp.Sub("w/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(fstat(made.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(made.path(), tmp.Sub("w/new/deeper"));
    EXPECT_TRUE(work.ChildOrMake("real", 0700).ok());
    ASSERT_EQ(stat(tmp.Sub("w/real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // an existing folder keeps its mode

    struct Case {
        const char *relative;
        int error;  // a link in a folder's place may also read as "not a directory"
    } refused[] = {
        {"link", ELOOP},         {"link/sub", ELOOP},    {"file", ENOTDIR},
        {"real/../link", EXDEV}, {"new/../../x", EXDEV},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.relative);
        EXPECT_FALSE(work.MakeBeneath(c.relative, 0775).ok());
        EXPECT_TRUE(errno == c.error || (c.error == ELOOP && errno == ENOTDIR)) << errno;
    }
    EXPECT_FALSE(work.ChildOrMake("link", 0775).ok());
    EXPECT_EQ(ReadFileText(tmp.Sub("w/file")), "a file");

    tmp.WriteFile("w/real/pack", "pack");
    ASSERT_EQ(symlink(outside.Sub("secret").c_str(), tmp.Sub("w/real/planted").c_str()), 0);
    FolderWalker from = work.Child("real");
    FolderWalker to = work.ChildOrMake("up", 0775);
    EXPECT_FALSE(from.MoveFile("planted", to, "planted", true).ok());
    EXPECT_TRUE(Exists(tmp.Sub("w/real/planted")));
    UniqueFd moved = from.MoveFile("pack", to, "pack", true);
    ASSERT_TRUE(moved.ok());
    ASSERT_EQ(fchmod(moved.get(), 0640), 0);
    ASSERT_EQ(stat(tmp.Sub("w/up/pack").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Swapped between the look and the move: what was moved is not handed back.
    tmp.WriteFile("w/real/second", "second");
    {
        ScopedWalkerPause pause([&](Step step, int, const std::string &name) {
            if (step == Step::kPublish && name == "second") {
                rename(tmp.Sub("w/real/second").c_str(), tmp.Sub("w/real/kept").c_str());
                symlink(outside.Sub("secret").c_str(), tmp.Sub("w/real/second").c_str());
            }
        });
        EXPECT_FALSE(from.MoveFile("second", to, "second", true).ok());
        EXPECT_EQ(errno, ESTALE);
    }
    EXPECT_TRUE(outside.Untouched());
}

TEST(FolderWalkerTest, RemovalKeepsWhatTheCallerPicksAndItsFolders)
{
    TempDir tmp;
    tmp.WriteFile("t/a/x", "xx");
    tmp.WriteFile("t/a/y", "yyy");
    tmp.WriteFile("t/a/sub/z", "z");
    FolderWalker walker = FolderWalker::Open(tmp.Sub("t"));
    std::set<std::string> asked;
    uint64_t removed = 0;
    EXPECT_EQ(walker.Remove("a", removed,
                            [&](const std::string &relative, const struct stat &) {
                                asked.insert(relative);
                                return relative == "sub/z";
                            }),
              -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(asked, (std::set<std::string>{"x", "y", "sub/z"}));
    EXPECT_EQ(FolderNames(tmp.Sub("t/a")), std::vector<std::string>{"sub"});
    EXPECT_EQ(ReadFileText(tmp.Sub("t/a/sub/z")), "z");
    EXPECT_EQ(removed, 5u);
}

// An attacker acts once at a step between the walker's check and its use: each time,
// nothing outside is read, counted, created or removed.
TEST(FolderWalkerTest, SwapAtEachStepLeadsNowhereOutside)
{
    struct Case {
        const char *what;
        Step step;
        const char *at;  // the entry the step is about
        // The attack, relative to the folder the step is in.
        std::function<void(int fd, const Outside &outside)> attack;
        // The walk, from the tree's top; true when it did what it should.
        std::function<bool(const TempDir &tmp)> walk;
    };
    auto swapForLink = [](int fd, const Outside &outside) {
        ASSERT_EQ(symlinkat(outside.path().c_str(), fd, "lnk"), 0);
        ASSERT_EQ(renameat2(fd, "sub", fd, "lnk", RENAME_EXCHANGE), 0);
    };
    Case cases[] = {
        {"a folder swapped before removal descends into it", Step::kDescend, "sub", swapForLink,
         [](const TempDir &tmp) {
             // The link goes as a link; the folder, listed under no name, keeps the tree.
             uint64_t removed = 0;
             FolderWalker top = FolderWalker::Open(tmp.path());
             return top.Remove("t", removed) == -1 && errno == ENOTEMPTY &&
                    FolderNames(tmp.Sub("t")) == std::vector<std::string>{"lnk"} &&
                    FolderNames(tmp.Sub("t/lnk")) == std::vector<std::string>{"a.log"};
         }},
        {"a folder swapped before packing descends into it", Step::kDescend, "sub", swapForLink,
         [](const TempDir &tmp) {
             bool whole = true;
             auto files = FilesOf(FolderWalker::Open(tmp.Sub("t")), &whole);
             for (const auto &file : files) {
                 if (file.second == kSecret) {
                     return false;
                 }
             }
             return !whole;  // what was listed as a folder could not be read
         }},
        {"a folder swapped before sizing descends into it", Step::kDescend, "sub", swapForLink,
         [](const TempDir &tmp) {
             return FolderWalker::Open(tmp.Sub("t")).TreeSize() < Outside::kBigBytes;
         }},
        {"a file swapped before it is opened", Step::kOpenFile, "a.log",
         [](int fd, const Outside &outside) {
             ASSERT_EQ(unlinkat(fd, "a.log", 0), 0);
             ASSERT_EQ(symlinkat(outside.Sub("secret").c_str(), fd, "a.log"), 0);
         },
         [](const TempDir &tmp) {
             bool whole = true;
             auto files = FilesOf(FolderWalker::Open(tmp.Sub("t")), &whole);
             return !whole && files.count("sub/a.log") == 0;
         }},
        {"a link planted where a copy creates a file", Step::kCreate, "a.log",
         [](int fd, const Outside &outside) {
             ASSERT_EQ(symlinkat(outside.Sub("secret").c_str(), fd, "a.log"), 0);
         },
         [](const TempDir &tmp) {
             FolderWalker top = FolderWalker::Open(tmp.path());
             return !FolderWalker::Open(tmp.Sub("t")).CopyInto(top, "copy");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        Outside outside;
        tmp.WriteFile("t/sub/a.log", "log a");
        tmp.WriteFile("t/b.log", "log b");
        bool attacked = false;
        ScopedWalkerPause pause([&](Step step, int fd, const std::string &name) {
            if (!attacked && step == c.step && name == c.at) {
                attacked = true;
                c.attack(fd, outside);
            }
        });
        EXPECT_TRUE(c.walk(tmp));
        EXPECT_TRUE(attacked);
        EXPECT_TRUE(outside.Untouched());
    }
}

// A folder and a link to a folder outside trade places (renameat2 with RENAME_EXCHANGE) as
// fast as a thread can make them while the walker packs, copies and removes the tree, round
// after round: whichever the walker meets, nothing from outside is packed or copied, and
// nothing outside is removed.
TEST(FolderWalkerTest, FolderAndLinkTradingPlacesUnderTheWalkerLeadNowhere)
{
    constexpr int kRounds = 200;
    TempDir tmp;
    TempDir archives;
    Outside outside;
    // Each round walks a tree of its own, so that what a round leaves cannot change the next.
    auto treeOf = [&](int round) { return "t" + std::to_string(round); };
    std::atomic<int> current{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> swaps{0};
    std::thread attacker;
    struct Joiner {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joiner{stop, attacker};
    attacker = std::thread([&] {
        while (!stop.load()) {
            const std::string d = tmp.Sub(treeOf(current.load()) + "/d");
            if (renameat2(AT_FDCWD, (d + "/sub").c_str(), AT_FDCWD, (d + "/lnk").c_str(),
                          RENAME_EXCHANGE) == 0) {
                swaps++;
            }
        }
    });
    FolderWalker top = FolderWalker::Open(tmp.path());
    FolderWalker store = FolderWalker::Open(archives.path());
    uint64_t packedFiles = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        const std::string tree = treeOf(round);
        tmp.WriteFile(tree + "/d/sub/a.log", "log a");
        tmp.WriteFile(tree + "/d/sub/more/b.log", "log b");
        ASSERT_EQ(symlink(outside.path().c_str(), tmp.Sub(tree + "/d/lnk").c_str()), 0);
        current = round;

        FolderWalker walker = FolderWalker::Open(tmp.Sub(tree));
        const std::string name = tree + ".zip";
        UniqueFd zip = store.CreateFile(name, 0600);
        ZipPack pack;
        ASSERT_TRUE(pack.CreateZipOnFd(zip.get(), name));
        size_t added = 0;
        walker.ForEachFile([&](const std::string &relative, int fd, const struct stat &st) {
            pack.AddFileFromFd(relative, fd, st);
            added++;
            return true;
        });
        ASSERT_TRUE(pack.Close());
        std::map<std::string, std::string> entries;
        // Both names may have been links whenever the walk looked: then nothing is packed.
        ASSERT_TRUE(added == 0 || ReadZipEntries(archives.Sub(name), entries));
        for (const auto &entry : entries) {
            EXPECT_NE(entry.second, kSecret) << entry.first;
            EXPECT_EQ(entry.first.find("secret"), std::string::npos);
            packedFiles++;
        }
        const std::string copy = tree + "-copy";
        walker.CopyInto(top, copy);
        for (const auto &file : FilesOf(FolderWalker::Open(tmp.Sub(copy)))) {
            EXPECT_NE(file.second, kSecret) << file.first;
        }
        uint64_t removed = 0;
        top.Remove(copy, removed);
        // May fail when the folder took a name the removal had not listed; never reaches out.
        top.Remove(tree, removed);
        ASSERT_TRUE(outside.Untouched()) << "round " << round;
    }
    stop = true;
    attacker.join();
    RecordProperty("swaps", static_cast<int>(swaps.load()));
    RecordProperty("packed_files", static_cast<int>(packedFiles));
    EXPECT_GT(swaps.load(), 0u);
    EXPECT_GT(packedFiles, 0u);
    // Without the attacker every tree goes.
    std::vector<std::string> left;
    top.ListNames(left);
    for (const auto &name : left) {
        uint64_t removed = 0;
        EXPECT_EQ(top.Remove(name, removed), 0) << name;
    }
    EXPECT_TRUE(outside.Untouched());
}

}  // namespace
}  // namespace vantrix_test
