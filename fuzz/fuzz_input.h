// Small readers of fuzz input shared by the targets: a leading number and a split into
// lines. Header-only, so the replay driver and libFuzzer link the same code.
#ifndef VANTRIX_FUZZ_FUZZ_INPUT_H
#define VANTRIX_FUZZ_FUZZ_INPUT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantrix_fuzz {

// Takes the first four bytes (host order) as a number and moves past them; `fallback` when
// the input is shorter.
inline uint32_t TakeU32(const uint8_t *&data, size_t &size, uint32_t fallback)
{
    uint32_t value = fallback;
    if (size >= sizeof(value)) {
        memcpy(&value, data, sizeof(value));
        data += sizeof(value);
        size -= sizeof(value);
    }
    return value;
}

// The input's lines (split at '\n', empty lines kept, a last line without an end kept), at
// most `maxLines` of them.
inline std::vector<std::string> SplitLines(const uint8_t *data, size_t size, size_t maxLines)
{
    std::vector<std::string> lines;
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    while (start < size && lines.size() < maxLines) {
        const void *found = memchr(text + start, '\n', size - start);
        size_t end =
            found != nullptr ? static_cast<size_t>(static_cast<const char *>(found) - text) : size;
        lines.emplace_back(text + start, end - start);
        start = end + 1;
    }
    return lines;
}

}  // namespace vantrix_fuzz

#endif  // VANTRIX_FUZZ_FUZZ_INPUT_H
