#include "sources/event_logturbo_source.h"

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

}  // namespace

EventLogturboSource::EventLogturboSource() : stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped.load()) {
            close(epoll);
            fileMonitor->destoryExceptionLogFd(device);
            return 0;
        }
        monitor = fileMonitor;
        deviceFd = device;
        epollFd = epoll;
    }
    return threadLoop();
}

int EventLogturboSource::threadLoop()
{
    ALOGD("%s LogTurbo start loop", __func__);
    int epoll;
    int device;
    {
        std::lock_guard<std::mutex> lock(mutex);
        epoll = epollFd;
        device = deviceFd;
    }
    struct epoll_event events[kLogturboMaxEvents];
    char buffer[kLogturboReadSize + 1];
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
        memset(buffer, 0, sizeof(buffer));
        ssize_t n = read(device, buffer, kLogturboReadSize);
        if (n <= 0) {
            continue;
        }
        DeviceNode::FinishRecord(device);
        ParseEvent(std::string(buffer));
    } while (!stopped.load());

    std::lock_guard<std::mutex> lock(mutex);
    if (monitor != nullptr) {
        monitor->unregisterExceptionLogMonitor(epollFd, deviceFd);
        monitor->destoryExceptionLogFd(deviceFd);
        close(epollFd);
        deviceFd = -1;
        epollFd = -1;
        monitor = nullptr;
    }
    return 0;
}

void EventLogturboSource::ParseEvent(const std::string &text)
{
    sp<Event> event(new Event(kLogturboName));
    event->eventId = EVENT_ID_LOGTURBO;
    event->SetValue(EVENT_KEY_SAVE_PARAM_LIST, text);
    PublishPipelineEvent(event);
}

void EventLogturboSource::OnUnload()
{
    stopped.store(true);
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
