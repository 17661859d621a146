// The event-definition reader on arbitrary "event.xml" files: the first four bytes choose
// the event number looked up.
#include <cstring>

#include "config/event_xml_parser.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t id = 901001001;
    if (size >= sizeof(id)) {
        memcpy(&id, data, sizeof(id));
        data += sizeof(id);
        size -= sizeof(id);
    }
    vantrix_fuzz::WriteScratch("event.xml", data, size);
    android::sp<android::Vantrix::EventXmlParser> parser(new android::Vantrix::EventXmlParser());
    parser->GetEventInfoConfig(vantrix_fuzz::ScratchDir(), id);
    return 0;
}
