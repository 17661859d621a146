// The system property service of the host: one file of "key=value" lines below the root.
// Any thread and any process; reads see other processes' writes within a millisecond (the
// file is looked at again at most that often) and this process's own writes at once; writes
// are atomic and serialised by an advisory lock so that no writer loses another's change.
#ifndef VANTRIX_OS_PROPERTY_STORE_H
#define VANTRIX_OS_PROPERTY_STORE_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "os/mutex.h"

namespace android {

// Room for the longest value and its terminator, as on the phone.
inline constexpr size_t PROPERTY_VALUE_MAX = 92;
// The property file, below the root.
inline constexpr const char *kPropertyFile = "/data/property/vantrix.prop";

// Copies the value of `key` (at most PROPERTY_VALUE_MAX - 1 bytes) or else `default_value`
// into `value`, which holds PROPERTY_VALUE_MAX bytes; returns the length copied.
int property_get(const char *key, char *value, const char *default_value);
// Returns 0 when the new value was stored, -1 when it was refused.
int property_set(const char *key, const char *value);

class PropertyStore {
  public:
    static PropertyStore &Instance();

    // True and the value when the key is set (an empty value counts as unset).
    bool Get(const std::string &key, std::string &value);
    // Refuses an empty or malformed key, a value of 92 bytes or more or holding a line
    // break, and a second write of a "ro." key that already has a value.
    bool Set(const std::string &key, const std::string &value);
    // Every set property in key order.
    std::map<std::string, std::string> List();

    static bool IsValidKey(const std::string &key);
    static bool IsValidValue(const std::string &value);

  private:
    PropertyStore() = default;

    struct Fingerprint {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        bool operator==(const Fingerprint &o) const;
    };

    // Refreshes the cache when the file changed since it was read. Needs mMutex.
    void RefreshLocked() REQUIRES(mMutex);
    static Fingerprint Stat(const std::string &path);
    static bool ReadLines(const std::string &path, std::vector<std::string> &lines);
    static bool ParseLine(const std::string &line, std::string &key, std::string &value);

    Mutex mMutex;
    // The property file's path under the current root, mapped again only when the root
    // changes (tests move it); mapping it on every read cost a few allocations per read.
    const std::string &PathLocked() REQUIRES(mMutex);

    std::string mRootSeen GUARDED_BY(mMutex);
    std::string mPath GUARDED_BY(mMutex);
    bool mPathKnown GUARDED_BY(mMutex) = false;
    std::string mCachedPath GUARDED_BY(mMutex);
    Fingerprint mCachedPrint GUARDED_BY(mMutex);
    int64_t mCheckedNs GUARDED_BY(mMutex) = 0;  // when the file was last looked at
    std::map<std::string, std::string> mCache GUARDED_BY(mMutex);
};

}  // namespace android

#endif  // VANTRIX_OS_PROPERTY_STORE_H
