// The daemon's configuration check, "vantrix --check-config [DIR] [options]": reads every rule
// file the daemon would read, from DIR, or else from the folders the daemon would choose
// (its command-line options, the cloud copy included), and prints one line per problem;
// with --budget (or --budget-json) then what the rules let a device and a fleet cost at
// most, and with --compare OLD NEW what changes between two rule sets, so that a roll-out
// can be gated on it. It starts nothing: no platform, no pid file, no socket, nothing
// written. Main thread.
#ifndef VANTRIX_CONFIGCHECK_CONFIG_CHECK_COMMAND_H
#define VANTRIX_CONFIGCHECK_CONFIG_CHECK_COMMAND_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "configcheck/config_checker.h"
#include "configcheck/rule_budget.h"

namespace android {
namespace Vantrix {

class ConfigCheckCommand {
  public:
    static constexpr const char *kOption = "--check-config";
    static constexpr int kExitClean = 0;
    static constexpr int kExitProblems = 1;
    static constexpr int kExitUsage = 2;

    // argv[1] is kOption. Problems go to `out`, one per line; the verdict or a usage error
    // to `err`. Returns one of the exit codes above.
    static int Run(int argc, const char *const argv[], FILE *out, FILE *err);

  private:
    // The budget's options, taken out of the command line before the check reads the rest.
    struct BudgetRequest {
        bool table = false;  // --budget
        bool json = false;   // --budget-json
        uint64_t devices = 0;
        RuleBudget::Options options;
        std::vector<std::string> compare;  // OLD and NEW
    };

    // Takes the budget's options out of `argv`; the other arguments go to `rest` (which
    // starts with argv[0] and argv[1]). Empty `why` on success.
    static std::string TakeBudgetOptions(int argc, const char *const argv[], BudgetRequest &request,
                                         std::vector<const char *> &rest);
    static int RunCheck(const std::vector<const char *> &args, const BudgetRequest &request,
                        FILE *out, FILE *err);
    static int RunCompare(const BudgetRequest &request, FILE *out, FILE *err);
    // The check's problem lines, then the budget's table; or all of it as one JSON document.
    static void PrintReport(const ConfigChecker::Files &files,
                            const std::vector<std::string> &lines, const BudgetRequest &request,
                            FILE *out);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_CONFIG_CHECK_COMMAND_H
