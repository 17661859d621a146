// Kernel thread id and thread name of the calling thread. Stateless; any thread.
#ifndef VANTRIX_UTILS_THREAD_UTIL_H
#define VANTRIX_UTILS_THREAD_UTIL_H

#include <sys/types.h>

#include <string>

namespace android {
namespace Vantrix {

class ThreadUtil {
  public:
    static pid_t GetTid();
    // The kernel keeps at most 15 bytes of the name.
    static void SetThreadDescription(const std::string &name);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_THREAD_UTIL_H
