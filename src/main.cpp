// The process entry of the daemon: parse the command line, start the platform, then serve
// the control interface on this thread for the rest of the process's life.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "os/log.h"
#include "platform/plugin_platform.h"
#include "platform/vantrix_service.h"

namespace {

const char kUsage[] =
    "usage: vantrix [-configDir DIR] [-configName NAME] [-workDir DIR] [-cloudCfgDir DIR]\n"
    "               [-devList LIST] [-region REGION]\n"
    "       vantrix --help | --version\n"
    "Fixed paths are looked up below $VANTRIX_ROOT (default /).\n";

}  // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("vantrix 1.0");
        return 0;
    }
    // A dump reader that goes away must not take the daemon with it.
    signal(SIGPIPE, SIG_IGN);

    using android::Vantrix::PluginPlatform;
    PluginPlatform &platform = PluginPlatform::GetInstance();
    if (platform.ParseArgs(argc, argv) != 0) {
        ALOGE("%s parse args failed", __func__);
        return -1;
    }
    if (!platform.StartPlatform()) {
        ALOGE("%s start platform failed", __func__);
        return -1;
    }
    android::sp<android::Vantrix::VantrixService> service(
        new android::Vantrix::VantrixService(&platform));
    service->StartService();
    return 0;
}
