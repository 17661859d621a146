/*
 * Reads and writes system properties through the C property API, using a fixed buffer for reads
 * and turning its zero status on writes into true.
 */
#include "platform/sys_env.h"

#include "os/property_store.h"

namespace android {
namespace Vantrix {

std::string SysEnv::GetSysProperity(const std::string &name, const std::string &def)
{
    char value[PROPERTY_VALUE_MAX] = {0};
    int len = property_get(name.c_str(), value, "");
    if (len <= 0) {
        return def;
    }
    return std::string(value, static_cast<size_t>(len));
}

bool SysEnv::SetSysProperity(const std::string &name, const std::string &value)
{
    return property_set(name.c_str(), value.c_str()) == 0;
}

}  // namespace Vantrix
}  // namespace android
