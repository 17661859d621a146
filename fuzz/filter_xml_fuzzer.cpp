// The run-mode event filter reader on arbitrary filter files: the first four bytes choose
// the event number; each run mode of the sample filter is looked up.
#include "config/filter_xml_parser.h"
#include "fuzz_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using android::Vantrix::EventFilterInfo;
    using android::Vantrix::FilterXmlParser;
    const uint32_t id = vantrix_fuzz::TakeU32(data, size, 901001001);
    const std::string path = vantrix_fuzz::WriteScratch("event_filter.xml", data, size);
    for (const char *mode : {"MonkeyTest", "PerfTest", "InnerDev"}) {
        android::sp<FilterXmlParser> parser(new FilterXmlParser());
        android::sp<EventFilterInfo> info = parser->GetFilterConfig(mode, path, id);
        (void)info;
    }
    return 0;
}
