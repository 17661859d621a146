// A fixed-capacity ring of the analyzer's histories and report lines: it fills from the front
// until it holds kCapacity entries, then each new entry overwrites the oldest. Not
// synchronised; its owner guards it.
#ifndef VANTRIX_PLUGINS_PERF_RECORD_RING_H
#define VANTRIX_PLUGINS_PERF_RECORD_RING_H

#include <cstddef>
#include <utility>
#include <vector>

namespace android {
namespace Vantrix {

template <typename T, size_t kCapacity>
class PerfRecordRing {
    static_assert(kCapacity > 0, "a ring holds at least one entry");

  public:
    void Append(T entry)
    {
        if (count < kCapacity) {
            slots.push_back(std::move(entry));
            count++;
            if (count == kCapacity) {
                // Full for good: the vector's growth reserve is never needed again.
                slots.shrink_to_fit();
            }
            return;
        }
        slots[next] = std::move(entry);
        next = (next + 1) % kCapacity;
    }

    size_t Count() const { return count; }

    // The entry at age rank `n`: 0 is the oldest held, Count() - 1 the newest.
    const T &At(size_t n) const { return slots[(n + next) % kCapacity]; }

  private:
    std::vector<T> slots;
    size_t next = 0;  // the slot the next entry overwrites once the ring is full
    size_t count = 0;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_PERF_RECORD_RING_H
