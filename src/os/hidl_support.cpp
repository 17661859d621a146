/*
 * Maps a shared-memory block into this process and ties the mapping to a reference-counted object,
 * whose destructor unmaps it.
 */
#include "os/hidl_support.h"

#include <sys/mman.h>

namespace android {
namespace hardware {
namespace {

class MappedMemory : public hidl::memory::V1_0::IMemory {
  public:
    MappedMemory(void *data, uint64_t size) : mData(data), mSize(size) {}
    ~MappedMemory() override { munmap(mData, static_cast<size_t>(mSize)); }
    void *getPointer() override { return mData; }
    uint64_t getSize() override { return mSize; }

  private:
    void *const mData;
    const uint64_t mSize;
};

}  // namespace

sp<hidl::memory::V1_0::IMemory> mapMemory(const hidl_memory &memory)
{
    // mmap refuses a zero length, and on a 32-bit build a size above SIZE_MAX would be cut by the
    // cast below, mapping less than getSize() reports.
    if (!memory.valid() || memory.size() == 0 || memory.size() > SIZE_MAX) {
        return nullptr;
    }
    void *data = mmap(nullptr, static_cast<size_t>(memory.size()), PROT_READ | PROT_WRITE,
                      MAP_SHARED, memory.handle(), 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    return new MappedMemory(data, memory.size());
}

}  // namespace hardware
}  // namespace android
