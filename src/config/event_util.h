// Maps the fault and privacy level words of the XML rule files (event definitions, privacy
// policy, upload rules) to numbers. Stateless; any thread.
#ifndef VANTRIX_CONFIG_EVENT_UTIL_H
#define VANTRIX_CONFIG_EVENT_UTIL_H

#include <string>

namespace android {
namespace Vantrix {

class EventUtil {
  public:
    // A higher fault level is a more severe event; 0 is an unknown word.
    enum FaultLevel : int {
        FAULT_LEVEL_UNKNOWN = 0,
        FAULT_LEVEL_INFORMATIVE = 1,
        FAULT_LEVEL_GENERAL = 2,
        FAULT_LEVEL_IMPORTANT = 3,
        FAULT_LEVEL_CRITICAL = 4,
    };
    // A higher privacy level is more sensitive; an unmarked or unknown word lies above the
    // four named levels.
    enum PrivacyLevel : int {
        PRIVACY_LEVEL_L1 = 1,
        PRIVACY_LEVEL_L2 = 2,
        PRIVACY_LEVEL_L3 = 3,
        PRIVACY_LEVEL_L4 = 4,
        PRIVACY_LEVEL_UNKNOWN = 5,
    };

    // "INFORMATIVE"/"1" .. "CRITICAL"/"4", compared exactly; anything else is 0.
    static FaultLevel GetFaultLevel(const std::string &text);
    // "L1"/"1" .. "L4"/"4", compared exactly; anything else is 5.
    static PrivacyLevel GetPrivacyLevel(const std::string &text);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_UTIL_H
