#include "os/ref_base.h"

namespace android {

RefBase::~RefBase() = default;

void RefBase::incStrong(const void * /*id*/) const
{
    mStrong.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong(const void *id) const
{
    decStrongWasLast(id);
}

bool RefBase::decStrongWasLast(const void * /*id*/) const
{
    // Release so that every write made through this reference happens before the delete,
    // acquire so that the deleting thread sees all of them.
    if (mStrong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        return true;
    }
    return false;
}

bool RefBase::tryIncStrong(const void * /*id*/) const
{
    int32_t current = mStrong.load(std::memory_order_relaxed);
    while (current > 0) {
        if (mStrong.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

int32_t RefBase::getStrongCount() const
{
    return mStrong.load(std::memory_order_relaxed);
}

}  // namespace android
