// The platform's check of the device list "compatible" on arbitrary files, for the device
// "cassini" of the sample list.
#include "fuzz_file.h"
#include "platform/plugin_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using android::Vantrix::PluginPlatform;
    static PluginPlatform *platform = [] {
        auto *made = new PluginPlatform();
        const std::string dir = vantrix_fuzz::ScratchDir();
        const char *argv[] = {"vantrix", "-configDir", dir.c_str()};
        made->ParseArgs(3, argv);
        made->SetSysProperity("ro.product.device", "cassini", true);
        return made;
    }();
    vantrix_fuzz::WriteScratch("compatible", data, size);
    platform->CheckCompatible();
    return 0;
}
