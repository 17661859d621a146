/*
 * Lists a folder's entries whose names match a pattern and reads the event number off the end of a
 * pack name. The path versions end in the scan of a held folder, which compiles the pattern, lists
 * the names, filters and examines them one by one, sorts, reverses and then cuts to the maximum. A
 * pattern that does not compile and a folder that cannot be opened both give an empty list, so a
 * caller cannot tell them from a folder without a match.
 */
#include "logcollect/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "os/log.h"
#include "utils/name_pattern.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// A pack name ends with the nine digits of its event number and ".zip".
constexpr size_t kPackIdTail = 13;

// Oldest first; ScanFolder reverses the result. The name settles equal times, so the order of
// files with the same stamp does not depend on how the folder lists them.
bool ScanOrder(const FolderScan::ScanEntry &a, const FolderScan::ScanEntry &b)
{
    if (a.mtimeSec != b.mtimeSec) {
        return a.mtimeSec < b.mtimeSec;
    }
    if (a.mtimeNsec != b.mtimeNsec) {
        return a.mtimeNsec < b.mtimeNsec;
    }
    return a.name < b.name;
}

}  // namespace

uint32_t FolderScan::GetPackEventId(const std::string &name)
{
    // With a shorter name the offset below would wrap around and point outside the string.
    if (name.size() < kPackIdTail) {
        return 0;
    }
    int id = 0;
    // For a name ending in "_901000123.zip" the last 13 characters are "901000123.zip", which
    // gives 901000123. Nine digits stay below 1,000,000,000 and so fit an int. Zero and negative
    // numbers become 0, the value callers skip.
    if (sscanf(name.c_str() + name.size() - kPackIdTail, "%9d.zip", &id) != 1 || id <= 0) {
        return 0;
    }
    return static_cast<uint32_t>(id);
}

std::vector<FolderScan::ScanEntry> FolderScan::ScanFolder(const std::string &folder,
                                                          const std::string &pattern,
                                                          bool sortByTime, bool fullPath,
                                                          int32_t maxCount, bool regularOnly)
{
    // The folder a caller names may be a link to what it means (as a rule's folder may);
    // its entries are examined relative to it.
    FolderWalker dir = FolderWalker::OpenNamed(folder);
    if (!dir.ok()) {
        return {};
    }
    return ScanFolder(dir, pattern, sortByTime, fullPath, maxCount, regularOnly);
}

std::vector<FolderScan::ScanEntry> FolderScan::ScanFolder(const FolderWalker &dir,
                                                          const std::string &pattern,
                                                          bool sortByTime, bool fullPath,
                                                          int32_t maxCount, bool regularOnly)
{
    std::vector<ScanEntry> kept;
    NamePattern matcher;
    std::string error;
    if (!pattern.empty() && !matcher.Compile(pattern, error)) {
        ALOGW("%s pattern %s invalid: %s", "GetFileInDirByPattern", pattern.c_str(), error.c_str());
        return kept;
    }
    std::vector<std::string> names;
    if (!dir.ok()) {
        return kept;
    }
    dir.ListNames(names, true);
    const std::string &folder = dir.path();
    const std::string base = StringUtil::EndsWith(folder, "/") ? folder : folder + "/";
    // Only an unsorted scan may stop early; a sorted one must see every match before it knows the
    // newest. With a maximum of 2 and names listed as a, b, c, the unsorted scan keeps a and b and
    // returns b, a.
    const bool limited = !sortByTime && maxCount >= 0;
    for (const std::string &name : names) {
        if (limited && kept.size() >= static_cast<size_t>(maxCount)) {
            break;
        }
        if (!pattern.empty() && (name[0] == '.' || !matcher.Matches(name))) {
            continue;
        }
        ScanEntry item;
        item.name = fullPath ? base + name : name;
        // An unsorted scan that takes more than regular files examines nothing, so its entries
        // keep the time 0.
        if (regularOnly || sortByTime) {
            struct stat st {};
            // Without regularOnly a link is followed and sorts by the time of its target; a link
            // that leads nowhere fails here and goes to the end of the result. With regularOnly
            // the link itself is examined and dropped below.
            int flags = regularOnly ? AT_SYMLINK_NOFOLLOW : 0;
            if (fstatat(dir.fd(), name.c_str(), &st, flags) != 0) {
                if (regularOnly) {
                    continue;  // gone meanwhile
                }
                ALOGW("%s file stat1 %s failed", "GetFileInDirByPattern", (base + name).c_str());
                item.mtimeSec = INT64_MIN;  // sorts as the oldest
            } else if (regularOnly && !S_ISREG(st.st_mode)) {
                continue;
            } else {
                item.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
                item.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
            }
        }
        kept.push_back(std::move(item));
    }
    if (sortByTime) {
        std::sort(kept.begin(), kept.end(), ScanOrder);
    }
    // Newest first; unsorted scans list the folder's order from its end.
    std::reverse(kept.begin(), kept.end());
    // Cut after the reversal, so the oldest entries are the ones that fall away.
    if (sortByTime && maxCount >= 0 && kept.size() > static_cast<size_t>(maxCount)) {
        kept.resize(static_cast<size_t>(maxCount));
    }
    return kept;
}

void FolderScan::GetFileInDirByPattern(const std::string &folder, const std::string &pattern,
                                       bool sortByTime, bool fullPath, int32_t maxCount,
                                       std::vector<std::string> &out)
{
    out.clear();
    for (auto &entry : ScanFolder(folder, pattern, sortByTime, fullPath, maxCount, false)) {
        out.push_back(std::move(entry.name));
    }
}

}  // namespace Vantrix
}  // namespace android
