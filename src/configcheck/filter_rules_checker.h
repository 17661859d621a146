// The configuration check of an event filter file (the file a run mode names): its
// "TestName-" sections, their white and black list ranges, and the parameters the lists
// name, against the events "event.xml" defines. One thread.
#ifndef VANTRIX_CONFIGCHECK_FILTER_RULES_CHECKER_H
#define VANTRIX_CONFIGCHECK_FILTER_RULES_CHECKER_H

#include <string>

#include "configcheck/config_report.h"
#include "configcheck/event_rules_checker.h"
#include "configcheck/xml_element_recorder.h"

namespace android {
namespace Vantrix {

class FilterRulesChecker {
  public:
    // The element of a run mode's filter: this prefix and the mode.
    static constexpr const char *kSectionPrefix = "TestName-";

    FilterRulesChecker(ConfigReport &report, const EventRulesChecker &events);

    void Check(const std::string &path);

  private:
    void CheckSection(const XmlElementRecorder &recorder, size_t section);

    ConfigReport &report;
    const EventRulesChecker &events;
    std::string path;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_FILTER_RULES_CHECKER_H
