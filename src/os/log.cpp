#include "os/log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "os/log_capture.h"
#include "os/mutex.h"
#include "os/property_store.h"

namespace android {
namespace {

// Levels are re-read at most this often so that a suppressed line costs no system call.
constexpr int64_t kLevelRefreshNs = 250 * 1000 * 1000;

int64_t MonotonicNs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int LevelFromText(const std::string &text)
{
    if (text.empty()) {
        return ANDROID_LOG_INFO;
    }
    switch (text[0]) {
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'I':
            return ANDROID_LOG_INFO;
        case 'W':
            return ANDROID_LOG_WARN;
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'S':
            return ANDROID_LOG_SILENT;
        default:
            return ANDROID_LOG_INFO;
    }
}

// Raised by SetLogFloor; no floor by default.
std::atomic<int> gLogFloor{ANDROID_LOG_VERBOSE};

struct TagLevel {
    int level = ANDROID_LOG_INFO;
    int64_t checkedNs = 0;
};

// Each thread keeps the levels of the few tags it logs under in a table of its own, so that
// the many suppressed lines of busy threads never wait for one another. The table has no
// destructor and holds copies of the tags: lines are still written while threads and the
// process end, after the destructors of other thread-local objects have run.
constexpr size_t kThreadTags = 8;
constexpr size_t kThreadTagBytes = 32;
struct ThreadTag {
    char tag[kThreadTagBytes];
    TagLevel level;
};
thread_local ThreadTag tTags[kThreadTags];
thread_local size_t tTagCount = 0;

void Refresh(const char *tag, TagLevel &entry, int64_t now)
{
    if (entry.checkedNs == 0 || now - entry.checkedNs >= kLevelRefreshNs) {
        std::string value;
        PropertyStore::Instance().Get(std::string("log.tag.") + tag, value);
        entry.level = LevelFromText(value);
        entry.checkedNs = now;
    }
}

int MinimumLevel(const char *tag)
{
    int floor = gLogFloor.load(std::memory_order_relaxed);
    if (floor >= ANDROID_LOG_SILENT) {
        return floor;
    }
    int64_t now = MonotonicNs();
    TagLevel *entry = nullptr;
    for (size_t i = 0; i < tTagCount; ++i) {
        if (strcmp(tTags[i].tag, tag) == 0) {
            entry = &tTags[i].level;
            break;
        }
    }
    if (entry == nullptr && tTagCount < kThreadTags && strlen(tag) < kThreadTagBytes) {
        ThreadTag &added = tTags[tTagCount++];
        strcpy(added.tag, tag);
        added.level = TagLevel();
        entry = &added.level;
    }
    if (entry != nullptr) {
        Refresh(tag, *entry, now);
        return entry->level > floor ? entry->level : floor;
    }
    // A thread with more tags, or a longer one: the shared table, under its lock.
    static Mutex *mutex = new Mutex();
    static auto *levels = new std::map<std::string, TagLevel>();
    MutexLock lock(*mutex);
    TagLevel &shared = (*levels)[tag];
    Refresh(tag, shared, now);
    return shared.level > floor ? shared.level : floor;
}

char PriorityLetter(int priority)
{
    switch (priority) {
        case ANDROID_LOG_VERBOSE:
            return 'V';
        case ANDROID_LOG_DEBUG:
            return 'D';
        case ANDROID_LOG_INFO:
            return 'I';
        case ANDROID_LOG_WARN:
            return 'W';
        case ANDROID_LOG_ERROR:
            return 'E';
        default:
            return 'F';
    }
}

}  // namespace

void SetLogFloor(int priority)
{
    gLogFloor.store(priority, std::memory_order_relaxed);
}

bool IsLoggable(int priority, const char *tag)
{
    if (LogCapture::Active()) {
        return true;
    }
    return priority >= MinimumLevel(tag);
}

void LogPrint(int priority, const char *tag, const char *fmt, ...)
{
    char message[kLogMessageMax + 1];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof(message), fmt, args);
    va_end(args);

    if (LogCapture::Active()) {
        LogCapture::Deliver(priority, tag, message);
        if (priority < MinimumLevel(tag)) {
            return;
        }
    }

    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm local {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char line[kLogMessageMax + 128];
    int len =
        snprintf(line, sizeof(line), "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %s: %s\n",
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
                 static_cast<int>(syscall(SYS_gettid)), PriorityLetter(priority), tag, message);
    if (len <= 0) {
        return;
    }
    if (len >= static_cast<int>(sizeof(line))) {
        len = sizeof(line) - 1;
        line[len - 1] = '\n';
    }
    // One write per line keeps lines of different threads whole.
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(len));
    (void)ignored;
}

}  // namespace android
