/*
 * Checks each run mode's section in two passes over the same elements. The first pass collects the
 * Event ranges with the filter entries below them and feeds the ranges to an EventRangeTable,
 * which decides the events each one governs. The second pass compares the parameter names of the
 * entries with the parameters of those events. The definitions come from the EventRulesChecker,
 * whose Check must have run before.
 */
#include "configcheck/filter_rules_checker.h"

#include <map>
#include <set>
#include <vector>

#include "configcheck/event_range_table.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

using Element = XmlElementRecorder::Element;

}  // namespace

// Both references must outlive this object.
FilterRulesChecker::FilterRulesChecker(ConfigReport &report, const EventRulesChecker &events)
    : report(report), events(events)
{
}

void FilterRulesChecker::Check(const std::string &filePath)
{
    // Kept in the member because CheckSection reports against it.
    path = filePath;
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    if (recorder->Read(path) != 0) {
        report.AddReadFailure(path, recorder->GetReadError(), "no event is filtered");
    }
    const std::vector<Element> &elements = recorder->GetElements();
    std::map<std::string, size_t> sections;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &element = elements[i];
        if (!StringUtil::StartsWith(element.name, kSectionPrefix)) {
            continue;
        }
        // Whole names are compared, so TestName-A and TestName-B are both checked, while a second
        // TestName-A is reported and its content left alone.
        auto earlier = sections.find(element.name);
        if (earlier != sections.end()) {
            report.Add(path, static_cast<size_t>(element.line),
                       "a second " + element.name + " is never read (the first is at line " +
                           std::to_string(earlier->second) + ")");
            continue;
        }
        sections[element.name] = static_cast<size_t>(element.line);
        CheckSection(*recorder, i);
    }
    // After a failed read the missing sections are no news, so this is reported only for a file
    // that was read without error.
    if (sections.empty() && recorder->GetReadError().message.empty()) {
        report.Add(
            path, 0,
            std::string("holds no ") + kSectionPrefix + " section, so it filters no run mode");
    }
}

// Reports problems of structure first, then those of the ranges, then those of the parameters,
// which need the finished ranges.
void FilterRulesChecker::CheckSection(const XmlElementRecorder &recorder, size_t section)
{
    const std::vector<Element> &elements = recorder.GetElements();
    EventRangeTable ranges(events.DefinedIds());
    // Ties an Event element to its table entry. The names point into the recorder's elements,
    // which must not change while these are in use.
    struct Range {
        size_t index;  // of the Event element
        size_t table;  // its entry in `ranges`
        bool white;
        EventRange ids;
        std::vector<const Element *> names;  // its FilterName elements
    };
    std::vector<Range> found;
    // The descendants of a section follow it directly, and `end` is one past the last of them.
    for (size_t i = section + 1; i < elements[section].end; ++i) {
        const Element &element = elements[i];
        size_t line = static_cast<size_t>(element.line);
        if (element.name == "Event") {
            int white = recorder.FindAncestor(element.parent, "WhiteList");
            int black = recorder.FindAncestor(element.parent, "BlackList");
            // A list that encloses the section has a smaller index than the section and does not
            // count, just like one that is not found.
            if (white < static_cast<int>(section) && black < static_cast<int>(section)) {
                report.Add(path, line,
                           "Event outside a WhiteList or BlackList stops the search for its "
                           "events without filtering them");
            }
            if (!XmlElementRecorder::Has(element, "min") ||
                !XmlElementRecorder::Has(element, "max")) {
                report.Add(path, line, "Event needs both min and max (a missing one reads as 0)");
            }
            Range range;
            range.index = i;
            // If both kinds of list enclose the Event, the inner one has the higher index and
            // decides: BlackList at 4 and WhiteList at 6 make it white. Without either the two are
            // equal and it is handled as black.
            range.white = white > black;
            range.ids =
                EventRange(StringUtil::ConvertUInt(XmlElementRecorder::Value(element, "min")),
                           StringUtil::ConvertUInt(XmlElementRecorder::Value(element, "max")));
            // Added even after a report above, because such an Event still takes its numbers away
            // from later ones.
            range.table = ranges.Add(line, {range.ids});
            found.push_back(range);
        } else if (element.name == "FilterName") {
            int event = recorder.FindAncestor(element.parent, "Event");
            // The enclosing Event must lie in this section and be the last one collected. The test
            // for an empty list has to come before back().
            if (event < static_cast<int>(section) || found.empty() ||
                found.back().index != static_cast<size_t>(event)) {
                report.Add(path, line, "FilterName outside an Event is ignored");
            } else if (XmlElementRecorder::Value(element, "paraName").empty() ||
                       XmlElementRecorder::Value(element, "value").empty()) {
                report.Add(path, line, "FilterName without paraName or value is ignored");
            } else {
                found.back().names.push_back(&element);
            }
        } else if (element.name != "WhiteList" && element.name != "BlackList") {
            report.Add(path, line,
                       "element " + element.name +
                           " is ignored (a section holds WhiteList, BlackList, Event and "
                           "FilterName)");
        }
    }
    // Runs after the loop, when all ranges of the section are in the table.
    ranges.Report(report, path);

    for (const Range &range : found) {
        // Holds what earlier ranges left over, so an entry is judged by the events it can really
        // apply to. The table has already reported a range left with nothing.
        const std::vector<uint32_t> &governed = ranges.Governed(range.table);
        if (range.names.empty() || governed.empty()) {
            continue;
        }
        std::set<std::string> listed;
        for (const Element *name : range.names) {
            std::string param = XmlElementRecorder::Value(*name, "paraName");
            listed.insert(param);
            bool anyHas = false;
            // One event with the parameter is enough: if the range governs 100 to 102 and only 101
            // has it, the entry is not reported.
            for (uint32_t id : governed) {
                anyHas = anyHas || events.HasParam(id, param);
            }
            if (!anyHas) {
                report.Add(path, static_cast<size_t>(name->line),
                           "no event of " + range.ids.Text() + " has parameter " + param +
                               ", so this " + (range.white ? "white" : "black") +
                               " list entry never matches");
            }
        }
        // A white list keeps an event only for a listed value of a parameter it has.
        if (!range.white) {
            continue;
        }
        // With the names a and b listed, event 100 having a, 101 having b and 102 having neither,
        // just 102 ends up here. The governed events ascend, so the front is the lowest one.
        std::vector<uint32_t> dropped;
        for (uint32_t id : governed) {
            bool hasOne = false;
            for (const std::string &param : listed) {
                hasOne = hasOne || events.HasParam(id, param);
            }
            if (!hasOne) {
                dropped.push_back(id);
            }
        }
        if (!dropped.empty()) {
            report.Add(path, static_cast<size_t>(elements[range.index].line),
                       std::to_string(dropped.size()) + " event(s) of " + range.ids.Text() +
                           " have none of the parameters this white list names (first: " +
                           std::to_string(dropped.front()) + "), so it drops them all");
        }
    }
}

}  // namespace Vantrix
}  // namespace android
