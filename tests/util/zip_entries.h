// Every entry of a zip archive with its bytes, read with minizip's reader: what a test
// expects a pack to hold. Test threads only.
#ifndef VANTRIX_TESTS_UTIL_ZIP_ENTRIES_H
#define VANTRIX_TESTS_UTIL_ZIP_ENTRIES_H

#include <minizip/unzip.h>

#include <map>
#include <string>

namespace vantrix_test {

// False when the archive cannot be opened or an entry cannot be read whole (a bad checksum
// included).
inline bool ReadZipEntries(const std::string &path, std::map<std::string, std::string> &entries)
{
    entries.clear();
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (int rc = unzGoToFirstFile(zip); ok && rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            ok = false;
            break;
        }
        std::string data;
        char buffer[8192];
        int got;
        while ((got = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0) {
            data.append(buffer, static_cast<size_t>(got));
        }
        ok = got == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
        entries[name] = data;
    }
    unzClose(zip);
    return ok;
}

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_ZIP_ENTRIES_H
