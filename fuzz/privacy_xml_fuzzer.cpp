// The privacy policy reader on arbitrary "privacy.xml" files: the event and log limits of a
// few locales, for a release and an internal build. A new reader per input, so that no
// answer is remembered from an earlier file.
#include "config/privacy_xml_parser.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using android::Vantrix::EventUtil;
    using android::Vantrix::PrivacyXmlParser;
    vantrix_fuzz::WriteScratch(PrivacyXmlParser::kFileName, data, size);
    android::sp<PrivacyXmlParser> parser(new PrivacyXmlParser());
    const std::string dir = vantrix_fuzz::ScratchDir();
    for (const char *version : {"V14.0.3.0.ABCD", ""}) {
        for (const char *locale : {"en-GB", "zh-CN", "en-GB", ""}) {
            for (bool forLogs : {false, true}) {
                EventUtil::FaultLevel fault = EventUtil::FAULT_LEVEL_GENERAL;
                EventUtil::PrivacyLevel privacy = EventUtil::PRIVACY_LEVEL_L1;
                parser->GetPolicyByLocale(dir, version, locale, forLogs, fault, privacy);
            }
        }
    }
    return 0;
}
