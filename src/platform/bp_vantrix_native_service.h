// The client side of the control interface, as the companion app would call it: each call
// is one transaction on the service's control socket. Any thread.
#ifndef VANTRIX_PLATFORM_BP_VANTRIX_NATIVE_SERVICE_H
#define VANTRIX_PLATFORM_BP_VANTRIX_NATIVE_SERVICE_H

#include <string>

#include "platform/i_vantrix_native_service.h"

namespace android {
namespace Vantrix {

class BpVantrixNativeService : public IVantrixNativeService {
  public:
    explicit BpVantrixNativeService(const std::string &serviceName = kVantrixServiceName)
        : mService(serviceName)
    {
    }
    binder::Status notifyPackLog(int32_t *result) override;
    binder::Status setRunMode(const String16 &name, const String16 &file) override;
    binder::Status notifyUploadSwitch(bool on) override;
    binder::Status notifyConfigUpdate(const String16 &folder) override;
    binder::Status notifyUserActivated() override;

  private:
    binder::Status Call(uint32_t code, const Parcel &data, Parcel *reply);
    const std::string mService;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_BP_VANTRIX_NATIVE_SERVICE_H
