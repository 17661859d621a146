#include "configcheck/quota_rules_checker.h"

#include <algorithm>
#include <map>
#include <vector>

#include "config/event_quota_xml_parser.h"
#include "core/event.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

using Element = XmlElementRecorder::Element;

const char *const kSections[] = {"Stable", "Dev"};
const char *const kSectionUsers[] = {"release builds", "internal builds and beta devices"};

struct Span {
    size_t line = 0;
    EventRange ids;
};

Span ReadSpan(const Element &element)
{
    Span span;
    span.line = static_cast<size_t>(element.line);
    EventQuotaXmlParser::InitValue(element.attributes, "eventMin", span.ids.begin, 0);
    EventQuotaXmlParser::InitValue(element.attributes, "eventMax", span.ids.end, 0);
    return span;
}

bool Overlap(const Span &a, const Span &b, uint32_t &from, uint32_t &to)
{
    from = std::max(a.ids.begin, b.ids.begin);
    to = std::min(a.ids.end, b.ids.end);
    return a.ids.begin <= a.ids.end && b.ids.begin <= b.ids.end && from <= to;
}

bool IsInside(const XmlElementRecorder &recorder, size_t index, size_t ancestor)
{
    int at = recorder.GetElements()[index].parent;
    while (at >= 0 && static_cast<size_t>(at) != ancestor) {
        at = recorder.GetElements()[static_cast<size_t>(at)].parent;
    }
    return at >= 0;
}

}  // namespace

QuotaRulesChecker::QuotaRulesChecker(ConfigReport &report, const EventRulesChecker &events)
    : report(report), events(events)
{
}

bool QuotaRulesChecker::InFaultRanges(const EventRange &ids)
{
    return kFaultIdsLow.Covers(ids) || kFaultIdsHigh.Covers(ids);
}

void QuotaRulesChecker::Check(const std::string &dir)
{
    path = dir + EventQuotaXmlParser::kFileName;
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    if (recorder->Read(path) != 0) {
        report.AddReadFailure(path, recorder->GetReadError(),
                              "only the built-in limits apply (200 a day, 10 packs, 300 s apart)");
    }
    const std::vector<Element> &elements = recorder->GetElements();
    bool readable = recorder->GetReadError().message.empty();
    for (size_t s = 0; s < 2; ++s) {
        // The reader takes the first section of its name wherever it is, and no other.
        size_t first = elements.size();
        for (size_t i = 0; i < elements.size(); ++i) {
            if (elements[i].name != kSections[s]) {
                continue;
            }
            if (first == elements.size()) {
                first = i;
            } else {
                report.Add(path, static_cast<size_t>(elements[i].line),
                           std::string("a second ") + kSections[s] + " section is never read");
            }
        }
        if (first < elements.size()) {
            CheckSection(*recorder, first);
        } else if (readable) {
            report.Add(path, 0,
                       std::string("has no ") + kSections[s] + " section, so " + kSectionUsers[s] +
                           " get only the built-in limits");
        }
    }
}

void QuotaRulesChecker::CheckSection(const XmlElementRecorder &recorder, size_t section)
{
    const std::vector<Element> &elements = recorder.GetElements();
    std::map<std::string, Span> domains;  // by name, the order the reader tries them in
    struct Sub {
        Span span;
        std::string domain;
    };
    std::vector<Sub> subs;
    std::map<uint32_t, size_t> eventLines;
    bool domainSeen = false;
    for (size_t i = section + 1; i < elements.size() && IsInside(recorder, i, section); ++i) {
        const Element &element = elements[i];
        size_t line = static_cast<size_t>(element.line);
        if (element.name == "Summary") {
            if (domainSeen) {
                report.Add(path, line,
                           "Summary comes after a Domain, so the domains above it did not get "
                           "its defaults");
            }
        } else if (element.name == "Domain") {
            if (!XmlElementRecorder::Has(element, "name")) {
                report.Add(path, line, "Domain without a name is ignored");
                continue;
            }
            domainSeen = true;
            std::string name = XmlElementRecorder::Value(element, "name");
            auto earlier = domains.find(name);
            if (earlier != domains.end()) {
                report.Add(path, line,
                           "domain " + name + " is defined again (first at line " +
                               std::to_string(earlier->second.line) + "); this one replaces it");
            }
            domains[name] = ReadSpan(element);
        } else if (element.name == "SubDomain") {
            int domain = recorder.FindAncestor(element.parent, "Domain");
            if (domain < 0 || !IsInside(recorder, static_cast<size_t>(domain), section) ||
                !XmlElementRecorder::Has(elements[static_cast<size_t>(domain)], "name")) {
                report.Add(path, line, "SubDomain outside a named Domain is ignored");
                continue;
            }
            subs.push_back(
                Sub{ReadSpan(element),
                    XmlElementRecorder::Value(elements[static_cast<size_t>(domain)], "name")});
        } else if (element.name == "Event") {
            uint32_t id = StringUtil::ConvertUInt(XmlElementRecorder::Value(element, "eventId"));
            if (id == 0) {
                report.Add(path, line, "Event without an eventId is ignored");
            } else if (!XmlElementRecorder::Has(element, "dailyCnt")) {
                report.Add(path, line,
                           "Event for " + std::to_string(id) + " without dailyCnt is ignored");
            } else if (!events.IsDefined(id)) {
                report.Add(path, line,
                           "event " + std::to_string(id) + " is not defined in event.xml");
            } else if (eventLines.count(id) != 0) {
                report.Add(path, line,
                           "event " + std::to_string(id) + " has a quota again (first at line " +
                               std::to_string(eventLines[id]) + "); this one replaces it");
            } else {
                eventLines[id] = line;
            }
        } else {
            report.Add(path, line,
                       "element " + element.name +
                           " is ignored (a section holds Summary, Domain, SubDomain and Event)");
        }
    }

    uint32_t from = 0;
    uint32_t to = 0;
    for (auto a = domains.begin(); a != domains.end(); ++a) {
        const Span &span = a->second;
        std::string text = "domain " + a->first + " (" + span.ids.Text() + ")";
        if (span.ids.begin > span.ids.end) {
            report.Add(path, span.line, text + " covers no event: eventMin is above eventMax");
            continue;
        }
        if (!InFaultRanges(span.ids)) {
            report.Add(path, span.line,
                       text + " leaves the fault ranges " + kFaultIdsLow.Text() + " and " +
                           kFaultIdsHigh.Text());
        }
        for (auto b = domains.begin(); b != a; ++b) {
            if (Overlap(b->second, span, from, to)) {
                report.Add(path, span.line,
                           text + " overlaps domain " + b->first + " on " +
                               EventRange(from, to).Text() + ", where " + b->first +
                               " wins: domains are tried in the order of their names");
            }
        }
    }
    for (size_t i = 0; i < subs.size(); ++i) {
        const Span &span = subs[i].span;
        std::string text = "sub-domain " + span.ids.Text();
        auto domain = domains.find(subs[i].domain);
        if (span.ids.begin > span.ids.end) {
            report.Add(path, span.line, text + " covers no event: eventMin is above eventMax");
            continue;
        }
        if (domain != domains.end() && !domain->second.ids.Covers(span.ids)) {
            report.Add(path, span.line,
                       text + " leaves its domain " + subs[i].domain + " (" +
                           domain->second.ids.Text() + ")");
        } else if (!InFaultRanges(span.ids)) {
            report.Add(path, span.line,
                       text + " leaves the fault ranges " + kFaultIdsLow.Text() + " and " +
                           kFaultIdsHigh.Text());
        }
        for (size_t j = 0; j < i; ++j) {
            if (Overlap(subs[j].span, span, from, to)) {
                report.Add(path, span.line,
                           text + " overlaps the sub-domain at line " +
                               std::to_string(subs[j].span.line) + " on " +
                               EventRange(from, to).Text() + ", which comes first and wins there");
            }
        }
    }
}

}  // namespace Vantrix
}  // namespace android
