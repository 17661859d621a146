/*
 * Answers questions about the device from system properties and keeps some of the answers in one
 * mutex-guarded cache. A cached lookup checks under the lock, releases it for the property read,
 * pattern match or encryption, then locks again to store, so two first callers may both do the
 * work. The version text goes through two patterns, and their verdict and the beta flag decide the
 * version type and the default run mode. Upload switch and run mode are not cached here but read
 * from their properties.
 */
#include "utils/dev_info.h"

#include <atomic>
#include <list>
#include <regex>

#include "core/plat_ctx_gbl.h"
#include "os/log.h"
#include "os/mutex.h"
#include "utils/aes_util.h"
#include "utils/cmd_processor.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

namespace {

constexpr const char *kVersionProp = "ro.build.version.incremental";
constexpr const char *kDevelopmentProp = "ro.zu.development";
constexpr const char *kTrialUserProp = "persist.sys.internal_trial_user";
constexpr const char *kUploadSwitchProp = "persist.sys.vantrix.ue_mode";
constexpr const char *kRunModeProp = "persist.sys.vantrix.testmode";
constexpr const char *kSerialProp = "ro.ril.oem.sno";
constexpr const char *kSecondSerialProp = "ro.ril.oem.psno";
constexpr const char *kDeviceProp = "ro.product.device";
constexpr const char *kSerialIdProp = "persist.sys.orba.sno";
// The read default that marks an unset serial property (so spelled).
constexpr const char *kUnknownSerial = "UnKnwon";

constexpr const char *kUploadLogPrefCmd = "settings get secure upload_log_pref";
constexpr const char *kUploadDebugLogPrefCmd = "settings get secure upload_debug_log_pref";

constexpr const char *kRunModeInnerDev = "InnerDev";
constexpr const char *kRunModeInnerUser = "InnerUser";
constexpr const char *kRunModeCommercial = "Commerical";
constexpr char kRunModeSeparator = '|';

// Both patterns are anchored at each end. "V12.5.1.ABCD" is stable, as its last part has four or
// more capitals. "V12.5.DEV" fails this rule because DEV has only three, so no version matches
// both.
constexpr const char *kStableRule = R"(^(V\d{1,})(\.\d{1,})*(\.([A-Z]{4,}))$)";
constexpr const char *kDevRule = R"(^(V\d{1,})(\.\d{1,})*(\.DEV)$)";
// Property values are at most 91 bytes; a far longer text is no version, and would only
// deepen the recursion of the regular-expression matcher.
constexpr size_t kMaxVersionLength = 256;

// The values kept for the life of the process.
struct Cache {
    Mutex mutex;
    // A flag of its own, because an empty version text is also a result to keep.
    bool hasVersion GUARDED_BY(mutex) = false;
    std::string version GUARDED_BY(mutex);
    int beta GUARDED_BY(mutex) = -1;         // -1 until read
    std::string serialId GUARDED_BY(mutex);  // empty until computed
    // The last version classified by IsInnerVersion: a phone has one version, and the rules
    // and policy readers ask for every event.
    bool hasInner GUARDED_BY(mutex) = false;
    std::string innerVersion GUARDED_BY(mutex);
    bool inner GUARDED_BY(mutex) = false;
};

Cache &GetCache()
{
    // Never deleted, so threads still running while the process exits cannot meet a destroyed
    // mutex.
    static Cache *cache = new Cache();
    return *cache;
}

std::atomic<uint64_t> gActivateTime{0};
// The last timestamp text handed out in place of a serial identifier.
std::atomic<uint64_t> gLastSerialStamp{0};

// Callers keep the result in a function-local static, so a bad pattern is tried and logged once.
// The null it yields makes MatchesRule answer false for every text.
const std::regex *MakeRule(const char *pattern)
{
    try {
        return new std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::exception &e) {
        ALOGE("%s rule %s invalid: %s", __func__, pattern, e.what());
        return nullptr;
    }
}

bool MatchesRule(const std::string &version, const std::regex *rule)
{
    if (rule == nullptr || version.empty() || version.size() > kMaxVersionLength) {
        return false;
    }
    try {
        return std::regex_search(version, *rule);
    } catch (const std::exception &e) {
        ALOGE("%s version check failed: %s", __func__, e.what());
        return false;
    }
}

// A microsecond timestamp that is larger than every earlier one, so that two calls within
// the same microsecond still get different texts.
std::string UniqueTimestampText()
{
    uint64_t now = TimeUtil::GetTimestampUS();
    uint64_t last = gLastSerialStamp.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        // With last at 1000, a clock reading of 1000 or 990 gives 1001, and 1005 gives 1005. A
        // failed exchange reloads last, so next is worked out again from the other thread's value.
        next = now > last ? now : last + 1;
    } while (!gLastSerialStamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return std::to_string(next);
}

bool IsUnsetSerial(const std::string &serial)
{
    // Without a published context every read is empty; an empty serial is no serial either.
    return serial.empty() || serial == kUnknownSerial;
}

}  // namespace

std::string DevInfo::GetOrbaVersion(PluginContext *ctx)
{
    if (ctx == nullptr) {
        return std::string();
    }
    Cache &cache = GetCache();
    {
        MutexLock lock(cache.mutex);
        if (cache.hasVersion) {
            return cache.version;
        }
    }
    std::string version = ctx->GetSysProperity(kVersionProp, "");
    MutexLock lock(cache.mutex);
    // Another thread may have stored its text since the first check. The first one stored wins, so
    // callers with a context get the same text.
    if (!cache.hasVersion) {
        cache.version = version;
        cache.hasVersion = true;
    }
    return cache.version;
}

bool DevInfo::IsOrbaStableVersion(const std::string &version)
{
    static const std::regex *rule = MakeRule(kStableRule);
    return MatchesRule(version, rule);
}

bool DevInfo::IsOrbaDevVersion(const std::string &version)
{
    static const std::regex *rule = MakeRule(kDevRule);
    return MatchesRule(version, rule);
}

bool DevInfo::IsInnerVersion(const std::string &version)
{
    Cache &cache = GetCache();
    {
        MutexLock lock(cache.mutex);
        // The flag matters for the empty version: it equals the initial innerVersion, and without
        // hasInner the first such call would return the initial false instead of true.
        if (cache.hasInner && cache.innerVersion == version) {
            return cache.inner;
        }
    }
    bool inner = version.empty() || (!IsOrbaStableVersion(version) && !IsOrbaDevVersion(version));
    MutexLock lock(cache.mutex);
    cache.hasInner = true;
    cache.innerVersion = version;
    cache.inner = inner;
    return inner;
}

bool DevInfo::IsBetaVersion()
{
    Cache &cache = GetCache();
    {
        MutexLock lock(cache.mutex);
        if (cache.beta >= 0) {
            return cache.beta == 1;
        }
    }
    PluginContext *ctx = PlatCtxGbl::GetInstance().GetContext();
    if (ctx == nullptr) {
        // Nothing is known before the platform publishes itself; ask again later.
        return false;
    }
    // Either property turns the flag on, and only the exact text "true" does; "1" leaves it off.
    bool beta = ctx->GetSysProperity(kDevelopmentProp, "false") == "true" ||
                ctx->GetSysProperity(kTrialUserProp, "false") == "true";
    MutexLock lock(cache.mutex);
    if (cache.beta < 0) {
        cache.beta = beta ? 1 : 0;
    }
    return cache.beta == 1;
}

// A null context gives an empty version and so inner, without asking for the beta flag. That flag
// comes from the process-wide context, not from ctx: until that context exists a stable build
// reports kVersionStable, and may report kVersionBeta afterwards.
int32_t DevInfo::GetOrbaVersionType(PluginContext *ctx)
{
    std::string version = GetOrbaVersion(ctx);
    if (IsOrbaStableVersion(version)) {
        return IsBetaVersion() ? kVersionBeta : kVersionStable;
    }
    if (IsOrbaDevVersion(version)) {
        return IsBetaVersion() ? kVersionBeta : kVersionDev;
    }
    return kVersionInner;
}

void DevInfo::SetUploadSwitch(PluginContext *ctx, int32_t uploadSwitch)
{
    if (ctx == nullptr) {
        return;
    }
    const char *value = uploadSwitch == 1 ? "on" : (uploadSwitch == 2 ? "onctrl" : "off");
    ctx->SetSysProperity(kUploadSwitchProp, value, true);
}

std::string DevInfo::GetUploadSwitch(PluginContext *ctx)
{
    if (ctx == nullptr) {
        return "off";
    }
    std::string value = ctx->GetSysProperity(kUploadSwitchProp, "");
    // A stored value is returned as it stands, so later changes to the two settings have no effect
    // while the property is filled.
    if (!value.empty()) {
        return value;
    }
    std::string logPref;
    std::string debugLogPref;
    // A failed command gives "off" without storing it, so the next call asks again. The second
    // command runs only if the first worked.
    if (!CmdProcessor::GetCommandResult(kUploadLogPrefCmd, logPref) ||
        !CmdProcessor::GetCommandResult(kUploadDebugLogPrefCmd, debugLogPref)) {
        return "off";
    }
    value = StringUtil::ConvertInt(logPref) == 1 && StringUtil::ConvertInt(debugLogPref) == 1
                ? "on"
                : "off";
    ctx->SetSysProperity(kUploadSwitchProp, value, true);
    return value;
}

std::string DevInfo::GetDefaultRunMode(PluginContext *ctx)
{
    // A null context yields an empty version, which counts as inner, so the result is then
    // "InnerDev".
    if (IsInnerVersion(GetOrbaVersion(ctx))) {
        return kRunModeInnerDev;
    }
    return IsBetaVersion() ? kRunModeInnerUser : kRunModeCommercial;
}

void DevInfo::SetRunMode(PluginContext *ctx, const std::string &mode, const std::string &extension)
{
    if (ctx == nullptr) {
        ALOGE("%s it's null", __func__);
        return;
    }
    std::string value;
    if (mode.empty()) {
        value = GetDefaultRunMode(ctx);
    } else if (extension.empty()) {
        value = mode;
    } else {
        // Mode "InnerUser" with extension "x" is stored as "InnerUser|x". Neither part may contain
        // the separator, since GetRunMode takes an extension only from exactly two pieces.
        value = mode + kRunModeSeparator + extension;
    }
    ctx->SetSysProperity(kRunModeProp, value, true);
    ALOGI("%s set run mode %s", __func__, value.c_str());
}

bool DevInfo::GetRunMode(PluginContext *ctx, std::string &mode, std::string &extension)
{
    std::string value = ctx == nullptr ? std::string() : ctx->GetSysProperity(kRunModeProp, "");
    if (value.empty()) {
        mode = GetDefaultRunMode(ctx);
        return true;
    }
    std::list<std::string> pieces = StringUtil::SplitStr(value, kRunModeSeparator);
    mode = pieces.empty() ? std::string() : pieces.front();
    if (pieces.size() == 2) {
        extension = pieces.back();
    }
    return true;
}

void DevInfo::SetActivateTime(uint64_t time)
{
    // Relaxed order is enough: the time stands alone and announces no other data.
    gActivateTime.store(time, std::memory_order_relaxed);
}

uint64_t DevInfo::GetActivateTime()
{
    return gActivateTime.load(std::memory_order_relaxed);
}

std::string DevInfo::GetSerinalNo()
{
    Cache &cache = GetCache();
    {
        MutexLock lock(cache.mutex);
        if (!cache.serialId.empty()) {
            return cache.serialId;
        }
    }
    PlatCtxGbl &gbl = PlatCtxGbl::GetInstance();
    std::string serial = gbl.GetSysProperity(kSerialProp, kUnknownSerial);
    if (IsUnsetSerial(serial)) {
        serial = gbl.GetSysProperity(kSecondSerialProp, kUnknownSerial);
    }
    if (IsUnsetSerial(serial)) {
        // Not cached, so a later call can still pick up a serial number that has become readable.
        return UniqueTimestampText();
    }
    std::string seed = gbl.GetSysProperity(kDeviceProp, "");
    std::string id;
    if (AesUtil::EncryptWithBase64(serial, seed, id) != 0) {
        return UniqueTimestampText();
    }
    // Replaced before the identifier is cached or stored, so both places hold the same text:
    // "a+b/c" becomes "a-b_c".
    id = StringUtil::ReplaceStr(id, "+", "-");
    id = StringUtil::ReplaceStr(id, "/", "_");
    bool kept = false;
    {
        MutexLock lock(cache.mutex);
        // Two threads may both get here with an id. The first stores its own and alone writes the
        // property, after the lock is released; the other drops its id and returns the stored one.
        if (cache.serialId.empty()) {
            cache.serialId = id;
            kept = true;
        }
        id = cache.serialId;
    }
    if (kept) {
        gbl.SetSysProperity(kSerialIdProp, id, true);
    }
    return id;
}

void DevInfo::ResetCacheForTesting()
{
    Cache &cache = GetCache();
    MutexLock lock(cache.mutex);
    // The inner verdict can stay, because it depends only on the version text stored with it.
    // Properties already written are not undone.
    cache.hasVersion = false;
    cache.version.clear();
    cache.beta = -1;
    cache.serialId.clear();
}

}  // namespace Vantrix
}  // namespace android
