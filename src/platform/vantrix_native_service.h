// The control service's implementation: checks each caller and hands the call to the
// platform bridge. Calls arrive on up to four server threads at once.
#ifndef VANTRIX_PLATFORM_VANTRIX_NATIVE_SERVICE_H
#define VANTRIX_PLATFORM_VANTRIX_NATIVE_SERVICE_H

#include <vector>

#include "platform/bn_vantrix_native_service.h"
#include "platform/vantrix_service.h"

namespace android {
namespace Vantrix {

// The only caller the service answers while checking is on.
inline constexpr uid_t kPermittedCallerUid = 1000;
inline constexpr const char *kPermittedCallerProcess = "com.orba.vantrixservice";

class VantrixNativeService : public BnVantrixNativeService {
  public:
    VantrixNativeService(const sp<VantrixService> &service, bool safeCheck);

    binder::Status notifyPackLog(int32_t *result) override;
    binder::Status setRunMode(const String16 &name, const String16 &file) override;
    binder::Status notifyUploadSwitch(bool on) override;
    binder::Status notifyConfigUpdate(const String16 &folder) override;
    binder::Status notifyUserActivated() override;
    status_t dump(int fd, const std::vector<String16> &args) override;

    // True when checking is off or the caller is the companion app under the system user.
    bool CanProcess();

  private:
    binder::Status NoService(const char *method);

    const sp<VantrixService> service;
    const bool safeCheck;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_VANTRIX_NATIVE_SERVICE_H
