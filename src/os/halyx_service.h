// The vendor system service "halyx" in its two interface versions, as the daemon sees them:
// version 1.0 lists a folder and deletes a file, version 3.0 reports a file's size and
// reads a file into a shared-memory block. On this host the service is stood in for by
// HostHalyx, which serves both versions from the folders below the mapped "/data/vendor"
// directly. Any thread; calls of one object may overlap.
#ifndef VANTRIX_OS_HALYX_SERVICE_H
#define VANTRIX_OS_HALYX_SERVICE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/hidl_support.h"
#include "os/ref_base.h"
#include "os/strong_pointer.h"

namespace vendor {
namespace zentro {
namespace hardware {
namespace halyx {

using ::android::hardware::hidl_memory;
using ::android::hardware::Return;

namespace V1_0 {

struct IFileEntry {
    std::string name;
    int64_t mtime = 0;  // seconds since the epoch
    int64_t size = 0;
};

struct IFileListResult {
    int32_t result = 0;  // 0 = success, else an errno value
    std::vector<IFileEntry> files;
};

class IHalyx : public virtual ::android::RefBase {
  public:
    using DirListFiles_cb = std::function<void(const IFileListResult &)>;
    using DeleteFile_cb = std::function<void(int32_t result)>;

    ~IHalyx() override = default;
    // The service of that instance name, or none when it is not running. The stub flag is
    // the platform's; without waiting either way.
    static ::android::sp<IHalyx> tryGetService(const std::string &instance = "default",
                                               bool getStub = false);

    // The regular files of the folder (a path ending in "/").
    virtual Return<void> DirListFiles(const std::string &folder, DirListFiles_cb callback) = 0;
    virtual Return<void> DeleteFile(const std::string &folder, const std::string &name,
                                    DeleteFile_cb callback) = 0;
};

}  // namespace V1_0

namespace V3_0 {

struct IFileSizeResult {
    uint64_t size = 0;
    int32_t result = 0;  // 0 = success, else an errno value
};

struct IBlockResult {
    hidl_memory block;
    int32_t result = 0;  // 0 = success, else an errno value
};

class IHalyx : public virtual ::android::RefBase {
  public:
    using GetFileSize_cb = std::function<void(const IFileSizeResult &)>;
    using Block_cb = std::function<void(const IBlockResult &)>;

    ~IHalyx() override = default;
    static ::android::sp<IHalyx> tryGetService(const std::string &instance = "default",
                                               bool getStub = false);

    virtual Return<void> GetFileSize(const std::string &folder, const std::string &name,
                                     GetFileSize_cb callback) = 0;
    // A block of at least `size` bytes.
    virtual Return<void> AllocateBlock(uint64_t size, Block_cb callback) = 0;
    // Reads the file from its start into the block, at most the block's size.
    virtual Return<void> ReadFromFile(const hidl_memory &block, const std::string &folder,
                                      const std::string &name, Block_cb callback) = 0;
    virtual Return<void> ReleaseBlock(const hidl_memory &block) = 0;
};

}  // namespace V3_0

}  // namespace halyx
}  // namespace hardware
}  // namespace zentro
}  // namespace vendor

namespace android {

// The host's service: every folder it is asked for must be "/data/vendor" or lie below it,
// and is opened below the mapped "/data/vendor" one component at a time without following
// a link, so that no name given to it ("..", a link to "/") reaches outside that tree.
// Only regular files are listed, sized, read or deleted.
class HostHalyx : public vendor::zentro::hardware::halyx::V1_0::IHalyx,
                  public vendor::zentro::hardware::halyx::V3_0::IHalyx {
  public:
    using IFileListResult = vendor::zentro::hardware::halyx::V1_0::IFileListResult;
    using IFileSizeResult = vendor::zentro::hardware::halyx::V3_0::IFileSizeResult;
    using IBlockResult = vendor::zentro::hardware::halyx::V3_0::IBlockResult;
    using hidl_memory = hardware::hidl_memory;
    template <typename T>
    using Return = hardware::Return<T>;

    static constexpr const char *kVendorRoot = "/data/vendor";
    // The largest block the service hands out: it is memory of the phone.
    static constexpr uint64_t kMaxBlockBytes = 1ULL << 30;

    Return<void> DirListFiles(const std::string &folder, DirListFiles_cb callback) override;
    Return<void> DeleteFile(const std::string &folder, const std::string &name,
                            DeleteFile_cb callback) override;
    Return<void> GetFileSize(const std::string &folder, const std::string &name,
                             GetFileSize_cb callback) override;
    Return<void> AllocateBlock(uint64_t size, Block_cb callback) override;
    Return<void> ReadFromFile(const hidl_memory &block, const std::string &folder,
                              const std::string &name, Block_cb callback) override;
    Return<void> ReleaseBlock(const hidl_memory &block) override;

    // The folder opened below the mapped vendor root, or a negative errno value.
    static int OpenVendorFolder(const std::string &folder);
};

// Tests only: the services tryGetService returns from now on (none for an empty pointer,
// which is a service that is not running), until RestoreHalyxServicesForTesting.
void ReplaceHalyxServicesForTesting(const sp<vendor::zentro::hardware::halyx::V1_0::IHalyx> &v1,
                                    const sp<vendor::zentro::hardware::halyx::V3_0::IHalyx> &v3);
void RestoreHalyxServicesForTesting();

}  // namespace android

#endif  // VANTRIX_OS_HALYX_SERVICE_H
