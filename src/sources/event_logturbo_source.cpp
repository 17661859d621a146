#include "sources/event_logturbo_source.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/plugin_factory.h"
#include "os/device_node.h"
#include "os/log.h"

namespace android {
namespace Vantrix {

VANTRIX_REGISTER_PLUGIN(EventLogturboSource);

namespace {

constexpr const char *kLogturboName = "EventLogturboSource";
constexpr const char *kLogturboVersion = "EventLogturboSource-1.0";
// The epoll data that marks the stop descriptor.
constexpr int kStopTag = -1;

EventStats::Counter &SourceCounter(const char *name)
{
    return EventStats::GetInstance().Find(EventStats::Kind::SOURCE, kLogturboName, name);
}

}  // namespace

EventLogturboSource::EventLogturboSource()
    : recordsRead(SourceCounter(kStatRecordsRead)),
      recordsCut(SourceCounter(kStatRecordsCut)),
      eventsMade(SourceCounter(kStatEventsMade)),
      eventsUnrouted(SourceCounter(kStatEventsUnrouted)),
      stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      flowGate(new EventFlowGate(kLogturboName, kLogturboMaxEventsInFlight))
{
}

EventLogturboSource::~EventLogturboSource()
{
    OnUnload();
}

void EventLogturboSource::OnLoad()
{
    ALOGD("%s Load logturbo source ", __func__);
    SetVersion(kLogturboVersion);
    SetName(kLogturboName);
}

int EventLogturboSource::StartSource()
{
    ALOGD("%s Logturbo start init", __func__);
    bool reported = false;  // one line per run of failures
    for (;;) {
        sp<FileMonitor> fileMonitor(new FileMonitor());
        int device = fileMonitor->openExceptionLogFd();
        if (device == -1) {
            return -1;
        }
        int epoll = fileMonitor->registerExceptionLogMonitor(device);
        if (epoll == -1) {
            return -1;
        }
        if (stopFd.ok()) {
            struct epoll_event ev {};
            ev.events = EPOLLIN;
            ev.data.fd = kStopTag;
            epoll_ctl(epoll, EPOLL_CTL_ADD, stopFd.get(), &ev);
        }
        {
            MutexLock lock(mutex);
            if (stopped.load()) {
                close(epoll);
                fileMonitor->destoryExceptionLogFd(device);
                return 0;
            }
            monitor = fileMonitor;
            deviceFd = device;
            epollFd = epoll;
        }
        uint64_t before = recordCount.load();
        if (threadLoop() != kLogturboHungUp) {
            return 0;
        }
        reported = reported && recordCount.load() == before;
        if (!reported) {
            // A node in error reports itself ready at once, again and again: wait before
            // opening it again, so the source never spins.
            ALOGE("%s %s failed, opening it again in %d ms", __func__, kExceptionLogPath,
                  kLogturboReopenMs);
            reported = true;
        }
        if (stopFd.ok()) {
            struct pollfd stop = {stopFd.get(), POLLIN, 0};
            poll(&stop, 1, kLogturboReopenMs);
        }
        if (stopped.load()) {
            return 0;
        }
    }
}

int EventLogturboSource::threadLoop()
{
    ALOGD("%s LogTurbo start loop", __func__);
    int epoll;
    int device;
    {
        MutexLock lock(mutex);
        epoll = epollFd;
        device = deviceFd;
    }
    struct epoll_event events[kLogturboMaxEvents];
    DeviceNode node(device);
    char buffer[kLogturboReadSize + 1];
    bool hungUp = false;
    do {
        int count = epoll_wait(epoll, events, kLogturboMaxEvents, -1);
        if (count < 0) {
            if (errno != EINTR) {
                ALOGE("%s epoll_wait: %s", __func__, strerror(errno));
            }
            continue;
        }
        if (stopped.load()) {
            break;
        }
        // Only a node with input is read: a read after any other wake-up (the stop signal,
        // an error) would block where the stop signal cannot reach it, or spin.
        bool input = false;
        for (int i = 0; i < count; i++) {
            if (events[i].data.fd != device) {
                continue;
            }
            if ((events[i].events & (EPOLLIN | EPOLLPRI)) != 0) {
                input = true;
            } else if ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0) {
                hungUp = true;
            }
        }
        if (!input) {
            continue;
        }
        ssize_t n = node.ReadRecord(buffer, kLogturboReadSize);
        if (n <= 0) {
            // An end of file or an error is a node that went away.
            hungUp = hungUp || n == 0 || (errno != EAGAIN && errno != EINTR);
            continue;
        }
        buffer[n] = '\0';
        recordCount.fetch_add(1);
        recordsRead.Add();
        if (static_cast<size_t>(n) == kLogturboReadSize) {
            recordsCut.Add();  // a longer record is passed on with its first bytes only
        }
        ParseEvent(std::string(buffer));
    } while (!stopped.load() && !hungUp);
    MutexLock lock(mutex);
    if (monitor != nullptr) {
        monitor->unregisterExceptionLogMonitor(epollFd, deviceFd);
        monitor->destoryExceptionLogFd(deviceFd);
        close(epollFd);
        deviceFd = -1;
        epollFd = -1;
        monitor = nullptr;
    }
    return hungUp ? kLogturboHungUp : 0;
}

void EventLogturboSource::ParseEvent(const std::string &text)
{
    // Waits while the plugins still hold kLogturboMaxEventsInFlight of this node's events.
    sp<Event> event = flowGate->NewEvent(kLogturboName);
    if (event == nullptr) {
        return;  // unloading
    }
    event->eventId = EVENT_ID_LOGTURBO;
    event->SetValue(EVENT_KEY_SAVE_PARAM_LIST, text);
    eventsMade.Add();
    if (!PublishPipelineEvent(event)) {
        eventsUnrouted.Add();
    }
}

void EventLogturboSource::OnUnload()
{
    stopped.store(true);
    flowGate->Stop();
    // The loop releases the node itself once its wait has ended, so a descriptor is never
    // closed while the loop may still read it.
    if (stopFd.ok()) {
        uint64_t one = 1;
        ssize_t ignored = write(stopFd.get(), &one, sizeof(one));
        (void)ignored;
    }
}

}  // namespace Vantrix
}  // namespace android
