// The configuration check of the log-collection rules ("event_upload.xml"): templates and
// their imports, rule elements that collect nothing, rules that no region's privacy policy
// lets the collector take, and Event ranges that name undefined events or never apply. The
// ranges are read with the rule reader's own range rules. One thread.
#ifndef VANTRIX_PLATFORM_UPLOAD_RULES_CHECKER_H
#define VANTRIX_PLATFORM_UPLOAD_RULES_CHECKER_H

#include <map>
#include <string>

#include "config/xml_element_recorder.h"
#include "platform/config_report.h"
#include "platform/event_rules_checker.h"

namespace android {
namespace Vantrix {

class UploadRulesChecker {
  public:
    UploadRulesChecker(ConfigReport &report, const EventRulesChecker &events);

    // `dir` ends with "/".
    void Check(const std::string &dir);

  private:
    // A rule element inside a Template or an Event: what it names, what it lacks, whether
    // any region collects it. `templates` maps the names known at that point to their lines.
    void CheckRule(const XmlElementRecorder::Element &element,
                   const std::map<std::string, size_t> &templates);

    ConfigReport &report;
    const EventRulesChecker &events;
    std::string path;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_UPLOAD_RULES_CHECKER_H
