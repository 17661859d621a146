#include "sources/event_radiator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/plugin_factory.h"
#include "os/device_node.h"
#include "os/log.h"
#include "os/root_path.h"

namespace android {
namespace Vantrix {

VANTRIX_REGISTER_PLUGIN(EventRadiator);

namespace {

constexpr const char *kRadiatorName = "EventRadiator";
constexpr const char *kRadiatorVersion = "EventRadiator-1.0";

EventStats::Counter &SourceCounter(const char *name)
{
    return EventStats::GetInstance().Find(EventStats::Kind::SOURCE, kRadiatorName, name);
}

}  // namespace

EventRadiator::EventRadiator()
    : recordsRead(SourceCounter(kStatRecordsRead)),
      recordsInvalid(SourceCounter(kStatRecordsInvalid)),
      recordsCut(SourceCounter(kStatRecordsCut)),
      eventsMade(SourceCounter(kStatEventsMade)),
      eventsUnrouted(SourceCounter(kStatEventsUnrouted)),
      stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      flowGate(new EventFlowGate(kRadiatorName, kRadiatorMaxEventsInFlight))
{
}

EventRadiator::~EventRadiator()
{
    isStopped.store(true);
    flowGate->Stop();
}

void EventRadiator::OnLoad()
{
    SetVersion(kRadiatorVersion);
    SetName(kRadiatorName);
}

void EventRadiator::OnUnload()
{
    isStopped.store(true);
    flowGate->Stop();
    if (stopFd.ok()) {
        uint64_t one = 1;
        ssize_t ignored = write(stopFd.get(), &one, sizeof(one));
        (void)ignored;
    }
}

bool EventRadiator::WaitForStop(int timeoutMs)
{
    struct pollfd stop = {stopFd.get(), POLLIN, 0};
    if (stopFd.ok()) {
        poll(&stop, 1, timeoutMs);
    }
    return isStopped.load();
}

UniqueFd EventRadiator::WatchNode(int node)
{
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.ok()) {
        ALOGE("%s epoll_create1 failed: %s", __func__, strerror(errno));
        return epoll;
    }
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = node;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, node, &ev) != 0) {
        ALOGE("%s epoll_ctl failed: %s", __func__, strerror(errno));
        return UniqueFd();
    }
    if (stopFd.ok()) {
        ev.data.fd = stopFd.get();
        epoll_ctl(epoll.get(), EPOLL_CTL_ADD, stopFd.get(), &ev);
    }
    return epoll;
}

void EventRadiator::StartEventSource()
{
    const std::string path = RootPath(kEventNodePath);
    // Without blocking, so that the inner reading ends when the node has nothing more.
    UniqueFd fd(DeviceNode::Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        ALOGE("%s open log exception failed", __func__);
        return;
    }
    // Registered once per opening rather than on every wait: a wait per record is the
    // common case.
    UniqueFd watch(WatchNode(fd.get()));
    if (!watch.ok()) {
        return;
    }
    std::vector<char> buffer(kRadiatorReadSize + 1, 0);
    bool reported = false;  // one line per run of failures
    while (!isStopped.load()) {
        struct epoll_event events[kRadiatorWatched];
        int ready = epoll_wait(watch.get(), events, kRadiatorWatched, -1);
        if (ready < 0) {
            if (errno != EINTR) {
                ALOGE("%s epoll_wait failed: %s", __func__, strerror(errno));
            }
            continue;
        }
        bool input = false;
        bool failed = false;
        for (int i = 0; i < ready; i++) {
            if (events[i].data.fd != fd.get()) {
                continue;
            }
            input = (events[i].events & EPOLLIN) != 0;
            failed = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        }
        bool hungUp = failed && !input;
        if (input) {
            while (!isStopped.load()) {
                ssize_t n = read(fd.get(), buffer.data(), kRadiatorReadSize);
                if (n <= 0) {
                    // Nothing more for now; an end of file or an error is a node that went
                    // away, which would be readable forever.
                    hungUp = n == 0 || (errno != EAGAIN && errno != EINTR);
                    break;
                }
                reported = false;
                if (static_cast<size_t>(n) == kRadiatorReadSize) {
                    recordsCut.Add();  // a longer record lost its end in the read
                }
                buffer[static_cast<size_t>(n)] = '\0';
                ParseEvent(buffer.data());
            }
        }
        if (!hungUp || isStopped.load()) {
            continue;
        }
        // A node in error reports itself ready at once, again and again: wait before opening
        // it again, so the source never spins.
        if (!reported) {
            ALOGE("%s %s failed, opening it again in %d ms", __func__, path.c_str(),
                  kRadiatorReopenMs);
            reported = true;
        }
        watch.reset();
        fd.reset();
        if (WaitForStop(kRadiatorReopenMs)) {
            break;
        }
        fd.reset(DeviceNode::Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.ok()) {
            ALOGE("%s open log exception failed", __func__);
            return;
        }
        watch = WatchNode(fd.get());
        if (!watch.ok()) {
            return;
        }
    }
}

void EventRadiator::ParseEvent(const char *data)
{
    recordsRead.Add();
    int eventId = 0;
    uint64_t happenTime = 0;
    int paramStart = -1;
    // %n marks where the parameter text begins, so that it is taken from that place even
    // when its first word also occurs earlier in the record; the text must not be empty.
    int fields =
        sscanf(data, "EventId %d -t %" SCNu64 " -paraList %n", &eventId, &happenTime, &paramStart);
    if (fields < 2 || eventId < 1 || paramStart < 0 || data[paramStart] == '\0') {
        ALOGI("%s event invalid", __func__);
        recordsInvalid.Add();
        return;
    }
    // Waits while the plugins still hold kRadiatorMaxEventsInFlight of this node's events.
    sp<Event> event = flowGate->NewEvent(kRadiatorName);
    if (event == nullptr) {
        return;  // unloading
    }
    event->eventId = static_cast<uint32_t>(eventId);
    event->happenTime = happenTime;
    event->SetValue(EVENT_KEY_PARAM_LIST, std::string(data + paramStart));
    eventsMade.Add();
    if (!PublishPipelineEvent(event)) {
        eventsUnrouted.Add();
    }
}

}  // namespace Vantrix
}  // namespace android
