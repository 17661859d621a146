#include "bsplog/bsp_log_config.h"

namespace android {
namespace Vantrix {

BSPLogConfig::BSPLogConfig(const std::string &folderName, const std::string &folderPath,
                           const std::vector<sp<BSPLogConfig>> &children, bool compress,
                           bool delayCompress, bool pushEventOnly, bool watchSSRRamdumpHack,
                           bool inVendor, uint64_t maxSize, uint64_t reuseMaxSize,
                           uint32_t maxValidDay, uint32_t maxLogNumber)
    : folderName(folderName),
      folderPath(folderPath),
      children(children),
      compress(compress),
      delayCompress(delayCompress),
      pushEventOnly(pushEventOnly),
      watchSSRRamdumpHack(watchSSRRamdumpHack),
      inVendor(inVendor),
      maxSize(maxSize),
      reuseMaxSize(reuseMaxSize),
      maxValidDay(maxValidDay),
      maxLogNumber(maxLogNumber)
{
}

}  // namespace Vantrix
}  // namespace android
