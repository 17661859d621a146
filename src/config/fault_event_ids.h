// The numbers of fault and statistics events: two ranges. Storage counts them against their
// quotas, the log decision and the information files take only them, and where events are
// grouped (one information file per million) the first range folds onto the groups of the
// second. Constants; any thread.
#ifndef VANTRIX_CONFIG_FAULT_EVENT_IDS_H
#define VANTRIX_CONFIG_FAULT_EVENT_IDS_H

#include <cstdint>

namespace android {
namespace Vantrix {

inline constexpr uint32_t kFaultIdLowMin = 800000000;
inline constexpr uint32_t kFaultIdLowMax = 888888888;
inline constexpr uint32_t kFaultIdHighMin = 900000000;
inline constexpr uint32_t kFaultIdHighMax = 999999999;

inline constexpr bool IsFaultEventId(uint32_t id)
{
    return (id >= kFaultIdLowMin && id <= kFaultIdLowMax) ||
           (id >= kFaultIdHighMin && id <= kFaultIdHighMax);
}

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_FAULT_EVENT_IDS_H
