/*
 * Checks the log-collection rules of one folder and adds what it finds to a shared report. Check
 * loads the log roots and the command allow-list, records the XML file as a flat list of elements,
 * and walks that list twice: first to find the templates that can be imported, then to test rule
 * elements and gather Event ranges. A complete rule becomes a LogCollectInfo, which is judged by
 * the privacy policies known to the events checker and by the loaded lists. Refuses uses the same
 * lists and the cloud-copy flag, so it has an answer only after Check.
 */
#include "configcheck/upload_rules_checker.h"

#include <vector>

#include "config/event_upload_xml_parser.h"
#include "config/log_collect_info.h"
#include "configcheck/event_range_table.h"
#include "os/root_path.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

using Element = XmlElementRecorder::Element;

// The attributes without which a rule of each kind collects nothing.
struct Needed {
    const char *element;
    std::vector<const char *> attributes;
};
// CheckRule tests the values, so an empty attribute counts as a missing one. Import has no entry
// because CheckRule deals with it before it reaches this table.
const Needed kNeeded[] = {
    {"Path", {"path"}},
    {"DynamicPath", {"dir", "pattern"}},
    {"Cmd", {"run"}},
};

// Kernel state: the collector never deletes there, whatever the list says.
bool IsKernelRoot(const std::string &root)
{
    for (const char *kernel : {"/proc", "/sys"}) {
        const std::string top = kernel;
        // The slash is part of the comparison, so "/proc/1" matches while "/process" does not.
        if (root == top || root.compare(0, top.size() + 1, top + "/") == 0) {
            return true;
        }
    }
    return false;
}

// True when the mapped `path` is `folder` or lies below it.
bool IsIn(const std::string &path, std::string folder)
{
    // Drops trailing slashes, so "/data/x/" is compared as "/data/x"; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // The character after the prefix must be a slash: "/data/x/a" lies in "/data/x", "/data/xy"
    // does not. An empty folder contains nothing.
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

// Both arguments are kept as references and must outlive the checker.
UploadRulesChecker::UploadRulesChecker(ConfigReport &report, const EventRulesChecker &events)
    : report(report), events(events)
{
}

void UploadRulesChecker::LoadLimits(const Limits &limits)
{
    // Copied, because Refuses still needs the folders after Check has returned.
    ownFolders = limits.ownFolders;
    const std::string rootsPath = limits.systemDir + LogRootList::kFileName;
    std::vector<LogRootList::Problem> rootProblems;
    if (!roots.Load(rootsPath, &rootProblems)) {
        report.Add(rootsPath, 0,
                   FileUtil::FileExists(rootsPath)
                       ? "cannot be read: no Path or DynamicPath rule collects anything"
                       : "is missing: no Path or DynamicPath rule collects anything");
    }
    for (const auto &problem : rootProblems) {
        report.Add(rootsPath, problem.line, problem.message);
    }
    // Without an allow-list no command of a cloud copy runs, which is a configuration of
    // its own; only its faulty lines are problems.
    const std::string commandsPath = limits.systemDir + CmdAllowList::kFileName;
    std::vector<CmdAllowList::Problem> commandProblems;
    if (!commands.Load(commandsPath, &commandProblems) && FileUtil::FileExists(commandsPath)) {
        report.Add(commandsPath, 0, "cannot be read: no command of a cloud copy runs");
    }
    for (const auto &problem : commandProblems) {
        report.Add(commandsPath, problem.line, problem.message);
    }
}

bool UploadRulesChecker::Refuses(const sp<LogCollectInfo> &rule) const
{
    // Leaves out the delete test of Refusal on purpose of the result: a rule whose deleting alone
    // is refused still collects its log, so the answer for it is false.
    return !CollectRefusal(rule).empty();
}

std::string UploadRulesChecker::Refusal(const sp<LogCollectInfo> &rule) const
{
    std::string why = CollectRefusal(rule);
    // A command has no log root, so the delete test below does not apply to it.
    if (!why.empty() || rule->GetCollectType() == LogCollectInfo::LOG_COLLECT_CMD) {
        return why;
    }
    std::vector<std::string> names;
    // Cannot be null here: CollectRefusal has just found a root for the same path, or it would
    // have given a reason.
    const LogRootList::Root *root = roots.Find(Where(rule), names, why);
    // Kernel roots are tested by path as well, so they refuse deleting even when the list does not
    // mark them readonly.
    if (rule->IsDeleteLog() && (root->readOnly || IsKernelRoot(root->path))) {
        return "option delete: its log root " + root->path +
               " allows no deleting (readonly, /proc or /sys), so nothing is deleted";
    }
    return "";
}

std::string UploadRulesChecker::Where(const sp<LogCollectInfo> &rule)
{
    // For a DynamicPath only the folder counts; its pattern plays no part in the root and folder
    // tests.
    return rule->GetCollectType() == LogCollectInfo::LOG_COLLECT_STATIC
               ? rule->GetValue("path")
               : "/" + StringUtil::TrimStr(rule->GetValue("dir"), '/');
}

std::string UploadRulesChecker::CollectRefusal(const sp<LogCollectInfo> &rule) const
{
    if (rule->GetCollectType() == LogCollectInfo::LOG_COLLECT_CMD) {
        // The allow-list binds only cloud copies; commands in the system folder's own rules pass
        // without it.
        if (cloudCopy && !commands.Admits(rule->GetValue("run"))) {
            return "a rule of a cloud copy runs only commands that " + commands.Source() +
                   " admits";
        }
        return "";
    }
    const std::string where = Where(rule);
    std::vector<std::string> names;
    std::string why;
    if (roots.Find(where, names, why) == nullptr) {
        return why;
    }
    // Lying under a log root is not enough, since a root may contain one of the daemon's folders.
    // The roots are searched with the path as the rule gives it, while the own folders are
    // compared with the mapped path.
    for (const auto &folder : ownFolders) {
        if (IsIn(RootPath(where), folder)) {
            return "it lies in a folder of the daemon's own (" + folder + ")";
        }
    }
    return "";
}

void UploadRulesChecker::Check(const std::string &dir, const Limits &limits)
{
    // Must come before any rule is tested, because Refusal reads the lists loaded here.
    LoadLimits(limits);
    // A plain text comparison, so both folders must be spelled alike, including the final slash;
    // otherwise the system's own rules would count as a cloud copy.
    cloudCopy = dir != limits.systemDir;
    path = dir + EventUploadXmlParser::kFileName;
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    // A failed read does not end the check: the elements recorded before the failure are still
    // tested.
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
            // The list's size stands for "no group found yet", as no element has that index.
            if (group == elements.size()) {
                group = i;
            } else {
                report.Add(path, line, "a second TemplateGroup is never read");
            }
        } else if (element.name == "Template") {
            // Elements come in document order, so once a group is known, only its end has to be
            // tested.
            if (group == elements.size() || i >= elements[group].end) {
                report.Add(path, line, "Template outside the first TemplateGroup is never read");
            } else if (!XmlElementRecorder::Has(element, "name")) {
                report.Add(path, line, "Template without a name cannot be imported");
            } else {
                templates.push_back(i);
            }
        }
    }
    // A template counts as known at an index when its end is not beyond it. A template at index 1
    // with two leaf children has end 4, so an Import at index 5 sees it, while one at index 3,
    // inside it, does not. For a repeated name the later template's line is kept.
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
    // No end lies beyond the list's size, so this holds every usable template.
    const std::map<std::string, size_t> all = knownAt(elements.size());
    EventRangeTable ranges(events.DefinedIds());
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &element = elements[i];
        // The first comparison keeps elements[group] within bounds when the file has no group.
        bool inGroup = group < elements.size() && i > group && i < elements[group].end;
        if (inGroup) {
            if (element.name != "Template" &&
                recorder->FindAncestor(element.parent, "Template") >= 0) {
                CheckRule(element, knownAt(i));
            }
        } else if (element.name == "Event") {
            std::vector<EventRange> covered =
                EventUploadXmlParser::GetEventRanges(element.attributes);
            if (covered.empty()) {
                report.Add(path, static_cast<size_t>(element.line),
                           "Event covers no number: it needs min and max, or range");
            }
            // Ranges are gathered in file order and reported together after the loop, when the
            // last Event has been added.
            ranges.Add(static_cast<size_t>(element.line), covered);
        } else if (recorder->FindAncestor(element.parent, "Event") >= 0) {
            CheckRule(element, all);
        }
    }
    ranges.Report(report, path);
}

void UploadRulesChecker::CheckRule(const Element &element,
                                   const std::map<std::string, size_t> &templates)
{
    // A fault that leaves the element without effect ends the test at once, so it gives one line.
    // A complete rule can give two, one for privacy and one for refusal.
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
    // Judged by the element's name alone, before its attributes are looked at.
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
            // Value gives the empty text for an absent attribute too, so one test covers both
            // cases. Only the first one lacking is reported.
            if (XmlElementRecorder::Value(element, attribute).empty()) {
                report.Add(path, line,
                           element.name + " rule without " + attribute + " collects nothing");
                return;
            }
        }
    }
    sp<LogCollectInfo> rule = new LogCollectInfo(type, element.attributes);
    if (!events.AllowsLog(rule->GetFaultLevel(), rule->GetPrivacyLevel())) {
        report.Add(path, line,
                   rule->Describe() + " is collected in no region: no privacy policy lets " +
                       "FaultLevel " + EventRulesChecker::FaultName(rule->GetFaultLevel()) +
                       " with PrivacyLevel " +
                       EventRulesChecker::PrivacyName(rule->GetPrivacyLevel()) + " through");
    }
    // Tested whatever the privacy result was, since the two reasons are independent and mending
    // one leaves the other.
    std::string refusal = Refusal(rule);
    if (!refusal.empty()) {
        report.Add(path, line, rule->Describe() + " is refused: " + refusal);
    }
}

}  // namespace Vantrix
}  // namespace android
