// Replays fuzz inputs through a target's entry point once each, without libFuzzer, so that
// every corpus and regression input runs in the ordinary sanitizer build of the tests:
//   replay_<target> FOLDER...
// Each file of each folder (sorted by name) is one input; a folder that does not exist holds
// no inputs. Fails when no input was found at all, and on an input that runs longer than
// kHangSeconds (a hang, as libFuzzer's -timeout reports it); a fault in an input ends the run
// through the sanitizers.
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Far beyond what any input of the corpora needs (milliseconds), even on a loaded machine
// under the sanitizers; only a hang reaches it.
constexpr unsigned kHangSeconds = 30;

const char *gCurrentInput = "";

void OnHang(int)
{
    const char head[] = "input hangs: ";
    (void)!write(STDERR_FILENO, head, sizeof(head) - 1);
    (void)!write(STDERR_FILENO, gCurrentInput, strlen(gCurrentInput));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(1);
}

std::vector<std::string> FilesOf(const std::string &folder)
{
    std::vector<std::string> files;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return files;
    }
    while (const dirent *entry = readdir(dir)) {
        std::string path = folder + "/" + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            files.push_back(path);
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGALRM, OnHang);
    size_t total = 0;
    for (int i = 1; i < argc; i++) {
        const std::vector<std::string> files = FilesOf(argv[i]);
        for (const std::string &path : files) {
            std::ifstream in(path, std::ios::binary);
            // Exactly the input's size, so that a read past its end is caught.
            const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            gCurrentInput = path.c_str();
            alarm(kHangSeconds);
            static const uint8_t kNothing = 0;  // libFuzzer never passes a null pointer either
            LLVMFuzzerTestOneInput(input.empty() ? &kNothing : input.data(), input.size());
            alarm(0);
        }
        printf("%s: %zu inputs\n", argv[i], files.size());
        total += files.size();
    }
    const std::string &scratch = vantrix_fuzz::ScratchDir();
    if (scratch.find("/vantrix-fuzz-") != std::string::npos) {  // never a shared folder
        nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    if (total == 0) {
        fprintf(stderr, "no inputs found\n");
        return 1;
    }
    return 0;
}
