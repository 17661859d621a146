// Turns the framework's performance records (one per event 902902 from the exception-log
// source) into classified performance events: it keeps short histories of long messages,
// binder calls and lock waits, traces late frames, slow input and slow start-ups back to
// their causes, raises each conclusion into the pipeline "dftFaultEvent", keeps the last 512
// report lines for the dump command and raises a summary event when one cause repeats.
//
// OnEvent runs on the plugin's loop (one record at a time); Dump runs on control-service
// threads. One mutex guards all state; events are handed to the pipeline after it is
// released, so a pipeline that runs on the caller's thread never runs under it.
#ifndef VANTRIX_PLUGINS_PERF_LOG_ANALYZER_H
#define VANTRIX_PLUGINS_PERF_LOG_ANALYZER_H

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/event_stats.h"
#include "core/plugin.h"
#include "os/mutex.h"
#include "plugins/perf_record_ring.h"

namespace android {
namespace Vantrix {

// Record numbers kept in the histories.
inline constexpr int32_t kPerfRecordLongMsg = 1001;
inline constexpr int32_t kPerfRecordBinderCall = 1013;
inline constexpr int32_t kPerfRecordLockWait = 1014;

// Event numbers of the conclusions; late and slow records arrive under the same numbers.
inline constexpr int32_t kPerfLongMsgRunning = 902001001;
inline constexpr int32_t kPerfActivityLifeCycleLate = 902001002;
inline constexpr int32_t kPerfDoFrameLate = 902001003;
inline constexpr int32_t kPerfLongDoFrame = 902001004;
inline constexpr int32_t kPerfLongMsgLock = 902001005;
inline constexpr int32_t kPerfLongTraversals = 902001006;
inline constexpr int32_t kPerfSurfaceFlingerSlowMethod = 902001050;
inline constexpr int32_t kPerfSystemRunnable = 902001101;
inline constexpr int32_t kPerfSystemBlockIo = 902001102;
inline constexpr int32_t kPerfSystemSwapin = 902001103;
inline constexpr int32_t kPerfSystemReclaim = 902001104;
inline constexpr int32_t kPerfBinderServerRunning = 902001200;
inline constexpr int32_t kPerfBinderServerLock = 902001201;
inline constexpr int32_t kPerfBinderServerRunnable = 902001202;
inline constexpr int32_t kPerfBinderServerBlockIo = 902001203;
inline constexpr int32_t kPerfBinderServerSwapin = 902001204;
inline constexpr int32_t kPerfBinderServerReclaim = 902001205;
inline constexpr int32_t kPerfBinderThreadFull = 902001206;
inline constexpr int32_t kPerfSlowServiceCreate = 902001300;
inline constexpr int32_t kPerfSlowServiceCreateByMsg = 902001301;
inline constexpr int32_t kPerfSlowBroadcastReceive = 902001302;
inline constexpr int32_t kPerfSlowProviderCreate = 902001303;
inline constexpr int32_t kPerfSlowInputInServer = 902002001;
inline constexpr int32_t kPerfSlowInputInApp = 902002002;
inline constexpr int32_t kPerfSlowInputBeforeApp = 902002003;
inline constexpr int32_t kPerfProcessKilled = 902003001;
inline constexpr int32_t kPerfCompositeJank = 902005000;
inline constexpr int32_t kPerfCommonMethod = 902049099;

// Each history keeps the last this many records: enough to reach back over the few seconds
// a late frame is traced through, small enough to walk on every late record.
inline constexpr size_t kPerfHistorySize = 100;
// The report keeps the last this many lines; a power of two, so the slot is an AND.
inline constexpr size_t kPerfReportSize = 512;
// Report lines are formatted into a buffer of this size; longer text is cut.
inline constexpr size_t kPerfReportLineSize = 1024;
// Occurrences of one cause are counted within this many seconds of its first one.
inline constexpr int64_t kPerfAttributionWindowSec = 300;
// A table of more keys than this is trimmed (earliest first seen first) before a lookup.
inline constexpr size_t kPerfAttributionMaxKeys = 50;

class PerfLogAnalyzer : public Plugin {
  public:
    PerfLogAnalyzer();
    ~PerfLogAnalyzer() override;

    EVENT_RET OnEvent(sp<Event> &event) override;
    bool CanProcessEvent(sp<Event> event) override;
    void OnLoad() override;
    // The report lines, newest first, one per line; the arguments are ignored.
    void Dump(int fd, const std::vector<std::string> &args) override;

    // The report lines, newest first, as Dump writes them.
    std::vector<std::string> GetReportLines() const;
    // Records held in the history of record number 1001, 1013 or 1014 (0 for others).
    size_t GetHistoryCount(int32_t recordNumber) const;
    // Key -> event number -> count of the attribution table.
    std::map<std::string, std::map<int32_t, int32_t>> GetAttributionCounts() const;
    // Replaces the wall clock (seconds since the epoch) of every time the analyzer takes.
    void SetClockForTesting(std::function<int64_t()> clock);

  private:
    // A record of a history, with the members that walks of the history compare read once
    // when it is stored: a walk then costs integer comparisons, not member lookups.
    struct HeldRecord {
        explicit HeldRecord(Json::Value &&record);
        Json::Value value;
        int32_t pid;
        int64_t planTimeER;
        int64_t planTimeUP;
        int64_t latency;
        int64_t wallTime;
        int64_t dispatchTime;
        int64_t duration;
    };
    struct Attribution {
        int64_t firstSeen = 0;
        std::map<int32_t, int32_t> counts;  // event number -> occurrences
    };

    // Everything below runs with mutex held, for one record at a time.

    // Dispatch and the analyzers of the late and slow records. A record kept in a history is
    // moved there.
    void analyze(Json::Value &value) REQUIRES(mutex);
    void saveLongMsgInfo(Json::Value &value) REQUIRES(mutex);
    void analyzeActivityLifeCycleLate(const Json::Value &value) REQUIRES(mutex);
    void analyzeDoFrameLate(const Json::Value &value) REQUIRES(mutex);
    void analyzeLongDoFrame(const Json::Value &value) REQUIRES(mutex);
    void analyzeLongTraversals(const Json::Value &value) REQUIRES(mutex);
    void analyzeSurfaceFlingerSlowMethod(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowServiceOnCreate(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowBroadcastOnReceive(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowProviderOnCreate(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowInputInServer(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowInputInApp(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowInputBeforeApp(const Json::Value &value) REQUIRES(mutex);
    void analyzeProcessOverKilled(const Json::Value &value) REQUIRES(mutex);
    void analyzeSlowCommonMethod(const Json::Value &value) REQUIRES(mutex);
    // Walks the long-message history for messages of the record's process whose window,
    // opened by their plan time `plan`, contains the record's `timeKey`; classifies each and
    // returns the sum of their wall times.
    int64_t sumLongMsgWallTime(const Json::Value &value, const char *timeKey,
                               int64_t HeldRecord::*plan) REQUIRES(mutex);

    // Classification of one long message.
    void analyzeLongMsg(const Json::Value &msg) REQUIRES(mutex);
    bool isLongMsgCPURunning(const Json::Value &msg) REQUIRES(mutex);
    bool isLongMsgSystemJank(const Json::Value &msg) REQUIRES(mutex);
    bool isLongMsgLockJank(const Json::Value &msg) REQUIRES(mutex);
    bool isLongMsgBinderJank(const Json::Value &msg) REQUIRES(mutex);
    bool isLongMsgBinderLockJank(const Json::Value &msg, const Json::Value &binder) REQUIRES(mutex);
    void saveCommonMsgInfoToDump(const Json::Value &msg, int32_t number) REQUIRES(mutex);
    void saveCommonMsgBinderInfoToDump(const Json::Value &msg, const Json::Value &binder,
                                       int32_t number) REQUIRES(mutex);
    void saveLongLockMsgInfoToDump(const Json::Value &lock, const Json::Value &msg, int32_t number)
        REQUIRES(mutex);
    void saveLongLockBinderInfoToDump(const Json::Value &lock, const Json::Value &msg,
                                      const Json::Value &binder, int32_t number) REQUIRES(mutex);
    void sendLongLockMsgEventToPipline(const Json::Value &lock, const Json::Value &msg,
                                       int32_t number) REQUIRES(mutex);
    void sendLongLockMsgBinderEventToPipline(const Json::Value &lock, const Json::Value &msg,
                                             const Json::Value &binder, int32_t number)
        REQUIRES(mutex);
    void sendLongMsgBinderEventToPipline(const Json::Value &msg, const Json::Value &binder,
                                         int32_t number) REQUIRES(mutex);
    void sendLongBinderTargetEventToPipline(const Json::Value &msg, const Json::Value &binder,
                                            int32_t number) REQUIRES(mutex);

    // Jank attribution.
    void perfEventAttribution(const Json::Value &value, int32_t number, const std::string &key,
                              const std::string &type) REQUIRES(mutex);
    std::string sortPerfInfoMaps(const std::map<int32_t, int32_t> &counts, int32_t pid,
                                 const std::string &key) REQUIRES(mutex);
    void sendCompositePerfEventToPipline(int64_t time, const std::string &type,
                                         const std::string &module, const std::string &subModule,
                                         const std::string &packageName, int32_t pid,
                                         const std::string &reason) REQUIRES(mutex);
    void trimAttributionTable() REQUIRES(mutex);

    // Output.
    // Sends the record unwrapped, reports it and attributes it to `key`.
    void raise(const Json::Value &value, int32_t number, const std::string &key,
               const std::string &type) REQUIRES(mutex);
    // The same with the record wrapped as {"ParaClass": record}.
    void raiseWrapped(const Json::Value &value, int32_t number, const std::string &key,
                      const std::string &type) REQUIRES(mutex);
    void sendEventToPipline(const Json::Value &value, int32_t number) REQUIRES(mutex);
    void sendWrapped(const Json::Value &value, int32_t number) REQUIRES(mutex);
    void saveComInfoToDump(const Json::Value &value, int32_t number) REQUIRES(mutex);
    void saveReportLine(const char *format, ...) __attribute__((format(printf, 2, 3)))
    REQUIRES(mutex);
    std::string reportTime() const REQUIRES(mutex);
    int64_t now() const REQUIRES(mutex);

    // Signed 64-bit sums and the dominance test, saturating instead of overflowing.
    static int64_t addTimes(int64_t a, int64_t b);
    static bool dominates(int64_t wallTime, int64_t time);

    const std::string dateFormat = "%Y-%m-%d %H:%M:%S";
    // Constant after construction: the records analysed, those whose text is no JSON
    // object (analysed as far as the reader got), and the report events raised.
    EventStats::Counter &recordsAnalysed;
    EventStats::Counter &recordsGarbage;
    EventStats::Counter &reportsRaised;

    mutable Mutex mutex;
    PerfRecordRing<std::string, kPerfReportSize> reportLines GUARDED_BY(mutex);
    PerfRecordRing<HeldRecord, kPerfHistorySize> longMsgs GUARDED_BY(mutex);
    PerfRecordRing<HeldRecord, kPerfHistorySize> binderCalls GUARDED_BY(mutex);
    PerfRecordRing<HeldRecord, kPerfHistorySize> lockWaits GUARDED_BY(mutex);
    std::map<std::string, Attribution> attributionTable GUARDED_BY(mutex);
    std::vector<sp<Event>> outgoing
        GUARDED_BY(mutex);  // raised by the record being analysed, not yet sent
    std::function<int64_t()> clock GUARDED_BY(mutex);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_PERF_LOG_ANALYZER_H
