// An inclusive range of event numbers, the one range type of the daemon (listeners, rule
// files, the configuration check). Ranges order by `a.end < b.begin`, so overlapping ranges
// count as the same element of a set and the later one is not added.
#ifndef VANTRIX_CORE_EVENT_RANGE_H
#define VANTRIX_CORE_EVENT_RANGE_H

#include <cstdint>
#include <string>

namespace android {
namespace Vantrix {

struct EventRange {
    uint32_t begin = 0;
    uint32_t end = 0;

    constexpr EventRange() = default;
    constexpr EventRange(uint32_t b, uint32_t e) : begin(b), end(e) {}
    constexpr bool operator<(const EventRange &other) const { return end < other.begin; }
    constexpr bool Contains(uint32_t id) const { return begin <= id && id <= end; }
    // Whether every number of `other` (a range that is not empty) lies in this one.
    constexpr bool Covers(const EventRange &other) const
    {
        return begin <= other.begin && other.end <= end;
    }
    // "<begin>-<end>", as the rule files and the configuration check write a range.
    std::string Text() const { return std::to_string(begin) + "-" + std::to_string(end); }
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_RANGE_H
