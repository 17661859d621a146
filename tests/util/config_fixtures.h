// Configuration texts that tests of the configuration check and of the daemon share. Test
// threads only.
#ifndef VANTRIX_TESTS_UTIL_CONFIG_FIXTURES_H
#define VANTRIX_TESTS_UTIL_CONFIG_FIXTURES_H

namespace vantrix_test {

// A plugin configuration of plugins that this build has: the kernel event source feeding
// the privacy check and the information files, and the report pipeline.
inline constexpr const char kBuiltPluginConfig[] =
    "plugins:4\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "EventPrivacyCompliance[thread:privacy]:0 static\n"
    "EventInfoPack[thread:infopack]:0 static\n"
    "BSPLogManager[thread:bsplog]:0 static\n"
    "pipelines:2\n"
    "faultPipeline:EventPrivacyCompliance EventInfoPack\n"
    "dftFaultEvent:EventPrivacyCompliance EventInfoPack\n"
    "pipelinetriggers:1\n"
    "EventRadiator:faultPipeline\n";

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_CONFIG_FIXTURES_H
