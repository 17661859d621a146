// Checks every rule file the daemon reads, with the daemon's own readers, without starting
// anything: the plugin configuration against the plugin factory of this build, the event
// definitions, the privacy policy, the quotas, the log-collection rules, the event filters
// and the board-support folder rules. What it finds goes into a ConfigReport. One thread.
#ifndef VANTRIX_CONFIGCHECK_CONFIG_CHECKER_H
#define VANTRIX_CONFIGCHECK_CONFIG_CHECKER_H

#include <functional>
#include <string>
#include <vector>

#include "configcheck/config_report.h"

namespace android {
namespace Vantrix {

class ConfigChecker {
  public:
    // Where the daemon would read each file.
    struct Files {
        // The plugin configuration files to check.
        std::vector<std::string> pluginConfigs;
        // The folder (ending with "/") from which a rule file of that name is read.
        std::function<std::string(const std::string &fileName)> dirFor;
        // The event filter files to check.
        std::vector<std::string> filterFiles;
        // The system configuration folder (ending with "/"), where the log roots and the
        // command allow-list are read whatever the cloud holds; empty: where dirFor says.
        // Upload rules read from elsewhere are a cloud copy.
        std::string systemDir;
        // The daemon's own folders, which no rule may reach.
        std::vector<std::string> ownFolders;
    };

    explicit ConfigChecker(Files files);

    ConfigReport Run();

  private:
    void CheckPluginConfig(const std::string &path);
    void CheckBspRules(const std::string &path);

    Files files;
    ConfigReport report;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_CONFIG_CHECKER_H
