/*
 * Keeps a process-wide list of the live captures and copies each delivered line into every one of
 * them. Construction and destruction enter and remove the object under the registry lock, and an
 * atomic count follows the list's length so that Active() needs no lock.
 */
#include "os/log_capture.h"

#include <algorithm>
#include <atomic>

namespace android {
namespace {

// Allocated once and never deleted, so a line logged during process exit still finds a live mutex.
Mutex &RegistryMutex()
{
    static Mutex *mutex = new Mutex();
    return *mutex;
}
std::vector<LogCapture *> &Registry() REQUIRES(RegistryMutex())
{
    static auto *captures = new std::vector<LogCapture *>();
    return *captures;
}
std::atomic<int> gActiveCaptures{0};

}  // namespace

LogCapture::LogCapture()
{
    MutexLock lock(RegistryMutex());
    Registry().push_back(this);
    gActiveCaptures.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture()
{
    MutexLock lock(RegistryMutex());
    auto &all = Registry();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    gActiveCaptures.fetch_sub(1, std::memory_order_release);
}

bool LogCapture::Active()
{
    return gActiveCaptures.load(std::memory_order_acquire) > 0;
}

void LogCapture::Deliver(int priority, const char *tag, const std::string &message)
{
    // Held over the whole loop: a destructor waits here before its capture leaves the list, so no
    // line is appended to a destroyed object. The order is registry lock first, then the capture's
    // own.
    MutexLock lock(RegistryMutex());
    for (LogCapture *capture : Registry()) {
        MutexLock own(capture->mMutex);
        capture->mLines.push_back({priority, tag, message});
    }
}

std::vector<LogLine> LogCapture::Lines() const
{
    MutexLock lock(mMutex);
    return mLines;
}

bool LogCapture::Contains(const std::string &message) const
{
    MutexLock lock(mMutex);
    return std::any_of(mLines.begin(), mLines.end(),
                       [&](const LogLine &line) { return line.message == message; });
}

bool LogCapture::Contains(int priority, const std::string &message) const
{
    MutexLock lock(mMutex);
    return std::any_of(mLines.begin(), mLines.end(), [&](const LogLine &line) {
        return line.priority == priority && line.message == message;
    });
}

// Counts lines, not occurrences: "a" in the message "banana" adds 1. An empty fragment matches
// every line.
size_t LogCapture::Count(const std::string &fragment) const
{
    MutexLock lock(mMutex);
    return static_cast<size_t>(std::count_if(mLines.begin(), mLines.end(), [&](const LogLine &l) {
        return l.message.find(fragment) != std::string::npos;
    }));
}

void LogCapture::Clear()
{
    MutexLock lock(mMutex);
    mLines.clear();
}

}  // namespace android
