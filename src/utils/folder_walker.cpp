/*
 * Walks, measures, copies, empties and moves folder trees by way of open folder descriptors, so
 * that work stays with the folder that was opened even if its path is renamed meanwhile. A
 * FolderWalker holds one such descriptor and the path it was reached by. Its methods check that
 * state, then hand over to the helpers in the unnamed namespace, which list a folder, examine each
 * name without following links and recurse with a depth count. Failures come back as results, and
 * walks given a ProblemReport also tell it which entry was concerned. The walkers share no state
 * but the test pause.
 */
#include "utils/folder_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace android {
namespace Vantrix {
namespace {

// Block size of file copies.
constexpr size_t kCopyBlockBytes = 4096;
// Modes of what a copy makes (the process's mask applies).
constexpr mode_t kCopyFolderMode = 0755;
// The source's own modes are not carried over: under a mask of 022 a copied file ends as 0644 and
// a copied folder as 0755.
constexpr mode_t kCopyFileMode = 0666;

// O_NOFOLLOW guards just the last place of a path; links in earlier places are still followed.
// Hence the descent below a held folder goes by single names, or by openat2 with its resolve
// rules.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Non-blocking, so that a pipe put in place of a file cannot stall the open.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Null unless a test has set a hook. Stored after its argument and loaded before it, so a thread
// that sees a hook also sees the argument stored for it.
std::atomic<FolderWalker::TestPause> gPause{nullptr};
std::atomic<void *> gPauseArg{nullptr};

// Runs just before the system call that acts on `name`, which gives a test the moment to swap the
// entry. As a system call follows each use, an errno changed by the hook does no harm.
void Pause(FolderWalker::Step step, int folderFd, const char *name)
{
    FolderWalker::TestPause pause = gPause.load(std::memory_order_acquire);
    if (pause != nullptr) {
        pause(step, folderFd, name, gPauseArg.load(std::memory_order_acquire));
    }
}

// Tells the callback, if there is one, and sets errno last: the callback may log or make calls
// that change errno, yet callers still read the reason from it afterwards.
void Report(const FolderWalker::ProblemReport &report, FolderWalker::Problem problem,
            const std::string &relative, int error)
{
    if (report) {
        report(problem, relative, error);
    }
    errno = error;
}

// True for "." and ".." alone; a name such as "..a" or ".x" is an ordinary entry.
bool IsDots(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The top of a walk has the empty relative path, so its entries get no leading slash: "" and "a"
// give "a", then "a" and "b" give "a/b".
std::string Join(const std::string &relative, const std::string &name)
{
    return relative.empty() ? name : relative + "/" + name;
}

// What matches none of the tests, such as a character or block device, falls through to kDevice.
FolderWalker::Kind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) {
        return FolderWalker::Kind::kFile;
    }
    if (S_ISDIR(mode)) {
        return FolderWalker::Kind::kFolder;
    }
    if (S_ISLNK(mode)) {
        return FolderWalker::Kind::kLink;
    }
    if (S_ISFIFO(mode)) {
        return FolderWalker::Kind::kFifo;
    }
    if (S_ISSOCK(mode)) {
        return FolderWalker::Kind::kSocket;
    }
    return FolderWalker::Kind::kDevice;
}

// A trailing slash makes the kernel follow a link in the last place, so opens that must not
// follow one name the path without it.
std::string LastPlace(const std::string &path)
{
    // "/a/b//" becomes "/a/b". A path of slashes alone becomes "/", and an empty one stays empty
    // so that the open fails on it instead of reaching the root.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return path.empty() ? path : "/";
    }
    return path.substr(0, end + 1);
}

// The names in the folder of `fd`, read through a fresh open of it so that listings of one
// held folder never share a read position.
bool ReadNames(int fd, std::vector<std::string> &names, bool withDots)
{
    // A dup() would share the read position with `fd`; opening "." anew makes an independent one.
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return false;
    }
    // From here the directory stream owns `own` and closes it. When fdopendir fails it has not
    // taken the descriptor, so the branch below closes it and keeps the errno of the failure.
    UniqueDir dir(fdopendir(own));
    if (!dir) {
        int err = errno;
        close(own);
        errno = err;
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it first is what tells the two apart. Names read before an error stay in
        // `names`.
        errno = 0;
        struct dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        if (withDots || !IsDots(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
}

int OpenFolderAt(int fd, const char *name)
{
    Pause(FolderWalker::Step::kDescend, fd, name);
    return openat(fd, name, kFolderFlags);
}

// A regular file below `fd`, never a link, pipe or device; EINVAL when it is none.
UniqueFd OpenFileAt(int fd, const char *name, struct stat &st)
{
    Pause(FolderWalker::Step::kOpenFile, fd, name);
    UniqueFd file(openat(fd, name, kFileFlags));
    // The type is checked on the opened descriptor, not on the name, so the answer holds for the
    // very file that will be read. A link already fails in openat, with that call's errno; a
    // folder or pipe opens and is dropped here. On success `st` describes the open file.
    if (file.ok() && (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        file.reset();
        errno = EINVAL;
    }
    return file;
}

// The places of a path below a held folder, empty ones and "." left out; false (EXDEV) when
// one is "..": nothing below a held folder needs it.
bool PlacesOf(const std::string &relative, std::vector<std::string> &places)
{
    size_t pos = 0;
    // "a//b/./c" gives a, b, c. An empty path makes one round with an empty place and gives none.
    // Places found ahead of a ".." are already in `places` when the call fails.
    while (pos <= relative.size()) {
        size_t end = relative.find('/', pos);
        if (end == std::string::npos) {
            end = relative.size();
        }
        std::string place = relative.substr(pos, end - pos);
        pos = end + 1;
        if (place == "..") {
            errno = EXDEV;
            return false;
        }
        if (!place.empty() && place != ".") {
            places.push_back(std::move(place));
        }
    }
    return true;
}

// Place by place below `fd`, each place a folder and never a link; ".." is refused.
int OpenBeneathByPlaces(int fd, const std::string &relative)
{
    std::vector<std::string> places;
    if (!PlacesOf(relative, places)) {
        return -1;
    }
    UniqueFd current(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; i < places.size() && current.ok(); ++i) {
        // The next folder is opened through the current one before reset() closes the current one,
        // so at most two descriptors are open here at a time.
        current.reset(OpenFolderAt(current.get(), places[i].c_str()));
    }
    return current.release();
}

// Opens a folder at some depth below `fd`. The kernel does the whole descent in one call where
// openat2 is available; otherwise the places are opened one after another under the same rules.
int OpenBeneathFd(int fd, const std::string &relative)
{
    // ".." is refused whether or not it would stay below: nothing below a held folder
    // needs it.
    const std::string framed = "/" + relative + "/";
    // The added slashes let one search match whole places: "a/.." becomes "/a/../" and is refused,
    // while "a..b" becomes "/a..b/" and passes.
    if (framed.find("/../") != std::string::npos) {
        errno = EXDEV;
        return -1;
    }
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // The kernel refuses to leave the folder of `fd` and refuses a link in any place of the path,
    // not just the last one, which O_NOFOLLOW alone would not do.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Pause(FolderWalker::Step::kDescend, fd, relative.c_str());
    long result = syscall(SYS_openat2, fd, relative.c_str(), &how, sizeof(how));
    // An older kernel, or a sandbox that refuses the call: the same, place by place.
    if (result >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL)) {
        return static_cast<int>(result);
    }
#endif
    return OpenBeneathByPlaces(fd, relative);
}

// Looks at the entry itself, so a link is reported as a link. When the look fails, the kind keeps
// its default and `st` is zeroed, so its size reads as 0.
FolderWalker::Entry ExamineAt(int fd, const std::string &name)
{
    FolderWalker::Entry entry;
    entry.name = name;
    if (fstatat(fd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = KindOf(entry.st.st_mode);
    } else {
        entry.st = {};
    }
    return entry;
}

// write() may take less than it was given: of 4096 bytes it may accept 1000, and the next round
// then offers the remaining 3096. A call interrupted by a signal before writing is simply
// repeated.
bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The walks themselves; `depth` counts the folders held open above the current one.

// Lists the folder of `fd` and examines each entry, handing it to `use` (false stops). With
// `strict` a folder that cannot be listed or an entry that cannot be examined (gone since
// it was listed) is reported and ends the walk; otherwise it is reported and passed over.
using EntryUse =
    std::function<bool(const std::string &name, const std::string &child, struct stat &st)>;
// The listing is complete and its stream closed before the first entry is used. Entries that `use`
// creates or removes therefore do not disturb it, and a deep walk holds no listing open per level.
bool ForEachExamined(int fd, const std::string &relative, bool strict,
                     const FolderWalker::ProblemReport &report, const EntryUse &use)
{
    std::vector<std::string> names;
    // Without `strict`, names read before a listing broke off are still examined.
    if (!ReadNames(fd, names, false) && strict) {
        Report(report, FolderWalker::Problem::kOpenFolder, relative, errno);
        return false;
    }
    for (const auto &name : names) {
        const std::string child = Join(relative, name);
        // A fresh record for each entry; `use` gets it writable and may overwrite it with what it
        // finds on the opened file or folder.
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            Report(report, FolderWalker::Problem::kExamine, child, errno);
            if (strict) {
                return false;
            }
            continue;
        }
        if (!use(name, child, st)) {
            return false;
        }
    }
    return true;
}

// Opens a listed folder one level deeper; reported when it is too deep or cannot be opened.
UniqueFd EnterFolder(int fd, const std::string &name, const std::string &child, int depth,
                     const FolderWalker::ProblemReport &report)
{
    // Bounds both the recursion and the descriptors, since each level keeps its folder open until
    // the levels below are done.
    if (depth >= FolderWalker::kMaxDepth) {
        Report(report, FolderWalker::Problem::kTooDeep, child, ELOOP);
        return UniqueFd();
    }
    UniqueFd sub(OpenFolderAt(fd, name.c_str()));
    if (!sub.ok()) {
        Report(report, FolderWalker::Problem::kOpenFolder, child, errno);
    }
    return sub;
}

// Gives the sizes of what lies below the folder, not of the folder itself, which the caller adds.
// A 4096-byte folder with files of 100 and 50 bytes gives 150 here and 4246 in TreeSize.
uint64_t SumFolder(int fd, const std::string &relative, int depth,
                   const FolderWalker::ProblemReport &report)
{
    uint64_t total = 0;
    ForEachExamined(fd, relative, false, report,
                    [&](const std::string &name, const std::string &child, struct stat &st) {
                        if (!S_ISDIR(st.st_mode)) {
                            total += static_cast<uint64_t>(st.st_size);
                            return true;
                        }
                        UniqueFd sub = EnterFolder(fd, name, child, depth, report);
                        struct stat own {};
                        if (sub.ok() && fstat(sub.get(), &own) == 0) {
                            // The folder's own size comes from its open descriptor. One that
                            // cannot be opened or examined adds 0, and the sum goes on with its
                            // neighbours.
                            total += static_cast<uint64_t>(own.st_size) +
                                     SumFolder(sub.get(), child, depth + 1, report);
                        }
                        return true;
                    });
    return total;
}

// Declared ahead because RemoveAt and EmptyFolder call each other, one for each entry and one for
// each folder.
int RemoveAt(int fd, const std::string &name, const std::string &relative, int depth,
             uint64_t &removedBytes, const FolderWalker::KeepEntry &keep);

// Empties the folder of `fd`; 0, or -1 with errno (ENOTEMPTY when `keep` kept something).
int EmptyFolder(int fd, const std::string &relative, int depth, uint64_t &removedBytes,
                const FolderWalker::KeepEntry &keep)
{
    std::vector<std::string> names;
    if (!ReadNames(fd, names, false)) {
        return -1;
    }
    bool kept = false;
    for (const auto &name : names) {
        if (RemoveAt(fd, name, Join(relative, name), depth, removedBytes, keep) != 0) {
            // With `keep` set, ENOTEMPTY means that something below was kept, so the other entries
            // are still removed and the result is told at the end. Any other failure, or ENOTEMPTY
            // without `keep`, ends the work at once and leaves the remaining entries in place.
            if (errno != ENOTEMPTY || !keep) {
                return -1;
            }
            kept = true;
        }
    }
    if (kept) {
        errno = ENOTEMPTY;
        return -1;
    }
    return 0;
}

// Removes one entry, a folder with all its contents first. `keep` is asked about entries that are
// not folders; a folder stays when something inside it was kept, and an empty one goes without
// asking.
int RemoveAt(int fd, const std::string &name, const std::string &relative, int depth,
             uint64_t &removedBytes, const FolderWalker::KeepEntry &keep)
{
    Pause(FolderWalker::Step::kRemove, fd, name.c_str());
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth >= FolderWalker::kMaxDepth) {
            errno = ELOOP;
            return -1;
        }
        UniqueFd sub(OpenFolderAt(fd, name.c_str()));
        if (sub.ok()) {
            uint64_t childBytes = 0;
            int result = EmptyFolder(sub.get(), relative, depth + 1, childBytes, keep);
            // Added before the result is looked at, so a removal that stops halfway still counts
            // what it took from this folder.
            removedBytes += childBytes;
            if (result != 0) {
                return result;
            }
            struct stat own {};
            if (fstat(sub.get(), &own) == 0) {
                removedBytes += static_cast<uint64_t>(own.st_size);
            }
            // The size is read while the folder is still open; after that the descriptor is
            // released and the name, now expected to be empty, is removed. If new entries arrived
            // meanwhile, the call fails with ENOTEMPTY.
            sub.reset();
            return unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        }
        // These two errors say that the name is no longer a plain folder. Any other one, such as a
        // denied open, is a real failure.
        if (errno != ENOTDIR && errno != ELOOP) {
            return -1;
        }
        // Swapped for a file or a link since it was examined: that entry goes instead.
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return -1;
        }
    }
    if (keep && keep(relative, st)) {
        errno = ENOTEMPTY;
        return -1;
    }
    removedBytes += static_cast<uint64_t>(st.st_size);
    // Without AT_REMOVEDIR the kernel refuses a folder, so one put in place after the last look is
    // not removed by this call.
    return unlinkat(fd, name.c_str(), 0);
}

// Visits the regular files of the tree, depth first in listing order, and passes over links,
// pipes, sockets and devices. The first problem or a false from `visit` ends the walk through all
// levels.
bool VisitFiles(int fd, const std::string &relative, int depth,
                const FolderWalker::FileVisit &visit, const FolderWalker::ProblemReport &report)
{
    return ForEachExamined(
        fd, relative, true, report,
        [&](const std::string &name, const std::string &child, struct stat &st) {
            if (S_ISREG(st.st_mode)) {
                UniqueFd file = OpenFileAt(fd, name.c_str(), st);
                if (!file.ok()) {
                    Report(report, FolderWalker::Problem::kOpenFile, child, errno);
                    return false;
                }
                // The descriptor is closed when this round ends, so `visit` must not keep it. `st`
                // was refreshed from the open file by OpenFileAt and may differ from what the
                // listing look saw.
                return visit(child, file.get(), st);
            }
            if (S_ISDIR(st.st_mode)) {
                UniqueFd sub = EnterFolder(fd, name, child, depth, report);
                return sub.ok() && VisitFiles(sub.get(), child, depth + 1, visit, report);
            }
            return true;  // not a log file
        });
}

// Identities of folders: those a copy is inside (a loop through a bind mount would copy
// forever) and those it made (a copy into its own source must not copy itself).
using FolderIds = std::vector<std::pair<dev_t, ino_t>>;

// Device and inode are compared together, since inode numbers repeat from one file system to
// another.
bool Contains(const FolderIds &ids, const struct stat &st)
{
    for (const auto &id : ids) {
        if (id.first == st.st_dev && id.second == st.st_ino) {
            return true;
        }
    }
    return false;
}

// Starts at the current positions of both descriptors and stops at the end of `in`. Bytes already
// written stay in `out` on failure.
bool CopyData(int in, int out, const std::string &relative,
              const FolderWalker::ProblemReport &report)
{
    char block[kCopyBlockBytes];
    for (;;) {
        ssize_t n = read(in, block, sizeof(block));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Report(report, FolderWalker::Problem::kRead, relative, errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(out, block, static_cast<size_t>(n))) {
            Report(report, FolderWalker::Problem::kWrite, relative, errno);
            return false;
        }
    }
}

bool CopyFileInto(int in, int toFd, const std::string &name, const std::string &relative,
                  const FolderWalker::ProblemReport &report)
{
    Pause(FolderWalker::Step::kCreate, toFd, name.c_str());
    // O_EXCL fails on a taken name, even one held by a dangling link, so a copy does not write
    // into something that was there before.
    UniqueFd out(openat(toFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kCopyFileMode));
    if (!out.ok()) {
        Report(report, FolderWalker::Problem::kCreateFile, relative, errno);
        return false;
    }
    if (!CopyData(in, out.get(), relative, report)) {
        return false;
    }
    // Closed by hand because some file systems report a failed write only at close. release()
    // gives up ownership first, so the descriptor is not closed twice.
    if (close(out.release()) != 0) {
        Report(report, FolderWalker::Problem::kWrite, relative, errno);
        return false;
    }
    return true;
}

// Makes folder `name` in `toFd` and opens it; it must be the one made here (owned by this
// process), not one a writer of the target put in its place meanwhile.
int MakeFolderAt(int toFd, const std::string &name, mode_t mode)
{
    Pause(FolderWalker::Step::kCreate, toFd, name.c_str());
    if (mkdirat(toFd, name.c_str(), mode) != 0) {
        return -1;
    }
    UniqueFd made(openat(toFd, name.c_str(), kFolderFlags));
    struct stat st {};
    // The owner is read from the opened folder. One that belongs to another user is given back as
    // EEXIST, just like a name that was taken from the start.
    if (made.ok() && (fstat(made.get(), &st) != 0 || st.st_uid != geteuid())) {
        made.reset();
        errno = EEXIST;
    }
    return made.release();
}

// Copies the entries of `fromFd` into `toFd`, stopping at the first failure and leaving what was
// copied so far. A link is reported but does not stop the copy. Each level holds a source and a
// target folder open.
bool CopyTree(int fromFd, int toFd, const std::string &relative, int depth, FolderIds &walking,
              FolderIds &made, const FolderWalker::ProblemReport &report)
{
    return ForEachExamined(
        fromFd, relative, true, report,
        [&](const std::string &name, const std::string &child, struct stat &st) {
            if (S_ISLNK(st.st_mode)) {
                Report(report, FolderWalker::Problem::kNotCopied, child, ELOOP);
                return true;
            }
            if (S_ISREG(st.st_mode)) {
                UniqueFd in = OpenFileAt(fromFd, name.c_str(), st);
                if (!in.ok()) {
                    Report(report, FolderWalker::Problem::kOpenFile, child, errno);
                    return false;
                }
                return CopyFileInto(in.get(), toFd, name, child, report);
            }
            if (!S_ISDIR(st.st_mode)) {
                // A pipe, socket or device has no end to copy up to.
                Report(report, FolderWalker::Problem::kOpenFile, child, EINVAL);
                return false;
            }
            // Asked before the loop check and before anything is opened: copying A into A/B makes
            // B first, so the listing of A contains it, and without this skip B would be copied
            // into itself.
            if (Contains(made, st)) {
                return true;  // the copy itself, made inside its source
            }
            if (Contains(walking, st)) {
                Report(report, FolderWalker::Problem::kExamine, child, ELOOP);
                return false;
            }
            UniqueFd sub = EnterFolder(fromFd, name, child, depth, report);
            if (!sub.ok()) {
                return false;
            }
            // Read again from the open folder, so the identity pushed below is that of the folder
            // being copied, not of what the name showed earlier.
            if (fstat(sub.get(), &st) != 0) {
                Report(report, FolderWalker::Problem::kOpenFolder, child, errno);
                return false;
            }
            UniqueFd target(MakeFolderAt(toFd, name, kCopyFolderMode));
            struct stat targetSt {};
            if (!target.ok() || fstat(target.get(), &targetSt) != 0) {
                Report(report, FolderWalker::Problem::kMakeFolder, child, errno);
                return false;
            }
            made.emplace_back(targetSt.st_dev, targetSt.st_ino);
            walking.emplace_back(st.st_dev, st.st_ino);
            bool copied =
                CopyTree(sub.get(), target.get(), child, depth + 1, walking, made, report);
            // `walking` holds just the chain from the top to the current folder, so a folder met
            // again beside it, not inside it, is still copied. `made` keeps growing through the
            // whole copy.
            walking.pop_back();
            return copied;
        });
}

}  // namespace

void FolderWalker::SetTestPause(TestPause pause, void *arg)
{
    // The argument must be stored first: Pause reads the hook and then the argument, so the other
    // order could hand a new hook an old argument.
    gPauseArg.store(arg, std::memory_order_release);
    gPause.store(pause, std::memory_order_release);
}

FolderWalker FolderWalker::Open(const std::string &path)
{
    // Refuses a link in the last place even when the path ends in slashes. The walker keeps the
    // path as the caller wrote it.
    return FolderWalker(UniqueFd(open(LastPlace(path).c_str(), kFolderFlags)), path);
}

// For paths whose last place may be a link; it is followed.
FolderWalker FolderWalker::OpenNamed(const std::string &path)
{
    return FolderWalker(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path);
}

// Links are followed in `anchor` but refused in everything after it. For the anchor "/data/" and
// the path "/data/a/b", "/data" is opened by name and "/a/b" is resolved beneath it.
FolderWalker FolderWalker::OpenBeneath(const std::string &anchor, const std::string &path)
{
    const std::string top = LastPlace(anchor);
    if (path == top || path == anchor) {
        return OpenNamed(anchor);
    }
    // The prefix must end at a slash: with the anchor "/data", "/database" is refused with EXDEV.
    // The root is exempt, as its own slash already is the boundary.
    if (path.compare(0, top.size(), top) != 0 || path.size() <= top.size() ||
        (top != "/" && path[top.size()] != '/')) {
        errno = EXDEV;
        return FolderWalker();
    }
    FolderWalker base = OpenNamed(top);
    if (!base.ok()) {
        return FolderWalker();
    }
    FolderWalker below = base.Beneath(path.substr(top.size()));
    // Keeps the caller's spelling, which may differ from the joined one, for example in doubled
    // slashes.
    below.mPath = path;
    return below;
}

FolderWalker FolderWalker::Child(const std::string &name) const
{
    // Takes a single name, so that one call goes exactly one level down: a slash could lead
    // further, and ".." would lead up.
    if (!ok() || name.empty() || name.find('/') != std::string::npos || IsDots(name.c_str())) {
        errno = ok() ? EINVAL : EBADF;
        return FolderWalker();
    }
    return FolderWalker(UniqueFd(OpenFolderAt(fd(), name.c_str())), PathOf(name));
}

FolderWalker FolderWalker::Beneath(const std::string &relative) const
{
    if (!ok()) {
        errno = EBADF;
        return FolderWalker();
    }
    // Leading slashes are dropped because a path that starts with one would be resolved from the
    // root, not from the held folder. An empty path or one of slashes alone names nothing below
    // and gives EINVAL.
    size_t start = relative.find_first_not_of('/');
    if (start == std::string::npos) {
        errno = EINVAL;
        return FolderWalker();
    }
    const std::string below = relative.substr(start);
    return FolderWalker(UniqueFd(OpenBeneathFd(fd(), below)), PathOf(below));
}

std::string FolderWalker::PathOf(const std::string &name) const
{
    return mPath.empty() || mPath.back() == '/' ? mPath + name : mPath + "/" + name;
}

bool FolderWalker::ListNames(std::vector<std::string> &names, bool withDots) const
{
    if (!ok()) {
        errno = EBADF;
        return false;
    }
    return ReadNames(fd(), names, withDots);
}

// Appends to `entries`. When the listing breaks off, the names read so far are still examined and
// added, and the result is false.
bool FolderWalker::List(std::vector<Entry> &entries) const
{
    std::vector<std::string> names;
    bool whole = ListNames(names);
    for (const auto &name : names) {
        entries.push_back(ExamineAt(fd(), name));
    }
    return whole;
}

FolderWalker::Entry FolderWalker::Examine(const std::string &name) const
{
    return ExamineAt(fd(), name);
}

uint64_t FolderWalker::TreeSize(const ProblemReport &report) const
{
    struct stat st {};
    if (!ok() || fstat(fd(), &st) != 0) {
        Report(report, Problem::kExamine, "", ok() ? errno : EBADF);
        return 0;
    }
    // The walk starts at depth 1 because the held folder itself is open.
    return static_cast<uint64_t>(st.st_size) + SumFolder(fd(), "", 1, report);
}

// For anything but a folder the size is the one recorded when the entry was examined. A folder is
// opened and measured now.
uint64_t FolderWalker::SizeOf(const Entry &entry, const ProblemReport &report) const
{
    if (entry.kind != Kind::kFolder) {
        return static_cast<uint64_t>(entry.st.st_size);
    }
    FolderWalker sub = Child(entry.name);
    if (!sub.ok()) {
        Report(report, Problem::kOpenFolder, entry.name, errno);
        return 0;
    }
    struct stat own {};
    if (fstat(sub.fd(), &own) != 0) {
        Report(report, Problem::kExamine, entry.name, errno);
        return 0;
    }
    // Depth 2, as this walker's folder and the one just opened are both held.
    return static_cast<uint64_t>(own.st_size) + SumFolder(sub.fd(), entry.name, 2, report);
}

int FolderWalker::Remove(const std::string &name, uint64_t &removedBytes,
                         const KeepEntry &keep) const
{
    if (!ok() || name.empty() || name.find('/') != std::string::npos || IsDots(name.c_str())) {
        errno = ok() ? EINVAL : EBADF;
        return -1;
    }
    // The entry starts with an empty relative path, so `keep` sees paths counted from it: "" for a
    // removed file itself, "a/b" for a file inside a removed folder.
    return RemoveAt(fd(), name, "", 1, removedBytes, keep);
}

int FolderWalker::Empty(uint64_t &removedBytes) const
{
    if (!ok()) {
        errno = EBADF;
        return -1;
    }
    int result = EmptyFolder(fd(), "", 1, removedBytes, nullptr);
    if (result != 0) {
        return result;
    }
    // The held folder stays in place, yet its own size joins the count.
    struct stat st {};
    if (fstat(fd(), &st) == 0) {
        removedBytes += static_cast<uint64_t>(st.st_size);
    }
    return 0;
}

UniqueFd FolderWalker::OpenFile(const std::string &name, struct stat &st) const
{
    if (!ok()) {
        errno = EBADF;
        return UniqueFd();
    }
    return OpenFileAt(fd(), name.c_str(), st);
}

UniqueFd FolderWalker::CreateFile(const std::string &name, mode_t mode) const
{
    if (!ok()) {
        errno = EBADF;
        return UniqueFd();
    }
    Pause(Step::kCreate, fd(), name.c_str());
    // Open for reading too, so the caller can read back what it wrote. The name must be free, and
    // the process's mask applies to `mode`.
    return UniqueFd(
        openat(fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

FolderWalker FolderWalker::MakeFolder(const std::string &name, mode_t mode) const
{
    if (!ok()) {
        errno = EBADF;
        return FolderWalker();
    }
    return FolderWalker(UniqueFd(MakeFolderAt(fd(), name, mode)), PathOf(name));
}

// Opens the folder, or makes it when it is missing; other failures of the first open are returned
// as they are. The mode of a folder that already existed is left alone.
FolderWalker FolderWalker::ChildOrMake(const std::string &name, mode_t mode) const
{
    FolderWalker child = Child(name);
    if (child.ok() || errno != ENOENT) {
        return child;
    }
    FolderWalker made = MakeFolder(name, mode);
    if (!made.ok()) {
        // Made meanwhile by another thread (or by whoever else writes here): open that one as
        // any existing folder is opened.
        return errno == EEXIST ? Child(name) : FolderWalker();
    }
    // mkdirat applied the process's mask, so 0775 under a mask of 022 came out as 0755; this sets
    // the full mode. If it fails, the new folder stays on disk though no walker is returned.
    if (fchmod(made.fd(), mode) != 0) {
        return FolderWalker();
    }
    return made;
}

FolderWalker FolderWalker::MakeBeneath(const std::string &relative, mode_t mode) const
{
    if (!ok()) {
        errno = EBADF;
        return FolderWalker();
    }
    std::vector<std::string> places;
    if (!PlacesOf(relative, places)) {
        return FolderWalker();
    }
    // Starts from a second descriptor of the held folder, so stepping down can replace `current`
    // while this walker stays open. With no places in the path, the result is the held folder
    // itself.
    FolderWalker current(UniqueFd(openat(fd(), ".", kFolderFlags)), mPath);
    for (size_t i = 0; i < places.size() && current.ok(); ++i) {
        current = current.ChildOrMake(places[i], mode);
    }
    return current;
}

bool FolderWalker::SetMode(const std::string &name, mode_t mode) const
{
    if (!ok()) {
        errno = EBADF;
        return false;
    }
    // The mode is set through the descriptor that was examined, so it reaches the same file or
    // folder whose type was checked, and a link in this place is refused.
    UniqueFd target(openat(fd(), name.c_str(), kFileFlags));
    struct stat st {};
    if (!target.ok() || fstat(target.get(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return fchmod(target.get(), mode) == 0;
}

// Gives a finished file its final name within the same folder and fails if that name is taken,
// leaving both entries as they were.
bool FolderWalker::Publish(const std::string &from, const std::string &to) const
{
    if (!ok()) {
        errno = EBADF;
        return false;
    }
    Pause(Step::kPublish, fd(), to.c_str());
    if (renameat2(fd(), from.c_str(), fd(), to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the no-replace rename: a new link fails on a taken name too.
    if (linkat(fd(), from.c_str(), fd(), to.c_str(), 0) != 0) {
        return false;
    }
    // For a moment both names lead to the same file. The new name is in place by now, so the
    // result is true whether or not the old one could be removed.
    unlinkat(fd(), from.c_str(), 0);
    return true;
}

bool FolderWalker::Move(const std::string &from, const FolderWalker &to, const std::string &toName,
                        bool replace) const
{
    if (!ok() || !to.ok()) {
        errno = EBADF;
        return false;
    }
    Pause(Step::kPublish, to.fd(), toName.c_str());
    if (replace) {
        return renameat(fd(), from.c_str(), to.fd(), toName.c_str()) == 0;
    }
    // Unlike Publish there is no second way here: a file system without the no-replace rename
    // makes the call fail.
    return renameat2(fd(), from.c_str(), to.fd(), toName.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves a regular file and returns it open. Opening it before the move fixes its identity, which
// is compared with what the new name shows afterwards.
UniqueFd FolderWalker::MoveFile(const std::string &from, const FolderWalker &to,
                                const std::string &toName, bool replace) const
{
    if (!ok() || !to.ok()) {
        errno = EBADF;
        return UniqueFd();
    }
    struct stat st {};
    UniqueFd file = OpenFileAt(fd(), from.c_str(), st);
    if (!file.ok() || !Move(from, to, toName, replace)) {
        return UniqueFd();
    }
    struct stat now {};
    if (fstatat(to.fd(), toName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        // The move is not undone: whatever was moved stays under the new name, and the caller gets
        // no descriptor.
        errno = ESTALE;  // swapped between the look and the move
        return UniqueFd();
    }
    return file;
}

bool FolderWalker::Sync() const
{
    // Syncs the folder's entries, meaning names made, moved or removed in it; the data of the
    // files needs its own fsync.
    return ok() && fsync(fd()) == 0;
}

bool FolderWalker::ForEachFile(const FileVisit &visit, const ProblemReport &report) const
{
    if (!ok()) {
        Report(report, Problem::kOpenFolder, "", EBADF);
        return false;
    }
    return VisitFiles(fd(), "", 1, visit, report);
}

bool FolderWalker::CopyInto(const FolderWalker &to, const std::string &name,
                            const ProblemReport &report) const
{
    struct stat st {};
    if (!ok() || !to.ok() || fstat(fd(), &st) != 0) {
        Report(report, Problem::kOpenFolder, "", ok() && to.ok() ? errno : EBADF);
        return false;
    }
    UniqueFd target(MakeFolderAt(to.fd(), name, kCopyFolderMode));
    struct stat targetSt {};
    if (!target.ok() || fstat(target.get(), &targetSt) != 0) {
        Report(report, Problem::kMakeFolder, "", errno);
        return false;
    }
    // The source is the first folder the copy is inside, and the target the first one it made.
    // Both must be known before the walk lists the source, as the target may lie within it.
    FolderIds walking{{st.st_dev, st.st_ino}};
    FolderIds made{{targetSt.st_dev, targetSt.st_ino}};
    return CopyTree(fd(), target.get(), "", 1, walking, made, report);
}

// Continues from wherever both descriptors stand, so a caller may already have read or written a
// first part. Both stay open.
bool FolderWalker::CopyRest(int in, int out, const ProblemReport &report)
{
    return CopyData(in, out, "", report);
}

bool FolderWalker::CopyFile(int fd, const FolderWalker &to, const std::string &name,
                            const ProblemReport &report)
{
    if (!to.ok()) {
        Report(report, Problem::kCreateFile, "", EBADF);
        return false;
    }
    // `fd` is read from its current position and stays open; the new file is closed once it is
    // complete.
    return CopyFileInto(fd, to.fd(), name, "", report);
}

}  // namespace Vantrix
}  // namespace android
