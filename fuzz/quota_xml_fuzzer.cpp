// The quota reader on arbitrary "event_quota.xml" files, then a few lookups.
#include "config/event_quota_xml_parser.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vantrix_fuzz::WriteScratch("event_quota.xml", data, size);
    // A new parser for each input, so nothing that one file left in a parser reaches the next.
    android::sp<android::Vantrix::EventQuotaXmlParser> parser(
        new android::Vantrix::EventQuotaXmlParser());
    const std::string dir = vantrix_fuzz::ScratchDir();
    // Both versions go through one parser, so the "Dev" round meets an object that has already
    // read "Stable".
    for (const char *version : {"Stable", "Dev"}) {
        parser->StartParserXml(dir, version);
        parser->GetEventQuota(dir, 901001001, version);
        parser->GetSummaryQuota(dir, version);
    }
    return 0;
}
