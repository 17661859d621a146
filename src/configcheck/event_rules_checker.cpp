/*
 * Compares two readings of the event definitions, one as XML elements that carry line numbers and
 * one through the definition reader, and reports where they differ. What the reader accepts goes
 * into maps keyed by event id, with the line of each event and parameter beside them. The class
 * check then follows references between these events, and the policy step collects pairs of fault
 * and privacy limits. The last step joins both halves and reports events and parameters that none
 * of the pairs lets through. The query methods read the same maps and lists, so they give useful
 * answers once Check has run.
 */
#include "configcheck/event_rules_checker.h"

#include <algorithm>
#include <list>
#include <set>

#include "config/event_xml_parser.h"
#include "config/privacy_xml_parser.h"
#include "utils/rule_file.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

using Element = XmlElementRecorder::Element;

// What a caller of the policy keeps when no Region matches the device's locale.
constexpr EventUtil::FaultLevel kPresetFault = EventUtil::FAULT_LEVEL_GENERAL;
// With this pair Limits::Allow passes GENERAL, IMPORTANT and CRITICAL events of level L1, and
// stops an INFORMATIVE event or one of level L2.
constexpr EventUtil::PrivacyLevel kPresetPrivacy = EventUtil::PRIVACY_LEVEL_L1;

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// Where each id text first appears as <Event id="ID" in the file's text, as the
// definition reader searches for it.
std::map<std::string, size_t> FirstMentions(const std::string &text)
{
    // The pattern ends with the opening quote, so the id is the text up to the next quote: <Event
    // id="12" gives 12. A tag with another attribute before id does not match and gets no entry.
    static const std::string kStart = "<Event id=\"";
    std::map<std::string, size_t> first;
    for (size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, at + 1)) {
        size_t idStart = at + kStart.size();
        size_t quote = text.find('"', idStart);
        // Without a closing quote here there is none for a later mention either, so the search can
        // end.
        if (quote == std::string::npos) {
            break;
        }
        // emplace leaves an existing entry alone: an id seen at offsets 100 and 900 stays at 100.
        first.emplace(text.substr(idStart, quote - idStart), at);
    }
    return first;
}

std::string ParamText(const EventInfoConfig::ParamInfoConfig &param, uint32_t id)
{
    return "parameter " + param.name + " of event " + std::to_string(id);
}

}  // namespace

// Keeps a reference to the report, which must outlive this object.
EventRulesChecker::EventRulesChecker(ConfigReport &report) : report(report) {}

// The level is used as an index, so the names must stay in the order of the level values 0 to 4.
// The range test comes first and keeps any other value out of the array.
std::string EventRulesChecker::FaultName(EventUtil::FaultLevel level)
{
    static const char *const kNames[] = {"none", "INFORMATIVE", "GENERAL", "IMPORTANT", "CRITICAL"};
    return level >= 0 && level <= 4 ? kNames[level] : "none";
}

// Level 2 gives "L2"; 0 and 5 both give "none".
std::string EventRulesChecker::PrivacyName(EventUtil::PrivacyLevel level)
{
    return level >= 1 && level <= 4 ? "L" + std::to_string(static_cast<int>(level)) : "none";
}

// The order of the steps matters: the class check needs all definitions and their parameter lines,
// and the level check needs the definitions and the limits. Call it once per object, because
// nothing is cleared first and a second call would take ids left in eventLines for repeats.
void EventRulesChecker::Check(const std::string &eventDir, const std::string &privacyDir)
{
    ReadDefinitions(eventDir);
    CheckClassCycles();
    ReadPolicies(privacyDir);
    CheckLevels();
}

// Uses find because operator[] would insert an empty entry, which IsDefined would then count as a
// definition.
sp<EventInfoConfig> EventRulesChecker::Definition(uint32_t id) const
{
    auto found = definitions.find(id);
    return found == definitions.end() ? nullptr : found->second;
}

// An undefined event has no parameters, so the answer is false and not an error. Names must match
// exactly.
bool EventRulesChecker::HasParam(uint32_t id, const std::string &name) const
{
    sp<EventInfoConfig> info = Definition(id);
    if (info == nullptr) {
        return false;
    }
    return std::any_of(info->params.begin(), info->params.end(),
                       [&name](const auto &param) { return param.name == name; });
}

// One pair of limits must pass both levels; they cannot come from two regions. With the pairs
// GENERAL/L1 and CRITICAL/L3, a GENERAL event of level L2 fails the first on privacy and the
// second on fault, so the answer is false. Before ReadPolicies the list is empty and the answer is
// also false.
bool EventRulesChecker::AllowsEvent(EventUtil::FaultLevel fault,
                                    EventUtil::PrivacyLevel privacy) const
{
    return std::any_of(eventLimits.begin(), eventLimits.end(),
                       [&](const Limits &limits) { return limits.Allow(fault, privacy); });
}

// The same test against the separate limits for logs, since a region can set a different level for
// events and for log rules.
bool EventRulesChecker::AllowsLog(EventUtil::FaultLevel fault,
                                  EventUtil::PrivacyLevel privacy) const
{
    return std::any_of(logLimits.begin(), logLimits.end(),
                       [&](const Limits &limits) { return limits.Allow(fault, privacy); });
}

// Goes through the elements in three passes: it groups Params under their Event, reads each Event,
// then checks the parameters in ascending order of id. An id becomes defined when it is plain
// decimal, is the first of its number and is found by the reader. eventLines can therefore hold
// ids that definitions lacks.
void EventRulesChecker::ReadDefinitions(const std::string &dir)
{
    eventPath = dir + EventXmlParser::kFileName;
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    // A failure does not end the method: elements the recorder collected before the error are
    // still checked.
    if (recorder->Read(eventPath) != 0) {
        report.AddReadFailure(eventPath, recorder->GetReadError(), "every event is rejected");
    }
    // The daemon reads the file as text, not as XML: each definition is read the way the
    // privacy check looks it up, so that what it cannot find is seen here. A lookup scans
    // from the start of the file to the element; the scan here starts at the block of the
    // element's first mention, which gives the same answer once per element instead of once
    // per element and block before it.
    std::string text;
    RuleFile::Load(eventPath, text);
    std::map<std::string, size_t> firstMention = FirstMentions(text);
    sp<EventXmlParser> parser = new EventXmlParser();
    const std::vector<Element> &elements = recorder->GetElements();
    // Keyed by element index because two Events can carry the same id. The pointers lead into the
    // recorder's vector, so the recorder must stay alive and unchanged until CheckParams is done.
    std::map<size_t, std::vector<const Element *>> children;  // Event index -> its Params
    for (const Element &element : elements) {
        // Only a direct child of an Event counts. A negative parent means there is none, and this
        // is tested before the value serves as an index.
        if (element.name == "Param" && element.parent >= 0 &&
            elements[static_cast<size_t>(element.parent)].name == "Event") {
            children[static_cast<size_t>(element.parent)].push_back(&element);
        }
    }
    std::map<uint32_t, std::vector<const Element *>> params;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &element = elements[i];
        if (element.name != "Event") {
            continue;
        }
        size_t line = static_cast<size_t>(element.line);
        std::string idText = XmlElementRecorder::Value(element, "id");
        uint32_t id = StringUtil::ConvertUInt(idText);
        // Turning the number back into text catches spellings that differ from the plain one:
        // "007" can never equal the printed number, which has no leading zeros.
        if (idText.empty() || std::to_string(id) != idText) {
            report.Add(eventPath, line,
                       "Event id " + Quoted(idText) +
                           " is not a plain decimal number, so the daemon never finds it");
            continue;
        }
        // Looks in eventLines and not in definitions, so a repeat is noticed even when the first
        // element of that id could not be read.
        auto earlier = eventLines.find(id);
        if (earlier != eventLines.end()) {
            report.Add(eventPath, line,
                       "event " + idText + " is defined again (first at line " +
                           std::to_string(earlier->second) + "); the daemon reads only the first");
            continue;
        }
        eventLines[id] = line;
        auto mention = firstMention.find(idText);
        sp<EventInfoConfig> info;
        if (mention != firstMention.end()) {
            // The integer division rounds the offset down to the start of its chunk, so that the
            // reader's chunks begin where they would in a scan from the start. If a chunk had 1000
            // bytes, offset 2500 would give 2000. Starting at the mention itself would shift the
            // chunks and could change the answer.
            size_t block = mention->second / XmlParser::kChunkSize * XmlParser::kChunkSize;
            info = parser->ReadEventInfoConfig(std::string_view(text).substr(block), id);
        }
        // Null stands for both cases: the text holds no mention of the id, or the reader found no
        // complete definition from that block on.
        if (info == nullptr) {
            report.Add(eventPath, line,
                       "the daemon cannot read event " + idText +
                           ": its start tag must begin with <Event id=\"" + idText +
                           "\" on one line, and </Event> must follow within 4096 bytes");
            continue;
        }
        // From here on definitions, definedIds and params hold the same ids.
        definitions[id] = info;
        definedIds.push_back(id);
        params[id] = children[i];
        // If the XML shows 3 Params and the reader returns 2, the difference is reported here, and
        // CheckParams can no longer pair them by position.
        if (params[id].size() != info->params.size()) {
            report.Add(eventPath, line,
                       "the daemon reads " + std::to_string(info->params.size()) + " of the " +
                           std::to_string(params[id].size()) + " parameters of event " + idText +
                           ": each Param must stand on a line of its own");
        }
    }
    // The file may list events in any order, while DefinedIds promises ascending ids and
    // EventRangeTable relies on it. Repeats were skipped above, so the ids are also unique.
    std::sort(definedIds.begin(), definedIds.end());
    for (uint32_t id : definedIds) {
        CheckParams(id, params[id], eventLines[id]);
    }
}

// Reports parameters whose values are lost or cut, and fills paramLines[id] with one line for each
// parameter the reader returned. Position i means the same parameter in both lists, and the later
// checks index by it.
void EventRulesChecker::CheckParams(uint32_t id, const std::vector<const Element *> &elements,
                                    size_t eventLine)
{
    const sp<EventInfoConfig> &info = definitions[id];
    // Equal counts are what allows pairing by position. Otherwise nothing tells which Param was
    // lost, so the event's own line is used and the elements are not touched.
    bool matched = elements.size() == info->params.size();
    std::vector<size_t> &lines = paramLines[id];
    for (size_t i = 0; i < info->params.size(); ++i) {
        const auto &param = info->params[i];
        size_t line = matched ? static_cast<size_t>(elements[i]->line) : eventLine;
        // Stored before the name test, so that a nameless parameter still takes its place and the
        // lines after it do not shift.
        lines.push_back(line);
        if (param.name.empty()) {
            report.Add(
                eventPath, line,
                "a parameter of event " + std::to_string(id) + " has no name and is never kept");
            continue;
        }
        switch (param.type) {
            case PARAM_TYPE_UNKNOWN: {
                std::string word = matched ? XmlElementRecorder::Value(*elements[i], "type") : "";
                report.Add(
                    eventPath, line,
                    ParamText(param, id) +
                        (word.empty() ? " has no type" : " has an unknown type " + Quoted(word)) +
                        ", so its values are never kept");
                break;
            }
            case PARAM_TYPE_STRING:
                if (param.len == 0) {
                    report.Add(eventPath, line,
                               "string " + ParamText(param, id) +
                                   " has no length (len is 0 or missing), so its values are cut "
                                   "to 128 bytes");
                }
                break;
            case PARAM_TYPE_CLASS:
                // Only a missing class and a reference to the own event are settled here. Other
                // class ids wait for CheckClassCycles, which skips these two cases so that they
                // are reported once.
                if (param.classID == 0) {
                    report.Add(eventPath, line,
                               "class " + ParamText(param, id) +
                                   " names no class (classID is 0 or missing), so its values "
                                   "are never kept");
                } else if (param.classID == id) {
                    report.Add(eventPath, line,
                               "class " + ParamText(param, id) + " refers to its own event");
                }
                break;
            default:
                break;
        }
    }
}

// For each class parameter, asks whether the named class leads back to the event. If 10 uses 20,
// 20 uses 30 and 30 uses 10, the search for 10 starts at 20, goes on to 30 and arrives at 10. All
// three events get a report, each at its own parameter.
void EventRulesChecker::CheckClassCycles()
{
    // Event -> the classes its class parameters name, for the defined ones.
    std::map<uint32_t, std::set<uint32_t>> uses;
    for (const auto &[id, info] : definitions) {
        for (const auto &param : info->params) {
            if (param.type == PARAM_TYPE_CLASS && param.classID != 0 && param.classID != id) {
                uses[id].insert(param.classID);
            }
        }
    }
    // Walks the references with a stack of its own instead of recursion, so a long chain does not
    // deepen the call stack.
    auto reaches = [&uses](uint32_t from, uint32_t target) {
        std::set<uint32_t> seen;
        std::vector<uint32_t> pending{from};
        while (!pending.empty()) {
            uint32_t current = pending.back();
            pending.pop_back();
            if (current == target) {
                return true;
            }
            // Skipping what was visited makes the walk end in a loop that misses the target: with
            // 20 and 30 using each other and target 10, the second visit to 20 is dropped and the
            // stack runs empty.
            if (!seen.insert(current).second) {
                continue;
            }
            // No entry means an undefined class or an event without such references; the walk
            // simply ends there.
            auto next = uses.find(current);
            if (next != uses.end()) {
                pending.insert(pending.end(), next->second.begin(), next->second.end());
            }
        }
        return false;
    };
    for (const auto &[id, info] : definitions) {
        for (size_t i = 0; i < info->params.size(); ++i) {
            const auto &param = info->params[i];
            if (param.type != PARAM_TYPE_CLASS || param.classID == 0 || param.classID == id) {
                continue;
            }
            // The index is valid because CheckParams has stored a line for each parameter of every
            // defined event.
            size_t line = paramLines[id][i];
            std::string classText = std::to_string(param.classID);
            // Asked first because an undefined class has no references of its own and could never
            // lead back.
            if (!IsDefined(param.classID)) {
                report.Add(eventPath, line,
                           "class " + ParamText(param, id) + " names class " + classText +
                               ", which is not defined in event.xml, so its values are never "
                               "kept");
            } else if (reaches(param.classID, id)) {
                report.Add(eventPath, line,
                           "class " + ParamText(param, id) + " refers back to event " +
                               std::to_string(id) + " through class " + classText);
            }
        }
    }
}

void EventRulesChecker::ReadPolicies(const std::string &dir)
{
    // Stands for a locale without a Region, so both lists hold at least one pair. An event that
    // these limits pass is never reported by CheckLevels, whatever the regions say.
    eventLimits.push_back(Limits{kPresetFault, kPresetPrivacy});
    logLimits.push_back(Limits{kPresetFault, kPresetPrivacy});
    const std::string path = dir + PrivacyXmlParser::kFileName;
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    if (recorder->Read(path) != 0) {
        report.AddReadFailure(path, recorder->GetReadError(),
                              "every device keeps the built-in limits (GENERAL, L1)");
        // A file that exists but could not be read to its end may still have given some Regions,
        // and those are checked below.
        if (!RuleFile::Exists(path)) {
            return;
        }
    }
    std::map<std::string, size_t> localeLines;
    for (const Element &region : recorder->GetElements()) {
        if (region.name != "Region") {
            continue;
        }
        size_t line = static_cast<size_t>(region.line);
        std::string locale = XmlElementRecorder::Value(region, "locale");
        if (locale.empty()) {
            report.Add(path, line, "Region without a locale is never used");
            continue;
        }
        auto earlier = localeLines.find(locale);
        if (earlier != localeLines.end()) {
            report.Add(path, line,
                       "locale " + locale + " repeats the Region at line " +
                           std::to_string(earlier->second) + "; only the first is used");
            continue;
        }
        localeLines[locale] = line;
        CheckRegion(path, region);
        // A reader of its own for each question: the shared one would answer an attribute
        // that is missing with the levels of its previous read.
        for (const char *version : {kReleaseVersion, kInternalVersion}) {
            // Two versions times two uses make four reads for a region, and each list grows by at
            // most two pairs. Two regions thus give up to 1 + 2 * 2 = 5 event limits. A read that
            // returns false adds nothing.
            for (bool forLogs : {false, true}) {
                sp<PrivacyXmlParser> parser = new PrivacyXmlParser();
                Limits limits{kPresetFault, kPresetPrivacy};
                if (parser->GetPolicyByLocale(dir, version, locale, forLogs, limits.fault,
                                              limits.privacy)) {
                    (forLogs ? logLimits : eventLimits).push_back(limits);
                }
            }
        }
    }
    // After a read error the failure has already been reported, and missing Regions would only
    // repeat it.
    if (localeLines.empty() && recorder->GetReadError().message.empty()) {
        report.Add(path, 0,
                   "holds no Region: every device keeps the built-in limits (GENERAL, L1)");
    }
}

// Looks at the words of the attributes; the limits themselves come from the policy reader in
// ReadPolicies.
void EventRulesChecker::CheckRegion(const std::string &path, const Element &region)
{
    size_t line = static_cast<size_t>(region.line);
    std::string where = "Region for locale " + XmlElementRecorder::Value(region, "locale");
    const struct {
        const char *attribute;
        bool fault;
        const char *builds;
    } attributes[] = {
        {"allowEvent", true, "release builds"},
        {"allowPrv", false, "release builds"},
        {"allowDevEvent", true, "internal builds and beta devices"},
        {"allowDevPrv", false, "internal builds and beta devices"},
    };
    for (const auto &a : attributes) {
        std::list<std::string> pieces =
            StringUtil::SplitStr(XmlElementRecorder::Value(region, a.attribute), '-');
        // front and back below need at least one piece.
        if (pieces.empty()) {
            report.Add(path, line,
                       where + " has no " + a.attribute + ", so " + a.builds +
                           " keep the levels of an earlier read");
            continue;
        }
        // The first piece limits events, the last one log rules; the rest is not read.
        std::set<std::string> unknown;
        // "A-B-C" has A and C checked. A single piece is both first and last and is looked at
        // twice.
        for (const std::string &piece : {pieces.front(), pieces.back()}) {
            bool known =
                a.fault ? EventUtil::GetFaultLevel(piece) != EventUtil::FAULT_LEVEL_UNKNOWN
                        : EventUtil::GetPrivacyLevel(piece) != EventUtil::PRIVACY_LEVEL_UNKNOWN;
            // The set lets an unknown word be reported once per attribute, also when it is both
            // first and last.
            if (!known && unknown.insert(piece).second) {
                report.Add(path, line,
                           where + ": " + Quoted(piece) + " in " + a.attribute + " is not a " +
                               (a.fault ? "fault level (INFORMATIVE, GENERAL, IMPORTANT, "
                                          "CRITICAL or 1-4)"
                                        : "privacy level (L1-L4 or 1-4)") +
                               ", so it lets every level through");
            }
        }
    }
}

// Needs the limits of ReadPolicies and the lines of both events and parameters.
void EventRulesChecker::CheckLevels()
{
    for (const auto &[id, info] : definitions) {
        size_t line = eventLines[id];
        if (!AllowsEvent(info->faultLevel, info->privacyLevel)) {
            report.Add(eventPath, line,
                       "event " + std::to_string(id) + " is kept in no region: fault level " +
                           FaultName(info->faultLevel) + ", privacy level " +
                           PrivacyName(info->privacyLevel));
            // When the event itself is dropped, a report for each of its parameters would add
            // nothing.
            continue;
        }
        // A structured binding cannot be captured before C++20 (clang refuses it).
        const auto &event = info;
        for (size_t i = 0; i < info->params.size(); ++i) {
            const auto &param = info->params[i];
            // The same pair must pass the event and the parameter. With GENERAL/L1 and
            // CRITICAL/L3, an L3 parameter of a GENERAL event of level L1 is reported: the first
            // pair passes the event but not the parameter, and the second stops the event.
            bool kept = std::any_of(eventLimits.begin(), eventLimits.end(), [&](const Limits &l) {
                return l.Allow(event->faultLevel, event->privacyLevel) &&
                       param.privacyLevel <= l.privacy;
            });
            // A nameless parameter was already reported by CheckParams.
            if (!param.name.empty() && !kept) {
                report.Add(eventPath, paramLines[id][i],
                           ParamText(param, id) + " is kept in no region: privacy level " +
                               PrivacyName(param.privacyLevel));
            }
        }
    }
}

}  // namespace Vantrix
}  // namespace android
