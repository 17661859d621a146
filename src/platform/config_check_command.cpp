/*
 * Runs the configuration check as a command: sorts the arguments, works out which files to look
 * at, lets ConfigChecker read them and prints what it finds. With a DIR the configuration and
 * filter files come from that folder; without one PluginPlatform picks the folders from the
 * options. Findings go to out, one per line, while usage errors and the closing summary go to err,
 * so out stays empty when there is nothing to report. The exit code tells the three outcomes
 * apart.
 */
#include "platform/config_check_command.h"

#include <algorithm>
#include <string>
#include <vector>

#include "logcollect/log_collect_guard.h"
#include "os/log.h"
#include "platform/config_checker.h"
#include "platform/plugin_platform.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"

namespace android {
namespace Vantrix {
namespace {

// The filter file that ships beside the rules; the daemon reads the one the run mode names.
constexpr const char *kFilterFileName = "event_filter.xml";

const char kUsage[] =
    "usage: vantrix --check-config [DIR] [-configDir DIR] [-cloudCfgDir DIR] "
    "[-configName NAME] [-region REGION] [-devList LIST]\n";

int UsageError(FILE *err, const std::string &why)
{
    fprintf(err, "vantrix: %s\n%s", why.c_str(), kUsage);
    return ConfigCheckCommand::kExitUsage;
}

void AddIfFile(std::vector<std::string> &list, const std::string &path)
{
    // The run mode may name a filter file that is already listed; the search keeps it from being
    // checked twice.
    if (FileUtil::IsRegularFile(path) && std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(path);
    }
}

}  // namespace

int ConfigCheckCommand::Run(int argc, const char *const argv[], FILE *out, FILE *err)
{
    // The readers log as they read; the report is what this run prints.
    SetLogFloor(ANDROID_LOG_SILENT);
    std::string dir;
    bool haveDir = false;
    std::vector<const char *> options{argv[0]};
    int next = 2;
    // The arguments start behind argv[1], the place of the check option. An empty argument also
    // counts as DIR here and is refused below as no directory.
    if (next < argc && argv[next][0] != '-') {
        haveDir = true;
        dir = argv[next++];
    }
    for (; next < argc; ++next) {
        options.push_back(argv[next]);
    }
    // The program name plus pairs of option and value makes an odd size, such as 3 for one pair.
    // An even size means the last option has no value.
    if (options.size() % 2 == 0) {
        return UsageError(err, std::string("option ") + options.back() + " needs a value");
    }
    for (size_t i = 1; i < options.size(); i += 2) {
        std::string option = options[i];
        if (haveDir && (option == "-configDir" || option == "-cloudCfgDir")) {
            return UsageError(err, "DIR and " + option + " cannot be given together");
        }
    }
    PluginPlatform platform;
    if (platform.ParseArgs(static_cast<int>(options.size()), options.data()) != 0) {
        // ParseArgs tells only that it failed, so this looks for the first argument in an option's
        // place that is not one, to name it in the message.
        for (size_t i = 1; i < options.size(); i += 2) {
            std::string option = options[i];
            if (option[0] != '-' || option == kOption) {
                return UsageError(err, "unexpected argument " + option);
            }
        }
        return UsageError(err, "unknown option");
    }

    ConfigChecker::Files files;
    std::string where;
    if (haveDir) {
        if (dir.empty() || !FileUtil::IsDirectory(dir)) {
            return UsageError(err, "\"" + dir + "\" is not a directory");
        }
        std::string folder = dir.back() == '/' ? dir : dir + "/";
        files.dirFor = [folder](const std::string &) { return folder; };
        AddIfFile(files.pluginConfigs, folder + platform.GetConfigName());
        AddIfFile(files.pluginConfigs, folder + kPluginConfigGlobalName);
        // With neither file present the expected path is listed anyway, so the checker has
        // something to try instead of nothing to check.
        if (files.pluginConfigs.empty()) {
            files.pluginConfigs.push_back(folder + platform.GetConfigName());
        }
        AddIfFile(files.filterFiles, folder + kFilterFileName);
        files.systemDir = folder;
        where = folder;
    } else {
        // The folders the daemon would read: the same choices, made by the same code.
        platform.SelectCloudConfigDir();
        // The reference to platform holds because the checker runs before this function returns;
        // folder above is local to its block and is copied instead.
        files.dirFor = [&platform](const std::string &name) { return platform.GetConfigDir(name); };
        files.pluginConfigs.push_back(platform.GetPluginConfigPath());
        AddIfFile(files.filterFiles, platform.GetConfigDir(kFilterFileName) + kFilterFileName);
        std::string mode;
        std::string filterPath;
        DevInfo::GetRunMode(&platform, mode, filterPath);
        if (!filterPath.empty()) {
            AddIfFile(files.filterFiles, filterPath);
        }
        files.systemDir = platform.GetSystemConfigDir();
        where = platform.GetSystemConfigDir() + " (cloud copies from " +
                platform.GetCloudConfigDir() + ")";
    }
    files.ownFolders = LogCollectGuard::OwnFolders(platform);

    ConfigReport report = ConfigChecker(files).Run();
    std::vector<std::string> lines = report.Lines();
    for (const auto &line : lines) {
        fprintf(out, "%s\n", line.c_str());
    }
    // Flushed before the summary, so the findings come first when both streams lead to the same
    // place.
    fflush(out);
    if (lines.empty()) {
        fprintf(err, "vantrix: the configuration in %s is OK\n", where.c_str());
        return kExitClean;
    }
    fprintf(err, "vantrix: %zu problem%s in the configuration in %s\n", lines.size(),
            lines.size() == 1 ? "" : "s", where.c_str());
    return kExitProblems;
}

}  // namespace Vantrix
}  // namespace android
