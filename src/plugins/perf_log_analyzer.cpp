// Every line of the analyzer goes to the performance log tag.
#define LOG_TAG "vantrix_perf"

#include "plugins/perf_log_analyzer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/event.h"
#include "core/plugin_factory.h"
#include "os/file_io.h"
#include "os/log.h"
#include "plugins/perf_record.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

// Parses performance records that arrive as JSON text and turns them into fault events and report
// lines. With the mutex held, analyze picks a branch by EventID: three kinds are stored in history
// rings, the others go to an analyzer. Four of the analyzers look for their cause among the stored
// long messages, so a message must arrive before the late or slow record it explains. Conclusions
// are queued in outgoing, and OnEvent hands that queue to the pipeline once the mutex is released.
// Dump and the getters read the shared state under the same mutex.
VANTRIX_REGISTER_PLUGIN(PerfLogAnalyzer);

namespace {

constexpr const char *kAnalyzerName = "PerfLogAnalyzer";
constexpr const char *kAnalyzerVersion = "PerfLogAnalyzer-1.0";
constexpr const char *kPerfSender = "PerformanceLog";
constexpr const char *kJank = "jank";
constexpr const char *kStart = "start";
// Keeps start-up causes apart from jank causes in the attribution table: a package's late frames
// count under its plain name, its slow service starts under the name plus this suffix.
constexpr const char *kStartsSuffix = ":starts";
// A process killed at this out-of-memory adjustment or below was visible to the user.
constexpr int32_t kVisibleOomAdj = 200;

// saveComInfoToDump casts 64-bit members to long for printing; where long has 32 bits the cast
// could cut large times, so such a build stops here.
static_assert(sizeof(long) == sizeof(int64_t), "report lines print times with %ld");

using R = PerfRecord;

// The constructor binds the returned references once, so OnEvent counts without a lookup by name.
// The counters must outlive the analyzer.
EventStats::Counter &PerfCounter(const char *name)
{
    return EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, kAnalyzerName, name);
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// value has to stay declared first, because the integers are read from it after the record has
// been moved in.
PerfLogAnalyzer::HeldRecord::HeldRecord(Json::Value &&record)
    : value(std::move(record)),
      pid(R::GetInt(value, "PID")),
      planTimeER(R::GetInt64(value, "PlanTimeER")),
      planTimeUP(R::GetInt64(value, "PlanTimeUP")),
      latency(R::GetInt64(value, "Latency")),
      wallTime(R::GetInt64(value, "MsgWallTime")),
      dispatchTime(R::GetInt64(value, "DispatchTime")),
      duration(R::GetInt64(value, "Duration"))
{
}

PerfLogAnalyzer::PerfLogAnalyzer()
    : recordsAnalysed(PerfCounter("records")),
      recordsGarbage(PerfCounter("garbage")),
      reportsRaised(PerfCounter("reports"))
{
}

PerfLogAnalyzer::~PerfLogAnalyzer() = default;

bool PerfLogAnalyzer::CanProcessEvent(sp<Event> event)
{
    // Selects by event id alone; OnEvent does not test the id again.
    return event != nullptr && event->eventId == EVENT_ID_LOGTURBO;
}

void PerfLogAnalyzer::OnLoad()
{
    SetVersion(kAnalyzerVersion);
    SetName(kAnalyzerName);
}

EVENT_RET PerfLogAnalyzer::OnEvent(sp<Event> &event)
{
    if (event == nullptr) {
        return RET_CONTINUE;
    }
    // A text that is not JSON is analysed as far as the reader got.
    Json::Value value;
    recordsAnalysed.Add();
    // Valid JSON that is not an object, such as [1], counts as garbage too. A garbage record is
    // counted under both "records" and "garbage".
    if (!JsonUtil::ConvertStrToJson(event->GetValue(EVENT_KEY_SAVE_PARAM_LIST), value) ||
        !value.isObject()) {
        recordsGarbage.Add();
    }
    std::vector<sp<Event>> raised;
    {
        MutexLock lock(mutex);
        analyze(value);
        // Swapping with an empty local vector takes this record's events and leaves outgoing empty
        // for the next record, so no event is sent twice.
        raised.swap(outgoing);
    }
    PluginContext *context = GetPluginContext();
    // Without a context the raised events are dropped and not counted as reports; their report
    // lines and attribution counts stay.
    if (context != nullptr) {
        for (const auto &report : raised) {
            // Counted by the record's source until the fault road is done with the report,
            // so that reports waiting there hold the source back as its own events do.
            report->cause = event;
            context->InsertEventToPipeline(kFaultReportPipeline, report);
        }
        reportsRaised.Add(raised.size());
    }
    return RET_CONTINUE;
}

void PerfLogAnalyzer::Dump(int fd, const std::vector<std::string> & /*args*/)
{
    // Copied first, so that a slow reader of the dump never holds up the analysis.
    std::string text;
    for (const auto &line : GetReportLines()) {
        text += line;
        text += "\n";
    }
    WriteFully(fd, text.data(), text.size());
}

std::vector<std::string> PerfLogAnalyzer::GetReportLines() const
{
    MutexLock lock(mutex);
    std::vector<std::string> lines;
    lines.reserve(reportLines.Count());
    // The index is unsigned, so it is tested before it is decremented: with three lines the body
    // sees 2, 1, 0, and with none it does not run. Index 0 is the oldest line.
    for (size_t n = reportLines.Count(); n-- > 0;) {
        lines.push_back(reportLines.At(n));
    }
    return lines;
}

size_t PerfLogAnalyzer::GetHistoryCount(int32_t recordNumber) const
{
    MutexLock lock(mutex);
    switch (recordNumber) {
        case kPerfRecordLongMsg:
            return longMsgs.Count();
        case kPerfRecordBinderCall:
            return binderCalls.Count();
        case kPerfRecordLockWait:
            return lockWaits.Count();
        default:
            return 0;
    }
}

std::map<std::string, std::map<int32_t, int32_t>> PerfLogAnalyzer::GetAttributionCounts() const
{
    MutexLock lock(mutex);
    std::map<std::string, std::map<int32_t, int32_t>> counts;
    for (const auto &[key, entry] : attributionTable) {
        // Copies the counts without firstSeen, so the caller holds a snapshot that later records
        // do not change.
        counts[key] = entry.counts;
    }
    return counts;
}

void PerfLogAnalyzer::SetClockForTesting(std::function<int64_t()> testClock)
{
    MutexLock lock(mutex);
    // An empty function brings the system clock back, since now() tests clock before calling it.
    clock = std::move(testClock);
}

void PerfLogAnalyzer::analyze(Json::Value &value)
{
    // Records for the histories carry short numbers such as 1001, while late and slow records
    // already carry the nine-digit number of their conclusion.
    int32_t number = R::GetInt(value, "EventID");
    switch (number) {
        case kPerfRecordLongMsg:
            saveLongMsgInfo(value);
            break;
        case kPerfRecordBinderCall:
            // The move empties value, so nothing may read the record from it after this point.
            // Storing raises no event and writes no report line; the record matters only when a
            // later one is traced back.
            binderCalls.Append(HeldRecord(std::move(value)));
            break;
        case kPerfRecordLockWait:
            lockWaits.Append(HeldRecord(std::move(value)));
            break;
        case kPerfActivityLifeCycleLate:
            analyzeActivityLifeCycleLate(value);
            break;
        case kPerfDoFrameLate:
            analyzeDoFrameLate(value);
            break;
        case kPerfLongDoFrame:
            analyzeLongDoFrame(value);
            break;
        case kPerfLongTraversals:
            analyzeLongTraversals(value);
            break;
        case kPerfSurfaceFlingerSlowMethod:
            analyzeSurfaceFlingerSlowMethod(value);
            break;
        case kPerfSlowServiceCreate:
            analyzeSlowServiceOnCreate(value);
            break;
        case kPerfSlowBroadcastReceive:
            analyzeSlowBroadcastOnReceive(value);
            break;
        case kPerfSlowProviderCreate:
            analyzeSlowProviderOnCreate(value);
            break;
        case kPerfSlowInputInServer:
            analyzeSlowInputInServer(value);
            break;
        case kPerfSlowInputInApp:
            analyzeSlowInputInApp(value);
            break;
        case kPerfSlowInputBeforeApp:
            analyzeSlowInputBeforeApp(value);
            break;
        case kPerfProcessKilled:
            analyzeProcessOverKilled(value);
            break;
        case kPerfCommonMethod:
            analyzeSlowCommonMethod(value);
            break;
        default:
            ALOGE("%s UnIdentified log: eventID %d, info  %s", "", number,
                  JsonUtil::ConvertJsonToStr(value).c_str());
            break;
    }
}

void PerfLogAnalyzer::saveLongMsgInfo(Json::Value &value)
{
    longMsgs.Append(HeldRecord(std::move(value)));
}

// A message's window runs from its plan time to plan time + latency + wall time, both ends
// included. With plan 1000, latency 200 and wall time 300 it is 1000 to 1500, so a record time of
// 1400 adds 300 to the sum. The caller passes the plan member that is to be compared with its
// timeKey. Matching messages are classified during the walk, before the caller has reported its
// own record.
int64_t PerfLogAnalyzer::sumLongMsgWallTime(const Json::Value &value, const char *timeKey,
                                            int64_t HeldRecord::*plan)
{
    int64_t time = R::GetInt64(value, timeKey);
    int32_t pid = R::GetInt(value, "PID");
    int64_t sum = 0;
    // Newest first; the oldest record held is not examined.
    for (size_t n = longMsgs.Count(); n-- > 1;) {
        const HeldRecord &msg = longMsgs.At(n);
        // Times are compared only within one process; a message of another process does not
        // explain this record, even if the windows overlap.
        if (msg.pid != pid) {
            continue;
        }
        int64_t start = msg.*plan;
        // Both additions saturate, so a huge latency or wall time gives a window that ends at the
        // 64-bit maximum instead of wrapping to a negative end.
        int64_t end = addTimes(addTimes(start, msg.latency), msg.wallTime);
        if (start <= time && time <= end) {
            sum = addTimes(sum, msg.wallTime);
            analyzeLongMsg(msg.value);
        }
    }
    return sum;
}

void PerfLogAnalyzer::analyzeDoFrameLate(const Json::Value &value)
{
    // A late frame that no held message explains is dropped here: no event, no report line, no
    // attribution. The sum is also 0 when the matching messages have zero wall time.
    if (sumLongMsgWallTime(value, "PlanTimeER", &HeldRecord::planTimeER) == 0) {
        return;
    }
    std::string packageName = R::GetString(value, "PackageName");
    ALOGE("%s [%d, %s, %d, doframe latency due to msg]", "", kPerfDoFrameLate, packageName.c_str(),
          R::GetInt(value, "PID"));
    raiseWrapped(value, kPerfDoFrameLate, packageName, kJank);
}

void PerfLogAnalyzer::analyzeActivityLifeCycleLate(const Json::Value &value)
{
    // Follows the same rule as a late frame: with a zero sum nothing is raised for the record
    // itself.
    if (sumLongMsgWallTime(value, "PlanTimeER", &HeldRecord::planTimeER) == 0) {
        return;
    }
    std::string packageName = R::GetString(value, "PackageName");
    ALOGE("%s [%d, %s, %d, activity lifecycle latency due to msg]", "", kPerfActivityLifeCycleLate,
          packageName.c_str(), R::GetInt(value, "PID"));
    raiseWrapped(value, kPerfActivityLifeCycleLate, packageName, kJank);
}

void PerfLogAnalyzer::analyzeSlowInputBeforeApp(const Json::Value &value)
{
    // Input is matched by its DispatchTime against planTimeUP, where the other callers use
    // planTimeER. A sum that is not positive ends the analysis without an event.
    if (sumLongMsgWallTime(value, "DispatchTime", &HeldRecord::planTimeUP) <= 0) {
        return;
    }
    ALOGE("%s [%d, %s, %d, inputevent %s, latency]", "", kPerfSlowInputBeforeApp,
          R::GetString(value, "PackageName").c_str(), R::GetInt(value, "PID"),
          R::GetString(value, "InputAction").c_str());
    // The three slow input analyzers share this key, so their occurrences gather in one table
    // entry, still counted apart by event number.
    raise(value, kPerfSlowInputBeforeApp, "system:input", kJank);
}

void PerfLogAnalyzer::analyzeSlowServiceOnCreate(const Json::Value &value)
{
    // Unlike a late frame, a slow service start is raised whatever the sum is; the sum only
    // chooses the number it is raised under.
    int64_t sum = sumLongMsgWallTime(value, "DispatchTime", &HeldRecord::planTimeER);
    std::string packageName = R::GetString(value, "PackageName");
    int32_t pid = R::GetInt(value, "PID");
    int32_t number;
    // Messages get the blame once they fill at least half of the monitored time. With MonitorTime
    // 1000, a sum of 400 gives 800 < 1000 and keeps 902001300, while a sum of 500 gives 1000 and
    // selects 902001301. Doubling the sum avoids the rounding of a halved odd time.
    if (addTimes(sum, sum) < R::GetInt64(value, "MonitorTime")) {
        number = kPerfSlowServiceCreate;
        ALOGW("%s [%d, %s, %d, service oncreate latency]", "", number, packageName.c_str(), pid);
    } else {
        number = kPerfSlowServiceCreateByMsg;
        ALOGW("%s [%d, %s, %d,  service oncreate latency due to msg]", "", number,
              packageName.c_str(), pid);
    }
    raise(value, number, packageName + kStartsSuffix, kStart);
}

// Needs no history: the record already states the long frame, so it is raised unconditionally and
// unwrapped.
void PerfLogAnalyzer::analyzeLongDoFrame(const Json::Value &value)
{
    std::string packageName = R::GetString(value, "PackageName");
    ALOGE("%s [%d, %s, %d, long doframe]", "", kPerfLongDoFrame, packageName.c_str(),
          R::GetInt(value, "PID"));
    raise(value, kPerfLongDoFrame, packageName, kJank);
}

void PerfLogAnalyzer::analyzeLongTraversals(const Json::Value &value)
{
    std::string packageName = R::GetString(value, "PackageName");
    ALOGE("%s [%d, %s, %d, long traversals]", "", kPerfLongTraversals, packageName.c_str(),
          R::GetInt(value, "PID"));
    raise(value, kPerfLongTraversals, packageName, kJank);
}

void PerfLogAnalyzer::analyzeSlowInputInServer(const Json::Value &value)
{
    ALOGE("%s [%d, inputdispatcher, dispatch event latency]", "", kPerfSlowInputInServer);
    raise(value, kPerfSlowInputInServer, "system:input", kJank);
}

void PerfLogAnalyzer::analyzeSlowInputInApp(const Json::Value &value)
{
    ALOGE("%s [%d, %s, %d, inputevent %s before app latency]", "", kPerfSlowInputInApp,
          R::GetString(value, "PackageName").c_str(), R::GetInt(value, "PID"),
          R::GetString(value, "InputAction").c_str());
    raise(value, kPerfSlowInputInApp, "system:input", kJank);
}

void PerfLogAnalyzer::analyzeSurfaceFlingerSlowMethod(const Json::Value &value)
{
    ALOGE("%s [%d, surfaceflinger, %d long running]", "", kPerfSurfaceFlingerSlowMethod,
          R::GetInt(value, "PID"));
    // Counted under the fixed key "system" rather than under a package read from the record.
    raise(value, kPerfSurfaceFlingerSlowMethod, "system", kJank);
}

void PerfLogAnalyzer::analyzeSlowBroadcastOnReceive(const Json::Value &value)
{
    std::string broadcast = R::GetString(value, "Broadcast");
    ALOGW("%s [%d, %s, %d, broadcast onreceive latency]", "", kPerfSlowBroadcastReceive,
          broadcast.c_str(), R::GetInt(value, "PID"));
    // The cause is the broadcast, not the receiving package, so one slow broadcast gathers its
    // occurrences across processes.
    raise(value, kPerfSlowBroadcastReceive, broadcast + kStartsSuffix, kStart);
}

void PerfLogAnalyzer::analyzeSlowProviderOnCreate(const Json::Value &value)
{
    std::string provider = R::GetString(value, "ProviderClassName");
    ALOGW("%s [%d, %s, %d, provider oncreate latency]", "", kPerfSlowProviderCreate,
          provider.c_str(), R::GetInt(value, "PID"));
    raise(value, kPerfSlowProviderCreate, provider + kStartsSuffix, kStart);
}

// Leaves just a log line and a report line; no event is queued and nothing is attributed.
void PerfLogAnalyzer::analyzeSlowCommonMethod(const Json::Value &value)
{
    ALOGW("%s [%d, %s, %d, common method latency]", "", kPerfCommonMethod,
          R::GetString(value, "PackageName").c_str(), R::GetInt(value, "PID"));
    saveComInfoToDump(value, kPerfCommonMethod);
}

void PerfLogAnalyzer::analyzeProcessOverKilled(const Json::Value &value)
{
    int32_t oomAdj = R::GetInt(value, "OomAdj");
    ALOGW("%s [%d, %s, %d, killed process adj %d]", "", kPerfProcessKilled,
          R::GetString(value, "PackageName").c_str(), R::GetInt(value, "UID"), oomAdj);
    // The limit is inclusive: a kill at 200 raises an event, one at 201 leaves only the report
    // line below. Neither is attributed to a cause.
    if (oomAdj <= kVisibleOomAdj) {
        sendEventToPipline(value, kPerfProcessKilled);
    }
    saveComInfoToDump(value, kPerfProcessKilled);
}

// The event is queued before attribution runs, so anything attribution queues follows the event
// that it counts.
void PerfLogAnalyzer::raise(const Json::Value &value, int32_t number, const std::string &key,
                            const std::string &type)
{
    sendEventToPipline(value, number);
    saveComInfoToDump(value, number);
    perfEventAttribution(value, number, key, type);
}

void PerfLogAnalyzer::raiseWrapped(const Json::Value &value, int32_t number, const std::string &key,
                                   const std::string &type)
{
    sendWrapped(value, number);
    // Takes the bare record, not the wrapped one, so the report line lists the record's own
    // members instead of a single ParaClass member.
    saveComInfoToDump(value, number);
    perfEventAttribution(value, number, key, type);
}

// Queues the event and sends nothing itself. It runs with the mutex held, and OnEvent passes the
// queue on after unlocking, in the order of the calls.
void PerfLogAnalyzer::sendEventToPipline(const Json::Value &value, int32_t number)
{
    sp<Event> event(new Event(kPerfSender));
    event->eventId = static_cast<uint32_t>(number);
    int64_t time = now();
    // happenTime is unsigned, so a negative clock value is stored as 0 rather than as a huge time.
    event->happenTime = time > 0 ? static_cast<uint64_t>(time) : 0;
    event->type = EVENT_TYPE_FAULT;
    event->SetValue(EVENT_KEY_PARAM_LIST, JsonUtil::ConvertJsonToStr(value));
    outgoing.push_back(event);
}

void PerfLogAnalyzer::sendWrapped(const Json::Value &value, int32_t number)
{
    Json::Value wrapped(Json::objectValue);
    wrapped["ParaClass"] = value;
    sendEventToPipline(wrapped, number);
}

// Builds one line from a time stamp, the event number and the members as name:value pairs,
// skipping EventID because the number is already in the prefix. The line holds at most 1023
// characters; what does not fit is cut.
void PerfLogAnalyzer::saveComInfoToDump(const Json::Value &value, int32_t number)
{
    char buffer[kPerfReportLineSize];
    constexpr size_t kLast = sizeof(buffer) - 1;
    // The last three digits choose the wording: 902001301 gives 301 and reads as a warning,
    // 902001003 gives 3 and reads as an error.
    int32_t kind = number % 1000;
    std::string time = reportTime();
    int written = kind >= 300 && kind <= 399
                      ? snprintf(buffer, sizeof(buffer),
                                 "%s EventId: %d The warninginfo is: ", time.c_str(), number)
                      : snprintf(buffer, sizeof(buffer),
                                 "%s EventId: %d The errorinfo is: ", time.c_str(), number);
    // snprintf returns the length the full text would have had, not what was written. Capping it
    // at kLast keeps used inside the buffer, and a failed call counts as no text.
    size_t used = written < 0 ? 0 : std::min(static_cast<size_t>(written), kLast);
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end() && used < kLast; ++it) {
            std::string name = it.name();
            if (name == "EventID") {
                continue;
            }
            const Json::Value &member = *it;
            char *out = buffer + used;
            size_t room = sizeof(buffer) - used;
            if (member.isString()) {
                // asCString ends at the first zero byte, so a string with one inside is printed up
                // to there.
                written = snprintf(out, room, "%s:%s.", name.c_str(), member.asCString());
            } else if (member.type() == Json::intValue ||
                       (member.type() == Json::uintValue && member.isInt64())) {
                written = snprintf(out, room, "%s:%ld.", name.c_str(),
                                   static_cast<long>(member.asInt64()));
            } else {
                written = snprintf(out, room, "%s:%s,", name.c_str(), R::ToText(member).c_str());
            }
            // The same cap, now relative to the space left. With used at 1000 and a member of 50
            // characters, 23 are added, used becomes 1023 and the loop ends.
            used += written < 0 ? 0 : std::min(static_cast<size_t>(written), kLast - used);
        }
    }
    // Needed when a formatting call failed and left no terminator at this position; used is at
    // most 1023, so the write stays in bounds.
    buffer[used] = '\0';
    reportLines.Append(std::string(buffer, used));
}

void PerfLogAnalyzer::saveReportLine(const char *format, ...)
{
    char buffer[kPerfReportLineSize];
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A failed format stores no line, whereas text that is too long is stored cut to 1023
    // characters.
    if (written < 0) {
        return;
    }
    reportLines.Append(std::string(buffer));
}

std::string PerfLogAnalyzer::reportTime() const
{
    // Reads the clock anew, so a report line and the event raised just before it can differ by a
    // second.
    return TimeUtil::GetTimeDateStr(now(), dateFormat);
}

int64_t PerfLogAnalyzer::now() const
{
    return clock ? clock() : static_cast<int64_t>(TimeUtil::GetTimestampSecond());
}

int64_t PerfLogAnalyzer::addTimes(int64_t a, int64_t b)
{
    int64_t sum;
    // A signed sum can overflow only when both operands have the same sign, so the sign of a tells
    // which limit was passed: the maximum plus 1 stays the maximum, the minimum minus 1 stays the
    // minimum.
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

bool PerfLogAnalyzer::dominates(int64_t wallTime, int64_t time)
{
    // True when time is more than half of wallTime. For a wallTime of 100, 51 passes and 50 does
    // not, because 100 < 100 is false. Doubling time instead of halving wallTime keeps odd values
    // exact.
    return wallTime < addTimes(time, time);
}

}  // namespace Vantrix
}  // namespace android
