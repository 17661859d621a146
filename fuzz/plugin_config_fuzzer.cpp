// The plugin configuration reader on arbitrary files.
#include "fuzz_file.h"
#include "platform/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    android::Vantrix::Config config(vantrix_fuzz::WriteScratch("plugin_config", data, size));
    config.Parse();
    return 0;
}
