// Serves one binder-style service on a Unix stream socket below the root: reads framed
// requests from many clients at once without letting a silent or garbled client hold up
// the others, runs each transaction on one of a few worker threads with the caller's
// kernel credentials, and answers the dump command with a descriptor passed by the client.
// The dump text goes only through that descriptor, as the client opened it: one opened with
// O_PATH or without write access is refused, and only pipes, sockets and regular files are
// taken, since those can be written without waiting and without changing the client's file
// flags. The serving thread hands the text on through a DumpOutput, which never blocks, so a
// client that never reads can hold neither a worker nor anyone else's dump.
// Start and Stop from one owner thread; Serve blocks its thread until Stop.
#ifndef VANTRIX_OS_CONTROL_SERVER_H
#define VANTRIX_OS_CONTROL_SERVER_H

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/binder.h"
#include "os/dump_output.h"
#include "os/mutex.h"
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
// Connections of one ordinary user still sending or waiting for their dump text to be
// read, so that one user cannot hold every slot and lock the companion app out (root and
// the system user are bounded only by the total, and may push others out).
inline constexpr size_t kMaxPendingPerUid = 8;
// How long accepting pauses when the process is out of descriptors; accepting at once
// again would only spin on the listening socket, which stays readable.
inline constexpr int kAcceptBackoffMs = 200;
// Dump text held in memory for one client; a longer dump is cut.
inline constexpr size_t kMaxDumpBytes = 8 * 1024 * 1024;
// Complete requests waiting for a worker; further ones are refused.
inline constexpr size_t kMaxQueuedRequests = 64;
// Dump arguments accepted per call.
inline constexpr int32_t kMaxDumpArgs = 64;
// Users allowed to run the dump command besides the daemon's own: root, system, shell.
inline constexpr uid_t kDumpUids[] = {0, 1000, 2000};
// Dumps of ordinary users into pipes written at once (root's and the system user's are not
// counted). Every write into a pipe waits in the kernel for the pipe's lock, which a client
// can hold itself (a splice into its own pipe that waits for data holds it), so each pipe
// is written by a thread of its own, never by the serving thread; a client that holds its
// lock holds that thread until it lets go. As many as one user may have pending.
inline constexpr size_t kMaxPipeWriters = 8;
// Dump status when every pipe writer of ordinary users is taken: nothing is written, the
// client may ask again.
inline constexpr status_t kDumpTargetBusy = -EBUSY;
// Dump statuses for a passed descriptor the service does not write through; nothing is
// written and nothing runs. Not open for writing (O_PATH or read-only): the service never
// does more through a client's descriptor than the client itself could.
inline constexpr status_t kDumpTargetNotWritable = -EBADF;
// Not a pipe, socket or regular file (a terminal or another device): only those can be
// written without waiting and without changing the client's own file flags.
inline constexpr status_t kDumpTargetUnsupported = -EOPNOTSUPP;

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
        gid_t gid = 0;
        int64_t deadlineMs = 0;
        std::vector<uint8_t> buffer;
        UniqueFd passedFd;
    };
    struct Request {
        UniqueFd fd;
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        uint32_t code = 0;
        uint32_t flags = 0;
        Parcel data;
        UniqueFd passedFd;
    };
    // A dump's text on its way to the client's descriptor; the reply follows the last byte.
    struct Output {
        DumpOutput pump;
        UniqueFd reply;  // the request's connection
        uid_t uid = 0;
        status_t status = 0;
    };

    void Accept();
    // Makes room for a new client of uid; false when it must be turned away.
    bool AdmitClient(uid_t uid);
    // Takes the descriptors of one received message; false when the message was cut.
    static bool TakePassedFds(::msghdr &msg, UniqueFd &passed);
    // False when the connection is finished (complete, broken or garbage).
    bool ReadFrom(Connection &conn);
    void Worker();
    void Handle(Request &request);
    // Checks the passed descriptor and runs the dump into memory; on success `out` holds
    // the target and the text. Returns the dump's status or why the descriptor was refused.
    status_t HandleDump(Request &request, Output *out);
    // Why a passed descriptor is refused, or OK with its kind; logs each cause once.
    status_t CheckTarget(const Request &request, DumpOutput::Kind *kind);
    // Hands a dump's text to the serving thread, or a pipe's to a writer of its own (worker
    // threads).
    void QueueOutput(Request &request, status_t status, Output out);
    // Starts the writer of a pipe's text, or answers busy when kMaxPipeWriters of ordinary
    // users are at work.
    void StartPipeOutput(Output out);
    // A pipe writer's body: the text at the client's pace until the deadline, then the reply.
    // Holds nothing of the server, which need not outlive it.
    static void WritePipe(const std::shared_ptr<Output> &out,
                          const std::shared_ptr<std::atomic<size_t>> &writers);
    // Serving thread: takes queued outputs, writes what the clients take, ends the others.
    void AdoptOutputs();
    // False when the output is finished (all written or broken).
    bool WriteOutput(Output &out);
    void FinishOutput(Output &out);
    int PollTimeoutMs(int64_t now) const;
    static void SendReply(int fd, status_t status, const Parcel &reply);

    const std::string mName;
    const sp<IBinder> mService;
    std::string mPath;
    UniqueFd mListenFd;
    UniqueFd mEpollFd;
    UniqueFd mWakeFd;
    std::atomic<bool> mStopping{false};
    // Owned by the serving thread.
    std::map<int, Connection> mConnections;
    std::map<int, Output> mOutputs;  // by target descriptor
    int64_t mAcceptResumeMs = 0;     // accepting paused until then; 0 when accepting

    Mutex mQueueMutex;
    CondVar mQueueCond;
    std::deque<Request> mQueue GUARDED_BY(mQueueMutex);
    std::vector<Output> mOutputQueue GUARDED_BY(mQueueMutex);
    std::vector<std::thread> mWorkers;
    // Causes of refused dump descriptors already logged (worker threads).
    std::atomic<unsigned> mRefusalsLogged{0};
    // Pipe writers at work; shared with them, since one held by its client may outlive this.
    std::shared_ptr<std::atomic<size_t>> mPipeWriters = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace android

#endif  // VANTRIX_OS_CONTROL_SERVER_H
