// What a power cut would leave of a folder tree: the part of it that syncs have made durable.
// The power-cut file system (powercut_fs.cpp) passes every operation through to a real folder
// and tells this model about each one; on a cut the model puts its durable state in place of
// the folder's contents. One thread only (the file system runs single-threaded).
//
// The model, and why it is a fair stand-in for a journaling file system such as ext4 with
// data=ordered, taken at its most forgetful (what POSIX does not promise is lost):
//
// - An inode's data (its bytes and its size) is durable as of the last fsync or fdatasync of
//   that inode, through any descriptor; writes, truncations and fallocate since then are lost.
//   Closing a file, and time passing, make nothing durable.
// - A folder's entries (create, mknod, mkdir, symlink, link, unlink, rmdir, rename) are durable
//   as of the last fsync of that folder. An entry that a folder's sync makes durable names an
//   inode with the data of that inode's last sync, or no data at all (a file created, written
//   and never synced comes back empty, as ext4's delayed allocation can leave it).
// - Entry changes become durable in the order they happened in each folder: a sync of a folder
//   also makes durable every earlier change of every other folder that one of its changes
//   involved (a rename between two folders, and what came before it in either). A rename
//   between folders is one step: a sync of either folder makes it durable in both, the way a
//   journal commits it whole; it is never half done (in neither folder or in both).
// - Mode, owner and times of an inode are those it had when it first became durable, or at
//   the last sync of the inode itself. Extended attributes are not kept.
// - Everything present when the model starts (and after a "sync" command) is durable.
//
// Where it differs from a real file system:
// - It loses more: a journal also commits on a timer (ext4: every 5 seconds) and with any
//   other sync; the kernel writes dirty pages back after some 30 seconds; ext4 flushes a file
//   replaced by a rename (auto_da_alloc). None of that happens here, so every cut is as bad as
//   a cut right after the last sync. sync(2) and syncfs(2) do not reach a FUSE file system and
//   make nothing durable here.
// - It loses less: unsynced changes of a file are all lost together, never some of them
//   (a real disk may have written back any pages, so a file can come back with some of its
//   unsynced appends, or with a truncation but without the data written after it); a synced
//   write is never torn. Tests that rely on "unsynced means gone" are therefore not proven
//   by it.
#ifndef VANTRIX_TESTS_POWERCUT_DURABLE_TREE_H
#define VANTRIX_TESTS_POWERCUT_DURABLE_TREE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrix_test {

class DurableTree {
  public:
    using Id = uint64_t;

    // What the durable state keeps of an inode besides its data and entries.
    struct Meta {
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        dev_t rdev = 0;
        struct timespec mtime {};
        std::string target;  // a symbolic link's target

        static Meta Of(const struct stat &st);
    };

    // `store` is an empty folder of the model's own, which holds the durable data of files.
    explicit DurableTree(std::string store);

    // Takes the tree below `dirFd` as durable, forgetting everything before: the state when
    // the file system is mounted, and after a sync of everything.
    bool Adopt(int dirFd);

    // The model's number for a live inode, given on first sight; stays the same while the
    // inode has a name or an open descriptor.
    Id IdOf(const struct stat &st);
    // The inode lost its last name: its number may be given to a new inode from now on.
    void Forget(ino_t ino);

    // Entry changes, told in the order they happened. `where` names the entry for reports.
    void Linked(Id dir, const std::string &name, Id node, const Meta &meta,
                const std::string &where);
    void Unlinked(Id dir, const std::string &name, const std::string &where);
    void Renamed(Id fromDir, const std::string &from, Id toDir, const std::string &to, Id node,
                 const Meta &meta, const std::string &where);
    void Exchanged(Id dirA, const std::string &nameA, Id dirB, const std::string &nameB,
                   const std::string &where);

    // Bytes [from, to) of the inode's data may differ from its durable data (a write, a
    // truncation, fallocate); `where` names the file for reports.
    void Changed(Id node, off_t from, off_t to, const std::string &where);

    // fsync or fdatasync of an inode, whose data `fd` reads.
    bool SyncFile(Id node, int fd);
    // fsync of a folder.
    void SyncDir(Id dir, int fd);

    // Replaces everything below `dirFd` by the durable state. What it threw away is listed
    // in the lines of `lost` (one per unsynced entry change or changed file).
    bool Restore(int dirFd, std::vector<std::string> &lost);

    // Counts for reports.
    size_t PendingChanges() const { return mPending.size(); }

  private:
    struct Node {
        Meta meta;
        bool known = false;                 // meta is set
        bool hasData = false;               // the store holds a file of its data
        std::map<std::string, Id> entries;  // a folder's durable entries
    };
    enum class Kind { Link, Unlink, Rename, Exchange };
    struct Change {
        uint64_t seq = 0;
        Kind kind = Kind::Link;
        Id dirA = 0;
        std::string nameA;
        Id dirB = 0;  // Rename: the destination; Exchange: the other side
        std::string nameB;
        Id node = 0;
        Meta meta;
        std::string where;
    };
    // The part of a file's data that may differ from the durable data.
    struct Dirty {
        off_t from = 0;
        off_t to = 0;
        std::string where;
    };

    std::string StorePath(Id node) const;
    Node &Ensure(Id node, const Meta &meta);
    void Apply(const Change &change);
    void Record(Kind kind, Id dirA, const std::string &nameA, Id dirB, const std::string &nameB,
                Id node, const Meta &meta, std::string where);
    bool AdoptDir(int dirFd, Id dir);
    bool CopyData(int fd, Id node, off_t from, off_t to, off_t size, bool whole);
    bool Build(int parentFd, const Node &dir, const std::string &path,
               std::map<Id, std::string> &placed, std::vector<Id> &onPath);

    std::string mStore;
    Id mRoot = 0;
    Id mNextId = 1;
    uint64_t mNextSeq = 1;
    std::unordered_map<ino_t, Id> mIds;
    std::unordered_map<Id, Node> mNodes;  // the durable inodes
    std::vector<Change> mPending;         // entry changes not yet durable, oldest first
    std::unordered_map<Id, Dirty> mDirty;
    int mRootFd = -1;  // during Restore
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_POWERCUT_DURABLE_TREE_H
