// The vendor log manager service and its callback interface, as the daemon sees them, and
// the service manager's lookup of that service. On this host no vendor partition exists:
// the service is never declared, so the lookup answers none unless a test installs a stand-in.
// Any thread.
#ifndef VANTRIX_OS_LOG_MGR_SERVICE_H
#define VANTRIX_OS_LOG_MGR_SERVICE_H

#include <cstdint>
#include <string>

#include "os/binder.h"
#include "os/ref_base.h"

namespace aidl {
namespace vendor {
namespace zentro {
namespace hardware {
namespace vantrix {

// What the vendor side calls when it has cleaned one of its folders: either the whole
// report as JSON text (size below 1) or the folder's path and its size after cleaning.
class ILogMgrCallback : public virtual android::RefBase {
  public:
    ~ILogMgrCallback() override = default;
    virtual android::binder::Status onCleanProcessDone(const std::string &dfxJsonStr,
                                                       int64_t size) = 0;
};

// The vendor side's watching and cleaning of the folders on the vendor partition.
class ILogMgr : public virtual android::RefBase {
  public:
    static constexpr const char *descriptor = "vendor.zentro.hardware.vantrix.ILogMgr";

    ~ILogMgr() override = default;
    // A watch instance; a handle above 0 means success.
    virtual android::binder::Status newInotify(int32_t *handle) = 0;
    // A result above 0 means the folder is watched.
    virtual android::binder::Status addWatch(int32_t handle, const std::string &path, int32_t mask,
                                             int32_t *result) = 0;
    virtual android::binder::Status triggerClean(const std::string &path, bool *accepted) = 0;
    // The whole text of the board-support log configuration.
    virtual android::binder::Status updateConfig(const std::string &config, bool *taken) = 0;
    virtual android::binder::Status registerCallback(
        const android::sp<ILogMgrCallback> &callback) = 0;
};

}  // namespace vantrix
}  // namespace hardware
}  // namespace zentro
}  // namespace vendor
}  // namespace aidl

namespace android {

// True when the service manager knows an instance of this name ("<descriptor>/default").
bool IsLogMgrServiceDeclared(const std::string &instance);
// The service of that name, or none.
sp<aidl::vendor::zentro::hardware::vantrix::ILogMgr> GetLogMgrService(const std::string &instance);
// Tests only: declares `service` under every name (none again for an empty pointer).
void ReplaceLogMgrServiceForTesting(
    const sp<aidl::vendor::zentro::hardware::vantrix::ILogMgr> &service);

}  // namespace android

#endif  // VANTRIX_OS_LOG_MGR_SERVICE_H
