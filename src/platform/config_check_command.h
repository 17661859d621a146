// The daemon's configuration check, "vantrix --check-config [DIR] [options]": reads every rule
// file the daemon would read, from DIR, or else from the folders the daemon would choose
// (its command-line options, the cloud copy included), and prints one line per problem.
// It starts nothing: no platform, no pid file, no socket, nothing written. Main thread.
#ifndef VANTRIX_PLATFORM_CONFIG_CHECK_COMMAND_H
#define VANTRIX_PLATFORM_CONFIG_CHECK_COMMAND_H

#include <cstdio>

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
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_CONFIG_CHECK_COMMAND_H
