/*
 * Opens, checks, loads and dates files by path, sending those whose path lies below a configured
 * cloud base through a stricter route than the rest. The base is process-wide state set by
 * SetCloudBase; until that is called, no path counts as cloud. Each cloud call copies the base,
 * splits the path into places and walks from the anchor folder without following links below it,
 * and an open then checks the file itself. Other paths go straight to the system calls or
 * FileUtil. Refused cloud opens are logged once per path and cause, up to a limit.
 */
#include "utils/rule_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "os/log.h"
#include "os/mutex.h"
#include "utils/file_util.h"
#include "utils/folder_walker.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Opens of files that are not cloud files: by the path, never waiting on a pipe.
constexpr int kPathOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The places of a path: empty ones and "." left out, ".." kept (the walker refuses it).
std::vector<std::string> PlacesOf(const std::string &path)
{
    std::vector<std::string> places;
    // "/data//a/./b" gives data, a, b, so different spellings of one path compare equal.
    for (std::string &place : StringUtil::SplitStr(path, '/')) {
        if (!place.empty() && place != ".") {
            places.push_back(std::move(place));
        }
    }
    return places;
}

// Compares whole places, not characters: "/data/cloud2" does not start with "/data/cloud".
bool StartsWith(const std::vector<std::string> &places, const std::vector<std::string> &prefix)
{
    if (places.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (places[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

// With anchor "/data/a" and base "/data/a/cloud", anchorPlaces is 2 and basePlaces is data, a,
// cloud. Links are followed in the anchor's own places, but refused in those after it.
struct CloudBase {
    std::string anchor;
    size_t anchorPlaces = 0;
    std::vector<std::string> basePlaces;
};

// The two locks guard separate data and are never held together, so they need no order.
struct State {
    Mutex baseLock;
    CloudBase base GUARDED_BY(baseLock);
    Mutex seenLock;
    std::set<std::string> seen GUARDED_BY(seenLock);  // refusals logged
};

State &GetState()
{
    // Never deleted, so threads still running at process exit can use it.
    static State *state = new State();
    return *state;
}

// Returns a copy, so the lock is not held during file access and one call keeps the same base even
// if SetCloudBase runs meanwhile.
CloudBase CurrentBase()
{
    State &state = GetState();
    MutexLock lock(state.baseLock);
    return state.base;
}

// The places of `path` when it lies below the cloud base (as of `base`), else empty.
std::vector<std::string> CloudPlaces(const CloudBase &base, const std::string &path)
{
    std::vector<std::string> places = PlacesOf(path);
    // The path must be longer than the base: the base folder itself is not a cloud path.
    if (base.basePlaces.empty() || places.size() <= base.basePlaces.size() ||
        !StartsWith(places, base.basePlaces)) {
        return {};
    }
    return places;
}

// The folder that holds places [anchorPlaces, end) below the anchor, no place a link.
FolderWalker OpenFolder(const CloudBase &base, const std::vector<std::string> &places, size_t end)
{
    FolderWalker anchor = FolderWalker::OpenNamed(base.anchor);
    std::string relative;
    // For "/data/a/cloud/x/r.json" with anchor "/data/a" and end 4, this builds "cloud/x".
    for (size_t i = base.anchorPlaces; i < end; ++i) {
        relative += (relative.empty() ? "" : "/") + places[i];
    }
    // An empty `relative` means the wanted folder is the anchor itself; a failed anchor is
    // returned as it is, for the caller to read errno.
    if (!anchor.ok() || relative.empty()) {
        return anchor;
    }
    return anchor.Beneath(relative);
}

// Why a cloud file was refused, by the error its open gave; empty for a missing file.
std::string Cause(int error, bool folder)
{
    switch (error) {
        case ENOENT:
            return std::string();
        case ELOOP:
            return folder ? "a folder on its way is a link" : "it is a link";
        case EINVAL:
            return "it is not a regular file";
        case EMLINK:
            return "it has more than one name";
        case ENOTDIR:
            return "a folder on its way is not a folder";
        case EXDEV:
            return "it leaves the cloud folder";
        default:
            return strerror(error);
    }
}

void LogRefusal(const std::string &path, int error, bool folder)
{
    const std::string why = Cause(error, folder);
    if (why.empty()) {
        return;
    }
    State &state = GetState();
    MutexLock lock(state.seenLock);
    // The size is tested before the insert, so a full set stays full and the closing message below
    // appears once. The key includes the cause, so a file refused for a new reason is logged
    // again.
    if (state.seen.size() >= RuleFile::kMaxRemembered ||
        !state.seen.insert(path + '\n' + why).second) {
        return;
    }
    ALOGW("%s cloud file %s refused: %s", "Open", path.c_str(), why.c_str());
    if (state.seen.size() == RuleFile::kMaxRemembered) {
        ALOGW("%s %zu refused cloud files logged: further refusals are not logged", "Open",
              RuleFile::kMaxRemembered);
    }
}

UniqueFd OpenCloud(const CloudBase &base, const std::string &path,
                   const std::vector<std::string> &places, struct stat &st)
{
    FolderWalker folder = OpenFolder(base, places, places.size() - 1);
    if (!folder.ok()) {
        // Kept aside because logging may change errno, which the caller reads.
        int error = errno;
        LogRefusal(path, error, true);
        errno = error;
        return UniqueFd();
    }
    const std::string &name = places.back();
    // Looked at before it is opened: a pipe or a device is never opened at all.
    FolderWalker::Entry entry = name == ".." ? FolderWalker::Entry() : folder.Examine(name);
    int error = 0;
    if (name == "..") {
        error = EXDEV;
    } else if (entry.kind == FolderWalker::Kind::kGone) {
        error = ENOENT;
    } else if (entry.kind == FolderWalker::Kind::kLink) {
        error = ELOOP;
    } else if (entry.kind != FolderWalker::Kind::kFile) {
        error = EINVAL;
    } else if (entry.st.st_nlink > 1) {
        error = EMLINK;  // a second name of a file that may be anyone's
    }
    UniqueFd fd;
    if (error == 0) {
        // Checked again on what was opened: the name may have been swapped meanwhile.
        fd = folder.OpenFile(name, st);
        if (!fd.ok()) {
            error = errno;
        } else if (st.st_nlink > 1) {
            // Closes the file, so that the caller gets no descriptor along with the error.
            fd.reset();
            error = EMLINK;
        }
    }
    if (error != 0) {
        LogRefusal(path, error, false);
        errno = error;
    }
    return fd;
}

}  // namespace

void RuleFile::SetCloudBase(const std::string &anchor, const std::string &base)
{
    CloudBase next;
    next.anchor = anchor;
    next.anchorPlaces = PlacesOf(anchor).size();
    next.basePlaces = PlacesOf(base);
    // With anchor "/data/a" and base "/mnt/c", the anchor becomes "/mnt/c" and anchorPlaces 2, so
    // walks start at the base.
    if (!StartsWith(next.basePlaces, PlacesOf(anchor))) {
        // Not reached from that anchor: the base is its own.
        next.anchor = base;
        next.anchorPlaces = next.basePlaces.size();
    }
    State &state = GetState();
    MutexLock lock(state.baseLock);
    state.base = std::move(next);
}

// Decided from the path's text alone; nothing is opened and the file need not exist.
bool RuleFile::IsCloud(const std::string &path)
{
    return !CloudPlaces(CurrentBase(), path).empty();
}

// `st` describes the opened file and is meaningful only when the result is ok.
UniqueFd RuleFile::Open(const std::string &path, struct stat &st)
{
    const CloudBase base = CurrentBase();
    const std::vector<std::string> places = CloudPlaces(base, path);
    if (!places.empty()) {
        return OpenCloud(base, path, places, st);
    }
    UniqueFd fd(open(path.c_str(), kPathOpenFlags));
    if (fd.ok() && fstat(fd.get(), &st) != 0) {
        fd.reset();
    }
    return fd;
}

bool RuleFile::Exists(const std::string &path)
{
    if (!IsCloud(path)) {
        return FileUtil::FileExists(path);
    }
    struct stat st {};
    // A cloud file that would be refused counts as absent, and the refusal is logged.
    return Open(path, st).ok();
}

bool RuleFile::Usable(const std::string &path, struct stat &st)
{
    if (!IsCloud(path)) {
        return FileUtil::IsRegularFile(path) && FileUtil::CheckFilePermission(path, R_OK) &&
               stat(path.c_str(), &st) == 0 && st.st_size > 0;
    }
    // An empty file is not usable; the descriptor closes at the end of this statement.
    return Open(path, st).ok() && st.st_size > 0;
}

bool RuleFile::Load(const std::string &path, std::string &content)
{
    if (!IsCloud(path)) {
        return FileUtil::LoadStringFromFile(path, content);
    }
    struct stat st {};
    UniqueFd fd = Open(path, st);
    // Reads through the checked descriptor, so a later change of the name cannot alter which file
    // is loaded.
    return fd.ok() && FileUtil::LoadStringFromFd(fd.get(), content);
}

int64_t RuleFile::ModifiedSecond(const std::string &path)
{
    const CloudBase base = CurrentBase();
    const std::vector<std::string> places = CloudPlaces(base, path);
    struct stat st {};
    if (places.empty()) {
        return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
    }
    // All places are opened as folders, the last included, so below the base this dates folders;
    // anything else gives 0.
    FolderWalker folder = OpenFolder(base, places, places.size());
    return folder.ok() && fstat(folder.fd(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec)
                                                       : 0;
}

void RuleFile::ForgetLoggedForTests()
{
    State &state = GetState();
    MutexLock lock(state.seenLock);
    // Also makes room below the limit, so logging resumes.
    state.seen.clear();
}

}  // namespace Vantrix
}  // namespace android
