// A scratch file for fuzz inputs that the readers take by path. One per process.
#ifndef VANTRIX_FUZZ_FUZZ_FILE_H
#define VANTRIX_FUZZ_FUZZ_FILE_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantrix_fuzz {

// The folder of the scratch file, created once and kept for the life of the fuzzer.
inline const std::string &ScratchDir()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/vantrix-fuzz-XXXXXX";
        const char *made = mkdtemp(tmpl);
        return std::string(made != nullptr ? made : "/tmp") + "/";
    }();
    return dir;
}

// Writes the input to ScratchDir() + name and returns the path.
inline std::string WriteScratch(const std::string &name, const uint8_t *data, size_t size)
{
    std::string path = ScratchDir() + name;
    FILE *file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (size > 0) {
            fwrite(data, 1, size, file);
        }
        fclose(file);
    }
    return path;
}

}  // namespace vantrix_fuzz

#endif  // VANTRIX_FUZZ_FUZZ_FILE_H
