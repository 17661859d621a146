/*
 * Turns the vendor side's cleaning notice into one of the manager's two fault events: a ready JSON
 * report is passed on whole, other text goes out as a folder path with its size.
 */
#include "bsplog/log_mgr_callback.h"

#include <json/json.h>

#include "bsplog/bsp_log_manager.h"
#include "os/log.h"
#include "utils/json_util.h"

namespace android {
namespace Vantrix {
namespace {

// The sizes the vendor side does not report.
constexpr uint64_t kUnknownSizeBefore = static_cast<uint64_t>(-1);
constexpr int64_t kUnknownReuseSize = -1;

}  // namespace

binder::Status LogMgrCallback::onCleanProcessDone(const std::string &dfxJsonStr, int64_t size)
{
    Json::Value report;
    // Text with a size of 1 or more is not parsed at all; text that does not parse falls through
    // as a path, even with size 0.
    if (size < 1 && JsonUtil::ConvertStrToJson(dfxJsonStr, report)) {
        manager->SendEventToDft(report);
        return binder::Status::ok();
    }
    ALOGI("Convert dfxJsonStr to json obj failed, treat it as standard dirFullPath");
    manager->SendEventToDft(dfxJsonStr, kUnknownSizeBefore, static_cast<uint64_t>(size), false,
                            kUnknownReuseSize, kUnknownReuseSize);
    return binder::Status::ok();
}

}  // namespace Vantrix
}  // namespace android
