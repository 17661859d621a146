// What the system may collect and send on this device: the kind of system build, the beta
// flag, the upload switch, the run mode, the activation time and the pseudonymous serial
// identifier. Static operations over properties; any thread, and the few process-wide
// cached values are safe under concurrent first calls.
#ifndef VANTRIX_UTILS_DEV_INFO_H
#define VANTRIX_UTILS_DEV_INFO_H

#include <cstdint>
#include <string>

#include "core/plugin_context.h"

namespace android {
namespace Vantrix {

class DevInfo {
  public:
    // Version types of GetOrbaVersionType.
    static constexpr int32_t kVersionInner = 0;   // neither stable nor development, or unknown
    static constexpr int32_t kVersionBeta = 1;    // stable or development on a beta device
    static constexpr int32_t kVersionDev = 2;     // development build, not beta
    static constexpr int32_t kVersionStable = 3;  // stable build, not beta

    // The system build version text, kept from the first call with a context; empty for a
    // null context.
    static std::string GetOrbaVersion(PluginContext *ctx);
    static bool IsOrbaStableVersion(const std::string &version);
    static bool IsOrbaDevVersion(const std::string &version);
    // True for an empty version and one that is neither stable nor development.
    static bool IsInnerVersion(const std::string &version);
    // Read once through the process-wide context and kept.
    static bool IsBetaVersion();
    static int32_t GetOrbaVersionType(PluginContext *ctx);

    // 1 stores "on", 2 "onctrl", anything else "off"; nothing without a context.
    static void SetUploadSwitch(PluginContext *ctx, int32_t uploadSwitch);
    // "on", "onctrl" or "off". Until the property holds a value it is decided by the two
    // secure upload settings, and then stored.
    static std::string GetUploadSwitch(PluginContext *ctx);

    // "InnerDev" on an internal build, else "InnerUser" on a beta device and "Commerical".
    static std::string GetDefaultRunMode(PluginContext *ctx);
    // Stores the mode, or the mode, "|" and the extension; an empty mode stores the
    // default run mode without the extension.
    static void SetRunMode(PluginContext *ctx, const std::string &mode,
                           const std::string &extension);
    // The stored mode (or the default one); `extension` is set only when the stored value
    // has exactly two pieces. Always true.
    static bool GetRunMode(PluginContext *ctx, std::string &mode, std::string &extension);

    // Seconds since the epoch; 0 until set.
    static void SetActivateTime(uint64_t time);
    static uint64_t GetActivateTime();

    // The serial number encrypted and base64-encoded with "+" and "/" made safe for file
    // names, kept once computed. Without a serial number, or when the encryption fails,
    // a microsecond timestamp text that differs on every call, and nothing is kept.
    static std::string GetSerinalNo();

    // Tests only: forget the kept version text, beta flag and serial identifier.
    static void ResetCacheForTesting();
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_DEV_INFO_H
