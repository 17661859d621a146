// The service side of the control interface: checks the interface token, reads the
// arguments of each call and writes the reply in the interface description language's
// conventions. Runs on the control server's threads.
#ifndef VANTRIX_PLATFORM_BN_VANTRIX_NATIVE_SERVICE_H
#define VANTRIX_PLATFORM_BN_VANTRIX_NATIVE_SERVICE_H

#include "platform/i_vantrix_native_service.h"

namespace android {
namespace Vantrix {

class BnVantrixNativeService : public BnInterface<IVantrixNativeService> {
  protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_BN_VANTRIX_NATIVE_SERVICE_H
