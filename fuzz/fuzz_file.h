// A scratch file for fuzz inputs that the readers take by path, and the root the targets run
// in. One scratch folder per process.
#ifndef VANTRIX_FUZZ_FUZZ_FILE_H
#define VANTRIX_FUZZ_FUZZ_FILE_H

#include <sys/stat.h>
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
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vantrix-fuzz-XXXXXX";
        const char *made = mkdtemp(&pattern[0]);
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

// Without VANTRIX_ROOT the targets run in a root inside the scratch folder, with the logs
// silenced (they would cost most of the time), so that nothing they do reaches the machine's
// own "/data" or "/dev".
inline bool PrepareRoot()
{
    const char *given = getenv("VANTRIX_ROOT");
    if (given != nullptr && given[0] != '\0') {
        return true;
    }
    const std::string root = ScratchDir() + "root";
    for (const char *dir : {"", "/data", "/data/property"}) {
        mkdir((root + dir).c_str(), 0700);
    }
    const char quiet[] = "log.tag.vantrix=S\nlog.tag.vantrix_perf=S\n";
    WriteScratch("root/data/property/vantrix.prop", reinterpret_cast<const uint8_t *>(quiet),
                 sizeof(quiet) - 1);
    return setenv("VANTRIX_ROOT", root.c_str(), 1) == 0;
}

inline const bool gRootPrepared = PrepareRoot();

}  // namespace vantrix_fuzz

#endif  // VANTRIX_FUZZ_FUZZ_FILE_H
