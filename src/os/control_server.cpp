/*
 * Serves one binder object on a Unix stream socket, one request per connection. Serve polls for
 * clients and gathers their bytes without blocking; a whole request passes through mQueue to a
 * worker, which calls the service and replies. A dump is written to memory first and then pumped
 * to the client's descriptor, by a detached thread for a pipe, otherwise by the serving thread,
 * which gets it through mOutputQueue. Only the serving thread touches mConnections and mOutputs,
 * while mQueueMutex guards both queues. Bind has to succeed before Serve runs, and requests wait
 * until StartWorkers has been called.
 */
#include "os/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "os/file_io.h"
#include "os/log.h"
#include "os/root_path.h"

namespace android {
namespace {

// Replies are written with this limit, so a client that stops reading cannot hold a worker.
constexpr int kReplySendTimeoutMs = 5000;
constexpr int kEpollBatch = 16;
// The epoll data of the listening socket and of the wake descriptor; connections are
// tagged with their descriptor, dump targets with their descriptor and kOutputTag.
constexpr uint64_t kListenTag = UINT64_MAX;
constexpr uint64_t kWakeTag = UINT64_MAX - 1;
// Descriptors fit below bit 32, so the bit tells outputs from connections. Both special tags have
// this bit set as well, which is why Serve compares them first.
constexpr uint64_t kOutputTag = uint64_t{1} << 32;
// Users whose clients may push out another user's half-sent connection when every slot is
// taken: root and the system user the companion app runs as.
constexpr uid_t kPreferredUids[] = {0, 1000};
// One request carries one descriptor; room for one more shows a sender that passed several.
constexpr size_t kPassedFdRoom = 2;

// The monotonic clock does not jump when the wall time is set, so deadlines built on it hold. For
// example, 5 s and 250000000 ns give 5250.
int64_t NowMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Copies the bytes instead of casting the pointer, so `p` needs no alignment.
uint32_t ReadU32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

bool IsPreferred(uid_t uid)
{
    return std::find(std::begin(kPreferredUids), std::end(kPreferredUids), uid) !=
           std::end(kPreferredUids);
}

// Causes of a refused dump descriptor, one bit each, so that each is logged once and a flood
// of refused requests does not flood the log.
constexpr unsigned kRefusedPathOnly = 1u << 0;
constexpr unsigned kRefusedNotWritable = 1u << 1;
constexpr unsigned kRefusedOtherKind = 1u << 2;
constexpr unsigned kRefusedBusy = 1u << 3;

const char *FileKindName(mode_t mode)
{
    switch (mode & S_IFMT) {
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "an unknown kind of file";
    }
}

// Loops because one send may take only part of the data. A send that hits the socket's time limit,
// or finds a non-blocking socket full, fails with EAGAIN and ends the loop with false.
// MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE in the process.
bool SendAll(int fd, const uint8_t *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = send(fd, data + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Client and server both derive the path here, so they meet at the same socket: the name "foo"
// becomes "/dev/socket/foo" below the root.
std::string ControlSocketPath(const std::string &serviceName)
{
    return RootPath("/dev/socket/" + serviceName);
}

ControlServer::ControlServer(const std::string &serviceName, const sp<IBinder> &service)
    : mName(serviceName), mService(service), mPath(ControlSocketPath(serviceName))
{
}

// Workers use this object, so they are joined before its members go away. Detached pipe writers
// are not waited for; they hold shared pointers and no pointer to the server.
ControlServer::~ControlServer()
{
    Stop();
}

status_t ControlServer::Bind()
{
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (mPath.size() >= sizeof(addr.sun_path)) {
        ALOGE("%s socket path too long: %s", __func__, mPath.c_str());
        return BAD_VALUE;
    }
    memcpy(addr.sun_path, mPath.c_str(), mPath.size() + 1);
    if (!MakeParentDirs(mPath)) {
        ALOGE("%s cannot create the folder of %s: %s", __func__, mPath.c_str(), strerror(errno));
        return UNKNOWN_ERROR;
    }
    mListenFd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!mListenFd.ok()) {
        return -errno;
    }
    unlink(mPath.c_str());  // a socket file left by an earlier run
    // The mode can be set only once bind has created the file, and it is set before listen, so no
    // client gets in earlier. Mode 0666 lets every user connect; what a user may do is decided
    // later from its uid.
    if (bind(mListenFd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 ||
        chmod(mPath.c_str(), 0666) != 0 || listen(mListenFd.get(), 64) != 0) {
        // Saved at once, because logging and closing the socket may change errno.
        int err = errno;
        ALOGE("%s cannot serve %s: %s", __func__, mPath.c_str(), strerror(err));
        mListenFd.reset();
        return -err;
    }
    mEpollFd.reset(epoll_create1(EPOLL_CLOEXEC));
    // The counter adds up: several writes before the loop wakes are cleared by a single read.
    mWakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!mEpollFd.ok() || !mWakeFd.ok()) {
        return UNKNOWN_ERROR;
    }
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, mListenFd.get(), &ev);
    ev.data.u64 = kWakeTag;
    epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, mWakeFd.get(), &ev);
    return OK;
}

// `count` is a total, not an increase: with 2 workers running, a call with 4 starts 2 more and a
// call with 2 starts none.
void ControlServer::StartWorkers(size_t count)
{
    while (mWorkers.size() < count) {
        mWorkers.emplace_back([this] { Worker(); });
    }
}

// Ends the workers and tells Serve to return, but does not wait for Serve. The flag is set before
// either wake-up, so whoever wakes sees it. Requests already queued are still answered before the
// join ends, and a second call finds no workers left to join.
void ControlServer::Stop()
{
    mStopping.store(true);
    if (mWakeFd.ok()) {
        uint64_t one = 1;
        ssize_t ignored = write(mWakeFd.get(), &one, sizeof(one));
        (void)ignored;
    }
    {
        // Taking the mutex closes a gap: a worker that saw the flag unset holds the mutex until it
        // waits, so the notification cannot fall between its check and its wait.
        MutexLock lock(mQueueMutex);
        mQueueCond.NotifyAll();
    }
    for (auto &worker : mWorkers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    mWorkers.clear();
}

void ControlServer::Serve()
{
    struct epoll_event events[kEpollBatch];
    while (!mStopping.load()) {
        // After EINTR the count is -1, so the event loop below is skipped and the deadlines are
        // still checked.
        int count = epoll_wait(mEpollFd.get(), events, kEpollBatch, PollTimeoutMs(NowMs()));
        if (count < 0 && errno != EINTR) {
            ALOGE("%s epoll_wait failed: %s", __func__, strerror(errno));
            return;
        }
        for (int i = 0; i < count; i++) {
            uint64_t tag = events[i].data.u64;
            if (tag == kListenTag) {
                Accept();
            } else if (tag == kWakeTag) {
                // The counter is cleared before the queue is emptied. An output queued after this
                // read writes to the descriptor again and causes another round, so none is left
                // behind.
                uint64_t value;
                ssize_t ignored = read(mWakeFd.get(), &value, sizeof(value));
                (void)ignored;
                AdoptOutputs();
            } else if ((tag & kOutputTag) != 0) {
                auto it = mOutputs.find(static_cast<int>(tag & ~kOutputTag));
                if (it != mOutputs.end() && !WriteOutput(it->second)) {
                    FinishOutput(it->second);
                    mOutputs.erase(it);
                }
            } else {
                int fd = static_cast<int>(tag);
                // The entry is looked up anew because an earlier event of the same batch may have
                // removed it: Accept can push out a half-sent connection.
                auto it = mConnections.find(fd);
                if (it != mConnections.end() && !ReadFrom(it->second)) {
                    // A complete request already left the poll set and went to a worker,
                    // which may have closed the descriptor by now.
                    if (it->second.fd.ok()) {
                        epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, fd, nullptr);
                    }
                    mConnections.erase(it);
                }
            }
        }
        int64_t now = NowMs();
        for (auto it = mConnections.begin(); it != mConnections.end();) {
            // The deadline is set once, on accept, and arriving bytes do not extend it. A client
            // that sends one byte now and then is dropped as well.
            if (it->second.deadlineMs <= now) {
                ALOGW("%s dropping client pid %d: no complete request in %d ms", __func__,
                      static_cast<int>(it->second.pid), kRequestTimeoutMs);
                epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, it->first, nullptr);
                it = mConnections.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = mOutputs.begin(); it != mOutputs.end();) {
            if (it->second.pump.Expired(now)) {
                ALOGW("%s client uid %d did not take its dump in %d ms, dropped", __func__,
                      static_cast<int>(it->second.uid), kReplySendTimeoutMs);
                // The client hears that its text is cut, not that the dump went well.
                it->second.status = TIMED_OUT;
                FinishOutput(it->second);
                it = mOutputs.erase(it);
            } else {
                ++it;
            }
        }
        // Zero means that accepting is not paused. The listening socket is level-triggered, so
        // clients that queued up during the pause are reported as soon as it is added back.
        if (mAcceptResumeMs != 0 && mAcceptResumeMs <= now) {
            struct epoll_event ev {};
            ev.events = EPOLLIN;
            ev.data.u64 = kListenTag;
            epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, mListenFd.get(), &ev);
            mAcceptResumeMs = 0;
        }
    }
}

// Finds the nearest moment at which Serve has something to do without an event. With now at 10000,
// a connection due at 10300 and accepting resumed at 10100, the result is 100.
int ControlServer::PollTimeoutMs(int64_t now) const
{
    int64_t next = mAcceptResumeMs != 0 ? mAcceptResumeMs : INT64_MAX;
    for (const auto &entry : mConnections) {
        next = std::min(next, entry.second.deadlineMs);
    }
    for (const auto &entry : mOutputs) {
        next = std::min(next, entry.second.pump.DeadlineMs());
    }
    // Nothing is timed, so the wait has no limit; the wake descriptor still ends it.
    if (next == INT64_MAX) {
        return -1;
    }
    // A deadline already past gives 0, an immediate return. The upper bound keeps the value within
    // an int, and waking early only costs one more round.
    return static_cast<int>(std::clamp<int64_t>(next - now, 0, kRequestTimeoutMs));
}

void ControlServer::Accept()
{
    while (true) {
        UniqueFd fd(accept4(mListenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.ok()) {
            // The waiting client stays in the backlog, so the level-triggered socket would be
            // reported again at once and the loop would spin. Taking it out of the poll set stops
            // that until the pause ends.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ALOGE("%s out of descriptors (%s), not accepting for %d ms", __func__,
                      strerror(errno), kAcceptBackoffMs);
                epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, mListenFd.get(), nullptr);
                mAcceptResumeMs = NowMs() + kAcceptBackoffMs;
            }
            return;  // EAGAIN: nothing more to accept
        }
        struct ucred cred {};
        socklen_t len = sizeof(cred);
        // The kernel recorded these credentials when the client connected, so they do not depend
        // on anything the client writes. A refused client gets no reply; its connection is just
        // closed.
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            !AdmitClient(cred.uid)) {
            continue;
        }
        Connection conn;
        conn.pid = cred.pid;
        conn.uid = cred.uid;
        conn.gid = cred.gid;
        conn.deadlineMs = NowMs() + kRequestTimeoutMs;
        struct epoll_event ev {};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = static_cast<uint64_t>(fd.get());
        if (epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
            continue;
        }
        // The number is read before the move, which leaves `fd` without a descriptor.
        int key = fd.get();
        conn.fd = std::move(fd);
        mConnections.emplace(key, std::move(conn));
    }
}

// Applies two limits. The one per user counts half-sent requests together with dumps this thread
// is still writing; the overall one counts half-sent requests only. Requests already with a worker
// and dumps into pipes count in neither. May erase an entry of mConnections, so callers must not
// hold an iterator across the call.
bool ControlServer::AdmitClient(uid_t uid)
{
    size_t ofUser = 0;
    for (const auto &entry : mConnections) {
        ofUser += entry.second.uid == uid ? 1 : 0;
    }
    for (const auto &entry : mOutputs) {
        ofUser += entry.second.uid == uid ? 1 : 0;
    }
    // With n as the limit, a user's client is refused when n others are already pending. Preferred
    // users skip this check but not the overall limit below.
    if (ofUser >= kMaxPendingPerUid && !IsPreferred(uid)) {
        ALOGW("%s uid %d has %zu clients pending, refusing one", __func__, static_cast<int>(uid),
              ofUser);
        return false;
    }
    if (mConnections.size() < kMaxPendingConnections) {
        return true;
    }
    if (IsPreferred(uid)) {
        // The oldest half-sent connection of an ordinary user makes room.
        auto victim = mConnections.end();
        // Every connection gets the same time limit, so the earliest deadline belongs to the
        // oldest one. If preferred users hold all slots there is no victim, and even a preferred
        // client is refused.
        for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
            if (!IsPreferred(it->second.uid) &&
                (victim == mConnections.end() ||
                 it->second.deadlineMs < victim->second.deadlineMs)) {
                victim = it;
            }
        }
        if (victim != mConnections.end()) {
            ALOGW("%s dropping pid %d to serve uid %d", __func__,
                  static_cast<int>(victim->second.pid), static_cast<int>(uid));
            epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, victim->first, nullptr);
            mConnections.erase(victim);
            return true;
        }
    }
    ALOGW("%s too many clients still sending, refusing one", __func__);
    return false;
}

// Gives every received descriptor an owner, so none leaks. `passed` keeps its value between calls,
// so a descriptor that came with an earlier piece of the request stays the chosen one.
bool ControlServer::TakePassedFds(::msghdr &msg, UniqueFd &passed)
{
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
            c->cmsg_len < CMSG_LEN(0)) {
            continue;
        }
        // The length includes the header: on a 64-bit system, 24 bytes less a 16-byte header leave
        // 8, which is two descriptors.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
            UniqueFd owned(fd);  // every descriptor but the request's first is closed here
            if (!passed.ok()) {
                passed = std::move(owned);
            }
        }
    }
    // The kernel sets MSG_CTRUNC when the control buffer was too small. Two descriptors in one
    // message fit, and the second is just closed; three do not, and the request is refused.
    return (msg.msg_flags & MSG_CTRUNC) == 0;
}

// Returns true to go on waiting for bytes. False means the caller must drop the entry, whether the
// request was handed on, refused or broken off.
bool ControlServer::ReadFrom(Connection &conn)
{
    while (true) {
        uint8_t chunk[4096];
        size_t want = sizeof(chunk);
        if (conn.buffer.size() >= kRequestHeaderBytes) {
            size_t total = kRequestHeaderBytes + ReadU32(conn.buffer.data() + 12);
            // Asks for no byte beyond the request: a 5000-byte payload is read as at most 4096 and
            // then the remaining 904. The length has already passed the limit check below, because
            // that runs in the same round that completes the header.
            want = std::min(want, total - conn.buffer.size());
        } else {
            want = kRequestHeaderBytes - conn.buffer.size();
        }
        struct iovec iov {
            chunk, want
        };
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kPassedFdRoom)];
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(conn.fd.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        // Returning on EINTR loses nothing: connections are polled level-triggered, so unread
        // bytes are reported again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        if (n >= 0 && !TakePassedFds(msg, conn.passedFd)) {
            ALOGW("%s request from pid %d passed too many descriptors, dropped", __func__,
                  static_cast<int>(conn.pid));
            return false;
        }
        if (n <= 0) {
            return false;  // closed or broken before a whole request arrived
        }
        conn.buffer.insert(conn.buffer.end(), chunk, chunk + n);
        if (conn.buffer.size() < kRequestHeaderBytes) {
            continue;
        }
        const uint8_t *head = conn.buffer.data();
        uint32_t length = ReadU32(head + 12);
        if (ReadU32(head) != kRequestMagic || length > kMaxRequestBytes) {
            ALOGW("%s garbled request from pid %d dropped", __func__, static_cast<int>(conn.pid));
            return false;
        }
        if (conn.buffer.size() < kRequestHeaderBytes + length) {
            continue;
        }
        Request request;
        request.code = ReadU32(head + 4);
        request.flags = ReadU32(head + 8);
        request.data.setData(head + kRequestHeaderBytes, length);
        request.pid = conn.pid;
        request.uid = conn.uid;
        request.gid = conn.gid;
        request.passedFd = std::move(conn.passedFd);
        // Leaves the poll set while this thread still owns the descriptor. Once queued, a worker
        // may close it and the number may be reused, so a later removal could hit another client.
        epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, conn.fd.get(), nullptr);
        request.fd = std::move(conn.fd);
        MutexLock lock(mQueueMutex);
        // Bounds the memory held by waiting requests. The socket is still non-blocking here, so
        // the refusal cannot hold up the serving thread.
        if (mQueue.size() >= kMaxQueuedRequests) {
            ALOGW("%s request queue full, refusing pid %d", __func__,
                  static_cast<int>(request.pid));
            SendReply(request.fd.get(), FAILED_TRANSACTION, Parcel());
            return false;
        }
        mQueue.push_back(std::move(request));
        mQueueCond.NotifyOne();
        return false;  // the worker owns the connection now
    }
}

void ControlServer::Worker()
{
    while (true) {
        Request request;
        {
            MutexLock lock(mQueueMutex);
            // Checked in a loop because a wait may end without cause, or another worker may have
            // taken the request first.
            while (!mStopping.load() && mQueue.empty()) {
                mQueueCond.Wait(lock);
            }
            // Reached with an empty queue only when stopping. While requests remain the worker
            // goes on, so the queue is drained before the threads end.
            if (mQueue.empty()) {
                return;
            }
            request = std::move(mQueue.front());
            mQueue.pop_front();
        }
        // Runs without the mutex, so a slow service call holds up neither the other workers nor
        // the serving thread.
        Handle(request);
    }
}

void ControlServer::Handle(Request &request)
{
    // Replies are written blocking, within a time limit.
    int flags = fcntl(request.fd.get(), F_GETFL);
    // The send time limit works only on a blocking socket, so O_NONBLOCK, set on accept, is
    // cleared first.
    fcntl(request.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    struct timeval tv {
        kReplySendTimeoutMs / 1000, 0
    };
    setsockopt(request.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    // The service can ask for its caller's identity during the call. Afterwards the thread goes
    // back to the process's own, so no client's identity outlasts its request.
    IPCThreadState::self()->setCallingIdentity(request.pid, request.uid);
    Parcel reply;
    status_t status;
    Output out;
    if (request.code == IBinder::DUMP_TRANSACTION) {
        status = HandleDump(request, &out);
    } else {
        status = mService->transact(request.code, request.data, &reply, request.flags);
    }
    IPCThreadState::self()->setCallingIdentity(getpid(), getuid());
    // A target means that HandleDump accepted the request and there is text to deliver. The reply
    // then waits until the text is out, and its status may still change; every other outcome is
    // answered right here.
    if (out.pump.Target() >= 0) {
        QueueOutput(request, status, std::move(out));
        return;
    }
    request.passedFd.reset();  // a refused descriptor is let go before the client hears why
    SendReply(request.fd.get(), status, reply);
}

// Checks the descriptor, its kind and the arguments before the service is called. `out` is filled
// only at the end, so each early return leaves it without a target and Handle replies with that
// status at once.
status_t ControlServer::HandleDump(Request &request, Output *out)
{
    if (!request.passedFd.ok()) {
        return BAD_VALUE;
    }
    DumpOutput::Kind kind = DumpOutput::Kind::File;
    if (status_t refused = CheckTarget(request, &kind); refused != OK) {
        return refused;
    }
    int32_t argc = 0;
    // The count comes from the client, so it is bounded before the loop relies on it.
    if (request.data.readInt32(&argc) != OK || argc < 0 || argc > kMaxDumpArgs) {
        return BAD_VALUE;
    }
    std::vector<String16> args;
    for (int32_t i = 0; i < argc; i++) {
        String16 arg;
        if (request.data.readString16(&arg) != OK) {
            return BAD_VALUE;
        }
        args.push_back(arg);
    }
    // The service writes into memory; the serving thread hands the text on at the pace the
    // client reads it, straight from this file.
    UniqueFd memory(memfd_create("vantrix-dump", MFD_CLOEXEC));
    if (!memory.ok()) {
        ALOGE("%s no memory file for the dump: %s", __func__, strerror(errno));
        return NO_MEMORY;
    }
    bool allowed = request.uid == getuid();
    for (uid_t uid : kDumpUids) {
        allowed = allowed || request.uid == uid;
    }
    status_t status = OK;
    // A user who may not dump still gets OK as status; the denial travels as the text of the dump.
    // A failing service keeps its status, and what it wrote before failing is delivered too.
    if (allowed) {
        status = mService->dump(memory.get(), args);
    } else {
        std::string denial = "Permission Denial: can't dump " + mName +
                             " from pid=" + std::to_string(request.pid) +
                             ", uid=" + std::to_string(request.uid) + "\n";
        if (!WriteFully(memory.get(), denial.data(), denial.size())) {
            return NO_MEMORY;
        }
    }
    off_t size = lseek(memory.get(), 0, SEEK_END);
    if (size > static_cast<off_t>(kMaxDumpBytes)) {
        ALOGW("%s dump of %lld bytes cut to %zu", __func__, static_cast<long long>(size),
              kMaxDumpBytes);
        size = static_cast<off_t>(kMaxDumpBytes);
        // What is cut is never sent, so its memory goes now.
        (void)!ftruncate(memory.get(), size);
    }
    // A failed lseek gives -1, which becomes 0 here; cast directly it would be a huge size.
    out->pump = DumpOutput(std::move(request.passedFd), kind, std::move(memory),
                           size > 0 ? static_cast<size_t>(size) : 0);
    // A client that is another user than the daemon is named to a reader that asks for the
    // sender's credentials.
    if (kind == DumpOutput::Kind::LocalSocket &&
        (request.uid != getuid() || request.gid != getgid())) {
        out->pump.SendAs({request.pid, request.uid, request.gid});
    }
    return status;
}

// Sorts the descriptor into a kind the pump can handle, or refuses it with a status. `kind` is
// written only on success. Runs on several workers at once, so the record of logged causes is
// atomic.
status_t ControlServer::CheckTarget(const Request &request, DumpOutput::Kind *kind)
{
    const int fd = request.passedFd.get();
    int flags = fcntl(fd, F_GETFL);
    struct stat st {};
    unsigned cause = 0;
    std::string why;
    if (flags < 0 || fstat(fd, &st) != 0) {
        cause = kRefusedOtherKind;
        why = std::string("it cannot be inspected: ") + strerror(errno);
    } else if ((flags & O_PATH) != 0) {
        // Has to come before the access mode check: an O_PATH descriptor reports the access bits
        // of a read-only one and would be refused under the wrong reason.
        cause = kRefusedPathOnly;
        why = "it was opened with O_PATH";
    } else if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) {
        // The access mode is a small number within the flags, not a set of bits, and read-only is
        // 0, so it is masked and compared.
        cause = kRefusedNotWritable;
        why = "it is not open for writing";
    } else if (S_ISFIFO(st.st_mode)) {
        *kind = DumpOutput::Kind::Pipe;
    } else if (S_ISSOCK(st.st_mode)) {
        // If the query fails the domain stays AF_UNSPEC and the socket counts as local, as does
        // every family other than the two internet ones.
        int domain = AF_UNSPEC;
        socklen_t len = sizeof(domain);
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
        bool remote = domain == AF_INET || domain == AF_INET6;
        *kind = remote ? DumpOutput::Kind::Socket : DumpOutput::Kind::LocalSocket;
    } else if (S_ISREG(st.st_mode)) {
        *kind = DumpOutput::Kind::File;
    } else {
        cause = kRefusedOtherKind;
        why = std::string("it is ") + FileKindName(st.st_mode) +
              ", not a pipe, socket or regular file";
    }
    if (cause == 0) {
        return OK;
    }
    // fetch_or returns the bits from before the call. The first refusal for a cause finds its bit
    // clear and logs; later ones find it set, and two workers refusing together cannot both log.
    if ((mRefusalsLogged.fetch_or(cause) & cause) == 0) {
        ALOGW(
            "%s dump descriptor of pid %d uid %d refused: %s (further refusals for this "
            "reason are not logged)",
            __func__, static_cast<int>(request.pid), static_cast<int>(request.uid), why.c_str());
    }
    return cause == kRefusedOtherKind ? kDumpTargetUnsupported : kDumpTargetNotWritable;
}

// Takes over the reply connection and starts the delivery deadline, so the time the service spent
// on its dump does not count against the client.
void ControlServer::QueueOutput(Request &request, status_t status, Output out)
{
    out.reply = std::move(request.fd);
    out.uid = request.uid;
    out.status = status;
    out.pump.SetDeadline(NowMs() + kReplySendTimeoutMs);
    if (out.pump.GetKind() == DumpOutput::Kind::Pipe) {
        StartPipeOutput(std::move(out));
        return;
    }
    {
        // Queued before the wake-up is written, so the serving thread finds the output when it
        // wakes.
        MutexLock lock(mQueueMutex);
        mOutputQueue.push_back(std::move(out));
    }
    uint64_t one = 1;
    ssize_t ignored = write(mWakeFd.get(), &one, sizeof(one));
    (void)ignored;
}

void ControlServer::StartPipeOutput(Output out)
{
    // The output is shared with the thread, yet stays reachable here for the refusal if no thread
    // can be started.
    auto held = std::make_shared<Output>(std::move(out));
    // Root and the system user are never turned away: only ordinary users' writers count.
    std::shared_ptr<std::atomic<size_t>> writers =
        IsPreferred(held->uid) ? std::make_shared<std::atomic<size_t>>(0) : mPipeWriters;
    // Claims a slot without a lock. If two workers both see one slot free, one exchange succeeds;
    // the other fails, reloads `atWork` with the new count and finds no room. A preferred user's
    // private counter is never compared with the limit.
    size_t atWork = writers->load();
    bool room = true;
    do {
        room = writers != mPipeWriters || atWork < kMaxPipeWriters;
    } while (room && !writers->compare_exchange_weak(atWork, atWork + 1));
    if (!room) {
        if ((mRefusalsLogged.fetch_or(kRefusedBusy) & kRefusedBusy) == 0) {
            ALOGW(
                "%s dump into a pipe of uid %d refused: %zu pipes of ordinary users are being "
                "written (further refusals for this reason are not logged)",
                __func__, static_cast<int>(held->uid), kMaxPipeWriters);
        }
    } else {
        try {
            std::thread(&ControlServer::WritePipe, held, writers).detach();
            return;
        } catch (const std::system_error &e) {
            ALOGE("%s no thread for a dump into a pipe: %s", __func__, e.what());
        }
        // No thread was started to give the slot back, so it is returned here.
        writers->fetch_sub(1);
    }
    held->pump.Close();
    SendReply(held->reply.get(), kDumpTargetBusy, Parcel());
}

void ControlServer::WritePipe(const std::shared_ptr<Output> &out,
                              const std::shared_ptr<std::atomic<size_t>> &writers)
{
    // Alternates between writing and waiting for room until the text is out, the reader is gone or
    // the deadline has passed.
    while (true) {
        const DumpOutput::Progress progress = out->pump.Pump();
        if (progress == DumpOutput::Progress::kDone) {
            break;
        }
        if (progress == DumpOutput::Progress::kBroken) {
            out->status = DEAD_OBJECT;  // gone before the whole text was taken
            break;
        }
        const int64_t left = out->pump.DeadlineMs() - NowMs();
        if (left <= 0) {
            ALOGW("%s client uid %d did not take its dump in %d ms, dropped", "Serve",
                  static_cast<int>(out->uid), kReplySendTimeoutMs);
            out->status = TIMED_OUT;  // the client hears that its text is cut
            break;
        }
        // The result is not needed: after room, an error or a timeout, the next round pumps again
        // and then looks at the clock.
        struct pollfd room {
            out->pump.Target(), POLLOUT, 0
        };
        (void)poll(&room, 1, static_cast<int>(std::min<int64_t>(left, kReplySendTimeoutMs)));
    }
    // The pipe is closed before the reply goes out, so a client that gets the status and then
    // reads to the end is not kept waiting by this copy of the descriptor.
    out->pump.Close();
    SendReply(out->reply.get(), out->status, Parcel());
    out->reply.reset();
    // The slot is given back last, so the limit covers the reply as well.
    writers->fetch_sub(1);
}

void ControlServer::AdoptOutputs()
{
    std::vector<Output> adopted;
    {
        MutexLock lock(mQueueMutex);
        // Swapping keeps the lock short: the writing below runs without it, and workers can queue
        // more meanwhile.
        adopted.swap(mOutputQueue);
    }
    for (auto &out : adopted) {
        // The first write is tried at once, so a text that fits the client's buffer never enters
        // the poll set.
        if (out.pump.Target() < 0 || !WriteOutput(out)) {
            FinishOutput(out);
            continue;
        }
        // Edge-triggered: a pump writes until the client's descriptor is full, and is called
        // again when room comes. A netlink socket reports room at all times, even when its
        // reader is full; waited for level-triggered, it would keep this thread busy until
        // the deadline.
        struct epoll_event ev {};
        ev.events = EPOLLOUT | EPOLLET;
        // Descriptor 7 becomes 0x100000007; Serve clears the high bit to find it in mOutputs.
        ev.data.u64 = kOutputTag | static_cast<uint32_t>(out.pump.Target());
        // Adding a descriptor also reports room that is already there, so space freed since the
        // write above is not missed despite edge triggering.
        if (epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, out.pump.Target(), &ev) != 0) {
            ALOGW("%s cannot wait for the dump client: %s", __func__, strerror(errno));
            FinishOutput(out);
            continue;
        }
        int key = out.pump.Target();
        mOutputs.emplace(key, std::move(out));
    }
}

// True means text is left and the client has to make room. False covers both a finished and a
// broken delivery; `status` keeps them apart for the reply.
bool ControlServer::WriteOutput(Output &out)
{
    const DumpOutput::Progress progress = out.pump.Pump();
    if (progress == DumpOutput::Progress::kBroken) {
        out.status = DEAD_OBJECT;  // gone before the whole text was taken
    }
    return progress == DumpOutput::Progress::kWaiting;
}

// Ends an output but does not erase it from mOutputs; that is left to the caller, who may hold an
// iterator.
void ControlServer::FinishOutput(Output &out)
{
    if (out.pump.Target() >= 0) {
        // Closing alone would not end the polling, because the client's copy keeps the same open
        // file alive. For an output that was never added the call just fails, which does no harm.
        epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, out.pump.Target(), nullptr);
        out.pump.Close();
    }
    // The reply is a dozen bytes on a connection nothing else was sent on, so it fits the
    // socket's buffer and never waits.
    SendReply(out.reply.get(), out.status, Parcel());
    out.reply.reset();
}

// Writes magic, status and length at offsets 0, 4 and 8, where the client's Exchange reads them,
// and then the payload. An empty parcel sends the header alone.
void ControlServer::SendReply(int fd, status_t status, const Parcel &reply)
{
    std::vector<uint8_t> frame(kReplyHeaderBytes + reply.dataSize());
    uint32_t magic = kReplyMagic;
    auto length = static_cast<uint32_t>(reply.dataSize());
    memcpy(frame.data(), &magic, 4);
    memcpy(frame.data() + 4, &status, 4);
    memcpy(frame.data() + 8, &length, 4);
    if (reply.dataSize() > 0) {
        memcpy(frame.data() + kReplyHeaderBytes, reply.data(), reply.dataSize());
    }
    // A failed send is ignored: the client has gone or stopped reading, so there is nobody left to
    // tell.
    SendAll(fd, frame.data(), frame.size());
}

}  // namespace android
