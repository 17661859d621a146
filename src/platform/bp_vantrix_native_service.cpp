/*
 * Packs each control call into a parcel, sends it and unpacks the answer. The methods write the
 * interface token, then their arguments in the order the service reads them, and leave the
 * transaction to Call. Only notifyPackLog reads a value after the status.
 */
#include "platform/bp_vantrix_native_service.h"

#include "os/binder_client.h"

namespace android {
namespace Vantrix {

binder::Status BpVantrixNativeService::Call(uint32_t code, const Parcel &data, Parcel *reply)
{
    status_t status = BinderClient::Transact(mService, code, data, reply);
    // Without a completed transaction there is no reply to read, so the transport error itself
    // becomes the binder status and callers handle one type of failure.
    if (status != OK) {
        return binder::Status::fromStatusT(status);
    }
    binder::Status result;
    result.readFromParcel(*reply);
    return result;
}

binder::Status BpVantrixNativeService::notifyPackLog(int32_t *result)
{
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(getInterfaceDescriptor());
    binder::Status status = Call(TRANSACTION_notifyPackLog, data, &reply);
    // Call has consumed the status at the front of the reply, so the value is next. After an error
    // no value follows and *result stays untouched.
    if (status.isOk()) {
        status_t read = reply.readInt32(result);
        if (read != OK) {
            return binder::Status::fromStatusT(read);
        }
    }
    return status;
}

binder::Status BpVantrixNativeService::setRunMode(const String16 &name, const String16 &file)
{
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(getInterfaceDescriptor());
    // Both arguments are strings, so swapping these two writes would go unnoticed by the service's
    // reads.
    data.writeString16(name);
    data.writeString16(file);
    return Call(TRANSACTION_setRunMode, data, &reply);
}

binder::Status BpVantrixNativeService::notifyUploadSwitch(bool on)
{
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(getInterfaceDescriptor());
    data.writeBool(on);
    return Call(TRANSACTION_notifyUploadSwitch, data, &reply);
}

binder::Status BpVantrixNativeService::notifyConfigUpdate(const String16 &folder)
{
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(getInterfaceDescriptor());
    data.writeString16(folder);
    return Call(TRANSACTION_notifyConfigUpdate, data, &reply);
}

binder::Status BpVantrixNativeService::notifyUserActivated()
{
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(getInterfaceDescriptor());
    return Call(TRANSACTION_notifyUserActivated, data, &reply);
}

}  // namespace Vantrix
}  // namespace android
