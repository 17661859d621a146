// The storage rules of the daemon: start-up bookkeeping of the event database, the drop
// decision of each fault event (daily quota, hour window, pacing), the daily and per-version
// counts, the log decision for accepted events, the over-quota report, raw events, the user
// activation time, the day roll-over, trimming, and the database side of the dump commands.
// What it remembers of the file (the day start, the version and db_version rows, the
// activation time, the reports not yet sent) can be taken as a State and put back when a
// transaction is rolled back, so that it always agrees with the file. The rows of event_info
// found by earlier events are remembered too, but need no putting back: each write through
// one checks that the row still is what was written, and looks it up when not. No lock: start-up
// runs while the storage plugin loads, everything else on the storage plugin's loop, one call at a
// time.
#ifndef VANTRIX_STORAGE_EVENT_DATABASE_HELPER_H
#define VANTRIX_STORAGE_EVENT_DATABASE_HELPER_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/event_quota_xml_parser.h"
#include "core/event.h"
#include "core/plugin_context.h"
#include "os/ref_base.h"
#include "storage/event_database.h"

namespace android {
namespace Vantrix {

// Sender of the over-quota report.
inline constexpr const char *kReportSender = "vantrix_event";
inline constexpr const char *kDropOverDailyQuota = "over daily quota";
inline constexpr const char *kDropByPacing = "event happen too sequence, drop it by punish";
// Rows printed by a query dump when no limit is given.
inline constexpr int32_t kDefaultDumpRows = 100;
// At most this many rows per dumped table: they are held in memory on the storage loop
// while the text is built.
inline constexpr int32_t kMaxDumpRows = 1000;
// Rows of event_info remembered for the events that repeat them (about 40 bytes each): more
// than the distinct parameter texts that the daily quotas let through for the busiest ids.
// When full, all are forgotten and found again.
inline constexpr size_t kMaxKnownInfoRows = 2048;

class EventDatabaseHelper : public virtual RefBase {
  public:
    using DomainQuota = EventQuotaXmlParser::DomainQuota;
    using Args = std::vector<std::string>;

    // What the helper remembers of the file.
    struct State {
        bool isNewVersion = false;
        int32_t versionId = 0;
        int32_t dbRowId = 0;
        uint64_t dayStart = 0;
        uint64_t activateTime = 0;
        size_t reports = 0;  // over-quota reports raised and not yet taken
    };

    // `now` (seconds) is the construction time, also the first day start.
    explicit EventDatabaseHelper(uint64_t now);
    // Closes the event database.
    ~EventDatabaseHelper() override;

    // Opens work dir + fileName and runs the start-up bookkeeping in one transaction; nothing
    // without a context. When that transaction fails, what the helper remembers is read back
    // from the file as it stayed.
    void InitDatabase(PluginContext *ctx, const std::string &fileName, const std::string &version);
    void InitDBVersion();
    void SetDbStartTime();

    // Drop decision, daily counters and event_info accounting of one fault event.
    void ProcessFaultEvent(sp<Event> &event);
    // True: drop (the event carries "dropReason").
    bool DetectCanDrop(sp<Event> &event);
    // True when the event starts a new day (event_daily is emptied).
    bool ProcessNewDayEvent(sp<Event> &event);
    bool DetectDropByTime(sp<Event> &event, const SqlRow &row);
    // The last-log time to store: now when logs may be collected, else `lastLogTime`.
    uint64_t CheckAndGetLogTime(sp<Event> &event, const DomainQuota &quota, uint64_t lastLogTime);
    // Raises the over-quota report when count equals limit. It is inserted into its pipeline
    // once the exceeding event's row is written, or, while reports are held, taken with
    // TakeReports once that row is committed.
    void ReportEventOverQuota(sp<Event> &event, uint32_t count, uint32_t limit);
    void HoldReports(bool hold) { holdReports = hold; }
    std::vector<sp<Event>> TakeReports();
    // Inserts one report into its pipeline.
    void SendReport(const sp<Event> &report);

    State GetState() const;
    // Puts a state taken earlier back, reports raised since then dropped.
    void SetState(const State &state);
    void SaveRawEvent(sp<Event> &event);
    void SaveUserActivateTime(sp<Event> &event);
    // Trims old rows of event_info and raw_events.
    void AbridgeDbSize();

    // The dump commands; each takes the whole argument list, command word included. The
    // string forms collect the text that the descriptor forms write.
    void DumpQueryDb(int fd, const Args &args);
    void DumpTable(int fd, const Args &args);
    void DumpUpdateDb(int fd, const Args &args);
    void DumpQueryDb(std::string &out, const Args &args);
    void DumpTable(std::string &out, const Args &args);
    void DumpUpdateDb(std::string &out, const Args &args);

    uint64_t GetDayStart() const { return dayStart; }
    int32_t GetVersionId() const { return versionId; }
    int32_t GetDbRowId() const { return dbRowId; }
    bool IsNewVersion() const { return isNewVersion; }

  private:
    DomainQuota GetQuota(uint32_t eventId);
    bool HasLogRules(uint32_t eventId);
    // Local midnight at or before t; the day of the last call is kept, so that the events of
    // one day do not each ask the time zone.
    uint64_t DayOf(uint64_t t);
    // Sets start_time of the current db_version row.
    void UpdateDbStartTime(uint64_t startTime);
    // The remembered rows and day start as the file has them (after a failed start-up).
    void ReadStateBack();

    bool isNewVersion = false;
    int32_t versionId = 0;
    int32_t dbRowId = 0;
    uint64_t dayStart;
    PluginContext *context = nullptr;
    std::string version;
    const uint64_t constructTime;
    uint64_t cachedDay = 0;      // midnight of the last day asked for
    uint64_t cachedNextDay = 0;  // the midnight after it; 0 while nothing is kept
    // The rows of the day in event_info found by earlier events, by InfoRowKey: a repeated
    // event writes its row with one statement that checks it, instead of looking it up first.
    struct KnownInfoRow {
        int64_t id;
        uint64_t count;  // the count written last
    };
    std::unordered_map<uint64_t, KnownInfoRow> knownInfoRows;
    bool holdReports = false;
    std::vector<sp<Event>> reports;  // raised and not yet sent
    const sp<EventDatabase> database;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_EVENT_DATABASE_HELPER_H
