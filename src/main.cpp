// The process entry of the daemon: parse the command line, start the platform, then serve
// the control interface on this thread for the rest of the process's life.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "configcheck/config_check_command.h"
#include "os/log.h"
#include "platform/plugin_platform.h"
#include "platform/vantrix_service.h"

namespace {

// The adjacent literals join into one string. It is printed with fputs, which adds no line end, so
// the last line needs its own "\n".
const char kUsage[] =
    "usage: vantrix [-configDir DIR] [-configName NAME] [-workDir DIR] [-cloudCfgDir DIR]\n"
    "               [-devList LIST] [-region REGION]\n"
    "       vantrix --check-config [DIR] [-configDir DIR] [-cloudCfgDir DIR] [-configName NAME]\n"
    "               [-region REGION] [-devList LIST]\n"
    "       vantrix --help | --version\n"
    "--check-config reads every rule file the daemon would read, from DIR or else from the\n"
    "folders the daemon would choose (cloud copies included), prints one line per problem\n"
    "(FILE:LINE: what is wrong) and exits 0 when there is none, 1 when there are, 2 on bad\n"
    "usage. It starts nothing and writes nothing. The rule files are described in\n"
    "docs/rules.md.\n"
    "While the daemon runs, `vantrixctl dump stats` prints what became of the events since\n"
    "start, stage by stage: records read and refused, events rejected, dropped, stored,\n"
    "packed and written, the deepest queue of each loop and the waits of a flood\n"
    "(docs/stats.md).\n"
    "Fixed paths are looked up below $VANTRIX_ROOT (default /).\n";

}  // namespace

int main(int argc, char *argv[])
{
    // Matches only as the sole argument; with anything beside it the command line goes on to
    // ParseArgs.
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("vantrix 1.0");
        return 0;
    }
    // Takes further arguments, so only the first one is compared. Run gets the full argument list,
    // and its result becomes the exit code. This stands before the platform is touched, as the
    // check must start nothing.
    if (argc >= 2 && strcmp(argv[1], android::Vantrix::ConfigCheckCommand::kOption) == 0) {
        return android::Vantrix::ConfigCheckCommand::Run(argc, argv, stdout, stderr);
    }
    // A dump reader that goes away must not take the daemon with it.
    signal(SIGPIPE, SIG_IGN);

    using android::Vantrix::PluginPlatform;
    PluginPlatform &platform = PluginPlatform::GetInstance();
    // The arguments must be taken in before StartPlatform. Returning -1 here or below shows up as
    // exit status 255, since only the low 8 bits are kept.
    if (platform.ParseArgs(argc, argv) != 0) {
        ALOGE("%s parse args failed", __func__);
        return -1;
    }
    if (!platform.StartPlatform()) {
        ALOGE("%s start platform failed", __func__);
        return -1;
    }
    // Created only once the platform has started. The strong reference held here keeps the service
    // alive for as long as StartService runs.
    android::sp<android::Vantrix::VantrixService> service(
        new android::Vantrix::VantrixService(&platform));
    service->StartService();
    return 0;
}
