// The control interface's stub on arbitrary transactions: codes and parcels as a client
// could send them over the control socket.
#include <cstring>

#include "fuzz_file.h"
#include "platform/bn_vantrix_native_service.h"

namespace {

class NullService : public android::Vantrix::BnVantrixNativeService {
  public:
    android::binder::Status notifyPackLog(int32_t *result) override
    {
        *result = 0;
        return android::binder::Status::ok();
    }
    android::binder::Status setRunMode(const android::String16 &,
                                       const android::String16 &) override
    {
        return android::binder::Status::ok();
    }
    android::binder::Status notifyUploadSwitch(bool) override
    {
        return android::binder::Status::ok();
    }
    android::binder::Status notifyConfigUpdate(const android::String16 &folder) override
    {
        android::String16ToUtf8(folder);
        return android::binder::Status::ok();
    }
    android::binder::Status notifyUserActivated() override { return android::binder::Status::ok(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static android::sp<NullService> service(new NullService());
    uint32_t code = 1;
    if (size >= sizeof(code)) {
        memcpy(&code, data, sizeof(code));
        data += sizeof(code);
        size -= sizeof(code);
    }
    android::Parcel request;
    request.setData(data, size);
    android::Parcel reply;
    service->transact(code % 8, request, &reply, 0);
    // Every value the client would read back out of the reply as well.
    android::binder::Status status;
    status.readFromParcel(reply);
    return 0;
}
