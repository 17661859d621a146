/*
 * Decides for each fault event whether it is stored or dropped, and keeps the counts behind that
 * decision in the event database. InitDatabase has to run first: it settles the version id, the
 * start-time row and the day start that later lookups rely on. ProcessFaultEvent then asks
 * DetectCanDrop, which rolls the day over if needed and applies the daily quota, the hourly pacing
 * and the log spacing; an accepted event adds to its row of the day in event_info. The members
 * dayStart, versionId and dbRowId mirror database rows, so undoing a transaction must also restore
 * them, through GetState and SetState or ReadStateBack. Quota reports are queued during a decision
 * and sent or handed over once its counters are written.
 */
#include "storage/event_database_helper.h"

#include <functional>
#include <limits>

#include "config/event_upload_xml_parser.h"
#include "core/event.h"
#include "os/log.h"
#include "utils/dev_info.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
// Counts above this are stored by SQLite as floating point, which reads back as another text.
constexpr uint64_t kLargestStoredInteger =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// event_info rows older than this are trimmed whatever their expire mark (60 days).
constexpr int64_t kKeepLongestSec = 5184000;
// Rows whose expire is not 1 are kept at least this many days when the file must shrink;
// the cut-off search steps back 7, 6, ... 1 days from today's midnight.
constexpr int64_t kFirstCutDays = 7;

uint64_t SatAdd(uint64_t a, uint64_t b)
{
    // Compares before adding, because a wrapped sum would turn a far-off window end or day end
    // into an early one.
    return a > kMaxU64 - b ? kMaxU64 : a + b;
}

uint64_t SatSub(uint64_t a, uint64_t b)
{
    // A difference that would be negative becomes 0, so a time past the end of the day leaves no
    // rest of the day instead of a huge one.
    return a > b ? a - b : 0;
}

// a * b / c without overflow; saturates at the largest value.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c)
{
    if (c == 0) {
        return kMaxU64;
    }
    // Two 64-bit factors always fit in a 128-bit product, so only the quotient needs the check
    // that follows.
    unsigned __int128 result = static_cast<unsigned __int128>(a) * b / c;
    return result > kMaxU64 ? kMaxU64 : static_cast<uint64_t>(result);
}

// Local midnight at or before t. Times beyond the signed range are taken as its end.
uint64_t Midnight(uint64_t t)
{
    int64_t value = t > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                        ? std::numeric_limits<int64_t>::max()
                        : static_cast<int64_t>(t);
    int64_t midnight = TimeUtil::GetZeroTimestampSec(value);
    // Close to the epoch the local midnight can be negative: at t = 0 in a zone eight hours ahead
    // of UTC it is -28800, which becomes 0.
    return midnight < 0 ? 0 : static_cast<uint64_t>(midnight);
}

// A stored time or count; missing, negative or unparsable text counts as 0.
uint64_t ParseU64(const std::string &text)
{
    // The largest 64-bit value has 20 digits, so longer text is refused without looking at it.
    if (text.empty() || text.size() > 20) {
        return 0;
    }
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return 0;
        }
        uint64_t digit = static_cast<uint64_t>(ch - '0');
        // Tests whether value * 10 + digit still fits before computing it. With value
        // 1844674407370955161 the digit 5 gives exactly the maximum and passes, while 6 would
        // overflow and makes the whole text count as 0.
        if (value > (kMaxU64 - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string Field(const SqlRow &row, const char *name)
{
    // A column missing from the row reads as empty text, which ParseU64 then turns into 0.
    auto it = row.find(name);
    return it != row.end() ? it->second : std::string();
}

std::string Str(uint64_t value)
{
    return std::to_string(value);
}

// The key of an event's row of the day among the rows found before. Two events may share a
// key; the write that uses a found row checks every field of the lookup, so that a shared key
// costs only the lookup.
uint64_t InfoRowKey(uint32_t eventId, int32_t versionId, uint64_t day, const std::string &params)
{
    uint64_t key = std::hash<std::string>{}(params);
    for (uint64_t part : {static_cast<uint64_t>(eventId), static_cast<uint64_t>(versionId), day}) {
        // Each part is mixed with the key so far, so the order of the parts matters and swapping
        // the event id and the version id normally gives another key.
        key ^= part + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
    }
    return key;
}

EventQuery ById(const std::string &id)
{
    EventQuery query;
    query.And(COL_ID, EQ, id);
    return query;
}

}  // namespace

// The given time serves as "now" for all start-up bookkeeping. As dayStart it is only provisional
// until SetDbStartTime or ReadStateBack puts a real day start in its place.
EventDatabaseHelper::EventDatabaseHelper(uint64_t now)
    : dayStart(now), constructTime(now), database(EventDatabase::GetInstance())
{
}

// The database is one instance per process, so destroying a helper closes it for every other user
// as well.
EventDatabaseHelper::~EventDatabaseHelper()
{
    database->Close();
}

uint64_t EventDatabaseHelper::DayOf(uint64_t t)
{
    // The cached day is half open, from its midnight up to but not including the next one, so an
    // event exactly at midnight already belongs to the new day.
    if (t >= cachedDay && t < cachedNextDay) {
        return cachedDay;
    }
    uint64_t day = Midnight(t);
    // A day lasts 23 to 25 hours where clocks change; 25 hours on is always the next day.
    uint64_t next = Midnight(SatAdd(day, kSecondsPerDay + kSecondsPerHour));
    // The range is cached only if it really contains t. Where the clamping in Midnight yields a
    // range without t, the day is still returned but never reused.
    if (day <= t && t < next) {
        cachedDay = day;
        cachedNextDay = next;
    }
    return day;
}

void EventDatabaseHelper::InitDatabase(PluginContext *ctx, const std::string &fileName,
                                       const std::string &versionText)
{
    // Without a context nothing is opened, and ProcessFaultEvent keeps returning early because
    // context stays null.
    if (ctx == nullptr) {
        return;
    }
    context = ctx;
    (void)database->InitDatabase(ctx->GetWorkDir() + fileName);
    version = versionText;
    // The version row, the start time and the emptied daily counts stand or fall together: a
    // kill or a failure between them would keep yesterday's counts for the rest of the day.
    const bool framed = database->BeginTransaction() && database->BeginSavepoint();
    // This order is required: SetDbStartTime uses isNewVersion, which InitDBVersion sets, to
    // decide whether the daily counts survive.
    InitDBVersion();
    SetDbStartTime();
    if (!framed) {
        return;
    }
    size_t lost = 0;
    if (database->EndSavepoint(lost) == SqlDatabase::SavepointEnd::Kept &&
        database->CommitTransaction()) {
        return;
    }
    sp<SqlDatabase> sql = database->GetSqlDatabase();
    ALOGE("%s start-up bookkeeping not stored, %s", __func__,
          sql != nullptr ? sql->GetLastError().c_str() : "");
    (void)database->RollbackTransaction();
    // The rollback has undone rows whose ids and day start are already in the members, so these
    // are read again from what the file really holds.
    ReadStateBack();
}

// Only reads, never writes. A missing version or start-time row leaves its id at 0, so later
// updates by that id find no row to change.
void EventDatabaseHelper::ReadStateBack()
{
    EventQuery byVersion;
    byVersion.Select({COL_ID});
    byVersion.And(COL_VERSION, EQ, version);
    SqlRows rows = database->Query(TBL_VERSION, byVersion, 1);
    isNewVersion = rows.empty();
    versionId = rows.empty() ? 0 : StringUtil::ConvertInt(Field(rows[0], COL_ID));
    EventQuery latest;
    latest.Select({COL_ID, COL_START_TIME});
    latest.Order(COL_ID, false);
    rows = database->Query(TBL_DB_VERSION, latest, 1);
    dbRowId = rows.empty() ? 0 : StringUtil::ConvertInt(Field(rows[0], COL_ID));
    uint64_t startTime = rows.empty() ? 0 : ParseU64(Field(rows[0], COL_START_TIME));
    // The stored start is taken even if it lies on an earlier day. If it is yesterday's midnight,
    // the first event of today passes the day end in ProcessNewDayEvent and empties the old counts
    // then.
    dayStart = startTime != 0 ? startTime : Midnight(constructTime);
}

// Takes a snapshot of the members that follow the database, for SetState to put back if the writes
// made after it are undone. knownInfoRows is left out on purpose: a remembered count that no
// longer matches its row makes the guarded update change nothing, and the entry is discarded.
EventDatabaseHelper::State EventDatabaseHelper::GetState() const
{
    State state;
    state.isNewVersion = isNewVersion;
    state.versionId = versionId;
    state.dbRowId = dbRowId;
    state.dayStart = dayStart;
    state.activateTime = DevInfo::GetActivateTime();
    state.reports = reports.size();
    return state;
}

void EventDatabaseHelper::SetState(const State &state)
{
    isNewVersion = state.isNewVersion;
    versionId = state.versionId;
    dbRowId = state.dbRowId;
    dayStart = state.dayStart;
    if (DevInfo::GetActivateTime() != state.activateTime) {
        DevInfo::SetActivateTime(state.activateTime);
    }
    // Only reports added since the snapshot are cut off: with 2 at the snapshot and 5 now, the
    // last 3 go. If the queue was taken in between it is shorter, and growing it would add null
    // entries.
    if (reports.size() > state.reports) {
        reports.resize(state.reports);
    }
}

// Finds or creates the row of the running version. Its id goes into every event_info row, so the
// same fault is counted separately under each version.
void EventDatabaseHelper::InitDBVersion()
{
    EventQuery query;
    query.Select({COL_ID});
    query.And(COL_VERSION, EQ, version);
    SqlRows rows = database->Query(TBL_VERSION, query, 1);
    ALOGI("%s get version id from table %s, result %d", __func__, TBL_VERSION,
          static_cast<int>(rows.size()));
    if (rows.empty()) {
        isNewVersion = true;
        ALOGI("%s insert into table %s, version %s", __func__, TBL_VERSION, version.c_str());
        // A failed insert yields 0, and events are then stored under version id 0.
        versionId = database->InsertAndGetID(TBL_VERSION, {COL_VERSION}, {version});
        return;
    }
    versionId = StringUtil::ConvertInt(Field(rows[0], COL_ID));
    ALOGI("%s get table %s, versionId %d", __func__, TBL_VERSION, versionId);
}

void EventDatabaseHelper::SetDbStartTime()
{
    const uint64_t now = constructTime;
    const uint64_t today = Midnight(now);
    EventQuery query;
    query.Select({COL_ID, COL_DB_VERSION, COL_DEV_VERSION, COL_START_TIME, COL_ACTIVATE_TIME});
    query.Order(COL_ID, false);
    SqlRows rows = database->Query(TBL_DB_VERSION, query, 1);
    ALOGI("%s query %s ret=%zu,start=%ld", __func__, TBL_DB_VERSION, rows.size(),
          static_cast<long>(now));
    // No row means a fresh database: this start counts as the activation time until
    // SaveUserActivateTime replaces it.
    if (rows.empty()) {
        DevInfo::SetActivateTime(now);
        dbRowId = database->InsertAndGetID(
            TBL_DB_VERSION, {COL_DB_VERSION, COL_DEV_VERSION, COL_START_TIME, COL_ACTIVATE_TIME},
            {"1", version, Str(today), Str(now)});
        dayStart = today;
    } else {
        const SqlRow &row = rows[0];
        DevInfo::SetActivateTime(ParseU64(Field(row, COL_ACTIVATE_TIME)));
        dbRowId = StringUtil::ConvertInt(Field(row, COL_ID));
        dayStart = today;
        uint64_t startTime = ParseU64(Field(row, COL_START_TIME));
        // Stays false after a version change, so a new version begins with empty daily counts even
        // in the middle of a day. The activation time in the row is not touched.
        bool sameDay = false;
        if (!isNewVersion) {
            ALOGI("%s db time check need update table %s, dbStartTime=%lu,curStartTime=%ld",
                  __func__, TBL_DB_VERSION, static_cast<unsigned long>(startTime),
                  static_cast<long>(today));
            // Today's counters stay valid across a restart of the same version.
            sameDay = startTime == today;
        }
        if (!sameDay) {
            ALOGI("%s update table %s, curTime=%ld", __func__, TBL_DB_VERSION,
                  static_cast<long>(now));
            (void)database->Update(TBL_DB_VERSION, {COL_START_TIME, COL_DEV_VERSION},
                                   {Str(today), version}, ById(std::to_string(dbRowId)));
            (void)database->TruncateAndCreate(TBL_EVENT_DAILY);
        }
    }
    ALOGI("%s query from table %s %d", __func__, TBL_DB_VERSION, dbRowId);
}

// Counts an accepted event in its row of the day. The first occurrence inserts the row, the second
// finds it by lookup and remembers it, and from the third on a single guarded update is normally
// enough. Dropped events return before this and show only in the daily counters.
void EventDatabaseHelper::ProcessFaultEvent(sp<Event> &event)
{
    if (context == nullptr || event == nullptr) {
        return;
    }
    if (DetectCanDrop(event)) {
        return;
    }
    const uint64_t time = event->happenTime;
    const uint64_t day = DayOf(time);
    const std::string params = event->GetValue(EVENT_KEY_PARAM_LIST);
    const uint64_t key = InfoRowKey(event->eventId, versionId, day, params);
    auto known = knownInfoRows.find(key);
    if (known != knownInfoRows.end()) {
        // The row found earlier, written only if it still holds this event's id, version,
        // parameters and day and the count written last: then it is the row the lookup below
        // would find, and one statement does the work of two.
        const uint64_t count = SatAdd(known->second.count, 1);
        EventQuery same;
        same.And(COL_ID, EQ, known->second.id)
            .And(COL_EVENT_ID, EQ, static_cast<int64_t>(event->eventId))
            .And(COL_VERSION_ID, EQ, static_cast<int64_t>(versionId))
            .And(COL_OCCURED_CNT, EQ, Str(known->second.count))
            .And(COL_PARAM_LIST, EQ, params)
            .And(COL_FIRST_TIME, GE, Str(day))
            .And(COL_FIRST_TIME, LT, Str(SatAdd(day, kSecondsPerDay)));
        int64_t changed = 0;
        // COL_FIRST_TIME is overwritten with each repeat, so it holds the time of the latest
        // stored occurrence. AbridgeDbSize therefore ages a row from its last occurrence within
        // the day.
        const bool written = database->Update(TBL_EVENT_INFO, {COL_OCCURED_CNT, COL_FIRST_TIME},
                                              {Str(count), Str(time)}, same, &changed);
        if (written && changed == 1) {
            known->second.count = count;
            return;
        }
        // The entry goes in both cases: either the row was removed or changed by something else,
        // or the write failed and the count is no longer certain. If only the match failed, the
        // full lookup below takes over.
        knownInfoRows.erase(known);
        if (!written) {
            return;  // the event's write failed, as the write after a lookup would have
        }
    }
    EventQuery query;
    query.Select({COL_ID, COL_OCCURED_CNT});
    query.And(COL_EVENT_ID, EQ, static_cast<int64_t>(event->eventId))
        .And(COL_VERSION_ID, EQ, static_cast<int64_t>(versionId))
        .And(COL_PARAM_LIST, EQ, params)
        .And(COL_FIRST_TIME, GE, Str(day))
        .And(COL_FIRST_TIME, LT, Str(SatAdd(day, kSecondsPerDay)));
    SqlRows rows = database->Query(TBL_EVENT_INFO, query, 1);
    if (rows.empty()) {
        std::string expire = event->GetValue(EVENT_KEY_EXPIRE);
        std::string visible = event->GetValue(EVENT_KEY_VISIBLE);
        (void)database->Insert(
            TBL_EVENT_INFO,
            {COL_EVENT_ID, COL_VERSION_ID, COL_OCCURED_CNT, COL_FIRST_TIME, COL_PARAM_LIST,
             COL_EXPIRE, COL_VISIBLE},
            {Str(event->eventId), std::to_string(versionId), "1", Str(time), params,
             expire.empty() ? STR_ZERO : expire, visible.empty() ? STR_ZERO : visible});
        return;
    }
    uint64_t count = SatAdd(ParseU64(Field(rows[0], COL_OCCURED_CNT)), 1);
    const std::string id = Field(rows[0], COL_ID);
    if (!database->Update(TBL_EVENT_INFO, {COL_OCCURED_CNT, COL_FIRST_TIME},
                          {Str(count), Str(time)}, ById(id))) {
        return;
    }
    const uint64_t rowId = ParseU64(id);
    // An id of 0 means unreadable text. Counts at or beyond the signed limit are not remembered,
    // because the guard compares the count as stored and the value read back would differ.
    if (rowId != 0 && count < kLargestStoredInteger) {
        // A full map is emptied as a whole; the price is one extra lookup for each row that occurs
        // again.
        if (knownInfoRows.size() >= kMaxKnownInfoRows) {
            knownInfoRows.clear();
        }
        knownInfoRows[key] = KnownInfoRow{static_cast<int64_t>(rowId), count};
    }
}

// Returns true if the event must not be stored. It also writes the daily counters, so it may run
// only once per event; a second call would count it twice.
bool EventDatabaseHelper::DetectCanDrop(sp<Event> &event)
{
    if (event == nullptr) {
        return false;
    }
    // After a day change the daily table has just been emptied, so the lookup is skipped and the
    // event is treated as the first of its day.
    if (!ProcessNewDayEvent(event)) {
        sp<BaseTable> daily = database->GetTable(TBL_EVENT_DAILY);
        if (daily == nullptr) {
            ALOGE("%s failed get tbl %s no drop", __func__, TBL_EVENT_DAILY);
            return false;
        }
        EventQuery query;
        query.Select(daily->GetFieldNameList());
        query.And(COL_EVENT_ID, EQ, static_cast<int64_t>(event->eventId));
        SqlRows rows = database->Query(TBL_EVENT_DAILY, query, 1);
        if (!rows.empty()) {
            return DetectDropByTime(event, rows[0]);
        }
    }
    // The first occurrence of the day is always accepted.
    const uint64_t time = event->happenTime;
    DomainQuota quota = GetQuota(event->eventId);
    // Passing 0 means this event has no collection yet today, so in practice only a range sharing
    // its log spacing can refuse the log here.
    uint64_t logTime = CheckAndGetLogTime(event, quota, 0);
    (void)database->Insert(TBL_EVENT_DAILY,
                           {COL_EVENT_ID, COL_DAILY_CNT, COL_OVER_CNT, COL_HOUR_CNT,
                            COL_NEXT_EXPIRE_TIME, COL_LAST_HAPPEN_TIME, COL_LAST_LOG_TIME},
                           {Str(event->eventId), "1", "0", "1", Str(SatAdd(time, kSecondsPerHour)),
                            Str(time), Str(logTime)});
    return false;
}

bool EventDatabaseHelper::ProcessNewDayEvent(sp<Event> &event)
{
    const uint64_t time = event->happenTime;
    const uint64_t dayEnd = SatAdd(dayStart, kSecondsPerDay);
    // Only the upper end is tested: an event from before dayStart that arrives late is counted
    // with the current day and does not turn the day back.
    if (time < dayEnd) {
        return false;
    }
    dayStart = DayOf(time);
    ALOGD("%s daily tbl truncate event happen time %ld, start time=%lddb time =%ld", __func__,
          static_cast<long>(time), static_cast<long>(dayStart), static_cast<long>(dayEnd));
    (void)database->TruncateAndCreate(TBL_EVENT_DAILY);
    // The new start must reach the file too. With the old one stored, a restart later the same day
    // would take the counts for yesterday's and empty them.
    UpdateDbStartTime(dayStart);
    return true;
}

void EventDatabaseHelper::UpdateDbStartTime(uint64_t startTime)
{
    (void)database->Update(TBL_DB_VERSION, {COL_START_TIME}, {Str(startTime)},
                           ById(std::to_string(dbRowId)));
}

bool EventDatabaseHelper::DetectDropByTime(sp<Event> &event, const SqlRow &row)
{
    const uint64_t time = event->happenTime;
    const uint32_t id = event->eventId;
    uint32_t dailyCnt = StringUtil::ConvertUInt(Field(row, COL_DAILY_CNT));
    uint32_t overCnt = StringUtil::ConvertUInt(Field(row, COL_OVER_CNT));
    uint64_t hourCnt = StringUtil::ConvertUInt(Field(row, COL_HOUR_CNT));
    uint64_t nextExpire = ParseU64(Field(row, COL_NEXT_EXPIRE_TIME));
    uint64_t lastHappen = ParseU64(Field(row, COL_LAST_HAPPEN_TIME));
    uint64_t lastLog = ParseU64(Field(row, COL_LAST_LOG_TIME));
    DomainQuota quota = GetQuota(id);
    const uint32_t limit = quota.dailyCnt;
    ALOGD("%s event %d parser maxCnt=%u lastTime=%lu same=%d", __func__, static_cast<int>(id),
          limit, static_cast<unsigned long>(lastHappen), quota.logSame ? 1 : 0);

    bool drop = false;
    bool paced = false;
    // Checked before the hour window, so once the quota is used up no new hour lets the event
    // through.
    if (dailyCnt >= limit) {
        event->SetValue(EVENT_KEY_DROP_REASON, kDropOverDailyQuota);
        ReportEventOverQuota(event, dailyCnt, limit);
        overCnt++;
        ALOGI("%s event %d over daily cnt drop it, dailyCnt=%d maxCnt=%u", __func__,
              static_cast<int>(id), static_cast<int>(dailyCnt), limit);
        drop = true;
    } else if (time >= nextExpire) {
        // The window end moves by one hour from its previous end, not from the event.
        nextExpire = SatAdd(nextExpire, kSecondsPerHour);
        // Quiet hours thus leave free passes. With the end at 10:00, four events at 13:05 move it
        // to 11:00, 12:00, 13:00 and 14:00 and each passes; the fifth falls inside the window and
        // is counted there.
        hourCnt = 1;
    } else {
        // About half of an even share of what is left today passes freely each hour; beyond
        // that, occurrences must be spaced by a growing part of the rest of the day.
        const uint64_t left = limit - dailyCnt;
        // The quota check above guarantees that left is at least 1, so the division in the spacing
        // is sound. With a limit of 100 and 4 used, left is 96, an even share is 4 per hour, and
        // halfCnt is (4 + 1) / 2 = 2.
        const uint64_t halfCnt = ((left + 23) / 24 + 1) / 2;
        const uint64_t next = hourCnt + 1;
        if (next > halfCnt) {
            // Continuing with left = 96 and halfCnt = 2: when 12 hours of the day remain, the
            // third occurrence in the hour needs 43200 * 1 / 96 = 450 seconds since the last
            // accepted one, and the fourth needs 900.
            uint64_t spacing =
                MulDiv(SatSub(SatAdd(dayStart, kSecondsPerDay), time), next - halfCnt, left);
            if (time - lastHappen < spacing) {
                event->SetValue(EVENT_KEY_DROP_REASON, kDropByPacing);
                ALOGI("%s event %d over hour cnt drop it, hourCnt=%d halfCnt=%d, maxCnt=%u",
                      __func__, static_cast<int>(id), static_cast<int>(next),
                      static_cast<int>(halfCnt), limit);
                overCnt++;
                drop = true;
                paced = true;
            }
        }
        if (!drop) {
            // A paced drop leaves the hour count alone, so a burst of refused events does not
            // lengthen its own spacing.
            hourCnt = next;
        }
    }
    if (!drop) {
        lastLog = CheckAndGetLogTime(event, quota, lastLog);
        // Moves only for accepted events; otherwise a steady stream of drops would keep pushing
        // the next acceptance away.
        lastHappen = time;
    }
    // A paced drop does not use up quota, but an over-quota drop still counts. With a limit of
    // 100, the event that finds 100 stores 101, so the next one no longer equals the limit and
    // raises no second report.
    uint64_t newDaily = paced ? dailyCnt : static_cast<uint64_t>(dailyCnt) + 1;
    (void)database->Update(
        TBL_EVENT_DAILY,
        {COL_DAILY_CNT, COL_HOUR_CNT, COL_NEXT_EXPIRE_TIME, COL_OVER_CNT, COL_LAST_HAPPEN_TIME,
         COL_LAST_LOG_TIME},
        {Str(newDaily), Str(hourCnt), Str(nextExpire), Str(overCnt), Str(lastHappen), Str(lastLog)},
        ById(Field(row, COL_ID)));
    // Only now: a report that comes straight back into storage (a pipeline without loops)
    // finds the count already past the limit and raises no report of its own.
    if (!holdReports) {
        // TakeReports empties the queue before the first report is sent, so a nested call that
        // arrives during sending cannot send the same ones again. While holdReports is set they
        // stay queued until someone takes them.
        for (const auto &report : TakeReports()) {
            SendReport(report);
        }
    }
    return drop;
}

// Decides whether logs are collected for this event and returns the time to store as its last log
// time: 0 without log rules, the old value when refused, the current time when allowed.
uint64_t EventDatabaseHelper::CheckAndGetLogTime(sp<Event> &event, const DomainQuota &quota,
                                                 uint64_t lastLogTime)
{
    const uint32_t id = event->eventId;
    if (!HasLogRules(id)) {
        event->SetValue(EVENT_KEY_NO_CATCH_LOG, NO_CATCH_LOG_NO_LOG_CONFIG);
        return 0;
    }
    uint32_t lastEvent = id;
    uint64_t last = lastLogTime;
    if (quota.logSame) {
        // The spacing counts for the whole range: the newest collection in it decides.
        EventQuery query;
        query.Select({COL_EVENT_ID, COL_LAST_LOG_TIME});
        query.And(COL_EVENT_ID, GE, static_cast<int64_t>(quota.eventMin))
            .And(COL_EVENT_ID, LE, static_cast<int64_t>(quota.eventMax));
        query.Order(COL_LAST_LOG_TIME, false);
        SqlRows rows = database->Query(TBL_EVENT_DAILY, query, 1);
        if (!rows.empty()) {
            uint32_t other = StringUtil::ConvertUInt(Field(rows[0], COL_EVENT_ID));
            uint64_t otherTime = ParseU64(Field(rows[0], COL_LAST_LOG_TIME));
            // A value of 0 means nothing usable was found, so the event's own id or time stays in
            // force.
            lastEvent = other != 0 ? other : lastEvent;
            last = otherTime != 0 ? otherTime : last;
        }
    }
    uint64_t now = TimeUtil::GetTimestampSecond();
    // Measured with the current clock, not the event's own time. With a spacing of 600, a
    // collection at 1000 blocks one at 1300, and the reason names the other event if that one
    // collected.
    if (now - last < quota.logSpace) {
        ALOGD("%s event %d will not catch log %lu, lastlogtime=%lu, space=%d, lastevent=%u",
              __func__, static_cast<int>(id), static_cast<unsigned long>(now),
              static_cast<unsigned long>(last), static_cast<int>(quota.logSpace), lastEvent);
        std::string reason = "last catch log in " + std::to_string(quota.logSpace) + "s";
        if (lastEvent != id) {
            reason += " by event " + std::to_string(lastEvent);
        }
        event->SetValue(EVENT_KEY_NO_CATCH_LOG, reason);
        // Returns the event's own previous time, not that of the range, so a refusal never makes
        // this event look as if it had collected logs.
        return lastLogTime;
    }
    event->logTime = now;
    return now;
}

void EventDatabaseHelper::ReportEventOverQuota(sp<Event> &event, uint32_t count, uint32_t limit)
{
    // The exact match limits this to the one event per day that first goes over the quota.
    if (count != limit || context == nullptr) {
        return;
    }
    sp<Event> report(new Event(kReportSender));
    report->type = EVENT_TYPE_STATICS;
    report->eventId = EVENT_ID_QUOTA_EXCEEDED;
    report->happenTime = event->happenTime;
    report->SetValue(EVENT_PARAM_EVENT_ID, Str(event->eventId), true);
    report->SetValue(EVENT_PARAM_MAX_CNT, Str(limit), true);
    reports.push_back(report);
}

std::vector<sp<Event>> EventDatabaseHelper::TakeReports()
{
    std::vector<sp<Event>> taken;
    taken.swap(reports);
    return taken;
}

void EventDatabaseHelper::SendReport(const sp<Event> &report)
{
    if (context != nullptr && report != nullptr) {
        context->InsertEventToPipeline(kFaultReportPipeline, report);
    }
}

// Stores the event as received and hands its row id on in the event itself; an id of 0 there means
// the insert failed.
void EventDatabaseHelper::SaveRawEvent(sp<Event> &event)
{
    int32_t id = database->InsertAndGetID(
        TBL_RAW_EVENTS, {COL_EVENT_ID, COL_PARAM_LIST, COL_TIMESTAMP},
        {Str(event->eventId), event->GetValue(EVENT_KEY_PARAM_LIST), Str(event->happenTime)});
    event->SetValue(EVENT_KEY_RAW_EVENT_DB_ID, id);
}

// The row and DevInfo are set together: DevInfo serves the running process, and the row restores
// the value at the next start.
void EventDatabaseHelper::SaveUserActivateTime(sp<Event> &event)
{
    (void)database->Update(TBL_DB_VERSION, {COL_ACTIVATE_TIME}, {Str(event->happenTime)},
                           ById(std::to_string(dbRowId)));
    DevInfo::SetActivateTime(event->happenTime);
    ALOGI("%s update user activate %ld", __func__, static_cast<long>(event->happenTime));
}

void EventDatabaseHelper::AbridgeDbSize()
{
    const int64_t today = TimeUtil::GetZeroTimestampMs() / 1000;
    const int64_t oldest = today - kKeepLongestSec;
    const int64_t day = static_cast<int64_t>(kSecondsPerDay);
    // The newest cut-off that still leaves rows before it: 7, 13, 18, ... 28 days back.
    int64_t cut = today;
    for (int64_t days = kFirstCutDays; days >= 1; days--) {
        cut -= days * day;
        EventQuery probe;
        probe.Select({COL_ID});
        probe.And(COL_FIRST_TIME, LT, cut);
        // A failed query also returns no rows, so it moves the cut-off further back and less is
        // deleted. If no probe finds a row, the cut-off ends 28 days back and still applies to the
        // raw events.
        if (!database->Query(TBL_EVENT_INFO, probe, 1).empty()) {
            break;
        }
    }
    EventQuery info;
    // The two groups are alternatives: anything older than 60 days, or rows between that and the
    // cut-off whose expire is not 1. A row with expire 1 that is 40 days old therefore stays.
    info.AddBeginGroup(true);
    info.And(COL_FIRST_TIME, LT, oldest);
    info.AddEndGroup();
    info.AddBeginGroup(false);
    info.And(COL_EXPIRE, NE, 1).And(COL_FIRST_TIME, GE, oldest).And(COL_FIRST_TIME, LT, cut);
    info.AddEndGroup();
    bool ok = database->Delete(TBL_EVENT_INFO, info);
    EventQuery raw;
    raw.And(COL_TIMESTAMP, LT, cut);
    // The delete comes before "&& ok", so raw events are trimmed even if the first delete failed.
    // Their age alone counts, since they are matched by timestamp only.
    ok = database->Delete(TBL_RAW_EVENTS, raw) && ok;
    if (ok) {
        ALOGI("%s clean the db file at timestamp %ld successful", __func__, static_cast<long>(cut));
    } else {
        ALOGI("%s clean the db file error at timestamp %ld", __func__, static_cast<long>(cut));
    }
}

EventDatabaseHelper::DomainQuota EventDatabaseHelper::GetQuota(uint32_t eventId)
{
    // Before InitDatabase there is no configuration directory to read from, so the parser's
    // built-in defaults apply.
    if (context == nullptr) {
        DomainQuota fallback;
        fallback.dailyCnt = EventQuotaXmlParser::kDefaultDailyCnt;
        fallback.maxLogCnt = EventQuotaXmlParser::kDefaultLogCnt;
        fallback.logSpace = EventQuotaXmlParser::kDefaultLogSpace;
        return fallback;
    }
    return EventQuotaXmlParser::getInstance()->GetEventQuota(
        context->GetConfigDir(EventQuotaXmlParser::kFileName), eventId, version);
}

bool EventDatabaseHelper::HasLogRules(uint32_t eventId)
{
    if (context == nullptr) {
        return false;
    }
    EventUploadXmlParser::RuleList rules;
    EventUploadXmlParser::getInstance()->GetEventLogCollectInfo(
        context->GetConfigDir(EventUploadXmlParser::kFileName), eventId, rules);
    // An empty list, like a missing context, means no logs are collected, and CheckAndGetLogTime
    // notes that reason in the event.
    return !rules.empty();
}

}  // namespace Vantrix
}  // namespace android
