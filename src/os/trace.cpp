/*
 * Writes trace sections as lines of text to the kernel's trace marker. TraceEnabled answers from
 * cached atomics and lets Refresh renew them when the last look is a second old; Refresh reads the
 * property and opens the marker once it is wanted. TraceBegin and TraceEnd do not ask the switch
 * themselves, so callers check TraceEnabled first, as ScopedTrace does.
 */
#include "os/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "os/mutex.h"
#include "os/property_store.h"
#include "os/root_path.h"

namespace android {
namespace {

// The switch is looked at again at most once a second, so a closed tracer costs no
// system call per section.
constexpr int64_t kTraceRefreshNs = 1000LL * 1000 * 1000;
const char *const kMarkerPaths[] = {"/sys/kernel/tracing/trace_marker",
                                    "/sys/kernel/debug/tracing/trace_marker"};

std::atomic<int> gMarkerFd{-1};
std::atomic<int64_t> gCheckedNs{0};
std::atomic<bool> gEnabled{false};

int64_t MonotonicNs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Refresh()
{
    // Never freed, so a thread that still traces while static objects are being destroyed finds a
    // valid mutex.
    static Mutex *mutex = new Mutex();
    MutexLock lock(*mutex);
    std::string value;
    bool wanted = PropertyStore::Instance().Get(kTraceProperty, value) && value == "1";
    // The descriptor stays open when the property goes off, so switching on again opens nothing.
    // If neither path opens, the next refresh tries again.
    if (wanted && gMarkerFd.load() < 0) {
        for (const char *path : kMarkerPaths) {
            int fd = open(RootPath(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                gMarkerFd.store(fd);
                break;
            }
        }
    }
    gEnabled.store(wanted && gMarkerFd.load() >= 0, std::memory_order_relaxed);
    gCheckedNs.store(MonotonicNs(), std::memory_order_relaxed);
}

void WriteMarker(const std::string &text)
{
    int fd = gMarkerFd.load();
    if (fd >= 0) {
        ssize_t ignored = write(fd, text.data(), text.size());
        (void)ignored;
    }
}

}  // namespace

bool TraceEnabled()
{
    int64_t checked = gCheckedNs.load(std::memory_order_relaxed);
    if (checked == 0 || MonotonicNs() - checked >= kTraceRefreshNs) {
        Refresh();
    }
    return gEnabled.load(std::memory_order_relaxed);
}

void TraceBegin(const std::string &label)
{
    WriteMarker("B|" + std::to_string(getpid()) + "|" + label);
}

void TraceEnd()
{
    // The end line names no section: the tracer closes the latest one open on the writing thread.
    WriteMarker("E|" + std::to_string(getpid()));
}

}  // namespace android
