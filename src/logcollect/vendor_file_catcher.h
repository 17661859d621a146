// Copies files of the vendor partition ("/data/vendor"), which the daemon cannot open
// itself, through the vendor system service "halyx": version 3.0 sizes a file and reads it
// into one shared-memory block, version 1.0 lists a folder and deletes a file. A new catcher
// serves each CatchFile or CatchFilesByPattern call and connects then; nothing is kept
// between calls. Any thread: catchers are not shared, and several worker threads may each
// use their own at once.
#ifndef VANTRIX_LOGCOLLECT_VENDOR_FILE_CATCHER_H
#define VANTRIX_LOGCOLLECT_VENDOR_FILE_CATCHER_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/halyx_service.h"
#include "os/ref_base.h"
#include "utils/folder_walker.h"

namespace android {
namespace Vantrix {

class VendorFileCatcher : public virtual RefBase {
  public:
    static constexpr const char *kVendorRoot = "/data/vendor";
    // Blocks are whole pages; a size that is not one gets two pages more.
    static constexpr uint64_t kBlockPageBytes = 4096;
    static constexpr uint64_t kBlockSlackBytes = 8192;
    // A file is moved in one block as large as the file, which is memory of the phone for as
    // long as the copy takes: larger vendor files are not copied.
    static constexpr uint64_t kMaxFileBytes = 128ULL * 1024 * 1024;
    // Mode of the copies; the pack step reads them and deletes them again. No one else reads
    // them: what they hold goes into packs that only the companion app may read.
    static constexpr uint32_t kCopyMode = 0660;

    // A copy made in the caller's folder.
    struct Copy {
        std::string name;   // its name in that folder
        std::string path;   // the folder's path + "/" + the name
        struct stat st {};  // the file as it was made and written
    };

    VendorFileCatcher();
    ~VendorFileCatcher() override;

    // Connects to both versions of the service unless connected already.
    bool InitHalyx();
    // The file's size, -1 on failure.
    int64_t GetFileSize(const std::string &folder, const std::string &name);
    // Splits at the last "/"; false when there is none or either side is empty ("/x").
    static bool GetFileDirAndName(const std::string &path, std::string &folder, std::string &name);
    // Copies `size` bytes of the vendor file into `fd` through one block.
    bool CopyToFile(const std::string &folder, const std::string &name, uint64_t size, int fd);
    // Copies one vendor file into the held folder `into` as `prefix` + its name, created
    // exclusively and never through a link; `out` receives the copy. With the delete flag the
    // vendor file is deleted once the copy succeeded. A failed copy leaves nothing.
    static bool CatchFile(const std::string &path, const FolderWalker &into,
                          const std::string &prefix, Copy &out, bool deleteFlag);
    bool CatchFileInner(const std::string &path, const FolderWalker &into,
                        const std::string &prefix, Copy &out, bool deleteFlag);
    // Copies the newest files of the vendor folder whose whole names match the pattern,
    // until `count` copies succeeded or the matching files ran out; `out` receives the
    // copies, newest first. False when nothing matched or every copy failed.
    static bool CatchFilesByPattern(const std::string &folder, const std::string &pattern,
                                    int32_t count, const FolderWalker &into,
                                    const std::string &prefix, std::vector<Copy> &out,
                                    bool deleteFlag);

    // The block size used for a file of `size` bytes.
    static uint64_t BlockSizeFor(uint64_t size);
    // True for "/data/vendor" and the folders below it, named without "." or ".." parts.
    static bool IsVendorFolder(const std::string &folder);
    // True for a name without "/" that is neither "." nor "..".
    static bool IsPlainName(const std::string &name);

  private:
    sp<vendor::zentro::hardware::halyx::V3_0::IHalyx> mHalyx3;
    sp<vendor::zentro::hardware::halyx::V1_0::IHalyx> mHalyx1;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_LOGCOLLECT_VENDOR_FILE_CATCHER_H
