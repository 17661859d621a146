#include "utils/zip_base.h"

#include <zlib.h>

#include <cstring>
#include <ctime>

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

}  // namespace

zipFile ZipBase::OpenZip(const std::string &path, int append)
{
    return zipOpen64(path.c_str(), append);
}

unzFile ZipBase::OpenForUnzip(const std::string &path)
{
    return unzOpen64(path.c_str());
}

bool ZipBase::OpenNewFileInZip(zipFile handle, const std::string &name)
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
    int ret = zipOpenNewFileInZip4(handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   kDeflateMethod, kDeflateLevel, 0, kRawWindowBits, kMemLevel,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, kFlagUtf8Name);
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
