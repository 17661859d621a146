// The kernel event source's record scanner on arbitrary records of at most one read.
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "sources/event_radiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static android::sp<android::Vantrix::EventRadiator> radiator(
        new android::Vantrix::EventRadiator());
    // As read from the node: at most 4096 bytes and always a terminating zero.
    std::vector<char> buffer(android::Vantrix::kRadiatorReadSize + 1, 0);
    size_t n =
        size < android::Vantrix::kRadiatorReadSize ? size : android::Vantrix::kRadiatorReadSize;
    std::copy(data, data + n, buffer.begin());
    radiator->ParseEvent(buffer.data());
    return 0;
}
