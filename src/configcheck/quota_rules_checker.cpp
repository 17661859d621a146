/*
 * Checks the quota sections for the two kinds of builds, one after the other and independently.
 * For each, the elements are first read into a Section, with reports on those that are ignored,
 * undefined or repeated. The domain and sub-domain checks then compare the collected ranges with
 * each other and with the fault ranges, naming the winner of an overlap. Quotas for single events
 * are tested against the EventRulesChecker, which must have read the definitions before.
 */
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

// Runs parallel to kSectionUsers: the same index gives the section and the builds that use it.
// Check loops over exactly two entries, so a change here must reach the other array and that loop.
const char *const kSections[] = {"Stable", "Dev"};
const char *const kSectionUsers[] = {"release builds", "internal builds and beta devices"};

struct Span {
    size_t line = 0;
    EventRange ids;
};

// A sub-domain and the name of the domain it sits in.
struct Sub {
    Span span;
    std::string domain;
};

// Takes the numbers through the quota reader's own function, so that the check sees the range as
// the reader does.
Span ReadSpan(const Element &element)
{
    Span span;
    span.line = static_cast<size_t>(element.line);
    EventQuotaXmlParser::InitValue(element.attributes, "eventMin", span.ids.begin, 0);
    EventQuotaXmlParser::InitValue(element.attributes, "eventMax", span.ids.end, 0);
    return span;
}

// The shared part runs from the larger begin to the smaller end: 100-200 and 150-300 share
// 150-200. For 100-200 and 201-300 this gives 201 and 200, which is no range. Both outputs are
// written in either case and mean something only when the result is true.
bool Overlap(const Span &a, const Span &b, uint32_t &from, uint32_t &to)
{
    from = std::max(a.ids.begin, b.ids.begin);
    to = std::min(a.ids.end, b.ids.end);
    return a.ids.begin <= a.ids.end && b.ids.begin <= b.ids.end && from <= to;
}

// Climbs from parent to parent until it meets the ancestor or passes the root, where the parent is
// negative. An element is not inside itself.
bool IsInside(const XmlElementRecorder &recorder, size_t index, size_t ancestor)
{
    int at = recorder.GetElements()[index].parent;
    while (at >= 0 && static_cast<size_t>(at) != ancestor) {
        at = recorder.GetElements()[static_cast<size_t>(at)].parent;
    }
    return at >= 0;
}

}  // namespace

// Lives for one section. A repeated Domain overwrites its entry, while eventLines keeps the first
// line of a repeated event.
struct QuotaRulesChecker::Section {
    std::map<std::string, Span> domains;    // by name, the order the reader tries them in
    std::vector<Sub> subs;                  // in the order of the file, which wins overlaps
    std::map<uint32_t, size_t> eventLines;  // per event with a quota, its first line
    bool domainSeen = false;                // a named Domain came before
};

// Both references must outlive this object.
QuotaRulesChecker::QuotaRulesChecker(ConfigReport &report, const EventRulesChecker &events)
    : report(report), events(events)
{
}

// The range must fit wholly into one of the two. One that begins in the low range and ends in the
// high one fails both tests.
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
    // Keeps a file that failed to read from also being reported for sections it may well contain.
    bool readable = recorder->GetReadError().message.empty();
    for (size_t s = 0; s < 2; ++s) {
        // The reader takes the first section of its name wherever it is, and no other.
        size_t first = elements.size();
        // `first` equal to the number of elements means none was found yet, as no index can have
        // that value. The loop goes on after the first hit to report the repeats.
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
    // A fresh one for each section, so a domain or event named in both Stable and Dev is not taken
    // for a repeat.
    Section rules;
    ReadSection(recorder, section, rules);
    CheckDomains(rules);
    CheckSubDomains(rules);
}

void QuotaRulesChecker::ReadSection(const XmlElementRecorder &recorder, size_t section,
                                    Section &rules)
{
    const std::vector<Element> &elements = recorder.GetElements();
    // Descendants follow their section without a gap, so the first element outside ends the loop.
    // For a section at 3 with content at 4 to 9, it stops at 10.
    for (size_t i = section + 1; i < elements.size() && IsInside(recorder, i, section); ++i) {
        const Element &element = elements[i];
        if (element.name == "Summary") {
            // The order in the file counts: a Domain is read with the defaults known at that
            // moment. A nameless Domain does not set the flag, because it is ignored.
            if (rules.domainSeen) {
                report.Add(path, static_cast<size_t>(element.line),
                           "Summary comes after a Domain, so the domains above it did not get "
                           "its defaults");
            }
        } else if (element.name == "Domain") {
            ReadDomain(element, rules);
        } else if (element.name == "SubDomain") {
            ReadSubDomain(recorder, section, element, rules);
        } else if (element.name == "Event") {
            ReadEventQuota(element, rules);
        } else {
            report.Add(path, static_cast<size_t>(element.line),
                       "element " + element.name +
                           " is ignored (a section holds Summary, Domain, SubDomain and Event)");
        }
    }
}

void QuotaRulesChecker::ReadDomain(const Element &element, Section &rules)
{
    size_t line = static_cast<size_t>(element.line);
    if (!XmlElementRecorder::Has(element, "name")) {
        report.Add(path, line, "Domain without a name is ignored");
        return;
    }
    rules.domainSeen = true;
    std::string name = XmlElementRecorder::Value(element, "name");
    auto earlier = rules.domains.find(name);
    if (earlier != rules.domains.end()) {
        report.Add(path, line,
                   "domain " + name + " is defined again (first at line " +
                       std::to_string(earlier->second.line) + "); this one replaces it");
    }
    // Replaces an earlier range of that name, so the later checks see the last definition alone.
    rules.domains[name] = ReadSpan(element);
}

void QuotaRulesChecker::ReadSubDomain(const XmlElementRecorder &recorder, size_t section,
                                      const Element &element, Section &rules)
{
    const std::vector<Element> &elements = recorder.GetElements();
    int domain = recorder.FindAncestor(element.parent, "Domain");
    // A Domain can also enclose the section from outside; the second test rejects it. The negative
    // result is ruled out before the casts.
    if (domain < 0 || !IsInside(recorder, static_cast<size_t>(domain), section) ||
        !XmlElementRecorder::Has(elements[static_cast<size_t>(domain)], "name")) {
        report.Add(path, static_cast<size_t>(element.line),
                   "SubDomain outside a named Domain is ignored");
        return;
    }
    // Appending keeps the order of the file, which CheckSubDomains uses to tell the winner of an
    // overlap.
    rules.subs.push_back(
        Sub{ReadSpan(element),
            XmlElementRecorder::Value(elements[static_cast<size_t>(domain)], "name")});
}

// The conditions form a chain, so an element gets at most one report, for the first that applies.
// Just a complete quota for a defined event that has none yet reaches the last branch and is
// stored.
void QuotaRulesChecker::ReadEventQuota(const Element &element, Section &rules)
{
    size_t line = static_cast<size_t>(element.line);
    uint32_t id = StringUtil::ConvertUInt(XmlElementRecorder::Value(element, "eventId"));
    // An id of 0 counts as missing, so a quota for event 0 cannot be given.
    if (id == 0) {
        report.Add(path, line, "Event without an eventId is ignored");
    } else if (!XmlElementRecorder::Has(element, "dailyCnt")) {
        report.Add(path, line, "Event for " + std::to_string(id) + " without dailyCnt is ignored");
    } else if (!events.IsDefined(id)) {
        report.Add(path, line, "event " + std::to_string(id) + " is not defined in event.xml");
    } else if (auto earlier = rules.eventLines.find(id); earlier != rules.eventLines.end()) {
        report.Add(path, line,
                   "event " + std::to_string(id) + " has a quota again (first at line " +
                       std::to_string(earlier->second) + "); this one replaces it");
    } else {
        rules.eventLines[id] = line;
    }
}

void QuotaRulesChecker::CheckDomains(const Section &rules)
{
    uint32_t from = 0;
    uint32_t to = 0;
    // The map is sorted by name as text, which puts D10 before D2. The inner loop stops before
    // `a`, so a pair is compared once and `b` is the one that wins.
    for (auto a = rules.domains.begin(); a != rules.domains.end(); ++a) {
        const Span &span = a->second;
        std::string text = "domain " + a->first + " (" + span.ids.Text() + ")";
        // A reversed range would make the following tests meaningless, so it is reported and left
        // out.
        if (!CoversEvents(span.ids, span.line, text)) {
            continue;
        }
        CheckInFaultRanges(span.ids, span.line, text);
        for (auto b = rules.domains.begin(); b != a; ++b) {
            if (Overlap(b->second, span, from, to)) {
                report.Add(path, span.line,
                           text + " overlaps domain " + b->first + " on " +
                               EventRange(from, to).Text() + ", where " + b->first +
                               " wins: domains are tried in the order of their names");
            }
        }
    }
}

// Unlike domains, sub-domains win by their place in the file, and those of different domains are
// compared too.
void QuotaRulesChecker::CheckSubDomains(const Section &rules)
{
    uint32_t from = 0;
    uint32_t to = 0;
    for (size_t i = 0; i < rules.subs.size(); ++i) {
        const Sub &sub = rules.subs[i];
        const Span &span = sub.span;
        std::string text = "sub-domain " + span.ids.Text();
        if (!CoversEvents(span.ids, span.line, text)) {
            continue;
        }
        auto domain = rules.domains.find(sub.domain);
        // A domain of 100-200 with a sub-domain of 150-250 is reported here. The fault ranges are
        // then not tested, so that one wrong range does not bring two reports. When a name was
        // defined twice, the last range counts.
        if (domain != rules.domains.end() && !domain->second.ids.Covers(span.ids)) {
            report.Add(
                path, span.line,
                text + " leaves its domain " + sub.domain + " (" + domain->second.ids.Text() + ")");
        } else {
            CheckInFaultRanges(span.ids, span.line, text);
        }
        // Going through the earlier ones only gives one report per overlapping pair, at the line
        // of the loser.
        for (size_t j = 0; j < i; ++j) {
            if (Overlap(rules.subs[j].span, span, from, to)) {
                report.Add(path, span.line,
                           text + " overlaps the sub-domain at line " +
                               std::to_string(rules.subs[j].span.line) + " on " +
                               EventRange(from, to).Text() + ", which comes first and wins there");
            }
        }
    }
}

// Equal bounds are fine and cover one event. The result tells the caller whether to go on with the
// range.
bool QuotaRulesChecker::CoversEvents(const EventRange &ids, size_t line, const std::string &text)
{
    if (ids.begin > ids.end) {
        report.Add(path, line, text + " covers no event: eventMin is above eventMax");
        return false;
    }
    return true;
}

// Expects a range that CoversEvents has accepted.
void QuotaRulesChecker::CheckInFaultRanges(const EventRange &ids, size_t line,
                                           const std::string &text)
{
    if (!InFaultRanges(ids)) {
        report.Add(path, line,
                   text + " leaves the fault ranges " + kFaultIdsLow.Text() + " and " +
                       kFaultIdsHigh.Text());
    }
}

}  // namespace Vantrix
}  // namespace android
