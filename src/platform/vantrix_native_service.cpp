/*
 * Receives the control calls from binder and passes them to VantrixService. The notify and set
 * methods share one shape: a null service gives a service-specific error, a caller turned down by
 * CanProcess gets an ok status with nothing done, and otherwise the call runs on the same binder
 * thread with its strings converted to UTF-8.
 */
#include "platform/vantrix_native_service.h"

#include <unistd.h>

#include <cstring>

#include "os/log.h"
#include "utils/cmd_processor.h"

namespace android {
namespace Vantrix {

VantrixNativeService::VantrixNativeService(const sp<VantrixService> &service, bool safeCheck)
    : service(service), safeCheck(safeCheck)
{
}

// The calling uid and pid belong to the transaction that the current thread is serving, so this
// must run on the binder thread during the call. The uid alone is not enough, because several
// processes can share it.
bool VantrixNativeService::CanProcess()
{
    if (!safeCheck) {
        return true;
    }
    uid_t uid = IPCThreadState::self()->getCallingUid();
    pid_t pid = IPCThreadState::self()->getCallingPid();
    if (uid != kPermittedCallerUid) {
        ALOGI("%s not suport calling_uid %d", __func__, static_cast<int>(uid));
        return false;
    }
    // The process name is the command line up to its first zero byte; the arguments that
    // follow it are not part of the name.
    std::string cmdline = CmdProcessor::GetProcNameByPid(pid);
    // Building the string from c_str() cuts it at the first zero byte: "app", zero, "-x" becomes
    // "app".
    std::string name(cmdline.c_str());
    if (name != kPermittedCallerProcess) {
        ALOGI("%s not suport process %d", __func__, static_cast<int>(pid));
        return false;
    }
    return true;
}

binder::Status VantrixNativeService::NoService(const char *method)
{
    return binder::Status::fromServiceSpecificError(
        1, Utf8ToString16(std::string(method) + " service is null"));
}

binder::Status VantrixNativeService::notifyPackLog(int32_t *result)
{
    if (service == nullptr) {
        return NoService(__func__);
    }
    // The refusal travels in the result, not in the status: -1 differs from the 0 that
    // NotifyPackLog returns when its event was not handled.
    if (!CanProcess()) {
        *result = -1;
        return binder::Status::ok();
    }
    *result = service->NotifyPackLog();
    return binder::Status::ok();
}

binder::Status VantrixNativeService::setRunMode(const String16 &name, const String16 &file)
{
    if (service == nullptr) {
        return NoService(__func__);
    }
    // This method has no result, so a refused caller sees the same ok status as a permitted one.
    if (CanProcess()) {
        service->SetRunMode(String16ToUtf8(name), String16ToUtf8(file));
    }
    return binder::Status::ok();
}

binder::Status VantrixNativeService::notifyUploadSwitch(bool on)
{
    if (service == nullptr) {
        return NoService(__func__);
    }
    if (CanProcess()) {
        service->NotifyUploadSwitch(on);
    }
    return binder::Status::ok();
}

binder::Status VantrixNativeService::notifyConfigUpdate(const String16 &folder)
{
    if (service == nullptr) {
        return NoService(__func__);
    }
    if (CanProcess()) {
        service->NotifyConfigUpdate(String16ToUtf8(folder));
    }
    return binder::Status::ok();
}

binder::Status VantrixNativeService::notifyUserActivated()
{
    if (service == nullptr) {
        return NoService(__func__);
    }
    if (CanProcess()) {
        service->NotifyUserActivated();
    }
    return binder::Status::ok();
}

// A null service is answered with a line of text rather than an error, so that the reader of the
// dump sees the reason.
status_t VantrixNativeService::dump(int fd, const std::vector<String16> &args)
{
    if (service == nullptr) {
        static const char kNoService[] = "service is null\n";
        ssize_t ignored = write(fd, kNoService, strlen(kNoService));
        (void)ignored;
        return OK;
    }
    std::vector<std::string> utf8;
    for (const auto &arg : args) {
        utf8.push_back(String16ToUtf8(arg));
    }
    service->Dump(fd, utf8);
    return OK;
}

}  // namespace Vantrix
}  // namespace android
