/*
 * Copies vendor files into a folder the caller holds, either one by path or the newest matches of
 * a pattern. Both static entries build a catcher, connect it with InitHalyx and hand paths to
 * CatchFileInner, which splits and checks the path, asks for the size, creates the copy and lets
 * CopyToFile move the bytes through one shared block. Version 3.0 must be connected before a size
 * or read call, version 1.0 before a listing. The vendor file is deleted last, once its copy has
 * been written and closed.
 */
#include "logcollect/vendor_file_catcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <functional>
#include <map>
#include <utility>

#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/name_pattern.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

using vendor::zentro::hardware::halyx::V1_0::IFileListResult;
using vendor::zentro::hardware::halyx::V3_0::IBlockResult;
using vendor::zentro::hardware::halyx::V3_0::IFileSizeResult;
namespace V1_0 = vendor::zentro::hardware::halyx::V1_0;
namespace V3_0 = vendor::zentro::hardware::halyx::V3_0;

constexpr const char *kServiceInstance = "default";
// The size query's code when its callback never ran.
constexpr int32_t kNoAnswer = 22;

// Loops because write may take fewer bytes than offered; data and size advance by what was taken.
// Each request is capped at SSIZE_MAX, the most that the signed return value can report.
bool WriteAll(int fd, const char *data, uint64_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(std::min<uint64_t>(size, SSIZE_MAX)));
        // A signal that arrives before anything was written is no failure: the same bytes are
        // offered again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too, since repeating it could loop forever.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

VendorFileCatcher::VendorFileCatcher() = default;

VendorFileCatcher::~VendorFileCatcher() = default;

bool VendorFileCatcher::IsPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool VendorFileCatcher::IsVendorFolder(const std::string &folder)
{
    // The character after the root must be "/", so that "/data/vendor2/log" is refused although
    // its first 12 characters match. The root alone passes, as the length test keeps the index in
    // range.
    const std::string root = kVendorRoot;
    if (folder.compare(0, root.size(), root) != 0 ||
        (folder.size() > root.size() && folder[root.size()] != '/')) {
        return false;
    }
    // Only whole parts are compared: "/data/vendor/a/../b" is refused, while a folder named "..a"
    // is accepted.
    for (const std::string &part : StringUtil::SplitStr(folder.substr(root.size()), '/')) {
        if (part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

uint64_t VendorFileCatcher::BlockSizeFor(uint64_t size)
{
    // A size of 8192 stays 8192. A size of 5000 is rounded up to 2 pages and gets the slack on
    // top: 8192 + 8192 = 16384 bytes.
    if (size % kBlockPageBytes == 0) {
        return size;
    }
    return (size / kBlockPageBytes + 1) * kBlockPageBytes + kBlockSlackBytes;
}

bool VendorFileCatcher::InitHalyx()
{
    // Each version is asked for only while its pointer is null. If 3.0 connects and 1.0 does not,
    // the call fails but keeps 3.0, so another call on this catcher asks for 1.0 alone.
    if (mHalyx3 == nullptr) {
        mHalyx3 = V3_0::IHalyx::tryGetService(kServiceInstance, false);
        ALOGI("%s initialize halyx HIDL, version 3.0", __func__);
        if (mHalyx3 == nullptr) {
            ALOGI("%s Unable to initialize halyx HIDL, version 3.0", __func__);
            return false;
        }
    }
    if (mHalyx1 != nullptr) {
        return true;
    }
    mHalyx1 = V1_0::IHalyx::tryGetService(kServiceInstance, false);
    ALOGI("%s initialize halyx HIDL, version 1.0", __func__);
    if (mHalyx1 == nullptr) {
        ALOGI("%s Unable to initialize halyx HIDL, version 1.0", __func__);
        return false;
    }
    return true;
}

bool VendorFileCatcher::GetFileDirAndName(const std::string &path, std::string &folder,
                                          std::string &name)
{
    // For "/data/vendor/log/a.txt" the last slash is at index 16, giving "/data/vendor/log" and
    // "a.txt". A path ending in "/" has no name and is refused; the outputs are then left
    // untouched.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        return false;
    }
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

int64_t VendorFileCatcher::GetFileSize(const std::string &folder, const std::string &name)
{
    if (mHalyx3 == nullptr) {
        return -1;
    }
    // Starts as a non-zero code, so a call that returns without running its callback is taken as a
    // failure and not as an empty file.
    int32_t result = kNoAnswer;
    uint64_t size = 0;
    auto status = mHalyx3->GetFileSize(folder, name, [&](const IFileSizeResult &answer) {
        result = answer.result;
        size = answer.size;
    });
    if (!status.isOk()) {
        return -1;
    }
    if (result != 0) {
        ALOGI("%s result = %d, get file failed path=%s:%s", __func__, result, folder.c_str(),
              name.c_str());
        return -1;
    }
    // A size above INT64_MAX would turn negative in the cast, so it is reported as the plain
    // failure value.
    return size > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(size);
}

bool VendorFileCatcher::CopyToFile(const std::string &folder, const std::string &name,
                                   uint64_t size, int fd)
{
    // An empty file counts as a failed copy, and no block is requested for it.
    if (size == 0) {
        ALOGI("%s file %s/%s size is 0", __func__, folder.c_str(), name.c_str());
        return false;
    }
    if (mHalyx3 == nullptr) {
        return false;
    }
    IBlockResult allocated;
    allocated.result = kNoAnswer;
    auto status = mHalyx3->AllocateBlock(BlockSizeFor(size),
                                         [&](const IBlockResult &answer) { allocated = answer; });
    if (!status.isOk()) {
        return false;
    }
    if (allocated.result != 0) {
        ALOGW("%s AllocateBlock failed %d,file=%s/%s", __func__, allocated.result, folder.c_str(),
              name.c_str());
        return false;
    }
    // From here on the block is held. The outcome is gathered in this flag instead of returning
    // early, so that every path below reaches ReleaseBlock.
    bool written = false;
    int32_t readResult = kNoAnswer;
    status = mHalyx3->ReadFromFile(allocated.block, folder, name,
                                   [&](const IBlockResult &answer) { readResult = answer.result; });
    if (status.isOk()) {
        if (readResult != 0) {
            ALOGW("%s  ReadFromFile failed %d, file=%s/%s", __func__, readResult, folder.c_str(),
                  name.c_str());
        } else {
            sp<hardware::hidl::memory::V1_0::IMemory> memory = hardware::mapMemory(allocated.block);
            const char *data =
                memory != nullptr ? static_cast<const char *>(memory->getPointer()) : nullptr;
            // The mapping must hold at least the `size` bytes that WriteAll reads from it; a
            // smaller one would be read past its end. The rounded-up rest of the block is not
            // written to the copy.
            if (data == nullptr || memory->getSize() < size) {
                ALOGW("%s data is null file=%s/%s", __func__, folder.c_str(), name.c_str());
            } else {
                written = WriteAll(fd, data, size);
            }
        }
    }
    // A failed release is only logged: the bytes are already in the file, so the result of the
    // copy stands.
    if (!mHalyx3->ReleaseBlock(allocated.block).isOk()) {
        ALOGI("%s service halyx@3.0 died", __func__);
    }
    return written;
}

bool VendorFileCatcher::CatchFileInner(const std::string &path, const FolderWalker &into,
                                       const std::string &prefix, Copy &out, bool deleteFlag)
{
    std::string folder;
    std::string name;
    if (!GetFileDirAndName(path, folder, name)) {
        return false;
    }
    // Names come from rule files and from the service's listings: neither may lead the
    // copy out of the vendor tree or the copy's own folder.
    if (!IsVendorFolder(folder) || !IsPlainName(name)) {
        ALOGW("%s path %s refused", __func__, path.c_str());
        return false;
    }
    int64_t size = GetFileSize(folder, name);
    if (size < 0) {
        return false;
    }
    // Checked before the copy is created and before a block is requested, so an oversized file
    // costs neither.
    if (static_cast<uint64_t>(size) > kMaxFileBytes) {
        ALOGW("%s file %s of %" PRId64 " bytes is too large to copy", __func__, path.c_str(), size);
        return false;
    }
    out.name = prefix + name;
    out.path = into.PathOf(out.name);
    // Creation is exclusive, so a name already taken fails here and returns before the unlinkat
    // below, which therefore only removes a file made by this call.
    UniqueFd fd = into.CreateFile(out.name, kCopyMode);
    if (!fd.ok()) {
        ALOGI("%s create %s failed, errno:%d", __func__, out.path.c_str(), errno);
        return false;
    }
    bool copied = CopyToFile(folder, name, static_cast<uint64_t>(size), fd.get());
    // The system call stands left of && so that it runs even after a failed copy. The order also
    // matters: fstat needs the descriptor still open, and it comes after the writes so that st
    // holds the final size.
    copied = fstat(fd.get(), &out.st) == 0 && copied;
    // Closed by hand because close can report a late write error. release() gives up ownership
    // first, so the destructor does not close the descriptor again.
    copied = close(fd.release()) == 0 && copied;
    if (!copied) {
        unlinkat(into.fd(), out.name.c_str(), 0);  // a partial copy is no log
        return false;
    }
    // Reached only with a complete copy. A deletion that fails does not change the result, because
    // the caller already has its file.
    if (deleteFlag && mHalyx1 != nullptr) {
        int32_t result = kNoAnswer;
        auto status = mHalyx1->DeleteFile(folder, name, [&](int32_t answer) { result = answer; });
        if (status.isOk()) {
            ALOGD("%s delete file %s/%s %d", __func__, folder.c_str(), name.c_str(), result);
        }
    }
    return true;
}

bool VendorFileCatcher::CatchFile(const std::string &path, const FolderWalker &into,
                                  const std::string &prefix, Copy &out, bool deleteFlag)
{
    sp<VendorFileCatcher> catcher = new VendorFileCatcher();
    if (!catcher->InitHalyx()) {
        return false;
    }
    return catcher->CatchFileInner(path, into, prefix, out, deleteFlag);
}

bool VendorFileCatcher::CatchFilesByPattern(const std::string &folder, const std::string &pattern,
                                            int32_t count, const FolderWalker &into,
                                            const std::string &prefix, std::vector<Copy> &out,
                                            bool deleteFlag)
{
    sp<VendorFileCatcher> catcher = new VendorFileCatcher();
    if (!catcher->InitHalyx()) {
        return false;
    }
    // The trailing slash lets a listed name be appended directly to form the path that
    // CatchFileInner splits again.
    const std::string dir = "/" + StringUtil::TrimStr(folder, '/') + "/";
    NamePattern matcher;
    std::string error;
    if (!matcher.Compile(pattern, error)) {
        ALOGW("%s pattern %s invalid: %s", __func__, pattern.c_str(), error.c_str());
        return false;
    }
    // Newest first; of files with the same time only the last one listed stays.
    std::map<int64_t, std::string, std::greater<int64_t>> matched;
    // The callback runs before DirListFiles returns, so it may fill the local map by reference.
    auto status = catcher->mHalyx1->DirListFiles(dir, [&](const IFileListResult &listing) {
        ALOGD("%s DirListFiles readResult.size=%u, value=%d", __func__,
              static_cast<unsigned>(listing.files.size()), listing.result);
        for (const auto &file : listing.files) {
            ALOGD("%s DirListFiles return string(%d) value=%s, mtime=%ld,size=%ld", __func__,
                  static_cast<int>(file.name.size()), file.name.c_str(),
                  static_cast<long>(file.mtime), static_cast<long>(file.size));
            if (matcher.Matches(file.name)) {
                matched[file.mtime] = file.name;
            }
        }
    });
    if (!status.isOk()) {
        return false;
    }
    if (matched.empty()) {
        ALOGI("%s match file num is zero, %s", __func__, dir.c_str());
        return false;
    }
    size_t taken = 0;
    int failed = 0;
    for (const auto &entry : matched) {
        // A negative count means no limit. Only successes are counted, so older files stand in for
        // failed ones: with count 2 and four matches of which the newest fails, the second and
        // third are copied. A count of 0 copies nothing and still returns true.
        if (count >= 0 && taken >= static_cast<size_t>(count)) {
            break;
        }
        const std::string path = dir + entry.second;
        ALOGD("%s start catch file = %s", __func__, path.c_str());
        Copy copy;
        if (catcher->CatchFileInner(path, into, prefix, copy, deleteFlag)) {
            out.push_back(std::move(copy));
            ++taken;
        } else {
            ++failed;
        }
    }
    // Equality needs the loop to have tried every match without one success. Copies are appended
    // to `out`, so entries the caller already had there stay.
    if (static_cast<size_t>(failed) == matched.size()) {
        ALOGI("%s catch file all failed %s:%s cnt=%d, all=%zd", __func__, dir.c_str(),
              pattern.c_str(), failed, matched.size());
        return false;
    }
    return true;
}

}  // namespace Vantrix
}  // namespace android
