#include "os/log_mgr_service.h"

#include <mutex>

namespace android {
namespace {

using aidl::vendor::zentro::hardware::vantrix::ILogMgr;

std::mutex gServiceMutex;
sp<ILogMgr> gTestService;  // guarded by gServiceMutex

}  // namespace

bool IsLogMgrServiceDeclared(const std::string & /*instance*/)
{
    std::lock_guard<std::mutex> lock(gServiceMutex);
    return gTestService != nullptr;
}

sp<ILogMgr> GetLogMgrService(const std::string & /*instance*/)
{
    std::lock_guard<std::mutex> lock(gServiceMutex);
    return gTestService;
}

void ReplaceLogMgrServiceForTesting(const sp<ILogMgr> &service)
{
    std::lock_guard<std::mutex> lock(gServiceMutex);
    gTestService = service;
}

}  // namespace android
