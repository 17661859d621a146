/*
 * Periodically runs a logcat statistics command, picks the per-process lines of its log filter
 * section and sends them as one report event into the fault report pipeline. Loading the plugin
 * schedules the first run, and each run that has a plugin context schedules the next one itself,
 * so the timer is a chain of single tasks on the plugin's loop. The interval is read from the
 * quota configuration at the end of a run and kept in a member, which also serves when a run
 * fails.
 */
#include "plugins/run_log_manager.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "config/event_quota_xml_parser.h"
#include "core/event.h"
#include "core/plugin_factory.h"
#include "os/log.h"
#include "utils/cmd_processor.h"
#include "utils/dev_info.h"
#include "utils/json_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

VANTRIX_REGISTER_PLUGIN(RunLogManager);

namespace {

constexpr const char *kPluginName = "RunLogManager";
constexpr const char *kPluginVersion = "RunLogManager-1.0";
constexpr const char *kReportSender = "LogFilter";
constexpr const char *kLogcatCommand = "logcat -S";
constexpr const char *kSectionHeading = "Log Filter Top PIDs";
constexpr const char *kFilterFlagProperty = "persist.sys.log_filter_flag";
constexpr const char *kTimeGapProperty = "persist.sys.log_time_gap_sec";
constexpr const char *kMaxLineProperty = "persist.sys.log_max_line";
constexpr const char *kUnset = "-1";
constexpr int32_t kUnsetValue = -1;
constexpr const char *kTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr uint64_t kSecondsPerMinute = 60;

// One statistics line "PID/UID name total count max time" as a "Detail" object.
bool ParseDetailLine(const std::string &line, Json::Value &detail)
{
    long long pid = 0;
    long long uid = 0;
    long long totalLog = 0;
    long long totalCnt = 0;
    long long maxCnt = 0;
    long long maxTime = 0;
    // A line holds at most kMaxLineBytes, so the name always fits; it is cut below.
    char name[RunLogManager::kMaxLineBytes + 1] = {0};
    // All seven fields must convert, which is how headings and other text are turned away.
    // "1234/1000 logd 500 20 7 1700000000" passes; a name with a space fails, because its second
    // word stands where a number is expected. The width 255 needs a buffer of 256 bytes, so
    // kMaxLineBytes must not drop below 255.
    if (sscanf(line.c_str(), "%lld/%lld %255s %lld %lld %lld %lld", &pid, &uid, name, &totalLog,
               &totalCnt, &maxCnt, &maxTime) != 7) {
        return false;
    }
    std::string processName(name);
    if (processName.size() > RunLogManager::kMaxProcessNameBytes) {
        processName.resize(RunLogManager::kMaxProcessNameBytes);
    }
    detail = Json::Value(Json::objectValue);
    detail["PID"] = static_cast<Json::Int64>(pid);
    detail["UID"] = static_cast<Json::Int64>(uid);
    detail["ProcessName"] = processName;
    detail["TotalFilterLog"] = static_cast<Json::Int64>(totalLog);
    detail["TotalFilterCnt"] = static_cast<Json::Int64>(totalCnt);
    detail["MaxFilterCnt"] = static_cast<Json::Int64>(maxCnt);
    detail["MaxHappenTime"] = TimeUtil::GetTimeDateStr(static_cast<int64_t>(maxTime), kTimeFormat);
    return true;
}

}  // namespace

RunLogManager::RunLogManager() = default;

RunLogManager::~RunLogManager() = default;

void RunLogManager::OnLoad()
{
    SetVersion(kPluginVersion);
    SetName(kPluginName);
    // Name and version are set by now, so a plugin without a looper is still identified but never
    // runs.
    if (GetLooper() == nullptr) {
        ALOGE("%s run log manager looper not set", __func__);
        return;
    }
    // The interval is in minutes but the first run takes it as seconds.
    uint64_t delay = mInterval.load();
    PluginContext *context = GetPluginContext();
    if (context != nullptr) {
        std::string configured = context->GetSysProperity(kFirstDelayProperty, "");
        if (!configured.empty()) {
            delay = StringUtil::ConvertUInt(configured);
        }
    }
    Schedule(delay);
}

void RunLogManager::Schedule(uint64_t delaySec)
{
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr) {
        return;
    }
    // Records the delay in seconds, whereas mInterval holds minutes.
    mScheduledDelay.store(delaySec);
    // The plugin lives as long as its loop runs: destroying it stops the loop first.
    loop->AddTask([this]() { LogFilterStatics(); }, delaySec, false);
}

void RunLogManager::LogFilterStatics()
{
    PluginContext *context = GetPluginContext();
    // Leaves before the Schedule call at the end, so no further run follows.
    if (context == nullptr) {
        return;
    }
    try {
        int32_t flag =
            StringUtil::ConvertInt(context->GetSysProperity(kFilterFlagProperty, kUnset));
        int32_t gap = StringUtil::ConvertInt(context->GetSysProperity(kTimeGapProperty, kUnset));
        int32_t maxLine =
            StringUtil::ConvertInt(context->GetSysProperity(kMaxLineProperty, kUnset));
        // One unset property is enough to skip the report, but the interval below is still
        // refreshed and the next run scheduled.
        if (flag != kUnsetValue && gap != kUnsetValue && maxLine != kUnsetValue) {
            Json::Value report(Json::objectValue);
            report["FilterSecond"] = gap;
            report["FilterLine"] = maxLine;
            // The call succeeds as soon as the section heading is seen, even with no usable line
            // under it; the check for "Detail" keeps such an empty report from being sent.
            if (GetLogFilterDetail(report) && report.isMember("Detail")) {
                sp<Event> event(new Event(kReportSender));
                event->eventId = EVENT_ID_RUN_LOG_REPORT;
                event->type = EVENT_TYPE_STATICS;
                event->happenTime = TimeUtil::GetTimestampSecond();
                event->SetValue(EVENT_KEY_PARAM_LIST, JsonUtil::ConvertJsonToStr(report));
                context->InsertEventToPipeline(kFaultReportPipeline, event);
            }
        }
        // The interval is read again every time, so a new configuration counts from the
        // next run on.
        EventQuotaXmlParser::SummaryQuota summary =
            EventQuotaXmlParser::getInstance()->GetSummaryQuota(
                context->GetConfigDir(EventQuotaXmlParser::kFileName),
                DevInfo::GetOrbaVersion(context));
        uint32_t interval = summary.logStatic != 0 ? summary.logStatic : kDefaultInterval;
        if (interval > kMaxInterval) {
            // Remembers the value last warned about, so an unchanged excessive setting is logged
            // once and not on every run. The reset in the other branch makes it warn again if the
            // setting returns to range and then exceeds the limit once more.
            if (interval != mClampedInterval) {
                ALOGW("%s LogStatic %u minutes above the limit, running every %u minutes", __func__,
                      interval, kMaxInterval);
                mClampedInterval = interval;
            }
            interval = kMaxInterval;
        } else {
            mClampedInterval = 0;
        }
        mInterval.store(interval);
    } catch (const std::exception &e) {
        ALOGE("%s run failed: %s", __func__, e.what());
    }
    // Stands outside the try block so that an exception costs one run and not the whole chain; the
    // interval stored before then applies. Minutes become seconds here: 30 gives 1800.
    Schedule(static_cast<uint64_t>(mInterval.load()) * kSecondsPerMinute);
}

bool RunLogManager::GetLogFilterDetail(Json::Value &report)
{
    std::string output;
    if (!CmdProcessor::ReadCommandOutputWithTimeout(kLogcatCommand, kLogcatTimeoutSec,
                                                    kMaxLogcatOutputBytes, output)) {
        ALOGW("%s open logcat failed", __func__);
        return false;
    }
    return ParseLogFilterDetail(output, report);
}

// Returns whether the heading was found, not whether any line was parsed. Lines before the heading
// are ignored, and after it the section runs to the end of the text or until kMaxDetails entries
// are taken.
bool RunLogManager::ParseLogFilterDetail(const std::string &text, Json::Value &report)
{
    bool inSection = false;
    uint32_t details = 0;
    size_t pos = 0;
    while (pos < text.size() && details < kMaxDetails) {
        // Lines are read in pieces of at most kMaxLineBytes, as a fixed line buffer reads.
        size_t end = text.find('\n', pos);
        size_t lineEnd = end == std::string::npos ? text.size() : end;
        size_t pieceEnd = std::min(lineEnd, pos + kMaxLineBytes);
        std::string piece = text.substr(pos, pieceEnd - pos);
        // Steps over the newline only when the line is finished. A line ten bytes longer than
        // kMaxLineBytes gives two pieces, the second of ten bytes. A last line without a newline
        // puts pos past the end, which stops the loop.
        pos = pieceEnd == lineEnd ? lineEnd + 1 : pieceEnd;
        if (!inSection) {
            inSection = piece.find(kSectionHeading) != std::string::npos;
            continue;
        }
        Json::Value detail;
        if (ParseDetailLine(piece, detail)) {
            // The first append creates the "Detail" array, so the member is absent when no line
            // parses. Rejected lines do not count toward the limit.
            report["Detail"].append(detail);
            ++details;
        }
    }
    return inSection;
}

}  // namespace Vantrix
}  // namespace android
