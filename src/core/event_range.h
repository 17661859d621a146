// An inclusive range of event numbers. Ranges order by `a.end < b.begin`, so overlapping
// ranges count as the same element of a set and the later one is not added.
#ifndef VANTRIX_CORE_EVENT_RANGE_H
#define VANTRIX_CORE_EVENT_RANGE_H

#include <cstdint>

namespace android {
namespace Vantrix {

struct EventRange {
    uint32_t begin = 0;
    uint32_t end = 0;

    EventRange() = default;
    EventRange(uint32_t b, uint32_t e) : begin(b), end(e) {}
    bool operator<(const EventRange &other) const { return end < other.begin; }
    bool Contains(uint32_t id) const { return begin <= id && id <= end; }
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_RANGE_H
