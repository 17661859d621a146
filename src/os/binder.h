// The host's stand-in for the phone's binder objects: a local service object that answers
// transactions and the dump command, the interface base and the stub template. Transactions
// arrive on the control server's threads (os/control_server.h).
#ifndef VANTRIX_OS_BINDER_H
#define VANTRIX_OS_BINDER_H

#include <cstdint>
#include <vector>

#include "os/errors.h"
#include "os/parcel.h"
#include "os/ref_base.h"
#include "os/string16.h"

namespace android {

class IBinder : public virtual RefBase {
  public:
    enum : uint32_t {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,
        DUMP_TRANSACTION = ('_' << 24) | ('D' << 16) | ('M' << 8) | 'P',
    };
    enum : uint32_t { FLAG_ONEWAY = 0x00000001 };

    // Answers one transaction; `reply` is sent back with the returned status.
    virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) = 0;
    // Writes diagnostic text to `fd` for the platform's dump command.
    virtual status_t dump(int fd, const std::vector<String16> &args) = 0;
};

// A service object living in this process.
class BBinder : public IBinder {
  public:
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override
    {
        return onTransact(code, data, reply, flags);
    }
    status_t dump(int /*fd*/, const std::vector<String16> & /*args*/) override { return OK; }

  protected:
    // The base answers every code it does not know with UNKNOWN_TRANSACTION.
    virtual status_t onTransact(uint32_t /*code*/, const Parcel & /*data*/, Parcel * /*reply*/,
                                uint32_t /*flags*/)
    {
        return UNKNOWN_TRANSACTION;
    }
};

class IInterface : public virtual RefBase {};

// The stub base of a service implementing INTERFACE.
template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
};

namespace binder {

// Exception codes of the interface description language, written at the head of a reply.
enum : int32_t {
    EX_NONE = 0,
    EX_NULL_POINTER = -4,
    EX_SERVICE_SPECIFIC = -8,
    EX_TRANSACTION_FAILED = -129,
};

// The outcome of a call: no exception, an exception code, or a service-specific error.
class Status {
  public:
    static Status ok() { return Status(); }
    static Status fromExceptionCode(int32_t code, const String16 &message = String16())
    {
        Status s;
        s.mException = code;
        s.mMessage = message;
        return s;
    }
    static Status fromServiceSpecificError(int32_t code, const String16 &message)
    {
        Status s;
        s.mException = EX_SERVICE_SPECIFIC;
        s.mErrorCode = code;
        s.mMessage = message;
        return s;
    }
    static Status fromStatusT(status_t status)
    {
        Status s;
        if (status != OK) {
            s.mException = EX_TRANSACTION_FAILED;
            s.mTransportError = status;
        }
        return s;
    }

    bool isOk() const { return mException == EX_NONE; }
    int32_t exceptionCode() const { return mException; }
    int32_t serviceSpecificErrorCode() const { return mErrorCode; }
    status_t transactionError() const { return mTransportError; }
    const String16 &exceptionMessage() const { return mMessage; }

    // A transport failure becomes the transaction's status; everything else is written
    // to the reply.
    status_t writeToParcel(Parcel *parcel) const;
    status_t readFromParcel(const Parcel &parcel);

  private:
    int32_t mException = EX_NONE;
    int32_t mErrorCode = 0;
    status_t mTransportError = OK;
    String16 mMessage;
};

}  // namespace binder

// The identity of the caller of the transaction that runs on this thread.
class IPCThreadState {
  public:
    static IPCThreadState *self();
    pid_t getCallingPid() const { return mCallingPid; }
    uid_t getCallingUid() const { return mCallingUid; }
    void setCallingIdentity(pid_t pid, uid_t uid)
    {
        mCallingPid = pid;
        mCallingUid = uid;
    }
    // Serves transactions on this thread for the rest of the process's life.
    void joinThreadPool();

  private:
    pid_t mCallingPid = 0;
    uid_t mCallingUid = 0;
};

// Process-wide settings of the thread pool that serves transactions.
class ProcessState {
  public:
    static ProcessState *self();
    void setThreadPoolMaxThreadCount(size_t count);
    void startThreadPool();
    void giveThreadPoolName();
};

// Where services are published: each name becomes a control socket below the root.
class IServiceManager {
  public:
    enum : int { DUMP_FLAG_PRIORITY_DEFAULT = 1 << 3 };
    status_t addService(const String16 &name, const sp<IBinder> &service,
                        bool allowIsolated = false,
                        int dumpsysPriority = DUMP_FLAG_PRIORITY_DEFAULT);
};
IServiceManager *defaultServiceManager();

}  // namespace android

#endif  // VANTRIX_OS_BINDER_H
