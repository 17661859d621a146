/*
 * Answers lookups of two service interfaces with one process-wide host object, unless replacements
 * were installed, and serves files below the vendor root and memory blocks through it. File calls
 * reach their folder through OpenVendorFolder, which walks down from the root one descriptor at a
 * time, so names are resolved relative to an open folder and not by a full path. Helpers return a
 * descriptor or a negative errno value, while callbacks get the positive value. A block from
 * AllocateBlock is what ReadFromFile later fills. The lookup state is shared under one mutex.
 */
#include "os/halyx_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/mutex.h"
#include "os/root_path.h"
#include "os/unique_fd.h"

namespace vendor {
namespace zentro {
namespace hardware {
namespace halyx {
namespace {

using ::android::Mutex;
using ::android::MutexLock;
using ::android::sp;

// While replaced is set, lookups hand out v1 and v3 and leave host alone; otherwise both come from
// host.
struct Services {
    Mutex mutex;
    bool replaced GUARDED_BY(mutex) = false;
    sp<V1_0::IHalyx> v1 GUARDED_BY(mutex);
    sp<V3_0::IHalyx> v3 GUARDED_BY(mutex);
    sp<::android::HostHalyx> host GUARDED_BY(mutex);  // made on first use
};

Services &GetServices()
{
    // Made once, on first use, and never deleted, so a lookup during process exit still finds a
    // live mutex.
    static Services *services = new Services();
    return *services;
}

// The caller holds the mutex across the check and the creation, so two first lookups cannot make
// two hosts.
sp<::android::HostHalyx> HostLocked(Services &services) REQUIRES(services.mutex)
{
    if (services.host == nullptr) {
        services.host = new ::android::HostHalyx();
    }
    return services.host;
}

}  // namespace

sp<V1_0::IHalyx> V1_0::IHalyx::tryGetService(const std::string &instance, bool /*getStub*/)
{
    if (instance != "default") {
        return nullptr;
    }
    Services &services = GetServices();
    MutexLock lock(services.mutex);
    // A null replacement is returned as it is, without falling back to the host object, so the
    // service then looks absent.
    return services.replaced ? services.v1 : sp<V1_0::IHalyx>(HostLocked(services));
}

sp<V3_0::IHalyx> V3_0::IHalyx::tryGetService(const std::string &instance, bool /*getStub*/)
{
    if (instance != "default") {
        return nullptr;
    }
    Services &services = GetServices();
    MutexLock lock(services.mutex);
    return services.replaced ? services.v3 : sp<V3_0::IHalyx>(HostLocked(services));
}

}  // namespace halyx
}  // namespace hardware
}  // namespace zentro
}  // namespace vendor

namespace android {
namespace {

using vendor::zentro::hardware::halyx::V1_0::IFileEntry;

// Accepts a single path component only: "a/b" or ".." could lead an openat out of the folder it
// starts from.
bool IsPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The file of the folder, opened for reading without following a link; a negative errno
// value when it is no regular file below the vendor root.
int OpenVendorFile(const std::string &folder, const std::string &name, struct stat &st)
{
    if (!IsPlainName(name)) {
        return -EINVAL;
    }
    int dirFd = HostHalyx::OpenVendorFolder(folder);
    if (dirFd < 0) {
        return dirFd;
    }
    UniqueFd dir(dirFd);
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type can
    // only be checked on the descriptor afterwards.
    UniqueFd fd(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        return -errno;
    }
    if (fstat(fd.get(), &st) != 0) {
        return -errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return -EINVAL;
    }
    // Ownership passes to the caller, who must close the descriptor; the folder's closes here.
    return fd.release();
}

}  // namespace

int HostHalyx::OpenVendorFolder(const std::string &folder)
{
    const std::string root = kVendorRoot;
    // The prefix must end at a component boundary: for a root R, "R" and "R/x" pass, while "Rx" is
    // refused.
    if (folder.compare(0, root.size(), root) != 0 ||
        (folder.size() > root.size() && folder[root.size()] != '/')) {
        return -EACCES;
    }
    UniqueFd dir(open(RootPath(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        return -errno;
    }
    size_t pos = root.size();
    // pos stands on the slash before the next part. With a root of 7 characters followed by
    // "/a//b", it goes 7, 9, 10, 12 and the parts are "a", an empty one and "b".
    while (pos < folder.size()) {
        size_t end = folder.find('/', pos + 1);
        if (end == std::string::npos) {
            end = folder.size();
        }
        std::string part = folder.substr(pos + 1, end - pos - 1);
        pos = end;
        if (part.empty()) {
            continue;  // doubled or trailing "/"
        }
        if (!IsPlainName(part)) {
            return -EACCES;
        }
        int next = openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return errno == ELOOP ? -EACCES : -errno;
        }
        // The parent closes only now, because the child had to be opened relative to it.
        dir.reset(next);
    }
    return dir.release();
}

hardware::Return<void> HostHalyx::DirListFiles(const std::string &folder, DirListFiles_cb callback)
{
    IFileListResult result;
    int fd = OpenVendorFolder(folder);
    if (fd < 0) {
        result.result = -fd;
        callback(result);
        return {};
    }
    UniqueDir dir(fdopendir(fd));
    if (!dir) {
        // fdopendir takes over the descriptor only on success, so it is closed by hand here, after
        // errno is saved because close may change it.
        result.result = errno;
        close(fd);
        callback(result);
        return {};
    }
    struct dirent *entry;
    while ((entry = readdir(dir.get())) != nullptr) {
        struct stat st {};
        // Skips subfolders, links, "." and "..", and also an entry that vanished since readdir
        // returned it.
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        IFileEntry file;
        file.name = entry->d_name;
        file.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
        file.size = static_cast<int64_t>(st.st_size);
        result.files.push_back(std::move(file));
    }
    callback(result);
    return {};
}

hardware::Return<void> HostHalyx::DeleteFile(const std::string &folder, const std::string &name,
                                             DeleteFile_cb callback)
{
    // The name is checked first, so a bad one gives EINVAL even when the folder does not exist.
    int fd = IsPlainName(name) ? OpenVendorFolder(folder) : -EINVAL;
    if (fd < 0) {
        callback(-fd);
        return {};
    }
    UniqueFd dir(fd);
    struct stat st {};
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        callback(errno);
        return {};
    }
    // The entry itself was examined, not what it points to, so a link is refused with EINVAL just
    // like a folder.
    if (!S_ISREG(st.st_mode)) {
        callback(EINVAL);
        return {};
    }
    callback(unlinkat(dir.get(), name.c_str(), 0) == 0 ? 0 : errno);
    return {};
}

hardware::Return<void> HostHalyx::GetFileSize(const std::string &folder, const std::string &name,
                                              GetFileSize_cb callback)
{
    IFileSizeResult result;
    struct stat st {};
    // The size comes from the opened file, so one that cannot be opened for reading yields an
    // error instead of a size.
    int fd = OpenVendorFile(folder, name, st);
    if (fd < 0) {
        result.result = -fd;
    } else {
        close(fd);
        result.size = static_cast<uint64_t>(st.st_size);
    }
    callback(result);
    return {};
}

hardware::Return<void> HostHalyx::AllocateBlock(uint64_t size, Block_cb callback)
{
    IBlockResult result;
    // Refused before any memory file is made; a size of exactly kMaxBlockBytes is still accepted.
    if (size == 0 || size > kMaxBlockBytes) {
        result.result = EINVAL;
        callback(result);
        return {};
    }
    UniqueFd fd(memfd_create("halyx_block", MFD_CLOEXEC));
    // A new memory file is empty; ftruncate gives it its length, and the added bytes read as
    // zeros.
    if (!fd.ok() || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        result.result = errno != 0 ? errno : ENOMEM;
        callback(result);
        return {};
    }
    result.block = hidl_memory("halyx_block", std::move(fd), size);
    callback(result);
    return {};
}

hardware::Return<void> HostHalyx::ReadFromFile(const hidl_memory &block, const std::string &folder,
                                               const std::string &name, Block_cb callback)
{
    IBlockResult result;
    // Set before any check, so the caller gets its block back with failures too.
    result.block = block;
    struct stat st {};
    // An invalid block gives EINVAL without the file being opened.
    int fd = block.valid() ? OpenVendorFile(folder, name, st) : -EINVAL;
    if (fd < 0) {
        result.result = -fd;
        callback(result);
        return {};
    }
    UniqueFd file(fd);
    sp<hardware::hidl::memory::V1_0::IMemory> memory = hardware::mapMemory(block);
    if (memory == nullptr) {
        result.result = ENOMEM;
        callback(result);
        return {};
    }
    char *data = static_cast<char *>(memory->getPointer());
    uint64_t done = 0;
    // Stops at the end of the block or of the file, whichever comes first. A 100-byte file and a
    // 4096-byte block take one read of 100 and one of 0, and the other 3996 bytes keep their old
    // content. A longer file is cut at the block's size without an error.
    while (done < block.size()) {
        ssize_t n = pread(file.get(), data + done, static_cast<size_t>(block.size() - done),
                          static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Bytes copied before the error stay in the block.
            result.result = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    callback(result);
    return {};
}

hardware::Return<void> HostHalyx::ReleaseBlock(const hidl_memory & /*block*/)
{
    // The block's descriptor closes with its last copy.
    return {};
}

// Both are swapped under one lock and affect later lookups only; pointers already handed out keep
// their object.
void ReplaceHalyxServicesForTesting(const sp<vendor::zentro::hardware::halyx::V1_0::IHalyx> &v1,
                                    const sp<vendor::zentro::hardware::halyx::V3_0::IHalyx> &v3)
{
    auto &services = vendor::zentro::hardware::halyx::GetServices();
    MutexLock lock(services.mutex);
    services.replaced = true;
    services.v1 = v1;
    services.v3 = v3;
}

// The host object is left alone, so if one was made earlier, lookups return that same one again.
void RestoreHalyxServicesForTesting()
{
    auto &services = vendor::zentro::hardware::halyx::GetServices();
    MutexLock lock(services.mutex);
    services.replaced = false;
    services.v1 = nullptr;
    services.v3 = nullptr;
}

}  // namespace android
