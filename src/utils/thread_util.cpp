#include "utils/thread_util.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace android {
namespace Vantrix {
namespace {

// The kernel's thread name holds 15 bytes and a terminator.
constexpr size_t kThreadNameMax = 15;

}  // namespace

pid_t ThreadUtil::GetTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void ThreadUtil::SetThreadDescription(const std::string &name)
{
    std::string cut = name.substr(0, kThreadNameMax);
    prctl(PR_SET_NAME, cut.c_str(), 0, 0, 0);
}

}  // namespace Vantrix
}  // namespace android
