/*
 * Keeps the properties in a map that mirrors the file and answers reads from it. A read first goes
 * through RefreshLocked, which parses the file again only when its path or fingerprint has
 * changed. A write does not touch the map: it rebuilds the whole file from its current lines,
 * swaps it in by rename and makes the cached path stale, so that the next read loads the result.
 * mMutex covers the threads of this process, and the lock file covers other processes.
 */
#include "os/property_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>

#include "os/file_io.h"
#include "os/root_path.h"
#include "os/unique_fd.h"

namespace android {
namespace {

// A property file is a few hundred lines; this bounds what a corrupt file can cost.
constexpr off_t kMaxPropertyFileBytes = 1 << 20;
// The file is looked at again at most this often: a busy daemon reads several properties
// per event, and on the phone a read costs no system call. Another process's write is seen
// within this time; this process's own writes at once.
constexpr int64_t kRecheckNs = 1000 * 1000;

// Monotonic time, so that setting the wall clock cannot stretch or cut short the recheck interval.
int64_t MonotonicNs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string PropertyPath()
{
    return RootPath(kPropertyFile);
}

}  // namespace

// A key that is null, unset or empty gives the default, and a null default gives "" and length 0.
// A longer value from the file is cut to 91 bytes, which leaves room for the terminator.
int property_get(const char *key, char *value, const char *default_value)
{
    std::string found;
    const char *src = default_value != nullptr ? default_value : "";
    if (key != nullptr && PropertyStore::Instance().Get(key, found)) {
        src = found.c_str();
    }
    size_t len = strnlen(src, PROPERTY_VALUE_MAX - 1);
    memcpy(value, src, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

int property_set(const char *key, const char *value)
{
    if (key == nullptr) {
        return -1;
    }
    // A null value is stored as "", which Get reports as unset.
    return PropertyStore::Instance().Set(key, value != nullptr ? value : "") ? 0 : -1;
}

PropertyStore &PropertyStore::Instance()
{
    // Allocated once and not deleted, so it can still be used while static objects are destroyed
    // at exit.
    static PropertyStore *store = new PropertyStore();
    return *store;
}

// A rename brings in another inode, and ctime also shows an edit in place that kept the size and
// restored mtime. Two missing files compare equal, so the absence of the file is cached as well.
bool PropertyStore::Fingerprint::operator==(const Fingerprint &o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

PropertyStore::Fingerprint PropertyStore::Stat(const std::string &path)
{
    Fingerprint print;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        print.exists = true;
        print.dev = st.st_dev;
        print.ino = st.st_ino;
        print.size = st.st_size;
        print.mtime = st.st_mtim;
        print.ctime = st.st_ctim;
    }
    return print;
}

// Refuses whatever ParseLine could not give back unchanged: a leading '#' would turn the line into
// a comment, '=' would end the key early, and blanks at its ends would be trimmed.
bool PropertyStore::IsValidKey(const std::string &key)
{
    if (key.empty() || key[0] == '#') {
        return false;
    }
    for (char c : key) {
        if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\0') {
            return false;
        }
    }
    return true;
}

// '=' is allowed because ParseLine splits at the first one only. Line breaks would split the
// entry, and a NUL would cut the value short for property_get.
bool PropertyStore::IsValidValue(const std::string &value)
{
    return value.size() < PROPERTY_VALUE_MAX &&
           value.find_first_of("\n\r", 0) == std::string::npos &&
           value.find('\0') == std::string::npos;
}

bool PropertyStore::ReadLines(const std::string &path, std::vector<std::string> &lines)
{
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    off_t total = 0;
    while (std::getline(in, line)) {
        // The added 1 counts the line break that getline removed.
        total += static_cast<off_t>(line.size()) + 1;
        if (total > kMaxPropertyFileBytes) {
            break;
        }
        lines.push_back(line);
    }
    return true;
}

// Blanks around the key are dropped but the value is kept as it stands: "  debug.x = 1" gives the
// key "debug.x" and the value " 1".
bool PropertyStore::ParseLine(const std::string &line, std::string &key, std::string &value)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') {
        return false;
    }
    size_t eq = text.find('=', start);
    if (eq == std::string::npos) {
        return false;
    }
    // Looks for the last character of the key before '='. With '=' at position 0 there is nothing
    // before it, so the search starts at 0 to keep eq - 1 from wrapping, and eq == start then
    // rejects the line.
    size_t end = text.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
    if (end == std::string::npos || end < start || eq == start) {
        return false;
    }
    key = text.substr(start, end - start + 1);
    value = text.substr(eq + 1);
    return IsValidKey(key);
}

// The reference points at mPath and stays good only while mMutex is held, since a later call may
// assign a new path.
const std::string &PropertyStore::PathLocked()
{
    const char *root = getenv(kRootEnvVar);
    if (root == nullptr) {
        root = "";
    }
    if (!mPathKnown || mRootSeen != root) {
        mRootSeen = root;
        mPath = PropertyPath();
        mPathKnown = true;
    }
    return mPath;
}

void PropertyStore::RefreshLocked()
{
    const std::string &path = PathLocked();
    const int64_t now = MonotonicNs();
    // Within the interval not even stat is called. A changed path skips this shortcut, as does the
    // empty mCachedPath that Set leaves behind.
    if (path == mCachedPath && now - mCheckedNs < kRecheckNs) {
        return;
    }
    mCheckedNs = now;
    // Taken before the file is read: if the file is replaced in between, the stored fingerprint is
    // the older one and a later check reads it again.
    Fingerprint print = Stat(path);
    if (path == mCachedPath && print == mCachedPrint) {
        return;
    }
    mCache.clear();
    std::vector<std::string> lines;
    if (print.exists && ReadLines(path, lines)) {
        for (const auto &line : lines) {
            std::string key;
            std::string value;
            if (ParseLine(line, key, value)) {
                // When a key stands in the file twice, the later line wins.
                mCache[key] = value;
            }
        }
    }
    mCachedPath = path;
    mCachedPrint = print;
}

// When it returns false, `value` is left as it was.
bool PropertyStore::Get(const std::string &key, std::string &value)
{
    MutexLock lock(mMutex);
    RefreshLocked();
    auto it = mCache.find(key);
    if (it == mCache.end() || it->second.empty()) {
        return false;
    }
    value = it->second;
    return true;
}

std::map<std::string, std::string> PropertyStore::List()
{
    MutexLock lock(mMutex);
    RefreshLocked();
    std::map<std::string, std::string> all;
    for (const auto &entry : mCache) {
        if (!entry.second.empty()) {
            all.insert(entry);
        }
    }
    return all;
}

// Reads, changes and replaces the file under both locks, so that the lines it starts from are
// still current when the new file takes their place. Comments and lines that do not parse are
// carried over, and a changed key keeps its position.
bool PropertyStore::Set(const std::string &key, const std::string &value)
{
    if (!IsValidKey(key) || !IsValidValue(value)) {
        return false;
    }
    MutexLock lock(mMutex);
    const std::string path = PathLocked();
    if (!MakeParentDirs(path)) {
        return false;
    }
    // The lock lives in a file of its own because every write replaces the property file.
    const std::string lockPath = path + ".lock";
    UniqueFd lockFd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lockFd.ok()) {
        return false;
    }
    // A signal can interrupt the wait for the lock; only that case is tried again.
    while (flock(lockFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }

    std::vector<std::string> lines;
    // A missing file leaves `lines` empty, and this write then creates it.
    ReadLines(path, lines);
    bool replaced = false;
    std::string content;
    for (const auto &line : lines) {
        std::string lineKey;
        std::string lineValue;
        if (ParseLine(line, lineKey, lineValue) && lineKey == key) {
            // Tested on each line with this key, before the duplicate check, so an empty first
            // line does not hide a value further down. Nothing has been written yet.
            if (key.compare(0, 3, "ro.") == 0 && !lineValue.empty()) {
                return false;
            }
            if (replaced) {
                continue;  // a hand-edited file may hold a key twice; keep one line
            }
            content += key + "=" + value + "\n";
            replaced = true;
            continue;
        }
        content += line + "\n";
    }
    if (!replaced) {
        content += key + "=" + value + "\n";
    }

    // The temporary file sits in the same folder because rename replaces a file atomically only
    // within one file system.
    const std::string tmpPath = path + ".tmp." + std::to_string(getpid());
    UniqueFd out(open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.ok()) {
        return false;
    }
    // The contents must be on disk before the rename; otherwise a power cut could leave the new
    // name on an incomplete file.
    if (!WriteFully(out.get(), content.data(), content.size()) || fsync(out.get()) != 0) {
        out.reset();
        unlink(tmpPath.c_str());
        return false;
    }
    out.reset();
    if (rename(tmpPath.c_str(), path.c_str()) != 0) {
        unlink(tmpPath.c_str());
        return false;
    }
    mCachedPath.clear();  // the next read picks the new file up
    // The new name lives in the folder: until the folder is synced, a power cut can bring
    // the old file back (an upload switched off comes back on).
    UniqueFd folder(
        open(path.substr(0, path.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.ok() && fsync(folder.get()) == 0;
}

}  // namespace android
