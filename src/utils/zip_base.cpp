#include "utils/zip_base.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "os/log.h"

namespace android {
namespace Vantrix {
namespace {

constexpr int kDeflateMethod = Z_DEFLATED;            // method 8
constexpr int kDeflateLevel = Z_DEFAULT_COMPRESSION;  // zlib's default level (-1)
constexpr int kRawWindowBits = -MAX_WBITS;            // raw deflate stream, no zlib header
constexpr int kMemLevel = 8;                          // zlib's default memory level
constexpr uLong kVersionMadeBy = 0;
constexpr uLong kFlagUtf8Name = 0x800;  // general-purpose bit 11: the entry name is UTF-8

// minizip's file functions over a ZipFdStream: the "file" is the stream itself, so opening
// and closing only hand it over; reads, writes and seeks go to its descriptor.
voidpf FdOpen(voidpf opaque, const void * /*name*/, int /*mode*/)
{
    return opaque;
}

// Hands what is gathered to the descriptor; false (error set) when it could not all go.
bool FlushPending(ZipFdStream &stream)
{
    size_t done = 0;
    while (done < stream.pending.size() && stream.error == 0) {
        ssize_t n = write(stream.fd, stream.pending.data() + done, stream.pending.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            stream.error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    stream.pending.clear();
    return stream.error == 0;
}

uLong FdRead(voidpf, voidpf stream, void *buffer, uLong size)
{
    auto &fd = *static_cast<ZipFdStream *>(stream);
    if (!FlushPending(fd)) {
        return 0;
    }
    uLong done = 0;
    while (done < size) {
        ssize_t n = read(fd.fd, static_cast<char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0 && fd.error == 0) {
                fd.error = errno;
            }
            break;
        }
        done += static_cast<uLong>(n);
    }
    return done;
}

uLong FdWrite(voidpf, voidpf stream, const void *buffer, uLong size)
{
    auto &fd = *static_cast<ZipFdStream *>(stream);
    if (fd.error != 0) {
        return 0;
    }
    const char *data = static_cast<const char *>(buffer);
    try {
        if (fd.pending.size() + size > ZipFdStream::kWriteBufferBytes && !FlushPending(fd)) {
            return 0;
        }
        fd.pending.insert(fd.pending.end(), data, data + size);
    } catch (const std::bad_alloc &) {
        fd.error = ENOMEM;
        return 0;
    }
    if (fd.pending.size() >= ZipFdStream::kWriteBufferBytes && !FlushPending(fd)) {
        return 0;
    }
    return size;
}

ZPOS64_T FdTell(voidpf, voidpf stream)
{
    auto &fd = *static_cast<ZipFdStream *>(stream);
    off_t at = lseek(fd.fd, 0, SEEK_CUR);
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at) + fd.pending.size();
}

long FdSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto &fd = *static_cast<ZipFdStream *>(stream);
    int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                 : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                    : SEEK_SET;
    if (!FlushPending(fd)) {
        return -1;
    }
    if (lseek(fd.fd, static_cast<off_t>(offset), whence) < 0) {
        if (fd.error == 0) {
            fd.error = errno;
        }
        return -1;
    }
    return 0;
}

int FdClose(voidpf, voidpf stream)
{
    // The descriptor is the caller's; only what is gathered goes out.
    return FlushPending(*static_cast<ZipFdStream *>(stream)) ? 0 : -1;
}

int FdError(voidpf, voidpf stream)
{
    return static_cast<ZipFdStream *>(stream)->error;
}

void FillFdFileFuncs(zlib_filefunc64_def &funcs, ZipFdStream &stream)
{
    funcs.zopen64_file = FdOpen;
    funcs.zread_file = FdRead;
    funcs.zwrite_file = FdWrite;
    funcs.ztell64_file = FdTell;
    funcs.zseek64_file = FdSeek;
    funcs.zclose_file = FdClose;
    funcs.zerror_file = FdError;
    funcs.opaque = &stream;
}

// minizip hands the name to the open function only; ours ignores it.
constexpr const char *kFdName = "<descriptor>";

}  // namespace

zipFile ZipBase::OpenZipFd(ZipFdStream &stream)
{
    stream.error = 0;
    stream.pending.clear();
    zlib_filefunc64_def funcs;
    FillFdFileFuncs(funcs, stream);
    return zipOpen2_64(kFdName, APPEND_STATUS_CREATE, nullptr, &funcs);
}

unzFile ZipBase::OpenForUnzipFd(ZipFdStream &stream)
{
    stream.error = 0;
    stream.pending.clear();
    zlib_filefunc64_def funcs;
    FillFdFileFuncs(funcs, stream);
    return unzOpen2_64(kFdName, &funcs);
}

zipFile ZipBase::OpenZip(const std::string &path, int append)
{
    return zipOpen64(path.c_str(), append);
}

unzFile ZipBase::OpenForUnzip(const std::string &path)
{
    return unzOpen64(path.c_str());
}

bool ZipBase::NeedsZip64(uint64_t size)
{
    // Deflate adds a few bytes per stored block to data it cannot shrink, well under 0.1%.
    constexpr uint64_t kLimit = 0xffffffffULL;
    return size >= kLimit - (kLimit >> 10);
}

bool ZipBase::OpenNewFileInZip(zipFile handle, const std::string &name, uint64_t size)
{
    zip_fileinfo info;
    memset(&info, 0, sizeof(info));
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        // minizip adds 1 to the month itself and accepts the full year, so the DOS date
        // holds month 1 to 12.
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    // Without the zip64 extra field the entry's sizes are 32-bit: an entry of 4 GiB or more
    // would be written with its sizes cut, an archive no reader can read.
    int ret = zipOpenNewFileInZip4_64(handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      kDeflateMethod, kDeflateLevel, 0, kRawWindowBits, kMemLevel,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, kFlagUtf8Name,
                                      NeedsZip64(size) ? 1 : 0);
    if (ret != ZIP_OK) {
        ALOGE("%s zipOpenNewFileInZip4 failed", __func__);
        return false;
    }
    return true;
}

bool ZipBase::CloseNewFileEntry(zipFile handle)
{
    return zipCloseFileInZip(handle) == ZIP_OK;
}

}  // namespace Vantrix
}  // namespace android
