// The control interface of the daemon as the companion app sees it: its descriptor, the
// five calls and their transaction codes. Implemented by VantrixNativeService; called
// through BpVantrixNativeService by clients.
#ifndef VANTRIX_PLATFORM_I_VANTRIX_NATIVE_SERVICE_H
#define VANTRIX_PLATFORM_I_VANTRIX_NATIVE_SERVICE_H

#include <cstdint>

#include "os/binder.h"
#include "os/string16.h"

namespace android {
namespace Vantrix {

// The interface descriptor and the name under which the service is published.
inline constexpr char16_t kVantrixDescriptor[] = u"android.Vantrix.IVantrixNativeService";
inline constexpr const char *kVantrixServiceName = "vantrix";

class IVantrixNativeService : public IInterface {
  public:
    enum : uint32_t {
        TRANSACTION_notifyPackLog = IBinder::FIRST_CALL_TRANSACTION + 0,
        TRANSACTION_setRunMode = IBinder::FIRST_CALL_TRANSACTION + 1,
        TRANSACTION_notifyUploadSwitch = IBinder::FIRST_CALL_TRANSACTION + 2,
        TRANSACTION_notifyConfigUpdate = IBinder::FIRST_CALL_TRANSACTION + 3,
        TRANSACTION_notifyUserActivated = IBinder::FIRST_CALL_TRANSACTION + 4,
    };

    static String16 getInterfaceDescriptor() { return kVantrixDescriptor; }

    virtual binder::Status notifyPackLog(int32_t *result) = 0;
    virtual binder::Status setRunMode(const String16 &name, const String16 &file) = 0;
    virtual binder::Status notifyUploadSwitch(bool on) = 0;
    virtual binder::Status notifyConfigUpdate(const String16 &folder) = 0;
    virtual binder::Status notifyUserActivated() = 0;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_I_VANTRIX_NATIVE_SERVICE_H
