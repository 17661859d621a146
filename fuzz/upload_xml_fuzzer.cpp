// The log-collection rule reader on arbitrary "event_upload.xml" files: the first four bytes
// choose the event number looked up; the rules found are read as the log collector reads
// them. A new reader per input, so that no answer comes from the cache of an earlier file.
#include "config/event_upload_xml_parser.h"
#include "fuzz_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using android::Vantrix::EventUploadXmlParser;
    const uint32_t id = vantrix_fuzz::TakeU32(data, size, 901001001);
    vantrix_fuzz::WriteScratch(EventUploadXmlParser::kFileName, data, size);
    android::sp<EventUploadXmlParser> parser(new EventUploadXmlParser());
    const std::string dir = vantrix_fuzz::ScratchDir();
    // The number, its neighbour (a second search over the loaded templates), the number
    // again (from the cache).
    for (uint32_t lookup : {id, id + 1, id}) {
        EventUploadXmlParser::RuleList rules;
        parser->GetEventLogCollectInfo(dir, lookup, rules);
        for (const auto &rule : rules) {
            rule->GetOptionByName("latest", 5);
            rule->GetOptionByName("block", 10);
            rule->IsDeleteLog();
            rule->GetValue("pattern");
        }
    }
    return 0;
}
