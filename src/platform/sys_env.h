// The one place that touches system properties directly. Stateless; any thread.
#ifndef VANTRIX_PLATFORM_SYS_ENV_H
#define VANTRIX_PLATFORM_SYS_ENV_H

#include <string>

namespace android {
namespace Vantrix {

class SysEnv {
  public:
    // The property's value, or `def` when it is empty or unset.
    static std::string GetSysProperity(const std::string &name, const std::string &def);
    // True when the property service accepted the new value.
    static bool SetSysProperity(const std::string &name, const std::string &value);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_SYS_ENV_H
