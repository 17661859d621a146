// powercut_fs: a FUSE file system for power-cut tests. It passes every operation through to a
// real folder (the backing folder) and keeps, in a DurableTree, what a power cut would leave of
// it: data that an fsync or fdatasync of its file has made durable, and folder entries that an
// fsync of their folder has made durable (durable_tree.h has the exact model and its limits).
//
//   powercut_fs [--report FILE] BACKING MOUNTPOINT
//
// It mounts BACKING's contents at MOUNTPOINT, takes them as durable, prints "mounted" on its
// standard output and serves requests one at a time until it is unmounted or gets SIGTERM or
// SIGINT. Commands are extended attributes set on the mount's root:
//
//   setfattr -n user.powercut -v cut MOUNTPOINT    the power cut: from now on every request
//       fails with EIO, and BACKING holds the durable state only. The lines of what was thrown
//       away (unsynced entry changes and file writes) go to FILE. Unmount afterwards.
//   setfattr -n user.powercut -v sync MOUNTPOINT   everything becomes durable, as if every
//       file and folder had been synced.
//
// Exit status: 0 after an unmount, 2 for a wrong command line, 3 when FUSE cannot be mounted
// here (no /dev/fuse, no right to mount), 1 for other failures.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/unique_fd.h"
#include "powercut/durable_tree.h"

namespace {

using android::UniqueDir;
using android::UniqueFd;
using vantrix_test::DurableTree;

// The command attribute on the mount's root.
constexpr const char *kCommandAttr = "user.powercut";
// Flags of a caller's open that the backing descriptor does not take: it is always opened for
// reading and writing (so that a sync can read what it copies), at the offsets the kernel
// gives, and never synced itself.
constexpr int kCallerOnlyFlags =
    O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_APPEND | O_DIRECT | O_SYNC | O_DSYNC;

struct Handle {
    UniqueFd fd;
    DurableTree::Id id = 0;
    bool syncEachWrite = false;  // opened with O_SYNC or O_DSYNC
    std::string where;           // the path at open, for reports
};

struct State {
    UniqueFd backing;
    DurableTree tree;
    std::string report;
    bool cut = false;
    // Handles of open files and folders. The kernel sends a release after the last close
    // without waiting for it, so an unmount right after a close can end the loop before the
    // release comes: what is still open then goes with the state.
    std::map<Handle *, std::unique_ptr<Handle>> open;

    explicit State(const std::string &store) : tree(store) {}
};

State &Fs()
{
    return *static_cast<State *>(fuse_get_context()->private_data);
}

Handle &H(const struct fuse_file_info *fi)
{
    return *reinterpret_cast<Handle *>(fi->fh);
}

// The request's path relative to the backing folder: "." for the root.
std::string Rel(const char *path)
{
    while (*path == '/') {
        ++path;
    }
    return *path == '\0' ? "." : path;
}

std::string ParentOf(const std::string &rel)
{
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "." : rel.substr(0, slash);
}

std::string NameOf(const std::string &rel)
{
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

int Err(int result)
{
    return result < 0 ? -errno : result;
}

bool Stat(const std::string &rel, struct stat &st)
{
    return fstatat(Fs().backing.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

DurableTree::Id IdOfPath(const std::string &rel)
{
    struct stat st {};
    Stat(rel, st);
    return Fs().tree.IdOf(st);
}

// A new entry exists at rel: give it the caller's owner and tell the model.
void Entered(const std::string &rel, bool chown)
{
    State &fs = Fs();
    struct stat parent {};
    Stat(ParentOf(rel), parent);
    if (chown) {
        const struct fuse_context *caller = fuse_get_context();
        // A folder with the set-group-ID bit hands its group down.
        const gid_t gid = (parent.st_mode & S_ISGID) != 0 ? static_cast<gid_t>(-1) : caller->gid;
        fchownat(fs.backing.get(), rel.c_str(), caller->uid, gid, AT_SYMLINK_NOFOLLOW);
    }
    struct stat st {};
    if (!Stat(rel, st)) {
        return;
    }
    DurableTree::Meta meta = DurableTree::Meta::Of(st);
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlinkat(fs.backing.get(), rel.c_str(), target, sizeof(target));
        meta.target.assign(target, static_cast<size_t>(n > 0 ? n : 0));
    }
    fs.tree.Linked(fs.tree.IdOf(parent), NameOf(rel), fs.tree.IdOf(st), meta, rel);
}

// The entry at rel, whose inode was `st`, is gone: the model forgets an inode that has no
// other name (an open descriptor keeps its number in its Handle).
void Left(const struct stat &st)
{
    if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) {
        Fs().tree.Forget(st.st_ino);
    }
}

void *Init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    cfg->use_ino = 1;
    // An open file that is unlinked is removed at once (not renamed to a hidden name, which
    // would be an entry change of its own); requests on it come by handle.
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    cfg->direct_io = 0;
    cfg->kernel_cache = 0;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;  // every write reaches the model when it happens
    return fuse_get_context()->private_data;
}

int Getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    if (fi != nullptr) {
        return Err(fstat(H(fi).fd.get(), st));
    }
    return Stat(Rel(path), *st) ? 0 : -errno;
}

int Readlink(const char *path, char *buf, size_t size)
{
    if (Fs().cut) {
        return -EIO;
    }
    ssize_t n = readlinkat(Fs().backing.get(), Rel(path).c_str(), buf, size - 1);
    if (n < 0) {
        return -errno;
    }
    buf[n] = '\0';
    return 0;
}

int Mknod(const char *path, mode_t mode, dev_t rdev)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    if (mknodat(Fs().backing.get(), rel.c_str(), mode, rdev) != 0) {
        return -errno;
    }
    Entered(rel, true);
    return 0;
}

int Mkdir(const char *path, mode_t mode)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    if (mkdirat(Fs().backing.get(), rel.c_str(), mode) != 0) {
        return -errno;
    }
    Entered(rel, true);
    return 0;
}

int Remove(const char *path, int flags)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    struct stat st {};
    if (!Stat(rel, st)) {
        return -errno;
    }
    const DurableTree::Id parent = IdOfPath(ParentOf(rel));
    if (unlinkat(fs.backing.get(), rel.c_str(), flags) != 0) {
        return -errno;
    }
    fs.tree.Unlinked(parent, NameOf(rel), rel);
    Left(st);
    return 0;
}

int Unlink(const char *path)
{
    return Remove(path, 0);
}

int Rmdir(const char *path)
{
    return Remove(path, AT_REMOVEDIR);
}

int Symlink(const char *target, const char *path)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    if (symlinkat(target, Fs().backing.get(), rel.c_str()) != 0) {
        return -errno;
    }
    Entered(rel, true);
    return 0;
}

int Rename(const char *from, const char *to, unsigned int flags)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    const std::string relFrom = Rel(from);
    const std::string relTo = Rel(to);
    struct stat source {};
    struct stat target {};
    if (!Stat(relFrom, source)) {
        return -errno;
    }
    const bool replaces = Stat(relTo, target);
    const DurableTree::Id fromDir = IdOfPath(ParentOf(relFrom));
    const DurableTree::Id toDir = IdOfPath(ParentOf(relTo));
    if (renameat2(fs.backing.get(), relFrom.c_str(), fs.backing.get(), relTo.c_str(), flags) != 0) {
        return -errno;
    }
    const std::string where = relFrom + " to " + relTo;
    if ((flags & RENAME_EXCHANGE) != 0) {
        fs.tree.Exchanged(fromDir, NameOf(relFrom), toDir, NameOf(relTo), where);
        return 0;
    }
    if (replaces && target.st_ino == source.st_ino) {
        return 0;  // two names of one file: rename does nothing
    }
    fs.tree.Renamed(fromDir, NameOf(relFrom), toDir, NameOf(relTo), fs.tree.IdOf(source),
                    DurableTree::Meta::Of(source), where);
    if (replaces) {
        Left(target);
    }
    return 0;
}

int Link(const char *from, const char *to)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(to);
    if (linkat(Fs().backing.get(), Rel(from).c_str(), Fs().backing.get(), rel.c_str(), 0) != 0) {
        return -errno;
    }
    Entered(rel, false);
    return 0;
}

int Chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    if (fi != nullptr) {
        return Err(fchmod(H(fi).fd.get(), mode));
    }
    return Err(fchmodat(Fs().backing.get(), Rel(path).c_str(), mode, 0));
}

int Chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    if (fi != nullptr) {
        return Err(fchown(H(fi).fd.get(), uid, gid));
    }
    return Err(fchownat(Fs().backing.get(), Rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

// Changes the size of the file open as fd and tells the model which bytes changed.
int Resize(int fd, off_t size, const std::string &where)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || ftruncate(fd, size) != 0) {
        return -errno;
    }
    Fs().tree.Changed(Fs().tree.IdOf(st), std::min(st.st_size, size), std::max(st.st_size, size),
                      where);
    return 0;
}

int Truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    if (fi != nullptr) {
        return Resize(H(fi).fd.get(), size, H(fi).where);
    }
    const std::string rel = Rel(path);
    UniqueFd fd(openat(Fs().backing.get(), rel.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.ok() ? Resize(fd.get(), size, rel) : -errno;
}

int Utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    if (fi != nullptr) {
        return Err(futimens(H(fi).fd.get(), tv));
    }
    return Err(utimensat(Fs().backing.get(), Rel(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int Attach(UniqueFd fd, const std::string &rel, struct fuse_file_info *fi)
{
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return -errno;
    }
    auto owned = std::make_unique<Handle>();
    Handle *handle = owned.get();
    Fs().open.emplace(handle, std::move(owned));
    handle->fd = std::move(fd);
    handle->id = Fs().tree.IdOf(st);
    handle->syncEachWrite = (fi->flags & (O_SYNC | O_DSYNC)) != 0;
    handle->where = rel;
    fi->fh = reinterpret_cast<uint64_t>(handle);
    fi->direct_io = 0;
    fi->keep_cache = 0;
    return 0;
}

int Open(const char *path, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    const int flags = (fi->flags & ~(kCallerOnlyFlags | O_TRUNC)) | O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(openat(Fs().backing.get(), rel.c_str(), flags));
    if (!fd.ok()) {
        return -errno;
    }
    if ((fi->flags & O_TRUNC) != 0) {
        int result = Resize(fd.get(), 0, rel);
        if (result != 0) {
            return result;
        }
    }
    return Attach(std::move(fd), rel, fi);
}

int Create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    const int flags = (fi->flags & ~(kCallerOnlyFlags | O_TRUNC)) | O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(openat(Fs().backing.get(), rel.c_str(), flags | O_CREAT | O_EXCL, mode));
    if (!fd.ok()) {
        if (errno != EEXIST || (fi->flags & O_EXCL) != 0) {
            return -errno;
        }
        return Open(path, fi);  // it exists: an open, no new entry
    }
    Entered(rel, true);
    return Attach(std::move(fd), rel, fi);
}

int Read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    ssize_t n = pread(H(fi).fd.get(), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char *, const char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    Handle &handle = H(fi);
    ssize_t n = pwrite(handle.fd.get(), buf, size, off);
    if (n < 0) {
        return -errno;
    }
    fs.tree.Changed(handle.id, off, off + n, handle.where);
    if (handle.syncEachWrite && !fs.tree.SyncFile(handle.id, handle.fd.get())) {
        return -EIO;
    }
    return static_cast<int>(n);
}

int Statfs(const char *, struct statvfs *st)
{
    if (Fs().cut) {
        return -EIO;
    }
    return Err(fstatvfs(Fs().backing.get(), st));
}

int Release(const char *, struct fuse_file_info *fi)
{
    Fs().open.erase(&H(fi));
    return 0;
}

int Fsync(const char *, int, struct fuse_file_info *fi)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    return fs.tree.SyncFile(H(fi).id, H(fi).fd.get()) ? 0 : -EIO;
}

int Opendir(const char *path, struct fuse_file_info *fi)
{
    if (Fs().cut) {
        return -EIO;
    }
    const std::string rel = Rel(path);
    UniqueFd fd(
        openat(Fs().backing.get(), rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        return -errno;
    }
    return Attach(std::move(fd), rel, fi);
}

int Readdir(const char *, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *fi,
            enum fuse_readdir_flags)
{
    if (Fs().cut) {
        return -EIO;
    }
    int dup = fcntl(H(fi).fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        return -errno;
    }
    UniqueDir dir(fdopendir(dup));
    if (!dir) {
        close(dup);
        return -errno;
    }
    rewinddir(dir.get());
    while (struct dirent *entry = readdir(dir.get())) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (filler(buf, entry->d_name, &st, 0, static_cast<enum fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    return 0;
}

int Releasedir(const char *, struct fuse_file_info *fi)
{
    Fs().open.erase(&H(fi));
    return 0;
}

int Fsyncdir(const char *, int, struct fuse_file_info *fi)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    fs.tree.SyncDir(H(fi).id, H(fi).fd.get());
    return 0;
}

int Fallocate(const char *, int mode, off_t off, off_t len, struct fuse_file_info *fi)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    if (fallocate(H(fi).fd.get(), mode, off, len) != 0) {
        return -errno;
    }
    fs.tree.Changed(H(fi).id, off, off + len, H(fi).where);
    return 0;
}

int Cut(State &fs)
{
    fs.cut = true;
    std::vector<std::string> lost;
    const size_t pending = fs.tree.PendingChanges();
    const bool ok = fs.tree.Restore(fs.backing.get(), lost);
    if (!fs.report.empty()) {
        FILE *out = fopen(fs.report.c_str(), "we");
        if (out != nullptr) {
            for (const std::string &line : lost) {
                fprintf(out, "%s\n", line.c_str());
            }
            fclose(out);
        }
    }
    fprintf(stderr, "powercut: cut, %zu entry changes and %zu file writes thrown away%s\n", pending,
            lost.size() - pending, ok ? "" : "; the durable state was not restored whole");
    return ok ? 0 : -EIO;
}

int Setxattr(const char *path, const char *name, const char *value, size_t size, int)
{
    State &fs = Fs();
    if (fs.cut) {
        return -EIO;
    }
    if (Rel(path) != "." || strcmp(name, kCommandAttr) != 0) {
        return -ENOTSUP;
    }
    const std::string command(value, size);
    if (command == "cut") {
        return Cut(fs);
    }
    if (command == "sync") {
        return fs.tree.Adopt(fs.backing.get()) ? 0 : -EIO;
    }
    return -EINVAL;
}

struct fuse_operations Operations()
{
    struct fuse_operations ops {};
    ops.init = Init;
    ops.getattr = Getattr;
    ops.readlink = Readlink;
    ops.mknod = Mknod;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.symlink = Symlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.truncate = Truncate;
    ops.utimens = Utimens;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = Statfs;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.opendir = Opendir;
    ops.readdir = Readdir;
    ops.releasedir = Releasedir;
    ops.fsyncdir = Fsyncdir;
    ops.fallocate = Fallocate;
    ops.setxattr = Setxattr;
    // Locks are left to the kernel (no lock operations): one kernel serves every process.
    return ops;
}

int Usage()
{
    fprintf(stderr, "usage: powercut_fs [--report FILE] BACKING MOUNTPOINT\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string report;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "--report") == 0) {
        report = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg != 2) {
        return Usage();
    }
    const std::string backing = argv[arg];
    const std::string mountpoint = argv[arg + 1];
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        fprintf(stderr, "powercut: cannot mount: /dev/fuse: %s\n", strerror(errno));
        return 3;
    }
    std::string store = backing + ".durable-XXXXXX";
    if (mkdtemp(store.data()) == nullptr) {
        fprintf(stderr, "powercut: cannot make the durable store %s: %s\n", store.c_str(),
                strerror(errno));
        return 1;
    }
    int status = 1;
    {
        State fs(store);
        fs.report = report;
        fs.backing.reset(open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fs.backing.ok() || !fs.tree.Adopt(fs.backing.get())) {
            fprintf(stderr, "powercut: cannot read %s: %s\n", backing.c_str(), strerror(errno));
        } else {
            struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
            fuse_opt_add_arg(&args, argv[0]);
            fuse_opt_add_arg(&args,
                             "-odefault_permissions,allow_other,fsname=powercut,"
                             "subtype=powercut");
            const struct fuse_operations ops = Operations();
            struct fuse *fuse = fuse_new(&args, &ops, sizeof(ops), &fs);
            if (fuse == nullptr) {
                fprintf(stderr, "powercut: fuse_new failed\n");
            } else if (fuse_mount(fuse, mountpoint.c_str()) != 0) {
                fprintf(stderr, "powercut: cannot mount %s\n", mountpoint.c_str());
                status = 3;
            } else {
                fuse_set_signal_handlers(fuse_get_session(fuse));
                printf("mounted\n");
                fflush(stdout);
                status = fuse_loop(fuse) == 0 ? 0 : 1;
                fuse_remove_signal_handlers(fuse_get_session(fuse));
                fuse_unmount(fuse);
            }
            if (fuse != nullptr) {
                fuse_destroy(fuse);
            }
            fuse_opt_free_args(&args);
        }
    }
    // The durable store holds one file per inode and nothing else.
    std::vector<std::string> leftovers;
    if (UniqueDir dir{opendir(store.c_str())}) {
        while (struct dirent *entry = readdir(dir.get())) {
            if (entry->d_name[0] != '.') {
                leftovers.push_back(store + "/" + entry->d_name);
            }
        }
    }
    for (const std::string &path : leftovers) {
        unlink(path.c_str());
    }
    rmdir(store.c_str());
    return status;
}
