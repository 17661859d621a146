// The pipeline plugin that decides what of a fault or statistics event may be kept: it
// rejects an event whose definition is missing or whose levels the privacy policy of the
// device's locale does not allow, rebuilds "param_list" from the declared and allowed
// parameters only (types checked, defaults filled in, strings cut, arrays bounded, class
// parameters checked against their own definitions), applies the run-mode filter and stamps
// the event with its definition's type and extension values. Called on the loop that the
// plugin configuration gives it; it keeps nothing between events, so a call on another
// thread is safe too.
#ifndef VANTRIX_PLUGINS_EVENT_PRIVACY_COMPLIANCE_H
#define VANTRIX_PLUGINS_EVENT_PRIVACY_COMPLIANCE_H

#include <json/json.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "config/event_info_config.h"
#include "core/event.h"
#include "core/event_stats.h"
#include "core/plugin.h"

namespace android {
namespace Vantrix {

class EventPrivacyCompliance : public Plugin {
  public:
    using ParamInfoConfig = EventInfoConfig::ParamInfoConfig;

    // Fault and statistics events, the gap between their two ranges included; everything
    // else is not this plugin's business.
    static constexpr uint32_t kMinEventId = kFaultIdsLow.begin;
    static constexpr uint32_t kMaxEventId = kFaultIdsHigh.end;
    // A string parameter declared without a length keeps at most this many bytes.
    static constexpr uint32_t kDefaultStringLen = 128;
    // Class parameters nest at most this deep below the event: a class that names itself,
    // directly or through other classes, must not recurse for as deep as the input nests
    // (the stack of a phone's thread is small). Real definitions nest one or two levels.
    static constexpr uint32_t kMaxClassDepth = 16;
    // Values checked for one event at most: a class that names the same class parameter
    // twice would otherwise double the work at every level of the input.
    static constexpr uint32_t kMaxCheckedValues = 10000;

    // Why an event was rejected; each reason has its counter, "rejected." and its name.
    enum RejectReason {
        REJECT_OUT_OF_RANGE,   // not a fault or statistics number
        REJECT_NOT_JSON,       // "param_list" is no JSON text
        REJECT_NO_PARAM,       // no parameters at all
        REJECT_UNDEFINED,      // event.xml does not define it
        REJECT_FAULT_LEVEL,    // its fault level is below what the policy keeps
        REJECT_PRIVACY_LEVEL,  // its privacy level is above what the policy allows
        REJECT_EMPTY,          // no parameter passed the checks
        REJECT_FILTERED,       // the run-mode filter does not want it
        REJECT_ERROR,          // the check itself failed
        REJECT_REASON_COUNT
    };
    static const char *RejectReasonName(RejectReason reason);

    // What one event's check has used so far; handed down the class recursion.
    struct CheckScope {
        uint32_t depth = 0;
        uint32_t valuesLeft = kMaxCheckedValues;
        // Each limit is reported once per event.
        bool exhaustedLogged = false;
        bool tooDeepLogged = false;
        // Why the event's own level check failed (classes below it leave this alone).
        RejectReason reason = REJECT_ERROR;
    };

    EventPrivacyCompliance();
    ~EventPrivacyCompliance() override;

    // Sets name and version and reads the system version.
    void OnLoad() override;
    bool CanProcessEvent(sp<Event> event) override;
    // RET_CONTINUE with "param_list" replaced by the checked parameters, or RET_FAIL.
    EVENT_RET OnEvent(sp<Event> &event) override;

    // The level checks and the rebuilt parameters of `event` (an event or a class) into
    // `output`; true when the event passes the level checks. Without a scope, a fresh one.
    bool ProcessEvent(const sp<Event> &event, const Json::Value &input, Json::Value &output,
                      CheckScope *scope = nullptr);
    // True when the parameter was written into `output` or is legitimately absent.
    bool CheckParamValid(const ParamInfoConfig &param, const Json::Value &input,
                         Json::Value &output, CheckScope *scope = nullptr);
    // Checks one value against the parameter's type; with `append` the checked value is
    // appended to `output` (an array), otherwise stored under the parameter's name.
    bool IsParamValid(const ParamInfoConfig &param, const Json::Value &value, Json::Value &output,
                      bool append, CheckScope *scope = nullptr);
    bool CheckStringParamValid(const ParamInfoConfig &param, const Json::Value &value,
                               Json::Value &output, bool append);
    bool CheckClassParamValid(const ParamInfoConfig &param, const Json::Value &value,
                              Json::Value &output, bool append, CheckScope *scope = nullptr);
    // The parameter's default as a value to check; false when it has none.
    bool GetDefJsonValue(const ParamInfoConfig &param, Json::Value &value);
    // True when the run-mode filter rejects the event.
    bool IsFilterEvent(const sp<Event> &event, const Json::Value &input);
    // True for an empty list, for input that is not an object, and when some listed
    // parameter of the input has one of its listed values.
    bool IsInFilterList(const std::map<std::string, std::string> &list, const Json::Value &input);

  private:
    EVENT_RET Reject(RejectReason reason);

    // Constant after OnLoad.
    std::string mVersion;
    // Constant after construction.
    EventStats::Counter &passed;
    std::array<EventStats::Counter *, REJECT_REASON_COUNT> rejected{};
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_EVENT_PRIVACY_COMPLIANCE_H
