/*
 * Reports the entries of the log-collection rules that would have no effect. Check reads the file
 * into a flat list in document order, in which an element's end is the index just past its
 * descendants. A first pass finds the first TemplateGroup and its usable templates; a second hands
 * rule elements to CheckRule with the templates known at that point and gathers the Event ranges,
 * which are reported last. Check sets the path that CheckRule puts into its reports, so CheckRule
 * depends on running inside it.
 */
#include "platform/upload_rules_checker.h"

#include <vector>

#include "config/event_upload_xml_parser.h"
#include "config/log_collect_info.h"
#include "platform/event_range_table.h"

namespace android {
namespace Vantrix {
namespace {

using Element = XmlElementRecorder::Element;

// The attributes without which a rule of each kind collects nothing.
struct Needed {
    const char *element;
    std::vector<const char *> attributes;
};
// The order of the attributes matters: RuleText names a rule by the first one, so a DynamicPath is
// named by its dir. Each row therefore needs at least one attribute.
const Needed kNeeded[] = {
    {"Path", {"path"}},
    {"DynamicPath", {"dir", "pattern"}},
    {"Cmd", {"run"}},
};

// "Cmd rule (run "dmesg")": the rule named by what it collects.
std::string RuleText(const Element &element)
{
    for (const auto &needed : kNeeded) {
        if (element.name == needed.element) {
            std::string value = XmlElementRecorder::Value(element, needed.attributes[0]);
            return element.name + " rule (" + needed.attributes[0] + " \"" + value + "\")";
        }
    }
    return element.name + " rule";
}

}  // namespace

// Both arguments are kept as references and must outlive the checker.
UploadRulesChecker::UploadRulesChecker(ConfigReport &report, const EventRulesChecker &events)
    : report(report), events(events)
{
}

void UploadRulesChecker::Check(const std::string &dir)
{
    path = dir + EventUploadXmlParser::kFileName;
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    // A read failure does not end the check: whatever elements the recorder holds are still
    // examined.
    if (recorder->Read(path) != 0) {
        report.AddReadFailure(path, recorder->GetReadError(), "no event collects any log");
    }
    const std::vector<Element> &elements = recorder->GetElements();
    // The templates come from the first TemplateGroup. An Import in a template sees the
    // templates that ended before it; an Import in an Event sees them all.
    size_t group = elements.size();
    std::vector<size_t> templates;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &element = elements[i];
        size_t line = static_cast<size_t>(element.line);
        if (element.name == "TemplateGroup") {
            // A group equal to the list's size means that no TemplateGroup has been met yet.
            if (group == elements.size()) {
                group = i;
            } else {
                report.Add(path, line, "a second TemplateGroup is never read");
            }
        } else if (element.name == "Template") {
            // With the group at index 2 and its end at 9, a Template at index 3 to 8 is inside and
            // one at index 9 is outside.
            if (group == elements.size() || i >= elements[group].end) {
                report.Add(path, line, "Template outside the first TemplateGroup is never read");
            } else if (!XmlElementRecorder::Has(element, "name")) {
                report.Add(path, line, "Template without a name cannot be imported");
            } else {
                templates.push_back(i);
            }
        }
    }
    // Collects the templates that are complete before index at. A Template at index 3 with end 6
    // is unknown to an Import at 5, inside itself, and known from 6 on. Of two templates with the
    // same name the later one stays in the map.
    auto knownAt = [&](size_t at) {
        std::map<std::string, size_t> known;
        for (size_t t : templates) {
            if (elements[t].end <= at) {
                known[XmlElementRecorder::Value(elements[t], "name")] =
                    static_cast<size_t>(elements[t].line);
            }
        }
        return known;
    };
    // Since no end lies beyond the list's size, this takes in all usable templates, including
    // those that stand after an Event.
    const std::map<std::string, size_t> all = knownAt(elements.size());
    EventRangeTable ranges(events.DefinedIds());
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &element = elements[i];
        // A rule that lies neither in the first group nor in an Event matches no branch below and
        // is passed over.
        bool inGroup = group < elements.size() && i > group && i < elements[group].end;
        if (inGroup) {
            // A Template is a container, not a rule, and was already judged in the first pass.
            if (element.name != "Template" &&
                recorder->FindAncestor(element.parent, "Template") >= 0) {
                CheckRule(element, knownAt(i));
            }
        } else if (element.name == "Event") {
            std::vector<EventRangeTable::Range> covered =
                EventUploadXmlParser::GetEventRanges(element.attributes);
            if (covered.empty()) {
                report.Add(path, static_cast<size_t>(element.line),
                           "Event covers no number: it needs min and max, or range");
            }
            ranges.Add(static_cast<size_t>(element.line), covered);
        } else if (recorder->FindAncestor(element.parent, "Event") >= 0) {
            CheckRule(element, all);
        }
    }
    ranges.Report(report, path);
}

// Goes from the form of the element to its meaning and stops at the first problem, so an element
// gets at most one report here. The privacy question comes last because it makes sense only for a
// rule that names something to collect.
void UploadRulesChecker::CheckRule(const Element &element,
                                   const std::map<std::string, size_t> &templates)
{
    size_t line = static_cast<size_t>(element.line);
    if (element.name == "Import") {
        if (!XmlElementRecorder::Has(element, "template")) {
            report.Add(path, line, "Import without a template imports nothing");
            return;
        }
        std::string name = XmlElementRecorder::Value(element, "template");
        if (templates.count(name) == 0) {
            report.Add(path, line,
                       "Import of template \"" + name +
                           "\" imports nothing: no template of that name ends before it");
        }
        return;
    }
    int32_t type = EventUploadXmlParser::GetLogCollectType(element.name);
    if (type == LogCollectInfo::LOG_COLLECT_OTHER) {
        report.Add(path, line,
                   "element " + element.name +
                       " collects nothing (rules are Path, DynamicPath, Cmd and Import)");
        return;
    }
    for (const auto &needed : kNeeded) {
        if (element.name != needed.element) {
            continue;
        }
        for (const char *attribute : needed.attributes) {
            // An empty value counts as missing: a DynamicPath with a dir and pattern="" is
            // reported as being without pattern.
            if (XmlElementRecorder::Value(element, attribute).empty()) {
                report.Add(path, line,
                           element.name + " rule without " + attribute + " collects nothing");
                return;
            }
        }
    }
    // The levels are taken from a LogCollectInfo built from the attributes, so the check uses the
    // levels that class settles on rather than reading the attributes its own way.
    sp<LogCollectInfo> rule = new LogCollectInfo(type, element.attributes);
    if (!events.AllowsLog(rule->GetFaultLevel(), rule->GetPrivacyLevel())) {
        report.Add(path, line,
                   RuleText(element) + " is collected in no region: no privacy policy lets " +
                       "FaultLevel " + EventRulesChecker::FaultName(rule->GetFaultLevel()) +
                       " with PrivacyLevel " +
                       EventRulesChecker::PrivacyName(rule->GetPrivacyLevel()) + " through");
    }
}

}  // namespace Vantrix
}  // namespace android
