// The host's stand-in for the phone's HIDL call outcome and shared memory: a transport
// status for every call to a vendor service, a shared-memory block that travels between
// the daemon and the service, and the mapping of such a block into this process. On the
// phone the block is ashmem behind a native handle; here it is a memfd. Any thread; a block
// is shared by copies, and its descriptor is closed when the last copy goes.
#ifndef VANTRIX_OS_HIDL_SUPPORT_H
#define VANTRIX_OS_HIDL_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>

#include "os/ref_base.h"
#include "os/strong_pointer.h"
#include "os/unique_fd.h"

namespace android {
namespace hardware {

template <typename T>
class Return;

// The outcome of a call without a result of its own: whether the transport delivered it.
template <>
class Return<void> {
  public:
    Return() = default;
    static Return<void> TransportError(const std::string &why)
    {
        Return<void> r;
        r.mOk = false;
        r.mDescription = why;
        return r;
    }
    bool isOk() const { return mOk; }
    const std::string &description() const { return mDescription; }

  private:
    bool mOk = true;
    std::string mDescription;
};

// A block of shared memory by descriptor and size; an empty block has no descriptor.
class hidl_memory {
  public:
    hidl_memory() = default;
    hidl_memory(const std::string &name, UniqueFd fd, uint64_t size)
        : mName(name), mFd(std::make_shared<UniqueFd>(std::move(fd))), mSize(size)
    {
    }
    const std::string &name() const { return mName; }
    int handle() const { return mFd ? mFd->get() : -1; }
    uint64_t size() const { return mSize; }
    bool valid() const { return mFd && mFd->ok(); }

  private:
    std::string mName;
    std::shared_ptr<UniqueFd> mFd;
    uint64_t mSize = 0;
};

namespace hidl {
namespace memory {
namespace V1_0 {

// A block mapped into this process; unmapped when the last reference goes.
class IMemory : public virtual RefBase {
  public:
    ~IMemory() override = default;
    virtual void *getPointer() = 0;
    virtual uint64_t getSize() = 0;
};

}  // namespace V1_0
}  // namespace memory
}  // namespace hidl

// Maps the whole block for reading and writing; none when it cannot be mapped.
sp<hidl::memory::V1_0::IMemory> mapMemory(const hidl_memory &memory);

}  // namespace hardware
}  // namespace android

#endif  // VANTRIX_OS_HIDL_SUPPORT_H
