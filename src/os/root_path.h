// Maps the system's fixed absolute paths below the host root, so that tests and the demo
// run the daemon in a throw-away tree. Any thread; never blocks.
#ifndef VANTRIX_OS_ROOT_PATH_H
#define VANTRIX_OS_ROOT_PATH_H

#include <string>

namespace android {

// The environment variable that names the root; unset or empty means "/".
inline constexpr const char *kRootEnvVar = "VANTRIX_ROOT";

// Returns `path` below the root. "/proc" and paths that are not absolute are returned as
// given. This is the only place that reads the root variable.
std::string RootPath(const std::string &path);

}  // namespace android

#endif  // VANTRIX_OS_ROOT_PATH_H
