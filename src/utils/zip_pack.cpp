/*
 * Writes a zip archive from queued paths or from descriptors the caller has opened. Paths gather
 * in mPending and are written in batches, the rest when the archive is closed; descriptor entries
 * are written at once, so they can precede paths queued earlier. Both routes copy through
 * CopyIntoEntry into the one entry open at a time. Failures to write the archive gather in
 * mWriteFailed, which Close turns into its result, whereas a source that cannot be read only
 * affects the result of the call that wrote it.
 */
#include "utils/zip_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/file_util.h"

namespace android {
namespace Vantrix {

ZipPack::~ZipPack()
{
    // Emptied first because Close writes whatever is queued: destroying the object finishes the
    // archive without the files still waiting.
    mPending.clear();
    Close();
}

// Strips one leading slash so that the entry name is relative: "/data/a" becomes "data/a".
std::string ZipPack::EntryName(const std::string &path)
{
    if (!path.empty() && path[0] == '/') {
        return path.substr(1);
    }
    return path;
}

bool ZipPack::CreateZip(const std::string &path)
{
    if (mZipFile) {
        Close();
    }
    zipFile handle = OpenZip(path, APPEND_STATUS_CREATE);
    if (handle == nullptr) {
        ALOGE("%s Couldn't create ZIP file at path %s %p", __func__, path.c_str(), handle);
        return false;
    }
    mZipFile.reset(handle);
    mWriteFailed = false;
    return true;
}

bool ZipPack::CreateZipOnFd(int fd, const std::string &name)
{
    // The previous archive must be finished before mStream is pointed at the new descriptor, since
    // an archive opened on a descriptor still writes its remaining bytes through that same
    // mStream.
    if (mZipFile) {
        Close();
    }
    mStream.fd = fd;
    zipFile handle = OpenZipFd(mStream);
    if (handle == nullptr) {
        ALOGE("%s Couldn't create ZIP file at path %s %p", "CreateZip", name.c_str(), handle);
        return false;
    }
    mZipFile.reset(handle);
    mWriteFailed = false;
    return true;
}

bool ZipPack::AddFiles(const std::vector<std::string> &paths)
{
    if (!mZipFile) {
        return false;
    }
    mPending.insert(mPending.end(), paths.begin(), paths.end());
    return FlushFilesIfNeeded(false);
}

// Writes whole batches, and with force also the last partial one. The result is false only when at
// least one path was tried and every one failed, so a partly failed flush still counts as success.
bool ZipPack::FlushFilesIfNeeded(bool force)
{
    if (mPending.size() < kBatchSize && !force) {
        return true;
    }
    size_t written = 0;
    size_t failed = 0;
    // With two and a half batches queued, an unforced call writes two and leaves the half; a
    // forced call writes all three.
    while (!(mPending.size() < kBatchSize && (mPending.empty() || !force))) {
        size_t take = std::min(kBatchSize, mPending.size());
        std::vector<std::string> batch(mPending.begin(), mPending.begin() + take);
        mPending.erase(mPending.begin(), mPending.begin() + take);
        for (const auto &path : batch) {
            ++written;
            if (!WriteOne(path)) {
                ++failed;
            }
        }
    }
    return !(written > 0 && failed == written);
}

// Writes one path as an entry of its own. The entry is opened before the source is, so a file that
// is missing or unreadable leaves an empty entry and a false result without marking the archive as
// failed.
bool ZipPack::WriteOne(const std::string &path)
{
    if (!mZipFile) {
        return false;
    }
    std::string name = EntryName(path);
    if (FileUtil::IsDirectory(path)) {
        return AddDirectoryEntryToZip(name);
    }
    if (!OpenNewFileInZip(mZipFile.get(), name, FileUtil::GetFileSize(path))) {
        mWriteFailed = true;
        return false;
    }
    bool copied = AddFileContentToZip(path);
    // The entry is closed even after a failed copy, because the next entry can be opened only once
    // this one is finished.
    bool closed = CloseNewFileEntry(mZipFile.get());
    mWriteFailed = mWriteFailed || !closed;
    return copied && closed;
}

bool ZipPack::AddDirectoryEntryToZip(const std::string &name)
{
    if (!mZipFile) {
        return false;
    }
    std::string entry = name;
    // A trailing slash is what marks a zip entry as a directory; the path "/" arrives here as an
    // empty name and becomes "/".
    if (entry.empty() || entry.back() != '/') {
        entry += '/';
    }
    if (!OpenNewFileInZip(mZipFile.get(), entry) || !CloseNewFileEntry(mZipFile.get())) {
        mWriteFailed = true;
        return false;
    }
    return true;
}

bool ZipPack::AddFileContentToZip(const std::string &path)
{
    if (!mZipFile || !FileUtil::FileExists(path)) {
        return false;
    }
    // Non-blocking so that a pipe or device node named by a rule cannot stall the writer.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) {
        ALOGI("%s open file %s failed", __func__, path.c_str());
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, so the type and size belong to the very file that is read,
    // even if the path is replaced meanwhile.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A device or pipe has no end to copy up to.
        ALOGI("%s file %s is not a regular file", __func__, path.c_str());
        return false;
    }
    bool reachedEnd = false;
    return CopyIntoEntry(fd.get(), st, path, reachedEnd);
}

// Stricter than the path route: a file that grew beyond the size in `st` gives false, although the
// bytes up to that size are in the entry. The descriptor is read from its current position and
// stays open.
bool ZipPack::AddFileFromFd(const std::string &name, int fd, const struct stat &st)
{
    if (!mZipFile) {
        return false;
    }
    if (!OpenNewFileInZip(mZipFile.get(), name,
                          st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0)) {
        mWriteFailed = true;
        return false;
    }
    bool reachedEnd = false;
    bool copied = CopyIntoEntry(fd, st, name, reachedEnd);
    bool closed = CloseNewFileEntry(mZipFile.get());
    mWriteFailed = mWriteFailed || !closed;
    return copied && reachedEnd && closed;
}

// Leaves an empty entry under the name and returns false in every case, so the result does not
// tell whether the entry was written; a failure there shows in the result of Close.
bool ZipPack::AddMissingFile(const std::string &name)
{
    if (!mZipFile) {
        return false;
    }
    if (!OpenNewFileInZip(mZipFile.get(), name) || !CloseNewFileEntry(mZipFile.get())) {
        mWriteFailed = true;
    }
    return false;
}

bool ZipPack::CopyIntoEntry(int fd, const struct stat &st, const std::string &name,
                            bool &reachedEnd)
{
    reachedEnd = false;
    // A size of 0 does not prove the file empty, as files under /proc report it too, so such a
    // file is read to its end or up to a fixed cap.
    uint64_t left = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : kMaxUnsizedFileBytes;
    char block[kCopyBlockSize];
    // Past the size at open, one more read tells whether the file grew meanwhile.
    for (bool probe = false;;) {
        // For a size of 10, once ten bytes are copied a one-byte read follows: nothing read means
        // the end was reached, while a byte read means growth and is not written.
        size_t want = probe ? 1 : static_cast<size_t>(std::min<uint64_t>(sizeof(block), left));
        ssize_t got = read(fd, block, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ALOGI("%s read file %s failed", "AddFileContentToZip", name.c_str());
            return false;
        }
        if (got == 0) {
            reachedEnd = true;
            return true;
        }
        if (probe) {
            return true;  // grew: what it had at open is in the entry
        }
        if (zipWriteInFileInZip(mZipFile.get(), block, static_cast<unsigned>(got)) != ZIP_OK) {
            ALOGI("%s Could not write data to zip for path:%s ", "AddFileContentToZip",
                  name.c_str());
            // Only a failed write marks the archive; a failed read above leaves it whole with a
            // shortened entry.
            mWriteFailed = true;
            return false;
        }
        left -= static_cast<uint64_t>(got);
        probe = left == 0;
    }
}

bool ZipPack::Close()
{
    if (!mZipFile) {
        return false;
    }
    // The caller hears of an archive that is not whole from the result and reports it once
    // per cause; these lines are details.
    if (!FlushFilesIfNeeded(true)) {
        ALOGD("%s force flush files failed", __func__);
    }
    // Ownership is given up because zipClose frees the handle whether or not it succeeds; keeping
    // it would let the owner close it a second time.
    zipFile handle = mZipFile.release();
    // Read after the forced flush, which may itself set the flag.
    bool whole = !mWriteFailed;
    if (zipClose(handle, nullptr) != ZIP_OK) {
        ALOGD("%s close zip file failed", __func__);
        whole = false;
    }
    mWriteFailed = false;
    return whole;
}

}  // namespace Vantrix
}  // namespace android
