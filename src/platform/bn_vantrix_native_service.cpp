/*
 * Turns an incoming transaction into a call of the matching interface method and its outcome into
 * a reply. onTransact passes codes outside the interface's range to BBinder, checks the token and
 * reads the arguments in the order the client wrote them; a method runs only once its arguments
 * have been read.
 */
#include "platform/bn_vantrix_native_service.h"

namespace android {
namespace Vantrix {
namespace {

// An argument that could not be read: a null string is reported to the caller as a
// null-pointer exception in the reply, any other failure as the transaction's status.
status_t ReadFailure(status_t status, Parcel *reply)
{
    if (status == UNEXPECTED_NULL) {
        return binder::Status::fromExceptionCode(binder::EX_NULL_POINTER).writeToParcel(reply);
    }
    return status;
}

}  // namespace

status_t BnVantrixNativeService::onTransact(uint32_t code, const Parcel &data, Parcel *reply,
                                            uint32_t flags)
{
    // A code that passes here and has no case below runs notifyUserActivated through the default
    // branch, so a method added inside this range needs its own case.
    if (code < TRANSACTION_notifyPackLog || code > TRANSACTION_notifyUserActivated) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    if (!data.enforceInterface(getInterfaceDescriptor())) {
        return BAD_TYPE;
    }
    binder::Status result;
    switch (code) {
        case TRANSACTION_notifyPackLog: {
            int32_t value = 0;
            result = notifyPackLog(&value);
            // The status goes first and the value follows only when it is OK, the order in which
            // the client reads them. This case returns by itself because the shared write at the
            // end would add a second status.
            status_t status = result.writeToParcel(reply);
            if (status != OK) {
                return status;
            }
            if (result.isOk()) {
                reply->writeInt32(value);
            }
            return OK;
        }
        case TRANSACTION_setRunMode: {
            String16 name;
            String16 file;
            status_t status = data.readString16(&name);
            if (status == OK) {
                status = data.readString16(&file);
            }
            if (status != OK) {
                return ReadFailure(status, reply);
            }
            result = setRunMode(name, file);
            break;
        }
        case TRANSACTION_notifyUploadSwitch: {
            bool on = false;
            status_t status = data.readBool(&on);
            if (status != OK) {
                return ReadFailure(status, reply);
            }
            result = notifyUploadSwitch(on);
            break;
        }
        case TRANSACTION_notifyConfigUpdate: {
            String16 folder;
            status_t status = data.readString16(&folder);
            if (status != OK) {
                return ReadFailure(status, reply);
            }
            result = notifyConfigUpdate(folder);
            break;
        }
        default:
            result = notifyUserActivated();
            break;
    }
    // A method's failure travels inside the reply; the returned status tells only whether the
    // reply could be written.
    return result.writeToParcel(reply);
}

}  // namespace Vantrix
}  // namespace android
