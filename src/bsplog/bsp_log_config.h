// One board-support log folder rule of "bsp_log_config.json": where the folder is, how it is
// limited (count, size, age), whether it is compressed, only reported, read in ramdump name
// mode, on the vendor side, and its children. Constant after construction; any thread.
#ifndef VANTRIX_BSPLOG_BSP_LOG_CONFIG_H
#define VANTRIX_BSPLOG_BSP_LOG_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class BSPLogConfig : public virtual RefBase {
  public:
    // Limits of 0 mean no limit; sizes are KiB, ages days.
    BSPLogConfig(const std::string &folderName, const std::string &folderPath,
                 const std::vector<sp<BSPLogConfig>> &children, bool compress, bool delayCompress,
                 bool pushEventOnly, bool watchSSRRamdumpHack, bool inVendor, uint64_t maxSize,
                 uint64_t reuseMaxSize, uint32_t maxValidDay, uint32_t maxLogNumber);
    ~BSPLogConfig() override = default;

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
