/*
 * Stands in for the parts of Binder the daemon uses, with one ControlServer behind them.
 * Publishing a service binds the server, starting the pool gives it workers, and joining the pool
 * serves on the calling thread. The two first steps may come in either order, since the later one
 * starts the workers. The shared pool state is guarded by its mutex.
 */
#include "os/binder.h"

#include <unistd.h>

#include <memory>

#include "os/control_server.h"
#include "os/log.h"
#include "os/mutex.h"

namespace android {
namespace {

struct PoolState {
    Mutex mutex;
    size_t maxThreads GUARDED_BY(mutex) = kDefaultWorkerThreads;
    bool started GUARDED_BY(mutex) = false;
    std::unique_ptr<ControlServer> server GUARDED_BY(mutex);  // the one published service
};

PoolState &Pool()
{
    // Allocated once and never freed, so threads still running at process exit do not meet a
    // destroyed mutex or server.
    static PoolState *state = new PoolState();
    return *state;
}

}  // namespace

namespace binder {

status_t Status::writeToParcel(Parcel *parcel) const
{
    // A transport failure is returned to the caller and not written, so the parcel stays
    // untouched.
    if (mException == EX_TRANSACTION_FAILED) {
        return mTransportError;
    }
    parcel->writeInt32(mException);
    if (mException == EX_NONE) {
        return OK;
    }
    // The order of these fields must match readFromParcel: message, trace size, then the error
    // code for service-specific exceptions only.
    parcel->writeString16(mMessage);
    parcel->writeInt32(0);  // no remote stack trace
    if (mException == EX_SERVICE_SPECIFIC) {
        parcel->writeInt32(mErrorCode);
    }
    return OK;
}

status_t Status::readFromParcel(const Parcel &parcel)
{
    int32_t code = 0;
    status_t status = parcel.readInt32(&code);
    if (status != OK) {
        *this = fromStatusT(status);
        return status;
    }
    mException = code;
    if (code == EX_NONE) {
        return OK;
    }
    String16 message;
    int32_t traceSize = 0;
    if (parcel.readString16(&message) == OK) {
        mMessage = message;
    }
    parcel.readInt32(&traceSize);
    if (code == EX_SERVICE_SPECIFIC) {
        parcel.readInt32(&mErrorCode);
    }
    return OK;
}

}  // namespace binder

IPCThreadState *IPCThreadState::self()
{
    // Each thread gets its own state, which starts with the process's own pid and uid as the
    // caller.
    thread_local IPCThreadState state = [] {
        IPCThreadState s;
        s.setCallingIdentity(getpid(), getuid());
        return s;
    }();
    return &state;
}

void IPCThreadState::joinThreadPool()
{
    ControlServer *server = nullptr;
    {
        MutexLock lock(Pool().mutex);
        server = Pool().server.get();
    }
    if (server == nullptr) {
        ALOGE("%s no service was published", __func__);
        while (true) {
            pause();
        }
    }
    // Serves outside the lock, which would otherwise block the other pool calls. The pointer stays
    // valid because a published server is never replaced.
    server->Serve();
}

ProcessState *ProcessState::self()
{
    static ProcessState *state = new ProcessState();
    return state;
}

void ProcessState::setThreadPoolMaxThreadCount(size_t count)
{
    // Read when workers are started, so it must be set before then to count.
    MutexLock lock(Pool().mutex);
    Pool().maxThreads = count;
}

void ProcessState::startThreadPool()
{
    MutexLock lock(Pool().mutex);
    Pool().started = true;
    if (Pool().server != nullptr) {
        Pool().server->StartWorkers(Pool().maxThreads);
    }
}

void ProcessState::giveThreadPoolName()
{
    // Worker threads are named by the server itself.
}

status_t IServiceManager::addService(const String16 &name, const sp<IBinder> &service,
                                     bool /*allowIsolated*/, int /*dumpsysPriority*/)
{
    MutexLock lock(Pool().mutex);
    if (Pool().server != nullptr) {
        return ALREADY_EXISTS;
    }
    auto server = std::make_unique<ControlServer>(String16ToUtf8(name), service);
    // Published only after binding succeeded; a failure leaves the slot empty, so addService can
    // be called again.
    status_t status = server->Bind();
    if (status != OK) {
        return status;
    }
    if (Pool().started) {
        server->StartWorkers(Pool().maxThreads);
    }
    Pool().server = std::move(server);
    return OK;
}

IServiceManager *defaultServiceManager()
{
    static IServiceManager *manager = new IServiceManager();
    return manager;
}

}  // namespace android
