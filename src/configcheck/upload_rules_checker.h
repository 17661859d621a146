// The configuration check of the log-collection rules ("event_upload.xml"): templates and
// their imports, rule elements that collect nothing, rules that no region's privacy policy
// lets the collector take, rules the collector refuses (paths outside the log roots or in
// the daemon's own folders, commands of a cloud copy that the allow-list does not admit,
// deleting where a root allows none), and Event ranges that name undefined events or never
// apply. The ranges are read with the rule reader's own range rules, the limits with the
// collector's own lists, whose own faulty lines are reported too. One thread.
#ifndef VANTRIX_CONFIGCHECK_UPLOAD_RULES_CHECKER_H
#define VANTRIX_CONFIGCHECK_UPLOAD_RULES_CHECKER_H

#include <map>
#include <string>
#include <vector>

#include "config/cmd_allow_list.h"
#include "config/log_collect_info.h"
#include "config/log_root_list.h"
#include "configcheck/config_report.h"
#include "configcheck/event_rules_checker.h"
#include "configcheck/xml_element_recorder.h"

namespace android {
namespace Vantrix {

class UploadRulesChecker {
  public:
    UploadRulesChecker(ConfigReport &report, const EventRulesChecker &events);

    // What limits the rules: the lists of the system folder, and the daemon's own folders.
    struct Limits {
        std::string systemDir;  // ends with "/"
        std::vector<std::string> ownFolders;
    };

    // `dir` ends with "/"; rules read from another folder than limits.systemDir are a cloud
    // copy.
    void Check(const std::string &dir, const Limits &limits);
    // After Check: true when the collector takes nothing for the rule (outside the log
    // roots, in a folder of the daemon's own, or a command of a cloud copy that the
    // allow-list does not admit).
    bool Refuses(const sp<LogCollectInfo> &rule) const;

  private:
    // A rule element inside a Template or an Event: what it names, what it lacks, whether
    // any region collects it. `templates` maps the names known at that point to their lines.
    void CheckRule(const XmlElementRecorder::Element &element,
                   const std::map<std::string, size_t> &templates);
    // Reads the log roots and the allow-list and reports their faulty lines.
    void LoadLimits(const Limits &limits);
    // What the collector would refuse of the rule, or empty.
    std::string Refusal(const sp<LogCollectInfo> &rule) const;
    // Why the collector takes nothing for the rule, or empty.
    std::string CollectRefusal(const sp<LogCollectInfo> &rule) const;
    // The file or folder a Path or DynamicPath rule names, as the collector resolves it.
    static std::string Where(const sp<LogCollectInfo> &rule);

    ConfigReport &report;
    const EventRulesChecker &events;
    std::string path;
    LogRootList roots;
    CmdAllowList commands;
    bool cloudCopy = false;
    std::vector<std::string> ownFolders;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_UPLOAD_RULES_CHECKER_H
