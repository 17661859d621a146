/*
 * Reads the daemon's rule files and gathers everything wrong with them in a single ConfigReport.
 * The plugin configuration and the board-support folder rules are examined here, while the other
 * files go to checkers that write into the same report by reference. The event rules are checked
 * before the quota, upload and filter rules, whose checkers receive the event checker. Both checks
 * made here first deal with a file that cannot be read, and then look for entries that parse but
 * would have no effect in the daemon.
 */
#include "configcheck/config_checker.h"

#include <json/json.h>

#include <algorithm>
#include <map>
#include <set>

#include "bsplog/bsp_log_config.h"
#include "config/event_quota_xml_parser.h"
#include "config/event_upload_xml_parser.h"
#include "config/event_xml_parser.h"
#include "config/log_root_list.h"
#include "config/privacy_xml_parser.h"
#include "configcheck/event_rules_checker.h"
#include "configcheck/filter_rules_checker.h"
#include "configcheck/quota_rules_checker.h"
#include "configcheck/upload_rules_checker.h"
#include "core/event.h"
#include "core/event_source.h"
#include "core/plugin_factory.h"
#include "platform/config.h"
#include "utils/json_util.h"
#include "utils/rule_file.h"

namespace android {
namespace Vantrix {
namespace {

// The pipeline into which plugins raise their reports (quota excess, cleaning, statistics,
// performance conclusions).
constexpr const char *kBspFileName = "bsp_log_config.json";

// The 1-based line of a byte offset into `text`; 0 when the offset is unknown.
size_t LineAt(const std::string &text, ptrdiff_t offset)
{
    if (offset < 0 || static_cast<size_t>(offset) > text.size()) {
        return 0;
    }
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// jsoncpp's first error: "* Line 3, Column 5\n  Syntax error: ...\n".
void FirstJsonError(const std::string &errors, size_t &line, std::string &message)
{
    // These values stand when the text does not have the expected shape: no line, and the whole
    // error text as the message.
    line = 0;
    message = errors;
    size_t at = errors.find("Line ");
    if (at == std::string::npos) {
        return;
    }
    // 5 is the length of "Line ", and strtoul stops at the comma. For the text above this gives 3,
    // and the message becomes "Syntax error: ..." once its indent is removed.
    line = static_cast<size_t>(std::strtoul(errors.c_str() + at + 5, nullptr, 10));
    size_t start = errors.find('\n', at);
    if (start == std::string::npos) {
        return;
    }
    size_t end = errors.find('\n', start + 1);
    message =
        errors.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    message.erase(0, message.find_first_not_of(' '));
}

// The separator goes in only once there is text, so {"a", "b"} with "; " gives "a; b" and a single
// piece stays bare.
std::string Join(const std::vector<std::string> &pieces, const std::string &separator)
{
    std::string text;
    for (const auto &piece : pieces) {
        text += (text.empty() ? "" : separator) + piece;
    }
    return text;
}

}  // namespace

ConfigChecker::ConfigChecker(Files files) : files(std::move(files)) {}

ConfigReport ConfigChecker::Run()
{
    // Starts from an empty report, so a second Run does not repeat the problems of the first.
    report = ConfigReport();
    for (const auto &path : files.pluginConfigs) {
        CheckPluginConfig(path);
    }
    // This object is passed to the three checkers below after its own Check, so it must stay first
    // and outlive them.
    EventRulesChecker events(report);
    events.Check(files.dirFor(EventXmlParser::kFileName),
                 files.dirFor(PrivacyXmlParser::kFileName));
    QuotaRulesChecker(report, events).Check(files.dirFor(EventQuotaXmlParser::kFileName));
    // The log roots have a fixed system folder; without one, the folder that dirFor gives for that
    // file takes its place.
    UploadRulesChecker::Limits limits;
    limits.systemDir =
        files.systemDir.empty() ? files.dirFor(LogRootList::kFileName) : files.systemDir;
    limits.ownFolders = files.ownFolders;
    UploadRulesChecker(report, events).Check(files.dirFor(EventUploadXmlParser::kFileName), limits);
    for (const auto &path : files.filterFiles) {
        FilterRulesChecker(report, events).Check(path);
    }
    CheckBspRules(files.dirFor(kBspFileName) + kBspFileName);
    return report;
}

void ConfigChecker::CheckPluginConfig(const std::string &path)
{
    Config config(path);
    bool parsed = config.Parse();
    if (!parsed) {
        const Config::ParseError &error = config.GetParseError();
        if (error.line == 0) {
            report.Add(path, 0,
                       RuleFile::Exists(path) ? "cannot be opened"
                                              : "is missing: the daemon loads no plugin");
            return;
        }
        report.Add(path, error.line,
                   error.reason + "; the daemon loads only the entries above this line");
    }
    const auto &plugins = config.GetPluginInfoList();
    if (plugins.empty()) {
        // After a parse error the empty list has already been explained, so only a file that
        // parsed whole gets this message.
        if (parsed) {
            report.Add(path, 0, "configures no plugin");
        }
        return;
    }
    PluginFactory &factory = PluginFactory::GetInstance();
    // Both sets are filled over all plugins before any pipeline is looked at: `delayed` holds
    // plugin names and `fed` holds the names of pipelines that some event source lists.
    std::set<std::string> delayed;
    std::set<std::string> fed;
    for (const auto &info : plugins) {
        PluginFactory::Constructor constructor = factory.GetConstructor(info.name);
        // A dynamic plugin gets this message alone; whether the factory knows it is reported only
        // for static ones.
        if (!info.isStatic) {
            report.Add(path, info.line,
                       "plugin " + info.name + " is dynamic: only static plugins are loaded");
        } else if (!constructor) {
            report.Add(path, info.line,
                       "plugin " + info.name +
                           " is not in this build's plugin factory, so it is never loaded");
        }
        if (info.loadDelay >= 1) {
            delayed.insert(info.name);
        }
        if (!info.isEventSource) {
            continue;
        }
        // Recorded before the checks on the source itself, so a fault in the source is reported at
        // the source and not again for each of its pipelines.
        fed.insert(info.pipelines.begin(), info.pipelines.end());
        // A trigger without a known line falls back to the line of the plugin's entry.
        size_t line = info.triggerLine != 0 ? info.triggerLine : info.line;
        // A delayed source never starts as a source, so its missing loop is not worth a second
        // problem.
        if (info.loadDelay >= 1) {
            report.Add(path, line,
                       "event source " + info.name +
                           " has a load delay: a delayed plugin is never started as a source, "
                           "so it feeds no pipeline");
        } else if (info.threadType.empty()) {
            report.Add(path, line,
                       "event source " + info.name +
                           " has no loop of its own ([thread:NAME]), so its reads would block "
                           "the start-up thread");
        }
        // The type can be tested only on an object, so one is built and released at the end of
        // this block. Plugin constructors therefore run during a check and must not start
        // anything.
        if (info.isStatic && constructor) {
            sp<Plugin> plugin = constructor();
            if (plugin != nullptr && dynamic_cast<EventSource *>(plugin.get()) == nullptr) {
                report.Add(path, line,
                           info.name + " is not an event source, so its trigger does nothing");
            }
        }
    }
    std::map<std::string, size_t> pipelines;  // name -> the line of the one the platform keeps
    for (const auto &info : config.GetPipelineInfoList()) {
        auto earlier = pipelines.find(info.name);
        if (earlier != pipelines.end()) {
            report.Add(path, info.line,
                       "pipeline " + info.name + " is defined again (first at line " +
                           std::to_string(earlier->second) + "); the platform keeps this one");
        }
        pipelines[info.name] = info.line;
        for (const auto &member : info.plugins) {
            if (delayed.count(member) != 0) {
                report.Add(path, info.line,
                           "pipeline " + info.name + ": plugin " + member +
                               " has a load delay, so the pipeline is built without it");
            }
        }
    }
    for (const auto &[name, line] : pipelines) {
        // The fault report pipeline is exempt because plugins raise their reports into it, so it
        // needs no event source.
        if (name != kFaultReportPipeline && fed.count(name) == 0) {
            report.Add(path, line, "pipeline " + name + " is fed by no event source");
        }
    }
    if (pipelines.count(kFaultReportPipeline) == 0) {
        report.Add(path, 0,
                   std::string("has no pipeline ") + kFaultReportPipeline +
                       ", so the reports that plugins raise are dropped");
    }
}

void ConfigChecker::CheckBspRules(const std::string &path)
{
    // A missing file and an unreadable one are told apart, since only the first has a known
    // meaning for the daemon.
    if (!RuleFile::Exists(path)) {
        report.Add(path, 0, "is missing: no board-support log folder is kept within limits");
        return;
    }
    std::string text;
    if (!RuleFile::Load(path, text)) {
        report.Add(path, 0, "cannot be read");
        return;
    }
    Json::Value root;
    std::string errors;
    if (!JsonUtil::ConvertStrToJson(text, root, &errors)) {
        size_t line = 0;
        std::string message;
        FirstJsonError(errors, line, message);
        report.Add(path, line, "malformed JSON: " + message);
        return;
    }
    // Valid JSON of another type, such as a single object, passes the parser, so the type is
    // tested separately.
    if (!root.isArray()) {
        report.Add(path, LineAt(text, root.getOffsetStart()),
                   "must hold a JSON array of folder rules; the daemon reads no rule from it");
        return;
    }
    auto onInvalid = [&](const Json::Value &element, const std::string &name,
                         const std::vector<std::string> &reasons) {
        // A rule without a name is labelled by its folder path if that is a string. The object
        // test comes first because jsoncpp does not allow a key lookup on a number or a string.
        std::string label = name;
        if (label.empty() && element.isObject() && element["folderPath"].isString()) {
            label = element["folderPath"].asString();
        }
        std::string rule = name == kBspInvalidFolderName || label.empty()
                               ? "a folder rule"
                               : "folder rule \"" + label + "\"";
        report.Add(path, LineAt(text, element.getOffsetStart()),
                   rule + " is skipped: " + Join(reasons, "; "));
    };
    // The rules themselves are not used here; ReadRules is called for the reasons it passes to
    // onInvalid. Offsets are turned into lines with `text`, so it must stay exactly what was
    // parsed into `root`.
    std::vector<sp<BSPLogConfig>> rules;
    BSPLogConfig::ReadRules(root, false, rules, onInvalid);
    // What the reader passes over without a word: keys it does not know, and children of
    // children, which are read but never watched or cleaned.
    std::function<void(const Json::Value &, int)> walk = [&](const Json::Value &array, int depth) {
        for (const Json::Value &element : array) {
            // getMemberNames may be called only on an object or null, so other elements are passed
            // over.
            if (!element.isObject()) {
                continue;
            }
            for (const std::string &key : element.getMemberNames()) {
                if (!BSPLogConfig::IsKnownKey(key)) {
                    report.Add(path, LineAt(text, element[key].getOffsetStart()),
                               "unknown key \"" + key + "\" is ignored");
                }
            }
            // On a const value jsoncpp returns null for an absent key and inserts nothing, so a
            // rule without children simply ends here.
            const Json::Value &children = element["children"];
            if (!children.isArray()) {
                continue;
            }
            // Entries of the root array have depth 0. If A holds B and B holds C, A's children
            // pass, and B's, met at depth 1, are reported.
            if (depth >= 1 && !children.empty()) {
                report.Add(path, LineAt(text, children.getOffsetStart()),
                           "children of a child folder are never watched or cleaned");
            }
            // The walk goes on below a reported level, so unknown keys are found at every depth.
            walk(children, depth + 1);
        }
    };
    walk(root, 0);
}

}  // namespace Vantrix
}  // namespace android
