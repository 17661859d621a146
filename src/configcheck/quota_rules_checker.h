// The configuration check of the quotas ("event_quota.xml"): both sections, read with the
// quota reader's own value rules; domains and sub-domains that cover nothing, overlap,
// leave their domain or the fault ranges; elements the reader ignores; per-event quotas for
// events that are not defined. One thread.
#ifndef VANTRIX_CONFIGCHECK_QUOTA_RULES_CHECKER_H
#define VANTRIX_CONFIGCHECK_QUOTA_RULES_CHECKER_H

#include <cstdint>
#include <string>

#include "configcheck/config_report.h"
#include "configcheck/event_rules_checker.h"
#include "configcheck/xml_element_recorder.h"
#include "core/event_range.h"

namespace android {
namespace Vantrix {

class QuotaRulesChecker {
  public:
    QuotaRulesChecker(ConfigReport &report, const EventRulesChecker &events);

    // `dir` ends with "/".
    void Check(const std::string &dir);

    // Whether `ids` lies wholly in one of the fault ranges.
    static bool InFaultRanges(const EventRange &ids);

  private:
    void CheckSection(const XmlElementRecorder &recorder, size_t section);

    ConfigReport &report;
    const EventRulesChecker &events;
    std::string path;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_QUOTA_RULES_CHECKER_H
