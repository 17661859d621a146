// The callback object the board-support log manager hands to the vendor log manager
// service: the vendor side calls onCleanProcessDone on a binder thread when it has cleaned
// one of its folders, and the report goes into the fault pipeline from there.
#ifndef VANTRIX_BSPLOG_LOG_MGR_CALLBACK_H
#define VANTRIX_BSPLOG_LOG_MGR_CALLBACK_H

#include <cstdint>
#include <string>

#include "os/log_mgr_service.h"

namespace android {
namespace Vantrix {

class BSPLogManager;

class LogMgrCallback : public aidl::vendor::zentro::hardware::vantrix::ILogMgrCallback {
  public:
    // The manager lives as long as the process, longer than any call of the vendor side.
    explicit LogMgrCallback(BSPLogManager *manager) : manager(manager) {}

    // A size below 1 with JSON text: the vendor's whole report, sent as it is. Otherwise
    // the text is the cleaned folder and `size` its size after cleaning. Always OK.
    binder::Status onCleanProcessDone(const std::string &dfxJsonStr, int64_t size) override;

  private:
    BSPLogManager *const manager;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_BSPLOG_LOG_MGR_CALLBACK_H
