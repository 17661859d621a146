/*
 * Turns one command line into a check of one rule set or a comparison of two, prints the findings
 * to one stream and the verdict to the other, and returns an exit code that a script can test.
 * Arguments pass through two stages: the budget and compare options are taken out first, and a
 * check reads what is left as an optional folder followed by option and value pairs for the
 * platform's own parser. The check then settles which files to read, hands them to ConfigChecker,
 * and gives the budget the same folder choice, so that both judge the same rules.
 */
#include "configcheck/config_check_command.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "configcheck/budget_report.h"
#include "configcheck/config_checker.h"
#include "configcheck/rule_set_compare.h"
#include "logcollect/log_collect_guard.h"
#include "os/log.h"
#include "platform/plugin_platform.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/rule_file.h"

namespace android {
namespace Vantrix {
namespace {

// The filter file that ships beside the rules; the daemon reads the one the run mode names.
constexpr const char *kFilterFileName = "event_filter.xml";

const char kUsage[] =
    "usage: vantrix --check-config [DIR] [-configDir DIR] [-cloudCfgDir DIR] "
    "[-configName NAME] [-region REGION] [-devList LIST]\n"
    "                              [--budget | --budget-json] [--devices N] "
    "[--upload-region REGION] [--section Stable|Dev]\n"
    "       vantrix --check-config --compare OLD_DIR NEW_DIR [--devices N] "
    "[--upload-region REGION] [--section Stable|Dev]\n";

int UsageError(FILE *err, const std::string &why)
{
    fprintf(err, "vantrix: %s\n%s", why.c_str(), kUsage);
    return ConfigCheckCommand::kExitUsage;
}

// `dir` must not be empty, because back() on an empty string is undefined; the callers reject an
// empty name first. "rules" becomes "rules/" and "rules/" stays as it is, so a file name can be
// appended directly.
std::string FolderOf(const std::string &dir)
{
    return dir.back() == '/' ? dir : dir + "/";
}

// A count of devices: decimal digits only, above 0.
bool ReadDevices(const std::string &text, uint64_t &devices)
{
    // strtoull alone would accept leading blanks and a sign, and would turn "-1" into a huge
    // count, so anything but digits is refused before it runs.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull reports overflow only through errno and leaves it alone on success, so a value left
    // from an earlier call must be cleared. "0" converts without error and is refused by the test
    // for a count above 0.
    errno = 0;
    devices = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && devices > 0;
}

void AddIfFile(std::vector<std::string> &list, const std::string &path)
{
    // A cloud file counts as the daemon would read it: a refused one is not there.
    const bool there =
        RuleFile::IsCloud(path) ? RuleFile::Exists(path) : FileUtil::IsRegularFile(path);
    // A path already listed is not added again, so a file that is reached by two routes is checked
    // once, at its first place in the list.
    if (there && std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(path);
    }
}

}  // namespace

int ConfigCheckCommand::Run(int argc, const char *const argv[], FILE *out, FILE *err)
{
    // The readers log as they read; the report is what this run prints.
    SetLogFloor(ANDROID_LOG_SILENT);
    BudgetRequest request;
    std::vector<const char *> rest;
    const std::string why = TakeBudgetOptions(argc, argv, request, rest);
    if (!why.empty()) {
        return UsageError(err, why);
    }
    // `compare` is either empty or holds exactly two folders, so emptiness tells whether --compare
    // was given.
    if (request.compare.empty()) {
        return RunCheck(rest, request, out, err);
    }
    // `rest` starts with the program name and --check-config, so a third entry is an argument that
    // a comparison would otherwise ignore.
    if (rest.size() > 2) {
        return UsageError(err, std::string("--compare takes no other folder or option than ") +
                                   "--devices, --upload-region and --section");
    }
    return RunCompare(request, out, err);
}

std::string ConfigCheckCommand::TakeBudgetOptions(int argc, const char *const argv[],
                                                  BudgetRequest &request,
                                                  std::vector<const char *> &rest)
{
    // The first two arguments are copied unseen, so the caller must pass at least two.
    rest = {argv[0], argv[1]};
    bool shaping = false;  // an option that only a budget or a compare reads
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--devices" || arg == "--upload-region" || arg == "--section";
        if (arg == "--budget" || arg == "--budget-json") {
            (arg == "--budget" ? request.table : request.json) = true;
            continue;
        }
        if (!valued && arg != "--compare") {
            rest.push_back(argv[i]);
            continue;
        }
        const int values = arg == "--compare" ? 2 : 1;
        // All values must lie inside argv. With argc 4 and --compare at index 2, 2 + 2 reaches 4
        // and is refused: only OLD_DIR is there.
        if (i + values >= argc) {
            return arg == "--compare" ? "--compare needs OLD_DIR and NEW_DIR"
                                      : "option " + arg + " needs a value";
        }
        const std::string value = argv[i + 1];
        i += values;
        shaping = shaping || valued;
        // `i` now stands on the last value, so argv[i] is NEW_DIR here. A valid --devices has been
        // stored by ReadDevices within the condition itself; it then falls through the remaining
        // branches, none of which matches it. A repeated option replaces the earlier value.
        if (arg == "--compare") {
            request.compare = {value, argv[i]};
        } else if (arg == "--devices" && !ReadDevices(value, request.devices)) {
            return "--devices needs a number of devices above 0, not \"" + value + "\"";
        } else if (arg == "--upload-region") {
            request.options.region = value;
        } else if (arg == "--section" && value != "Stable" && value != "Dev") {
            return "--section is Stable or Dev, not \"" + value + "\"";
        } else if (arg == "--section") {
            request.options.section = value;
        }
    }
    const bool budget = request.table || request.json;
    if (budget && !request.compare.empty()) {
        return "--compare cannot be given with --budget or --budget-json";
    }
    // These options change only budget figures, so giving them to a plain check is an error
    // instead of being silently ignored. This can be judged only after the loop, as the options
    // may come in any order.
    if (shaping && !budget && request.compare.empty()) {
        return "--devices, --upload-region and --section go with --budget or --compare";
    }
    return "";
}

int ConfigCheckCommand::RunCompare(const BudgetRequest &request, FILE *out, FILE *err)
{
    std::vector<RuleBudget::Result> budgets;
    RuleBudget::Options options = request.options;
    PluginPlatform platform;
    options.collector.ownFolders = LogCollectGuard::OwnFolders(platform);
    // Budgets are pushed in the order of the command line, which makes index 0 the old rule set
    // and index 1 the new one below.
    for (const std::string &dir : request.compare) {
        if (dir.empty() || !FileUtil::IsDirectory(dir)) {
            return UsageError(err, "\"" + dir + "\" is not a directory");
        }
        const std::string folder = FolderOf(dir);
        // The lambda ignores the file name, so every rule file comes from this one folder. It
        // holds its own copy of the path.
        budgets.push_back(
            RuleBudget([folder](const std::string &) { return folder; }, options).Compute());
    }
    RuleSetCompare compare(budgets[0], budgets[1], request.devices);
    for (const std::string &line : compare.Lines()) {
        fprintf(out, "%s\n", line.c_str());
    }
    // Flushed before the verdict goes to `err`, so that the lines come first when both streams
    // lead to the same place.
    fflush(out);
    const std::string verdict =
        "from " + FolderOf(request.compare[0]) + " to " + FolderOf(request.compare[1]);
    if (compare.Grows()) {
        fprintf(err, "vantrix: some bound grows %s\n", verdict.c_str());
        return kExitProblems;
    }
    fprintf(err, "vantrix: no bound grows %s\n", verdict.c_str());
    return kExitClean;
}

void ConfigCheckCommand::PrintReport(const ConfigChecker::Files &files,
                                     const std::vector<std::string> &lines,
                                     const BudgetRequest &request, FILE *out)
{
    RuleBudget::Options options = request.options;
    options.collector.systemDir = files.systemDir;
    options.collector.ownFolders = files.ownFolders;
    // JSON wins when both budget options are given. The problem lines go inside the document,
    // because printing them separately would leave `out` unparsable.
    if (request.json) {
        RuleBudget::Result budget = RuleBudget(files.dirFor, options).Compute();
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        const std::string text =
            Json::writeString(writer, BudgetReport::ToJson(budget, request.devices, lines));
        fprintf(out, "%s\n", text.c_str());
    } else {
        for (const auto &line : lines) {
            fprintf(out, "%s\n", line.c_str());
        }
        if (request.table) {
            RuleBudget::Result budget = RuleBudget(files.dirFor, options).Compute();
            fprintf(out, "%s", BudgetReport::Text(budget, request.devices).c_str());
        }
    }
    fflush(out);
}

int ConfigCheckCommand::RunCheck(const std::vector<const char *> &args,
                                 const BudgetRequest &request, FILE *out, FILE *err)
{
    const int argc = static_cast<int>(args.size());
    const char *const *argv = args.data();
    std::string dir;
    bool haveDir = false;
    // Rebuilt as an argument list for ParseArgs: the program name stays and --check-config is left
    // out, which is why reading starts at index 2.
    std::vector<const char *> options{argv[0]};
    int next = 2;
    // DIR is recognised only directly after --check-config. An empty argument also counts as DIR,
    // so `haveDir` is kept apart from the text, and the empty name is refused further down.
    if (next < argc && argv[next][0] != '-') {
        haveDir = true;
        dir = argv[next++];
    }
    for (; next < argc; ++next) {
        options.push_back(argv[next]);
    }
    // The program name plus whole pairs gives an odd size. With only "-region" left the size is 2,
    // so the last entry lacks its value.
    if (options.size() % 2 == 0) {
        return UsageError(err, std::string("option ") + options.back() + " needs a value");
    }
    // Option names sit at odd indexes and their values at even ones, so a value that looks like an
    // option is not mistaken for one.
    for (size_t i = 1; i < options.size(); i += 2) {
        std::string option = options[i];
        if (haveDir && (option == "-configDir" || option == "-cloudCfgDir")) {
            return UsageError(err, "DIR and " + option + " cannot be given together");
        }
    }
    PluginPlatform platform;
    if (platform.ParseArgs(static_cast<int>(options.size()), options.data()) != 0) {
        // ParseArgs returns only a failure code, so the names are searched again for a stray word
        // or a second --check-config, to give a more exact message.
        for (size_t i = 1; i < options.size(); i += 2) {
            std::string option = options[i];
            if (option[0] != '-' || option == kOption) {
                return UsageError(err, "unexpected argument " + option);
            }
        }
        return UsageError(err, "unknown option");
    }

    // Names the cloud folders to the rule-file reader whichever files are checked, so that a
    // DIR inside them is read as the daemon reads it.
    platform.SelectCloudConfigDir();
    ConfigChecker::Files files;
    std::string where;
    if (haveDir) {
        if (dir.empty() || !FileUtil::IsDirectory(dir)) {
            return UsageError(err, "\"" + dir + "\" is not a directory");
        }
        std::string folder = FolderOf(dir);
        files.dirFor = [folder](const std::string &) { return folder; };
        AddIfFile(files.pluginConfigs, folder + platform.GetConfigName());
        AddIfFile(files.pluginConfigs, folder + kPluginConfigGlobalName);
        // With neither file present the expected path is listed anyway, so the checker has
        // something to report as missing instead of passing over it.
        if (files.pluginConfigs.empty()) {
            files.pluginConfigs.push_back(folder + platform.GetConfigName());
        }
        AddIfFile(files.filterFiles, folder + kFilterFileName);
        files.systemDir = folder;
        where = folder;
    } else {
        // The folders the daemon would read: the same choices, made by the same code.
        files.dirFor = [&platform](const std::string &name) { return platform.GetConfigDir(name); };
        // Added without asking whether it exists, so that a missing plugin configuration becomes a
        // reported problem.
        files.pluginConfigs.push_back(platform.GetPluginConfigPath());
        AddIfFile(files.filterFiles, platform.GetConfigDir(kFilterFileName) + kFilterFileName);
        std::string mode;
        std::string filterPath;
        DevInfo::GetRunMode(&platform, mode, filterPath);
        if (!filterPath.empty()) {
            // The run mode may name the same filter file as the line above, in which case
            // AddIfFile drops the second one.
            AddIfFile(files.filterFiles, filterPath);
        }
        files.systemDir = platform.GetSystemConfigDir();
        where = platform.GetSystemConfigDir() + " (cloud copies from " +
                platform.GetCloudConfigDir() + ")";
    }
    files.ownFolders = LogCollectGuard::OwnFolders(platform);

    ConfigReport report = ConfigChecker(files).Run();
    std::vector<std::string> lines = report.Lines();
    PrintReport(files, lines, request, out);
    // Only problem lines decide the exit code; the budget's figures never turn a clean check into
    // a failure.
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
