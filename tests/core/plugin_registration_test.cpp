#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/plugin_factory.h"

namespace {

using android::Vantrix::PluginFactory;

// This binary links the plugin objects exactly as the daemon does; a registration that
// the linker dropped would be missing here.
TEST(PluginRegistrationTest, EveryLinkedPluginIsInTheFactoryBeforeMain)
{
    std::vector<std::string> names = PluginFactory::GetInstance().GetRegisteredNames();
    for (const char *expected : {"EventRadiator", "EventLogturboSource", "EventPrivacyCompliance",
                                 "EventInfoPack", "RunLogManager", "PerfLogAnalyzer",
                                 "BSPLogManager", "EventStorageManager", "EventLogProcessor"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
        auto constructor = PluginFactory::GetInstance().GetConstructor(expected);
        ASSERT_TRUE(constructor) << expected;
        EXPECT_NE(constructor(), nullptr) << expected;
    }
    // Test plugins never reach the daemon's own factory.
    EXPECT_EQ(std::find(names.begin(), names.end(), "EventRecorder"), names.end());
}

}  // namespace
