// Walks folders that other users may write (the board-support log folders, the work folder,
// the cloud folders) the way rm -rf and openat2-based servers do: every step is taken
// relative to a descriptor of the folder it is in, every folder and file is opened without
// following a link, and what was opened is checked with fstat, never the name that was
// listed. No entry is named by a full path twice, so an entry swapped for a link between a
// check and its use leads nowhere outside the tree. Lists, sizes, deletes, copies and hands
// out the regular files of a tree (for packing) that way; creates files and folders
// exclusively and gives a finished file its name only when that name is free.
//
// An object holds one open folder; movable, not copyable. Any thread; one object is used by
// one thread at a time. The path an object keeps only names it in log lines and reports.
#ifndef VANTRIX_UTILS_FOLDER_WALKER_H
#define VANTRIX_UTILS_FOLDER_WALKER_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/unique_fd.h"

namespace android {
namespace Vantrix {

class FolderWalker {
  public:
    // What an entry was when it was examined (without following a link).
    enum class Kind { kFile, kFolder, kLink, kFifo, kSocket, kDevice, kGone };
    struct Entry {
        std::string name;
        Kind kind = Kind::kGone;
        struct stat st {};  // zeroed when the entry was gone
    };

    // Where a walk of a tree met something it could not use; `relative` names the entry
    // below the walk's start ("a/b.log"), empty for the start itself.
    enum class Problem {
        kExamine,     // the entry's status could not be read
        kOpenFolder,  // a folder could not be opened (gone, swapped for a link, no right)
        kMakeFolder,  // a folder of a copy could not be made
        kOpenFile,    // a regular file could not be opened, or was no longer one
        kCreateFile,  // a file of a copy could not be created
        kRead,        // reading a file failed
        kWrite,       // writing a copy failed
        kNotCopied,   // a link, pipe, socket or device below a copied folder (left out)
        kTooDeep,     // deeper than kMaxDepth
    };
    using ProblemReport =
        std::function<void(Problem problem, const std::string &relative, int error)>;
    // A regular file below the walk's start, opened read-only through its folder's descriptor
    // and checked with fstat; `st` is that fstat. False stops the walk.
    using FileVisit =
        std::function<bool(const std::string &relative, int fd, const struct stat &st)>;
    // Whether a removal leaves this non-folder entry in place (and so its folders);
    // `relative` names it below the removed entry (empty for that entry itself).
    using KeepEntry = std::function<bool(const std::string &relative, const struct stat &st)>;

    // Steps between a check and the use that follows it, where a test may act as an
    // attacker would (swap an entry for a link, plant one, remove a file).
    enum class Step {
        kDescend,   // a listed folder is about to be opened
        kOpenFile,  // a listed regular file is about to be opened
        kRemove,    // an entry is about to be removed
        kCreate,    // a name is about to be created exclusively
        kPublish,   // a finished file is about to take its name, or to move
    };
    using TestPause = void (*)(Step step, int folderFd, const char *name, void *arg);
    // Tests only: called at every step above with the folder's descriptor and the entry's
    // name. Production code never sets it, and the walker calls nothing else through it.
    static void SetTestPause(TestPause pause, void *arg);

    // Folders a walk holds open at once below its start. Log trees are a few levels deep;
    // a deeper tree planted in a shared folder must use up neither the daemon's descriptors
    // nor its stack. Deeper entries are reported as kTooDeep and left alone.
    static constexpr int kMaxDepth = 128;

    FolderWalker() = default;
    FolderWalker(FolderWalker &&) = default;
    FolderWalker &operator=(FolderWalker &&) = default;
    FolderWalker(const FolderWalker &) = delete;
    FolderWalker &operator=(const FolderWalker &) = delete;

    // Opening. Each result is a folder (fstat-checked); !ok() with errno set otherwise.
    // The folder itself, never a link in its last place; links in the places above it are
    // followed (they belong to the system: "/sdcard" is one on a phone).
    static FolderWalker Open(const std::string &path);
    // The folder the path names, a link in any place followed: for callers that name what
    // they mean, such as a rule's folder.
    static FolderWalker OpenNamed(const std::string &path);
    // `path` below the trusted folder `anchor` (opened as OpenNamed): no place below the
    // anchor may be a link, and the path may not leave it (EXDEV).
    static FolderWalker OpenBeneath(const std::string &anchor, const std::string &path);
    // A folder of this one by its name (one place, never a link).
    FolderWalker Child(const std::string &name) const;
    // A folder below this one: no place may be a link or leave it (openat2 with
    // RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else place by place).
    FolderWalker Beneath(const std::string &relative) const;

    bool ok() const { return mFd.ok(); }
    int fd() const { return mFd.get(); }
    const std::string &path() const { return mPath; }
    // The path of an entry of this folder, for log lines.
    std::string PathOf(const std::string &name) const;

    // Listing, in the order the system returns entries; "." and ".." only with `withDots`.
    // False when the folder could not be read to its end (what was read is kept).
    bool ListNames(std::vector<std::string> &names, bool withDots = false) const;
    // The same, each entry examined.
    bool List(std::vector<Entry> &entries) const;
    Entry Examine(const std::string &name) const;

    // Sizes. The folder's own size and that of everything below it; links are counted as
    // themselves, never followed. Entries that cannot be examined or opened are reported
    // and not counted.
    uint64_t TreeSize(const ProblemReport &report = nullptr) const;
    // A file's (or link's) own size, or a folder's tree size.
    uint64_t SizeOf(const Entry &entry, const ProblemReport &report = nullptr) const;

    // Removal. Removes the entry: a folder with everything below it, a link as a link.
    // `removedBytes` grows by the sizes of what went (files, and each folder's own size once
    // it has been emptied). 0, or -1 with errno at the first failure; what went stays gone.
    // With `keep`, non-folder entries it picks stay, and so do their folders: the result is
    // then -1 with ENOTEMPTY.
    int Remove(const std::string &name, uint64_t &removedBytes,
               const KeepEntry &keep = nullptr) const;
    // Removes everything in this folder and adds the folder's own size; the folder stays.
    int Empty(uint64_t &removedBytes) const;

    // Files and folders of this folder.
    // A regular file opened read-only (non-blocking, never a link, a pipe or a device);
    // `st` is its fstat. !ok() with errno (EINVAL when it is not a regular file).
    UniqueFd OpenFile(const std::string &name, struct stat &st) const;
    // A new file, created exclusively for writing: an existing name (a link included) fails
    // with EEXIST.
    UniqueFd CreateFile(const std::string &name, mode_t mode) const;
    // A new folder, made here and owned by this process (EEXIST when the name is taken).
    FolderWalker MakeFolder(const std::string &name, mode_t mode) const;
    // A folder of this one as Child opens it, or, when the name is free, one made here with
    // exactly `mode` (whatever the process's mask). A link or anything else in its place is
    // refused (ELOOP, ENOTDIR), never replaced.
    FolderWalker ChildOrMake(const std::string &name, mode_t mode) const;
    // A folder below this one, place by place as ChildOrMake: missing places are made with
    // `mode`; no place may be a link, and ".." is refused (EXDEV).
    FolderWalker MakeBeneath(const std::string &relative, mode_t mode) const;
    // Sets the mode of a folder or regular file; links, pipes and devices are left alone.
    bool SetMode(const std::string &name, mode_t mode) const;
    // Gives the file `from` the name `to`, in this folder, only when `to` is free
    // (EEXIST otherwise): an existing file is never replaced.
    bool Publish(const std::string &from, const std::string &to) const;
    // Moves an entry into another held folder; an existing target is replaced only with
    // `replace`.
    bool Move(const std::string &from, const FolderWalker &to, const std::string &toName,
              bool replace) const;
    // Moves the regular file `from` as Move does and hands it back opened read-only, so that
    // what is done to it next (its mode) is done to the file that was examined and moved.
    // !ok() with errno when no regular file was moved (a link or a folder stays where it
    // is), or when what now has the new name is not that file (ESTALE).
    UniqueFd MoveFile(const std::string &from, const FolderWalker &to, const std::string &toName,
                      bool replace) const;
    // Makes the folder's entries (new names, removals) durable.
    bool Sync() const;

    // Trees.
    // Visits every regular file below this folder, depth first in listing order. Links,
    // pipes, sockets and devices are passed over (they are not log files). True when every
    // listed file and folder was opened and visited; at the first one that could not be
    // (gone, swapped for something else, no right, too deep) the problem is reported and
    // the result is false.
    bool ForEachFile(const FileVisit &visit, const ProblemReport &report = nullptr) const;
    // Copies this folder's tree into a new folder `name` of `to` (mode 0755; files 0666
    // before the process's mask), which must not exist. Links below are left out (reported
    // as kNotCopied); a pipe, socket or device fails the copy. False at the first failure;
    // what was copied stays.
    bool CopyInto(const FolderWalker &to, const std::string &name,
                  const ProblemReport &report = nullptr) const;
    // Copies what is left of `in` to `out` (blocks of 4096 bytes); false with kRead or
    // kWrite reported.
    static bool CopyRest(int in, int out, const ProblemReport &report = nullptr);
    // Copies an open regular file into a new file `name` of `to`, which must not exist.
    static bool CopyFile(int fd, const FolderWalker &to, const std::string &name,
                         const ProblemReport &report = nullptr);

  private:
    FolderWalker(UniqueFd fd, std::string path) : mFd(std::move(fd)), mPath(std::move(path)) {}

    UniqueFd mFd;
    std::string mPath;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_FOLDER_WALKER_H
