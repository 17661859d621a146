/*
 * Puts the root from the environment in front of absolute paths, leaving them alone when it is
 * unset, empty or "/".
 */
#include "os/root_path.h"

#include <cstdlib>

namespace android {

std::string RootPath(const std::string &path)
{
    if (path.empty() || path[0] != '/') {
        return path;
    }
    // The slash in "/proc/" keeps a path such as "/process" from matching.
    if (path == "/proc" || path.compare(0, 6, "/proc/") == 0) {
        return path;
    }
    const char *root = getenv(kRootEnvVar);
    if (root == nullptr || root[0] == '\0') {
        return path;
    }
    std::string mapped(root);
    // The path brings its own slash: "/tmp/t/" and "/data" give "/tmp/t/data".
    while (mapped.size() > 1 && mapped.back() == '/') {
        mapped.pop_back();
    }
    if (mapped == "/") {
        return path;
    }
    return mapped + path;
}

}  // namespace android
