/*
 * Walks the directory of a zip archive through minizip and hands entry data to the caller piece by
 * piece. Opening by path or by descriptor ends in Adopt, which takes the handle and fixes the
 * entry count that bounds both walks. ExtractFile searches by name and leaves the reading to
 * ReadFileContent, while ForEachEntry looks at the directory alone. Both walks move the archive's
 * one current entry, and mAtFirst remembers whether a search has to rewind it. An open archive
 * must be closed before another can be opened.
 */
#include "utils/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "os/log.h"

namespace android {
namespace Vantrix {

ZipReader::~ZipReader()
{
    Close();
}

bool ZipReader::Open(const std::string &path)
{
    if (mUnzFile) {
        ALOGD("%s unzip file already exist %s", __func__, path.c_str());
        return false;
    }
    return Adopt(OpenForUnzip(path), path);
}

bool ZipReader::OpenFd(int fd, const std::string &name)
{
    if (mUnzFile) {
        ALOGD("%s unzip file already exist %s", "Open", name.c_str());
        return false;
    }
    mStream.fd = fd;
    return Adopt(OpenForUnzipFd(mStream), name);
}

bool ZipReader::Adopt(unzFile handle, const std::string &name)
{
    if (handle == nullptr) {
        ALOGI("%s unzip file failed %s", "Open", name.c_str());
        return false;
    }
    // The handle is owned from here on, so when a check below fails it stays held until Close or
    // the destructor frees it.
    mUnzFile.reset(handle);
    unz_global_info64 info;
    memset(&info, 0, sizeof(info));
    if (unzGetGlobalInfo64(mUnzFile.get(), &info) != UNZ_OK) {
        ALOGI("%s open unzip internal file get Global info failed", "Open");
        return false;
    }
    if (info.number_entry > static_cast<ZPOS64_T>(std::numeric_limits<int32_t>::max())) {
        return false;  // does not fit the signed 32-bit count: read as negative
    }
    mEntryCount = static_cast<int32_t>(info.number_entry);
    mAtFirst = true;
    return true;
}

bool ZipReader::ExtractFile(const std::string &name, char *buffer, uint32_t size,
                            const ChunkCallback &callback)
{
    if (!mUnzFile) {
        return false;
    }
    if (!mAtFirst) {
        if (unzGoToFirstFile(mUnzFile.get()) != UNZ_OK) {
            ALOGI("%s unzip file goto first failed %s", __func__, name.c_str());
            return false;
        }
        mAtFirst = true;
    }
    for (int32_t index = 0; index < mEntryCount; ++index) {
        char entryName[kEntryNameMax];
        memset(entryName, 0, sizeof(entryName));
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(mUnzFile.get(), &info, entryName, sizeof(entryName), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            ALOGI("%s get zip file info failed %s", __func__, name.c_str());
            return false;
        }
        // A name that fills the buffer may come without a terminator. With this one a 300-byte
        // name is compared by its first 255 bytes.
        entryName[sizeof(entryName) - 1] = '\0';
        if (name.size() == strlen(entryName) && name.compare(entryName) == 0) {
            return ReadFileContent(buffer, size, callback);
        }
        // There is no step after the last entry: three entries take two moves, and with a single
        // entry the position stays at the first.
        if (index + 1 < mEntryCount) {
            if (unzGoToNextFile(mUnzFile.get()) != UNZ_OK) {
                ALOGI("%s goto next file info failed %s", __func__, entryName);
            }
            mAtFirst = false;
        }
    }
    return true;
}

bool ZipReader::ForEachEntry(const EntryVisit &visit)
{
    if (!mUnzFile) {
        return false;
    }
    mAtFirst = false;  // the walk below moves the current entry
    if (unzGoToFirstFile(mUnzFile.get()) != UNZ_OK) {
        // An archive without entries has no first one to go to, which counts as a complete walk.
        return mEntryCount == 0;
    }
    // A zip entry name is at most 65535 bytes.
    std::string name(65536, '\0');
    for (int32_t index = 0; index < mEntryCount; ++index) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(mUnzFile.get(), &info, &name[0], name.size(), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            return false;
        }
        if (!visit(std::string(name.c_str(), std::min<size_t>(info.size_filename, name.size() - 1)),
                   info.uncompressed_size)) {
            return true;
        }
        if (index + 1 < mEntryCount && unzGoToNextFile(mUnzFile.get()) != UNZ_OK) {
            return false;
        }
    }
    return true;
}

bool ZipReader::ReadFileContent(char *buffer, uint32_t size, const ChunkCallback &callback)
{
    if (!mUnzFile || buffer == nullptr || size == 0) {
        return false;
    }
    if (unzOpenCurrentFile(mUnzFile.get()) != UNZ_OK) {
        ALOGI("%s open current unzip file info failed", __func__);
        return false;
    }
    // unzReadCurrentFile returns an int, so one read never asks for more than it can count.
    unsigned chunk = static_cast<unsigned>(
        std::min<uint64_t>(size, static_cast<uint64_t>(std::numeric_limits<int>::max())));
    while (true) {
        // Clearing the whole buffer keeps bytes of the previous chunk from showing behind a
        // shorter one.
        memset(buffer, 0, size);
        int got = unzReadCurrentFile(mUnzFile.get(), buffer, chunk);
        // The callback runs before the result is judged, so it also sees the final 0 or the error
        // code. With an 8192-byte buffer, an entry of 10000 bytes gives 8192, 1808 and 0.
        int stop = callback ? callback(buffer, size, got) : 0;
        if (got < 0) {
            ALOGI("%s read unzip file info failed %d", __func__, got);
            break;
        }
        if (stop != 0 || got == 0) {
            break;
        }
    }
    if (unzCloseCurrentFile(mUnzFile.get()) != UNZ_OK) {
        ALOGI("%s close current unzip file failed", __func__);
        return false;
    }
    return true;
}

void ZipReader::Close()
{
    if (mUnzFile) {
        // Released first, so that the owner cannot close the handle again and the result can be
        // logged. A second Close finds nothing to do.
        unzFile handle = mUnzFile.release();
        if (unzClose(handle) != UNZ_OK) {
            ALOGI("%s unzip file close failed", __func__);
        }
    }
    mEntryCount = 0;
    mAtFirst = true;
}

}  // namespace Vantrix
}  // namespace android
