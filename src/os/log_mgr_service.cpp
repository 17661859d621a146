/*
 * Answers both lookups from one mutex-guarded pointer, which stays empty until a test installs a
 * service; the instance name is ignored.
 */
#include "os/log_mgr_service.h"

#include "os/mutex.h"

namespace android {
namespace {

using aidl::vendor::zentro::hardware::vantrix::ILogMgr;

Mutex gServiceMutex;
sp<ILogMgr> gTestService GUARDED_BY(gServiceMutex);

}  // namespace

bool IsLogMgrServiceDeclared(const std::string & /*instance*/)
{
    MutexLock lock(gServiceMutex);
    return gTestService != nullptr;
}

sp<ILogMgr> GetLogMgrService(const std::string & /*instance*/)
{
    // The returned sp holds its own reference, so replacing the service later does not destroy it
    // under the caller.
    MutexLock lock(gServiceMutex);
    return gTestService;
}

void ReplaceLogMgrServiceForTesting(const sp<ILogMgr> &service)
{
    MutexLock lock(gServiceMutex);
    gTestService = service;
}

}  // namespace android
