/*
 * Turns a level word or its digit into an enum value by comparing whole strings in turn.
 */
#include "config/event_util.h"

namespace android {
namespace Vantrix {

// Case and blanks count: "critical" or " 4" falls through to 0, below the named levels.
EventUtil::FaultLevel EventUtil::GetFaultLevel(const std::string &text)
{
    if (text == "INFORMATIVE" || text == "1") {
        return FAULT_LEVEL_INFORMATIVE;
    }
    if (text == "GENERAL" || text == "2") {
        return FAULT_LEVEL_GENERAL;
    }
    if (text == "IMPORTANT" || text == "3") {
        return FAULT_LEVEL_IMPORTANT;
    }
    if (text == "CRITICAL" || text == "4") {
        return FAULT_LEVEL_CRITICAL;
    }
    return FAULT_LEVEL_UNKNOWN;
}

// A missing attribute arrives as an empty string and gives 5, so it ranks above L4.
EventUtil::PrivacyLevel EventUtil::GetPrivacyLevel(const std::string &text)
{
    if (text == "L1" || text == "1") {
        return PRIVACY_LEVEL_L1;
    }
    if (text == "L2" || text == "2") {
        return PRIVACY_LEVEL_L2;
    }
    if (text == "L3" || text == "3") {
        return PRIVACY_LEVEL_L3;
    }
    if (text == "L4" || text == "4") {
        return PRIVACY_LEVEL_L4;
    }
    return PRIVACY_LEVEL_UNKNOWN;
}

}  // namespace Vantrix
}  // namespace android
