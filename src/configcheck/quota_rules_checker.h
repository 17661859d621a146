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
    using Element = XmlElementRecorder::Element;
    struct Section;  // what the reader keeps of one section

    void CheckSection(const XmlElementRecorder &recorder, size_t section);
    // The section's elements in order: reports what the reader ignores, and collects the
    // domains, sub-domains and per-event quotas it keeps.
    void ReadSection(const XmlElementRecorder &recorder, size_t section, Section &rules);
    void ReadDomain(const Element &element, Section &rules);
    void ReadSubDomain(const XmlElementRecorder &recorder, size_t section, const Element &element,
                       Section &rules);
    void ReadEventQuota(const Element &element, Section &rules);
    // The ranges of what was kept: empty, outside the fault ranges or their domain, overlaps.
    void CheckDomains(const Section &rules);
    void CheckSubDomains(const Section &rules);
    // Reports ids whose eventMin is above their eventMax (false then), or that leave the
    // fault ranges; `text` names the element on `line`.
    bool CoversEvents(const EventRange &ids, size_t line, const std::string &text);
    void CheckInFaultRanges(const EventRange &ids, size_t line, const std::string &text);

    ConfigReport &report;
    const EventRulesChecker &events;
    std::string path;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_QUOTA_RULES_CHECKER_H
