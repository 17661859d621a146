// The board-support log manager's reader of "bsp_log_config.json" on arbitrary files, and
// the full paths of the rules it keeps.
#include "bsplog/bsp_log_manager.h"
#include "fuzz_context.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using android::Vantrix::BSPLogConfig;
    using android::Vantrix::BSPLogManager;
    static vantrix_fuzz::FuzzContext *context = new vantrix_fuzz::FuzzContext();
    static android::sp<BSPLogManager> manager = [] {
        android::sp<BSPLogManager> plugin(new BSPLogManager());
        plugin->SetPluginContext(context);
        return plugin;
    }();
    const std::string path = vantrix_fuzz::WriteScratch("bsp_log_config.json", data, size);
    std::vector<android::sp<BSPLogConfig>> rules;
    manager->GetConfigFromJson(path, rules);
    for (const auto &rule : rules) {
        manager->GetFullPath(rule);
        for (const auto &child : rule->GetChildren()) {
            manager->GetFullPath(child);
        }
    }
    return 0;
}
