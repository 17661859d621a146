// Serves one binder-style service on a Unix stream socket below the root: reads framed
// requests from many clients at once without letting a silent or garbled client hold up
// the others, runs each transaction on one of a few worker threads with the caller's
// kernel credentials, and answers the dump command with a descriptor passed by the client.
// Start and Stop from one owner thread; Serve blocks its thread until Stop.
#ifndef VANTRIX_OS_CONTROL_SERVER_H
#define VANTRIX_OS_CONTROL_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/binder.h"
#include "os/unique_fd.h"

namespace android {

// Wire framing; see docs/control-socket.md.
inline constexpr uint32_t kRequestMagic = 0x51585456;  // "VTXQ" in memory order
inline constexpr uint32_t kReplyMagic = 0x52585456;    // "VTXR"
inline constexpr size_t kRequestHeaderBytes = 16;
inline constexpr size_t kReplyHeaderBytes = 12;
// A request larger than this is garbage: the largest real one is a few hundred bytes.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;
// The phone serves at most four binder threads besides the main thread.
inline constexpr size_t kDefaultWorkerThreads = 4;
// Clients that have not sent a whole request by then are dropped.
inline constexpr int kRequestTimeoutMs = 5000;
// Connections still sending their request; further clients are turned away.
inline constexpr size_t kMaxPendingConnections = 32;
// Complete requests waiting for a worker; further ones are refused.
inline constexpr size_t kMaxQueuedRequests = 64;
// Dump arguments accepted per call.
inline constexpr int32_t kMaxDumpArgs = 64;
// Users allowed to run the dump command besides the daemon's own: root, system, shell.
inline constexpr uid_t kDumpUids[] = {0, 1000, 2000};

std::string ControlSocketPath(const std::string &serviceName);

class ControlServer {
  public:
    ControlServer(const std::string &serviceName, const sp<IBinder> &service);
    ~ControlServer();

    // Binds the socket (mode 0666: the service checks its callers itself).
    status_t Bind();
    void StartWorkers(size_t count);
    // Accepts and reads requests until Stop.
    void Serve();
    void Stop();

  private:
    struct Connection {
        UniqueFd fd;
        pid_t pid = 0;
        uid_t uid = 0;
        int64_t deadlineMs = 0;
        std::vector<uint8_t> buffer;
        UniqueFd passedFd;
    };
    struct Request {
        UniqueFd fd;
        pid_t pid = 0;
        uid_t uid = 0;
        uint32_t code = 0;
        uint32_t flags = 0;
        Parcel data;
        UniqueFd passedFd;
    };

    void Accept();
    // False when the connection is finished (complete, broken or garbage).
    bool ReadFrom(Connection &conn);
    void Worker();
    void Handle(Request &request);
    status_t HandleDump(Request &request);
    static void SendReply(int fd, status_t status, const Parcel &reply);

    const std::string mName;
    const sp<IBinder> mService;
    std::string mPath;
    UniqueFd mListenFd;
    UniqueFd mEpollFd;
    UniqueFd mWakeFd;
    std::atomic<bool> mStopping{false};
    std::map<int, Connection> mConnections;  // owned by the serving thread

    std::mutex mQueueMutex;
    std::condition_variable mQueueCond;
    std::deque<Request> mQueue;  // guarded by mQueueMutex
    std::vector<std::thread> mWorkers;
};

}  // namespace android

#endif  // VANTRIX_OS_CONTROL_SERVER_H
