// One board-support log folder rule of "bsp_log_config.json": where the folder is, how it is
// limited (count, size, age), whether it is compressed, only reported, read in ramdump name
// mode, on the vendor side, and its children; and the reading of the file's rule objects.
// Constant after construction; any thread.
#ifndef VANTRIX_BSPLOG_BSP_LOG_CONFIG_H
#define VANTRIX_BSPLOG_BSP_LOG_CONFIG_H

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/ref_base.h"

namespace android {
namespace Vantrix {

// Root of the ordinary log folders.
inline constexpr const char *kBspLogRoot = "/data/orbalog/bsp";
// Root of the folders the vendor side keeps.
inline constexpr const char *kBspVendorLogRoot = "/data/vendor/bsplog";
// Root of the A/B reuse partition's copies.
inline constexpr const char *kBspReuseRoot = "/mnt/reuse/orbalog/bsp";
// Folders whose full path holds this are on the sdcard, which may be mounted late.
inline constexpr const char *kSdcardMark = "/sdcard/";
inline constexpr const char *kSdcardPath = "/sdcard";
// Stands for the folder name of an invalid rule whose name is not a text.
inline constexpr const char *kBspInvalidFolderName = "INVALID";

class BSPLogConfig : public virtual RefBase {
  public:
    // Limits of 0 mean no limit; sizes are KiB, ages days.
    BSPLogConfig(const std::string &folderName, const std::string &folderPath,
                 const std::vector<sp<BSPLogConfig>> &children, bool compress, bool delayCompress,
                 bool pushEventOnly, bool watchSSRRamdumpHack, bool inVendor, uint64_t maxSize,
                 uint64_t reuseMaxSize, uint32_t maxValidDay, uint32_t maxLogNumber);
    ~BSPLogConfig() override = default;

    // Told about each rule object that is skipped: the object, its folder name (or
    // kBspInvalidFolderName when that is not a text) and every reason, in words.
    using InvalidRule = std::function<void(const Json::Value &element, const std::string &name,
                                           const std::vector<std::string> &reasons)>;
    // The valid rule objects of `array` in order, each with its valid children. An object
    // with a key of the wrong kind, or whose folder would leave its root, is skipped with its
    // children and handed to `onInvalid`. A child is addressed by its name only.
    static void ReadRules(const Json::Value &array, bool areChildren,
                          std::vector<sp<BSPLogConfig>> &out, const InvalidRule &onInvalid);
    // True for the keys a rule object may hold.
    static bool IsKnownKey(const std::string &key);

    const std::string &GetFolderName() const { return folderName; }
    // The path as the configuration writes it (used only when there is no folder name).
    const std::string &GetFolderPath() const { return folderPath; }
    const std::vector<sp<BSPLogConfig>> &GetChildren() const { return children; }
    bool GetNeedCompress() const { return compress; }
    // Read and kept; the newest entry is never compressed whatever it says.
    bool GetNeedDelayCompress() const { return delayCompress; }
    bool GetNeedPushEventOnly() const { return pushEventOnly; }
    bool GetWatchSSRRamdumpHack() const { return watchSSRRamdumpHack; }
    bool GetIsInVendor() const { return inVendor; }
    uint64_t GetMaxSize() const { return maxSize; }
    uint64_t GetReuseMaxSize() const { return reuseMaxSize; }
    uint32_t GetValidDay() const { return maxValidDay; }
    uint32_t GetMaxLogNumber() const { return maxLogNumber; }

  private:
    const std::string folderName;
    const std::string folderPath;
    const std::vector<sp<BSPLogConfig>> children;
    const bool compress;
    const bool delayCompress;
    const bool pushEventOnly;
    const bool watchSSRRamdumpHack;
    const bool inVendor;
    const uint64_t maxSize;
    const uint64_t reuseMaxSize;
    const uint32_t maxValidDay;
    const uint32_t maxLogNumber;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_BSPLOG_BSP_LOG_CONFIG_H
