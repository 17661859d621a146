// The configuration check of the event definitions ("event.xml") and the privacy policy
// ("privacy.xml"): both read as the daemon reads them, every definition through the
// definition reader and every region's limits through the policy reader. Afterwards it
// answers the other checks: which events are defined, with which parameters, and which
// fault and privacy levels some region lets through. One thread.
#ifndef VANTRIX_CONFIGCHECK_EVENT_RULES_CHECKER_H
#define VANTRIX_CONFIGCHECK_EVENT_RULES_CHECKER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/event_info_config.h"
#include "config/event_util.h"
#include "configcheck/config_report.h"
#include "configcheck/xml_element_recorder.h"

namespace android {
namespace Vantrix {

class EventRulesChecker {
  public:
    // Version texts that select the two variants of the policy and of the quotas: a release
    // build, and an internal build (whose variant beta devices read too).
    static constexpr const char *kReleaseVersion = "V1.0.0.CHECK";
    static constexpr const char *kInternalVersion = "";

    explicit EventRulesChecker(ConfigReport &report);

    // `eventDir` and `privacyDir` end with "/".
    void Check(const std::string &eventDir, const std::string &privacyDir);

    // The events the daemon can read from "event.xml", ascending.
    const std::vector<uint32_t> &DefinedIds() const { return definedIds; }
    bool IsDefined(uint32_t id) const { return definitions.count(id) != 0; }
    // The definition as the daemon reads it, or null.
    sp<EventInfoConfig> Definition(uint32_t id) const;
    bool HasParam(uint32_t id, const std::string &name) const;
    // True when some region (or a locale without a region, which keeps the built-in limits)
    // keeps an event, or collects a log rule, of these levels, on some kind of build.
    bool AllowsEvent(EventUtil::FaultLevel fault, EventUtil::PrivacyLevel privacy) const;
    bool AllowsLog(EventUtil::FaultLevel fault, EventUtil::PrivacyLevel privacy) const;

    // "GENERAL", "L2", or "none" for a word the readers do not know.
    static std::string FaultName(EventUtil::FaultLevel level);
    static std::string PrivacyName(EventUtil::PrivacyLevel level);

  private:
    struct Limits {
        EventUtil::FaultLevel fault;
        EventUtil::PrivacyLevel privacy;
        bool Allow(EventUtil::FaultLevel f, EventUtil::PrivacyLevel p) const
        {
            return f >= fault && p <= privacy;
        }
    };

    void ReadDefinitions(const std::string &dir);
    void CheckParams(uint32_t id, const std::vector<const XmlElementRecorder::Element *> &params,
                     size_t eventLine);
    void CheckClassCycles();
    void ReadPolicies(const std::string &dir);
    void CheckRegion(const std::string &path, const XmlElementRecorder::Element &region);
    void CheckLevels();

    ConfigReport &report;
    std::string eventPath;
    std::vector<uint32_t> definedIds;
    std::map<uint32_t, sp<EventInfoConfig>> definitions;
    std::map<uint32_t, size_t> eventLines;
    // Per event, the line of each parameter the daemon reads (0 when it cannot be told).
    std::map<uint32_t, std::vector<size_t>> paramLines;
    std::vector<Limits> eventLimits;
    std::vector<Limits> logLimits;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_EVENT_RULES_CHECKER_H
