/*
 * Keeps a second picture of a live folder tree, holding only what syncs have made durable, and
 * rebuilds the live tree from it. Adopt fills mNodes from disk and copies file bytes into the
 * store folder. Later entry changes queue in mPending and data changes widen a range in mDirty.
 * SyncDir moves queued changes into mNodes, while SyncFile copies a changed range into the store.
 * Restore reports what is still queued or dirty, empties the folder and builds it again from
 * mNodes and the store. Changes must be told in the order they happened, because the queue order
 * decides what a sync takes along.
 */
#include "powercut/durable_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "os/unique_fd.h"

namespace vantrix_test {
namespace {

using android::UniqueDir;
using android::UniqueFd;

// Data is copied in pieces of this size.
constexpr size_t kCopyChunk = 256 * 1024;

// The names in a folder, without "." and "..".
std::vector<std::string> Names(int dirFd)
{
    std::vector<std::string> names;
    // Closing the directory stream closes its descriptor, so the stream gets a duplicate and the
    // caller's dirFd stays open.
    int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        return names;
    }
    UniqueDir dir(fdopendir(dup));
    if (!dir) {
        close(dup);
        return names;
    }
    // The duplicate shares its read position with dirFd, so a folder listed before through the
    // same descriptor would otherwise seem to end at once.
    rewinddir(dir.get());
    while (struct dirent *entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Empties the folder depth first, since a folder can be removed only once nothing is in it. A
// failure is remembered but does not stop the walk. In each step the work stands left of "&& ok",
// because the other way round an earlier failure would skip it.
bool RemoveBelow(int dirFd)
{
    bool ok = true;
    for (const std::string &name : Names(dirFd)) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(
                openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ok = sub.ok() && RemoveBelow(sub.get()) && ok;
            ok = unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = unlinkat(dirFd, name.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

// Copies bytes [begin, end) to the same offsets of the other file, without moving either file
// position. With begin 0 and end 600 KiB it reads pieces of 256, 256 and 88 KiB. A range with
// begin at or past end copies nothing and succeeds. Short writes are continued from where they
// stopped.
bool CopyRange(int from, int to, off_t begin, off_t end)
{
    std::vector<char> buffer(kCopyChunk);
    for (off_t at = begin; at < end;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(end - at, kCopyChunk));
        ssize_t got = pread(from, buffer.data(), want, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;  // the file is shorter than it was a moment ago
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put =
                pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += put;
        }
        at += got;
    }
    return true;
}

const char *KindText(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "folder";
    }
    if (S_ISLNK(mode)) {
        return "symlink";
    }
    return S_ISREG(mode) ? "file" : "node";
}

}  // namespace

// The link target stays empty here, as stat does not carry it; AdoptDir reads it separately.
DurableTree::Meta DurableTree::Meta::Of(const struct stat &st)
{
    Meta meta;
    meta.mode = st.st_mode;
    meta.uid = st.st_uid;
    meta.gid = st.st_gid;
    meta.rdev = st.st_rdev;
    meta.mtime = st.st_mtim;
    return meta;
}

DurableTree::DurableTree(std::string store) : mStore(std::move(store)) {}

std::string DurableTree::StorePath(Id node) const
{
    return mStore + "/" + std::to_string(node);
}

DurableTree::Id DurableTree::IdOf(const struct stat &st)
{
    // The inode number alone is the key. Ids start at 1, so the 0 that Record gets for an unused
    // folder or node is never a real inode.
    auto found = mIds.find(st.st_ino);
    if (found != mIds.end()) {
        return found->second;
    }
    const Id id = mNextId++;
    mIds[st.st_ino] = id;
    return id;
}

void DurableTree::Forget(ino_t ino)
{
    // Without this, a new inode that reuses the number would inherit the old one's Id, and with it
    // the old durable data. The entry in mNodes stays, since a durable folder entry may still name
    // the removed file and Restore must then bring it back.
    mIds.erase(ino);
}

// Metadata is taken only the first time. The known flag is needed because Apply can create a node
// through mNodes[...] just by giving it entries, before its mode and owner have been told.
DurableTree::Node &DurableTree::Ensure(Id node, const Meta &meta)
{
    Node &durable = mNodes[node];
    if (!durable.known) {
        durable.meta = meta;
        durable.known = true;
    }
    return durable;
}

bool DurableTree::Adopt(int dirFd)
{
    // The store files have to go before mNodes is cleared, as hasData is the only record of which
    // ones exist. mIds is kept, so Ids already given to live inodes still hold.
    for (const auto &node : mNodes) {
        if (node.second.hasData) {
            unlink(StorePath(node.first).c_str());
        }
    }
    mNodes.clear();
    mPending.clear();
    mDirty.clear();
    struct stat st {};
    if (fstat(dirFd, &st) != 0) {
        return false;
    }
    mRoot = IdOf(st);
    Ensure(mRoot, Meta::Of(st));
    return AdoptDir(dirFd, mRoot);
}

bool DurableTree::AdoptDir(int dirFd, Id dir)
{
    bool ok = true;
    for (const std::string &name : Names(dirFd)) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        const Id id = IdOf(st);
        // This must be looked up before Ensure, which inserts the node. mNodes was cleared by
        // Adopt, so a hit means that this walk has met the inode under another name.
        const bool seen = mNodes.count(id) != 0;
        // This reference stays good while the recursion below adds nodes, because an unordered_map
        // does not move its elements when it grows.
        Node &node = Ensure(id, Meta::Of(st));
        mNodes[dir].entries[name] = id;
        if (seen) {
            continue;  // another name of a file already taken
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(
                openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ok = sub.ok() && AdoptDir(sub.get(), id) && ok;
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlinkat(dirFd, name.c_str(), target, sizeof(target));
            ok = n >= 0 && ok;
            // readlinkat adds no terminating zero, so the length comes from its result, and a
            // failure (-1) gives an empty target.
            node.meta.target.assign(target, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        } else if (S_ISREG(st.st_mode)) {
            UniqueFd file(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            node.hasData = file.ok() && CopyData(file.get(), id, 0, 0, st.st_size, true);
            ok = node.hasData && ok;
        }
    }
    return ok;
}

void DurableTree::Record(Kind kind, Id dirA, const std::string &nameA, Id dirB,
                         const std::string &nameB, Id node, const Meta &meta, std::string where)
{
    Change change;
    change.seq = mNextSeq++;
    change.kind = kind;
    change.dirA = dirA;
    change.nameA = nameA;
    change.dirB = dirB;
    change.nameB = nameB;
    change.node = node;
    change.meta = meta;
    change.where = std::move(where);
    mPending.push_back(std::move(change));
}

void DurableTree::Linked(Id dir, const std::string &name, Id node, const Meta &meta,
                         const std::string &where)
{
    Record(Kind::Link, dir, name, 0, "", node, meta,
           std::string("create ") + KindText(meta.mode) + " " + where);
}

void DurableTree::Unlinked(Id dir, const std::string &name, const std::string &where)
{
    Record(Kind::Unlink, dir, name, 0, "", 0, Meta(), "remove " + where);
}

void DurableTree::Renamed(Id fromDir, const std::string &from, Id toDir, const std::string &to,
                          Id node, const Meta &meta, const std::string &where)
{
    Record(Kind::Rename, fromDir, from, toDir, to, node, meta, "rename " + where);
}

void DurableTree::Exchanged(Id dirA, const std::string &nameA, Id dirB, const std::string &nameB,
                            const std::string &where)
{
    Record(Kind::Exchange, dirA, nameA, dirB, nameB, 0, Meta(), "exchange " + where);
}

// Keeps one range per inode that spans all its changes: writes to [0, 10) and [100, 110) become
// [0, 110). The unchanged bytes between are merely copied again at the next sync. An empty range
// is ignored, and an empty where keeps the name told before.
void DurableTree::Changed(Id node, off_t from, off_t to, const std::string &where)
{
    if (from >= to) {
        return;
    }
    auto found = mDirty.find(node);
    if (found == mDirty.end()) {
        mDirty[node] = Dirty{from, to, where};
        return;
    }
    found->second.from = std::min(found->second.from, from);
    found->second.to = std::max(found->second.to, to);
    if (!where.empty()) {
        found->second.where = where;
    }
}

bool DurableTree::CopyData(int fd, Id node, off_t from, off_t to, off_t size, bool whole)
{
    // There is no O_TRUNC, because a partial copy relies on the durable bytes outside the range
    // still being there.
    UniqueFd store(open(StorePath(node).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!store.ok()) {
        return false;
    }
    const off_t begin = whole ? 0 : from;
    // The range may reach past the end of a file that has shrunk. If 100 bytes were cut to 40, the
    // dirty range is [40, 100) and end becomes 40, so nothing is copied and ftruncate alone brings
    // the store file to 40 bytes.
    const off_t end = whole ? size : std::min(to, size);
    return CopyRange(fd, store.get(), begin, end) && ftruncate(store.get(), size) == 0;
}

bool DurableTree::SyncFile(Id node, int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    Node &durable = Ensure(node, Meta::Of(st));
    const Meta meta = Meta::Of(st);
    durable.meta.mode = meta.mode;
    durable.meta.uid = meta.uid;
    durable.meta.gid = meta.gid;
    durable.meta.mtime = meta.mtime;
    if (!S_ISREG(st.st_mode)) {
        return true;
    }
    auto dirty = mDirty.find(node);
    bool ok = true;
    // Without a usable store copy a range is not enough, so the whole file is taken, whatever
    // mDirty says.
    if (!durable.hasData) {
        ok = CopyData(fd, node, 0, 0, st.st_size, true);
    } else if (dirty != mDirty.end()) {
        ok = CopyData(fd, node, dirty->second.from, dirty->second.to, st.st_size, false);
    } else {
        ok = CopyData(fd, node, 0, 0, st.st_size, false);  // the size alone
    }
    // After a failed copy the store file may be half updated. Clearing hasData makes the next sync
    // copy everything, and the dirty range is kept as well.
    durable.hasData = ok;
    if (ok && dirty != mDirty.end()) {
        mDirty.erase(dirty);
    }
    return ok;
}

void DurableTree::SyncDir(Id dir, int fd)
{
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        Node &durable = Ensure(dir, Meta::Of(st));
        durable.meta.mode = st.st_mode;
        durable.meta.uid = st.st_uid;
        durable.meta.gid = st.st_gid;
        durable.meta.mtime = st.st_mtim;
    }
    // The changes this sync makes durable: every change of the folder, and, for each change
    // taken, every earlier change of each folder it involves. Walking from the newest down,
    // `upTo` holds for each folder the newest change that must be taken; a change is taken
    // when one of its folders needs it, and then needs what came before it in its folders.
    std::unordered_map<Id, uint64_t> upTo;
    upTo[dir] = UINT64_MAX;
    std::vector<bool> take(mPending.size(), false);
    // Example: 1 creates A/x, 2 renames A/x to B/y, 3 creates A/z, and B is synced. Change 3
    // involves only A, which nothing needs yet, so it stays. Change 2 touches B, is taken and sets
    // upTo[A] to 2. Change 1 is in A and not newer than 2, so it is taken too. One pass is enough
    // because a taken change can only call for older ones.
    for (size_t i = mPending.size(); i-- > 0;) {
        const Change &change = mPending[i];
        const bool twoDirs = change.kind == Kind::Rename || change.kind == Kind::Exchange;
        auto needs = [&](Id folder) {
            auto found = upTo.find(folder);
            return found != upTo.end() && found->second >= change.seq;
        };
        if (!needs(change.dirA) && !(twoDirs && needs(change.dirB))) {
            continue;
        }
        take[i] = true;
        // A folder not seen before starts at 0, below every seq. The maximum keeps a higher limit
        // that was set earlier, such as the UINT64_MAX of the synced folder.
        upTo[change.dirA] = std::max(upTo[change.dirA], change.seq);
        if (twoDirs) {
            upTo[change.dirB] = std::max(upTo[change.dirB], change.seq);
        }
    }
    std::vector<Change> left;
    // Taken changes are applied oldest first, so that a create comes before the rename or removal
    // of the same name. Those left keep their order, which the next walk depends on.
    for (size_t i = 0; i < mPending.size(); ++i) {
        if (take[i]) {
            Apply(mPending[i]);
        } else {
            left.push_back(std::move(mPending[i]));
        }
    }
    mPending.swap(left);
}

void DurableTree::Apply(const Change &change)
{
    // A folder may get durable entries before its own entry is durable; its mode and owner
    // come with that entry.
    switch (change.kind) {
        case Kind::Link:
            // The metadata is that recorded with the change, not that at the sync. hasData is not
            // touched, so a file whose data was never synced has an entry but comes back empty.
            Ensure(change.node, change.meta);
            mNodes[change.dirA].entries[change.nameA] = change.node;
            break;
        case Kind::Unlink:
            mNodes[change.dirA].entries.erase(change.nameA);
            break;
        case Kind::Rename:
            Ensure(change.node, change.meta);
            mNodes[change.dirA].entries.erase(change.nameA);
            // This also replaces a durable file that already had the destination name. The
            // replaced inode stays in mNodes, but is built again only if another entry names it.
            mNodes[change.dirB].entries[change.nameB] = change.node;
            break;
        case Kind::Exchange: {
            auto &a = mNodes[change.dirA].entries;
            auto &b = mNodes[change.dirB].entries;
            auto foundA = a.find(change.nameA);
            auto foundB = b.find(change.nameB);
            const bool hadA = foundA != a.end();
            const bool hadB = foundB != b.end();
            // Both Ids are read before anything is erased, as erasing ends the iterators. It also
            // makes the swap work when both names are in one folder and a and b are the same map.
            // A side without a durable entry leaves the other name absent.
            const Id idA = hadA ? foundA->second : 0;
            const Id idB = hadB ? foundB->second : 0;
            a.erase(change.nameA);
            b.erase(change.nameB);
            if (hadB) {
                a[change.nameA] = idB;
            }
            if (hadA) {
                b[change.nameB] = idA;
            }
            break;
        }
    }
}

bool DurableTree::Restore(int dirFd, std::vector<std::string> &lost)
{
    for (const Change &change : mPending) {
        lost.push_back(change.where);
    }
    for (const auto &dirty : mDirty) {
        lost.push_back("write " + dirty.second.where + " bytes " +
                       std::to_string(dirty.second.from) + ".." + std::to_string(dirty.second.to));
    }
    // The entry changes stay in the order they happened. Only the lines about data are sorted,
    // because mDirty has no fixed order. The split is counted from the start, so lost must be
    // empty on entry.
    std::sort(lost.begin() + static_cast<long>(mPending.size()), lost.end());
    // Build creates each name afresh and fails on one that exists, so the folder has to be empty
    // first.
    if (!RemoveBelow(dirFd)) {
        return false;
    }
    std::map<Id, std::string> placed;
    // The root never gets into placed, so it is put on the path here to catch an entry that would
    // place the root inside itself.
    std::vector<Id> onPath{mRoot};
    // Paths in placed are relative to the root, so Build needs its descriptor to make hard links
    // from any depth.
    mRootFd = dirFd;
    const bool ok = Build(dirFd, mNodes[mRoot], "", placed, onPath);
    mRootFd = -1;
    return ok;
}

bool DurableTree::Build(int parentFd, const Node &dir, const std::string &path,
                        std::map<Id, std::string> &placed, std::vector<Id> &onPath)
{
    bool ok = true;
    for (const auto &[name, id] : dir.entries) {
        auto found = mNodes.find(id);
        if (found == mNodes.end()) {
            fprintf(stderr, "powercut: %s%s names no durable inode\n", path.c_str(), name.c_str());
            ok = false;
            continue;
        }
        const Node &node = found->second;
        const Meta &meta = node.meta;
        const std::string at = path + name;
        const char *cname = name.c_str();
        if (S_ISDIR(meta.mode)) {
            if (placed.count(id) != 0 ||
                std::find(onPath.begin(), onPath.end(), id) != onPath.end()) {
                fprintf(stderr, "powercut: folder %s has a second name %s\n", placed[id].c_str(),
                        at.c_str());
                ok = false;
                continue;
            }
            placed[id] = at;
            if (mkdirat(parentFd, cname, 0700) != 0) {
                ok = false;
                continue;
            }
            UniqueFd sub(openat(parentFd, cname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok()) {
                ok = false;
                continue;
            }
            onPath.push_back(id);
            ok = Build(sub.get(), node, at + "/", placed, onPath) && ok;
            onPath.pop_back();
            // Owner, mode and times are set only after the contents: adding entries changes the
            // folder's mtime, and a mode without write permission could block adding them.
            ok = fchown(sub.get(), meta.uid, meta.gid) == 0 && ok;
            ok = fchmod(sub.get(), meta.mode & 07777) == 0 && ok;
            const struct timespec times[2] = {meta.mtime, meta.mtime};
            ok = futimens(sub.get(), times) == 0 && ok;
            continue;
        }
        auto other = placed.find(id);
        if (other != placed.end()) {
            // A second name of the same inode becomes a hard link, so both names share data as
            // before the cut. Its metadata was set with the first name.
            ok = linkat(mRootFd, other->second.c_str(), parentFd, cname, 0) == 0 && ok;
            continue;
        }
        placed[id] = at;
        if (S_ISLNK(meta.mode)) {
            ok = symlinkat(meta.target.c_str(), parentFd, cname) == 0 && ok;
        } else if (S_ISREG(meta.mode)) {
            UniqueFd file(openat(parentFd, cname,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file.ok()) {
                ok = false;
                continue;
            }
            if (node.hasData) {
                UniqueFd data(open(StorePath(id).c_str(), O_RDONLY | O_CLOEXEC));
                struct stat st {};
                ok = data.ok() && fstat(data.get(), &st) == 0 &&
                     CopyRange(data.get(), file.get(), 0, st.st_size) &&
                     ftruncate(file.get(), st.st_size) == 0 && ok;
            }
        } else {
            ok = mknodat(parentFd, cname, meta.mode, meta.rdev) == 0 && ok;
        }
        // The owner is set before the mode because chown can clear the set-user-ID and
        // set-group-ID bits, which fchmodat then puts back.
        ok = fchownat(parentFd, cname, meta.uid, meta.gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        // fchmodat without flags follows a symbolic link and would change the mode of its target.
        if (!S_ISLNK(meta.mode)) {
            ok = fchmodat(parentFd, cname, meta.mode & 07777, 0) == 0 && ok;
        }
        const struct timespec times[2] = {meta.mtime, meta.mtime};
        ok = utimensat(parentFd, cname, times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
    }
    return ok;
}

}  // namespace vantrix_test
