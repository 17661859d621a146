// The client side of the control socket: one transaction per connection, the dump command
// with a descriptor passed along. Any thread; blocks until the reply arrives.
#ifndef VANTRIX_OS_BINDER_CLIENT_H
#define VANTRIX_OS_BINDER_CLIENT_H

#include <string>
#include <vector>

#include "os/errors.h"
#include "os/parcel.h"
#include "os/string16.h"

namespace android {

class BinderClient {
  public:
    // Sends one transaction to the named service and returns its status; the reply parcel
    // is filled when the status is OK. DEAD_OBJECT when the service cannot be reached.
    static status_t Transact(const std::string &service, uint32_t code, const Parcel &data,
                             Parcel *reply);
    // Asks the service to write its dump to `fd`.
    static status_t Dump(const std::string &service, int fd, const std::vector<String16> &args);

  private:
    static status_t Exchange(const std::string &service, uint32_t code, const Parcel &data,
                             Parcel *reply, int passFd);
};

}  // namespace android

#endif  // VANTRIX_OS_BINDER_CLIENT_H
