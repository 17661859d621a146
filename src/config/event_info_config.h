// The definition of one event number read from "event.xml": its fault type and levels, its
// extension values and its parameters. Shared read-only once returned by the reader; any
// thread may read it.
#ifndef VANTRIX_CONFIG_EVENT_INFO_CONFIG_H
#define VANTRIX_CONFIG_EVENT_INFO_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "config/event_util.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

// The "type" word of a parameter.
enum ParamType : int {
    PARAM_TYPE_UNKNOWN = 0,
    PARAM_TYPE_STRING = 1,
    PARAM_TYPE_BOOL = 2,
    PARAM_TYPE_SHORT = 3,
    PARAM_TYPE_INT = 4,
    PARAM_TYPE_FLOAT = 5,
    PARAM_TYPE_LONG = 6,
    PARAM_TYPE_CLASS = 7,
};

class EventInfoConfig : public virtual RefBase {
  public:
    // One declared parameter; a plain value, copied freely.
    struct ParamInfoConfig {
        uint32_t id = 0;
        uint32_t len = 0;
        uint32_t arrLen = 0;
        uint32_t classID = 0;
        ParamType type = PARAM_TYPE_UNKNOWN;
        EventUtil::PrivacyLevel privacyLevel = EventUtil::PRIVACY_LEVEL_UNKNOWN;
        std::string name;
        std::string defVal;
    };

    explicit EventInfoConfig(uint32_t eventId) : id(eventId) {}

    uint32_t id;
    // Microseconds that reading this definition took; the cheapest is evicted first.
    int32_t loadTimeUs = 0;
    int32_t subscribe = 0;
    int32_t expire = 0;
    int32_t visible = 0;
    // 2 for "FAULT", 3 for "STATICS", else 0 (the event types of an Event).
    int32_t faultType = 0;
    EventUtil::FaultLevel faultLevel = EventUtil::FAULT_LEVEL_UNKNOWN;
    EventUtil::PrivacyLevel privacyLevel = EventUtil::PRIVACY_LEVEL_UNKNOWN;
    std::vector<ParamInfoConfig> params;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_INFO_CONFIG_H
