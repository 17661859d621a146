/*
 * Checks the storage rules of EventDatabaseHelper against a real SQLite file in a temporary
 * directory. The fixture starts a helper at the current second under version V1, and Start
 * replaces it to play a restart on another day or under another version. Fault sends an event
 * through ProcessFaultEvent; the verdict is then read from the values set on the event and from
 * the rows, which are fetched through the path of the file. The last two tests do without the
 * fixture because they bring the file into an unusable or read-only state themselves.
 */
#include "storage/event_database_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/log.h"
#include "os/log_capture.h"
#include "storage_test_util.h"
#include "utils/dev_info.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::ReadFileText;
using vantrix_test::ReadRows;
using vantrix_test::ReadValue;
using vantrix_test::StorageContext;
using vantrix_test::TempDir;

// Runs SQL on a connection of its own; true when it worked.
bool Exec(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    // sqlite3_exec runs all statements of a text separated by semicolons and stops at the first
    // that fails, so false can mean that the earlier ones took effect.
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Also needed after a failed open, since SQLite can hand out a handle even then; closing a
    // null one does nothing.
    sqlite3_close(db);
    return ok;
}

// Start of the day that holds t as TimeUtil sees it, so expected values do not rest on every day
// lasting 86400 seconds.
uint64_t MidnightOf(uint64_t t)
{
    return static_cast<uint64_t>(TimeUtil::GetZeroTimestampSec(static_cast<int64_t>(t)));
}

class EventDatabaseHelperTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(now, "V1"); }
    void TearDown() override { helper.clear(); }

    // Plays a process start on the same file, with the rows of earlier runs still in it.
    // constructTime is the moment the helper is told it starts at, which lets a test start it
    // tomorrow without touching the clock.
    void Start(uint64_t constructTime, const std::string &version)
    {
        helper.clear();  // closes the database of the previous run
        helper = new EventDatabaseHelper(constructTime);
        helper->InitDatabase(&ctx, "event.db", version);
    }
    // Returns the event so that the caller can read the verdict from it: an empty drop reason
    // means accepted, and EVENT_KEY_NO_CATCH_LOG says why no log was granted.
    sp<Event> Fault(uint32_t id, uint64_t time, const std::string &params = "{}")
    {
        sp<Event> event(new Event("EventRadiator"));
        event->eventId = id;
        event->happenTime = time;
        event->SetValue(EVENT_KEY_PARAM_LIST, params);
        helper->ProcessFaultEvent(event);
        return event;
    }
    // Without a row the map is empty, and a column then reads as an empty string, which matches no
    // expected count.
    std::map<std::string, std::string> Daily(uint32_t id)
    {
        auto rows = ReadRows(ctx.DbPath(),
                             "select * from event_daily where event_id = " + std::to_string(id));
        return rows.empty() ? std::map<std::string, std::string>() : rows[0];
    }
    std::string Count(const std::string &table)
    {
        return ReadValue(ctx.DbPath(), "select count(*) from " + table);
    }

    // The order of these members matters: ctx is built from dir and day from now. now is taken
    // once per test, so all expectations share the same second.
    TempDir dir;
    StorageContext ctx{dir};
    const uint64_t now = TimeUtil::GetTimestampSecond();
    const uint64_t day = MidnightOf(now);
    sp<EventDatabaseHelper> helper;
};

TEST_F(EventDatabaseHelperTest, StartUpOfANewFileRecordsVersionDayAndActivation)
{
    EXPECT_TRUE(helper->IsNewVersion());
    EXPECT_EQ(helper->GetVersionId(), 1);
    EXPECT_EQ(helper->GetDbRowId(), 1);
    EXPECT_EQ(helper->GetDayStart(), day);
    auto rows = ReadRows(ctx.DbPath(), "select * from db_version");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["db_version"], "1");
    EXPECT_EQ(rows[0]["dev_version"], "V1");
    // The day is stored as its midnight, while the activation keeps the exact second of the start.
    EXPECT_EQ(rows[0]["start_time"], std::to_string(day));
    EXPECT_EQ(rows[0]["activate_time"], std::to_string(now));
    EXPECT_EQ(DevInfo::GetActivateTime(), now);
}

TEST_F(EventDatabaseHelperTest, FirstOccurrenceIsAcceptedAndCountedOnce)
{
    sp<Event> event = Fault(901000001, day + 100, "{\"k\":\"v\"}");
    EXPECT_EQ(event->GetValue(EVENT_KEY_DROP_REASON), "");
    EXPECT_EQ(event->GetValue(EVENT_KEY_NO_CATCH_LOG), "NO_LOG_CONFIG");
    auto daily = Daily(901000001);
    EXPECT_EQ(daily["daily_cnt"], "1");
    EXPECT_EQ(daily["over_cnt"], "0");
    EXPECT_EQ(daily["hour_cnt"], "1");
    // The window opens at the occurrence, not at the full hour: day + 100 + 3600 = day + 3700.
    EXPECT_EQ(daily["next_expire_time"], std::to_string(day + 3700));
    EXPECT_EQ(daily["last_happen_time"], std::to_string(day + 100));
    EXPECT_EQ(daily["last_log_time"], "0");
    auto info = ReadRows(ctx.DbPath(), "select * from event_info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["event_id"], "901000001");
    EXPECT_EQ(info[0]["version_id"], "1");
    EXPECT_EQ(info[0]["occured_cnt"], "1");
    EXPECT_EQ(info[0]["first_time"], std::to_string(day + 100));
    EXPECT_EQ(info[0]["param_list"], "{\"k\":\"v\"}");
    EXPECT_EQ(info[0]["expire"], "0");
    EXPECT_EQ(info[0]["visible"], "0");
    EXPECT_EQ(info[0]["trace_id"], "<null>");
}

TEST_F(EventDatabaseHelperTest, HourWindowAndPacingFollowTheRemainingQuota)
{
    // dailyCnt 200: R = 200 - daily_cnt stays above 192 for the first occurrences, so
    // H = ((R + 23) / 24 + 1) / 2 = 5 occurrences per window pass without a spacing test.
    const uint64_t t0 = day + 1000;
    // In integer division R = 200 gives (223 / 24 + 1) / 2 = (9 + 1) / 2 = 5, and R = 196, at the
    // fifth occurrence, still gives (219 / 24 + 1) / 2 = 5.
    for (uint64_t i = 0; i < 5; i++) {
        EXPECT_EQ(Fault(901000001, t0 + i)->GetValue(EVENT_KEY_DROP_REASON), "") << i;
    }
    EXPECT_EQ(Daily(901000001)["hour_cnt"], "5");
    // The sixth: daily_cnt 5, R 195, h 6; it must follow the last accepted one (t0 + 4) by
    // (seconds left today) * (6 - 5) / 195.
    struct Step {
        uint64_t after;  // seconds after the last accepted occurrence
        bool dropped;
        const char *daily;
        const char *over;
        const char *hour;
    } steps[] = {
        {1, true, "5", "1", "5"},     // needs (86400 - 1005) / 195 = 437 s
        {400, true, "5", "2", "5"},   // needs (86400 - 1404) / 195 = 435 s
        {440, false, "6", "2", "6"},  // needs (86400 - 1444) / 195 = 435 s
        {1, true, "6", "3", "6"},     // R 194, h 7: needs 2 * (86400 - 1445) / 194 = 875 s
    };
    // Only an accepted occurrence moves this reference. The 400 s step is therefore measured from
    // t0 + 4 and not from the dropped one before it, so a stream of repeats cannot push the next
    // acceptance ever further away.
    uint64_t last = t0 + 4;
    for (const auto &step : steps) {
        sp<Event> event = Fault(901000001, last + step.after);
        EXPECT_EQ(event->GetValue(EVENT_KEY_DROP_REASON),
                  step.dropped ? "event happen too sequence, drop it by punish" : "")
            << step.after;
        auto daily = Daily(901000001);
        EXPECT_EQ(daily["daily_cnt"], step.daily) << step.after;
        EXPECT_EQ(daily["over_cnt"], step.over) << step.after;
        EXPECT_EQ(daily["hour_cnt"], step.hour) << step.after;
        EXPECT_EQ(daily["last_happen_time"],
                  std::to_string(step.dropped ? last : last + step.after));
        if (!step.dropped) {
            last += step.after;
        }
    }
    // A new hour window: the end moves by exactly one hour from its previous end.
    sp<Event> later = Fault(901000001, day + 1000 + 3600);
    // This occurrence falls exactly on the old end, day + 4600, and already belongs to the next
    // window.
    EXPECT_EQ(later->GetValue(EVENT_KEY_DROP_REASON), "");
    auto daily = Daily(901000001);
    EXPECT_EQ(daily["hour_cnt"], "1");
    EXPECT_EQ(daily["next_expire_time"], std::to_string(day + 1000 + 7200));
    // Only accepted occurrences count here: the first five, the one after 440 s and the one in the
    // new window make 7. The three dropped ones are left out.
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select occured_cnt from event_info"), "7");
}

TEST_F(EventDatabaseHelperTest, OverTheDailyQuotaDropsAndReportsExactlyOnce)
{
    // 901000003 may occur 3 times a day; each occurrence opens a new hour window.
    for (uint64_t i = 0; i < 3; i++) {
        // With R = 3 the window formula gives ((3 + 23) / 24 + 1) / 2 = 1, so a second occurrence
        // within the hour would face the spacing test and could be dropped for another reason than
        // the quota.
        EXPECT_EQ(Fault(901000003, day + 100 + i * 3600)->GetValue(EVENT_KEY_DROP_REASON), "");
    }
    EXPECT_TRUE(ctx.Inserted().empty());
    sp<Event> fourth = Fault(901000003, day + 100 + 3 * 3600);
    EXPECT_EQ(fourth->GetValue(EVENT_KEY_DROP_REASON), "over daily quota");
    sp<Event> fifth = Fault(901000003, day + 100 + 4 * 3600);
    EXPECT_EQ(fifth->GetValue(EVENT_KEY_DROP_REASON), "over daily quota");
    // The fourth occurrence is the first beyond the quota and raises the report, which carries its
    // time; the fifth is dropped without another one.
    auto reports = ctx.Inserted();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].pipeline, "dftFaultEvent");
    const sp<Event> &report = reports[0].event;
    EXPECT_EQ(report->sender, "vantrix_event");
    EXPECT_EQ(report->type, 3u);
    EXPECT_EQ(report->eventId, 908002004u);
    EXPECT_EQ(report->happenTime, day + 100 + 3 * 3600);
    EXPECT_EQ(report->GetValue("eventId", true), "901000003");
    EXPECT_EQ(report->GetValue("maxCnt", true), "3");
    auto daily = Daily(901000003);
    // A drop over the quota still raises daily_cnt, here to 3 + 2 = 5, whereas a drop by spacing
    // leaves it as it was. occured_cnt stays at the 3 accepted ones.
    EXPECT_EQ(daily["daily_cnt"], "5");
    EXPECT_EQ(daily["over_cnt"], "2");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select occured_cnt from event_info"), "3");
}

TEST_F(EventDatabaseHelperTest, RestartsKeepTodaysCountsOnlyForTheSameDayAndVersion)
{
    Fault(901000001, day + 100);
    Start(now, "V1");
    EXPECT_FALSE(helper->IsNewVersion());
    EXPECT_EQ(Daily(901000001)["daily_cnt"], "1");
    Fault(901000001, day + 5000);
    EXPECT_EQ(Daily(901000001)["daily_cnt"], "2");

    // The day is the same, so it is the changed version alone that empties the daily counts.
    Start(now, "V2");
    EXPECT_TRUE(helper->IsNewVersion());
    EXPECT_EQ(helper->GetVersionId(), 2);
    EXPECT_EQ(Count("event_daily"), "0");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select dev_version from db_version"), "V2");

    // Version id 2 gives this event an event_info row of its own beside the one of V1, which makes
    // the two rows counted at the end. It also puts a row into event_daily for the next start to
    // empty.
    Fault(901000001, day + 6000);
    // A day and two hours later lies within the next day even if a clock change makes this one
    // last 23 or 25 hours; its midnight is then the true start of that day.
    const uint64_t tomorrow = MidnightOf(day + 86400 + 7200);
    Start(tomorrow + 60, "V2");
    EXPECT_EQ(Count("event_daily"), "0");
    EXPECT_EQ(Count("db_version"), "1");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select start_time from db_version"),
              std::to_string(tomorrow));
    EXPECT_EQ(helper->GetDayStart(), tomorrow);
    // Rows of earlier days and versions stay.
    EXPECT_EQ(Count("event_info"), "2");
    EXPECT_EQ(Count("version"), "2");
}

TEST_F(EventDatabaseHelperTest, AStartUpStepThatFailsTakesTheOtherStepsBackWithIt)
{
    Fault(901000001, day + 100);
    Fault(901000001, day + 200);
    ASSERT_EQ(Daily(901000001)["daily_cnt"], "2");
    // A new version whose emptying of event_daily fails: neither its version row nor the
    // new start time may stay, or the next start would keep the stale counts all day.
    helper.clear();
    // The trigger is stored in the file and so meets the next helper as well. RAISE(FAIL) ends the
    // statement but leaves the surrounding transaction and its earlier changes in place, so the
    // other steps are only taken back if the helper rolls them back itself.
    ASSERT_TRUE(Exec(ctx.DbPath(),
                     "CREATE TRIGGER keep BEFORE DELETE ON event_daily BEGIN SELECT "
                     "RAISE(FAIL, 'kept'); END"));
    Start(now, "V2");
    EXPECT_EQ(Count("version"), "1");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select dev_version from db_version"), "V1");
    EXPECT_EQ(Daily(901000001)["daily_cnt"], "2");
    helper.clear();
    ASSERT_TRUE(Exec(ctx.DbPath(), "DROP TRIGGER keep"));
    // The same start again. V2 must still count as new, which holds only if the failed attempt
    // left no trace of it.
    Start(now, "V2");
    EXPECT_TRUE(helper->IsNewVersion());
    EXPECT_EQ(Count("event_daily"), "0");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select dev_version from db_version"), "V2");
    // The stale count of 2 would make this 3.
    Fault(901000001, day + 300);
    EXPECT_EQ(Daily(901000001)["daily_cnt"], "1");
}

TEST_F(EventDatabaseHelperTest, FirstEventOfANewDayEmptiesTheDailyCounts)
{
    Fault(901000001, day + 100);
    // This event does not occur again on the next day, so its missing row shows that the whole
    // table was emptied and not just the row of the event that came first.
    Fault(901000002, day + 200);
    const uint64_t next = MidnightOf(day + 86400 + 7200);
    sp<Event> event = Fault(901000001, next + 1);
    EXPECT_EQ(event->GetValue(EVENT_KEY_DROP_REASON), "");
    EXPECT_EQ(helper->GetDayStart(), next);
    EXPECT_EQ(Count("event_daily"), "1");
    EXPECT_EQ(Daily(901000001)["daily_cnt"], "1");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select start_time from db_version"), std::to_string(next));
    // An event dated before the current day is counted in it; the day never moves back.
    Fault(901000001, day + 300);
    EXPECT_EQ(helper->GetDayStart(), next);
    EXPECT_EQ(Daily(901000001)["daily_cnt"], "2");
    // One row per day: the earlier day's row counts it.
    EXPECT_EQ(Count("event_info"), "3");
    // The three rows are the two of the first day and the one that 901000001 got on the next. The
    // late event raises the daily count of the current day but goes by its own date here, so row 1
    // holds day + 100 and day + 300.
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select occured_cnt from event_info where id = 1"), "2");
}

TEST_F(EventDatabaseHelperTest, LogsAreGrantedOncePerLogSpace)
{
    sp<Event> first = Fault(901000010, day + 100);
    EXPECT_EQ(first->GetValue(EVENT_KEY_NO_CATCH_LOG), "");
    // The grant is stamped with the clock and not with the event's happenTime, so it can only be
    // bounded by the clock before and after.
    uint64_t granted = std::stoull(Daily(901000010)["last_log_time"]);
    EXPECT_GE(granted, now);
    EXPECT_LE(granted, TimeUtil::GetTimestampSecond());
    // The event carries the second of the grant, which names its pack.
    EXPECT_EQ(first->logTime, granted);
    // By their own times the two events lie 3900 s apart, yet the log is refused: the 300 s run
    // from the second of the grant on the clock. A refusal leaves both logTime and the stored
    // second untouched.
    sp<Event> second = Fault(901000010, day + 4000);
    EXPECT_EQ(second->GetValue(EVENT_KEY_NO_CATCH_LOG), "last catch log in 300s");
    EXPECT_EQ(second->logTime, 0u);
    EXPECT_EQ(Daily(901000010)["last_log_time"], std::to_string(granted));
}

TEST_F(EventDatabaseHelperTest, SharedLogSpacingNamesTheEventThatCollectedLast)
{
    sp<EventDatabase> db = EventDatabase::GetInstance();
    // Plants the daily row of another event that collected its logs 10 seconds ago, well within
    // the 300 s. 901002001 has collected nothing itself, so the refusal below can only stem from
    // this row.
    ASSERT_TRUE(db->Insert("event_daily",
                           {"event_id", "daily_cnt", "over_cnt", "hour_cnt", "last_log_time"},
                           {"901002005", "1", "0", "1", std::to_string(now - 10)}));
    sp<Event> event = Fault(901002001, day + 100);
    EXPECT_EQ(event->GetValue(EVENT_KEY_NO_CATCH_LOG), "last catch log in 300s by event 901002005");
    EXPECT_EQ(Daily(901002001)["last_log_time"], "0");
    // Outside the range the other event does not count.
    EXPECT_EQ(Fault(901000010, day + 100)->GetValue(EVENT_KEY_NO_CATCH_LOG), "");
}

TEST_F(EventDatabaseHelperTest, ParameterTextsAreCountedApartAndStoredByteForByte)
{
    // Texts that SQL pasted together or a C string would spoil: quotes, the end of a statement, a
    // NUL, bytes that are not UTF-8, and a full mebibyte. The one with the NUL needs its length of
    // 8, or the string would end after three characters.
    const std::vector<std::string> texts = {
        "{\"a\":1}",
        "{\"a\":2}",
        "{\"q\":\"it's 'quoted'\"}",
        "x'); delete from event_info; --",
        std::string("nul\0byte", 8),
        "\xc3\x28 invalid \xff utf-8",
        std::string(1 << 20, 'p'),
    };
    // The second round must find the row of each text again and raise its count to 2 instead of
    // adding rows.
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < texts.size(); i++) {
            // Steps of an hour leave the spacing test enough room, and the last time, day + 10000
            // + 6 * 3600 + 1 = day + 31601, is still on the same day.
            EXPECT_EQ(Fault(901000001, day + 10000 + i * 3600 + round, texts[i])
                          ->GetValue(EVENT_KEY_DROP_REASON),
                      "");
        }
    }
    // Ids rise in the order of insertion, so row i belongs to text i.
    auto rows =
        ReadRows(ctx.DbPath(), "select param_list, occured_cnt from event_info order by id");
    ASSERT_EQ(rows.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(rows[i]["param_list"], texts[i]) << i;
        EXPECT_EQ(rows[i]["occured_cnt"], "2") << i;
    }
    EXPECT_EQ(ReadValue(ctx.DbPath(), "pragma integrity_check"), "ok");
}

// A repeated event writes the row that an earlier one found without looking it up again;
// whatever changed that row in between (a rolled-back savepoint, trimming, a dump command, a
// file emptied and refilled) must send it back to the lookup, never to a wrong row or count.
TEST_F(EventDatabaseHelperTest, ARowChangedSinceItWasFoundIsLookedUpAgain)
{
    const std::string mine = "{\"n\":1}";
    const std::string yesterday = std::to_string(day - 86400 + 100);
    // Each change is made after three events have brought the row to 3, and a fourth event
    // follows. A write from memory would give 4. Expected is 1 + 1 = 2 where the count was set
    // back to 1, and a new row with 1 where the old one is gone or no longer matches in parameters
    // or day.
    struct Case {
        const char *name;
        std::string change;
        std::map<std::string, std::string> counts;  // param_list -> occured_cnt afterwards
    } cases[] = {
        {"count taken back", "update event_info set occured_cnt = 1", {{mine, "2"}}},
        {"row trimmed", "delete from event_info", {{mine, "1"}}},
        {"ids restarted under another row",
         "delete from event_info; delete from sqlite_sequence where name = 'event_info';"
         "insert into event_info (event_id, version_id, occured_cnt, first_time, param_list) "
         "values (901000001, 1, 7, " +
             std::to_string(day + 150) + ", 'other')",
         {{mine, "1"}, {"other", "7"}}},
        {"parameters rewritten",
         "update event_info set param_list = 'other'",
         {{mine, "1"}, {"other", "3"}}},
        {"moved to the day before",
         "update event_info set first_time = " + yesterday,
         {{mine, "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tables are emptied before the new helper starts, so that neither rows nor a
        // remembered row of the previous case reach this one.
        ASSERT_TRUE(Exec(ctx.DbPath(), "delete from event_info; delete from event_daily"));
        Start(now, "V1");
        for (uint64_t t : {day + 100, day + 200, day + 300}) {
            Fault(901000001, t, mine);
        }
        ASSERT_EQ(ReadValue(ctx.DbPath(), "select occured_cnt from event_info"), "3");
        // The change comes through a connection of its own, so the helper is not told and has to
        // notice it at its next write.
        ASSERT_TRUE(Exec(ctx.DbPath(), c.change));
        Fault(901000001, day + 400, mine);
        std::map<std::string, std::string> counts;
        // The time limit leaves out the row moved to the day before. It has the same parameters as
        // the new row, and in the map one would overwrite the other.
        for (auto &row : ReadRows(ctx.DbPath(),
                                  "select param_list, occured_cnt, first_time "
                                  "from event_info where first_time >= " +
                                      std::to_string(day))) {
            counts[row["param_list"]] = row["occured_cnt"];
        }
        EXPECT_EQ(counts, c.counts);
    }
}

TEST_F(EventDatabaseHelperTest, TrimmingKeepsMarkedRowsLonger)
{
    const int64_t today = TimeUtil::GetZeroTimestampMs() / 1000;
    const int64_t d = 86400;
    sp<EventDatabase> db = EventDatabase::GetInstance();
    // Unmarked rows go by the cut-off of 7 days. Rows with expire 1 outlive it: 59 days are kept
    // and 61 are not, so their limit lies between the two.
    struct Row {
        int64_t age;  // days before today's midnight
        const char *expire;
        bool kept;
    } rows[] = {
        {8, "0", false}, {8, "1", true}, {59, "1", true}, {61, "1", false}, {1, "0", true},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        ASSERT_TRUE(db->Insert("event_info", {"event_id", "version_id", "first_time", "expire"},
                               {std::to_string(100 + i), "1",
                                std::to_string(today - rows[i].age * d), rows[i].expire}));
    }
    ASSERT_TRUE(db->Insert("raw_events", {"event_id", "timestamp"},
                           {"150000", std::to_string(today - 8 * d)}));
    // Six days old and thus inside the cut-off, this is the one raw event that must remain; had
    // the older one stayed, the joined ids below would name both.
    ASSERT_TRUE(db->Insert("raw_events", {"event_id", "timestamp"},
                           {"150001", std::to_string(today - 6 * d)}));
    LogCapture capture;
    helper->AbridgeDbSize();
    // Rows older than 7 days exist, so the cut-off is 7 days back.
    EXPECT_TRUE(capture.Contains("AbridgeDbSize clean the db file at timestamp " +
                                 std::to_string(today - 7 * d) + " successful"));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info where event_id = " +
                                              std::to_string(100 + i)),
                  rows[i].kept ? "1" : "0")
            << i;
    }
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select group_concat(event_id) from raw_events"), "150001");
}

TEST_F(EventDatabaseHelperTest, WithoutOldRowsTheCutOffIs28DaysBack)
{
    const int64_t today = TimeUtil::GetZeroTimestampMs() / 1000;
    // The only row is from today, so none reaches back 7 days. The log must then name the midnight
    // of today less 28 * 86400 = 2419200 s.
    Fault(901000001, day + 1);
    LogCapture capture;
    helper->AbridgeDbSize();
    EXPECT_TRUE(capture.Contains("AbridgeDbSize clean the db file at timestamp " +
                                 std::to_string(today - 28 * 86400) + " successful"));
    EXPECT_EQ(Count("event_info"), "1");
}

TEST_F(EventDatabaseHelperTest, RawEventsAndUserActivation)
{
    sp<Event> raw(new Event("x"));
    raw->type = EVENT_TYPE_RAW;
    raw->eventId = 150000;
    raw->happenTime = 42;
    raw->SetValue(EVENT_KEY_PARAM_LIST, "a='b'");
    helper->SaveRawEvent(raw);
    EXPECT_EQ(raw->GetValue(EVENT_KEY_RAW_EVENT_DB_ID), "1");
    // Raw events are not merged: saving the same object again adds a second row and replaces the
    // id it carries.
    helper->SaveRawEvent(raw);
    EXPECT_EQ(raw->GetValue(EVENT_KEY_RAW_EVENT_DB_ID), "2");
    auto rows = ReadRows(ctx.DbPath(), "select * from raw_events where id = 1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["event_id"], "150000");
    EXPECT_EQ(rows[0]["timestamp"], "42");
    EXPECT_EQ(rows[0]["param_list"], "a='b'");

    sp<Event> activate(new Event("vantrix"));
    activate->type = EVENT_TYPE_MESSAGE;
    activate->eventId = EVENT_ID_USER_ACTIVATED;
    // The start already stored now as the activation time; 77 seconds more make the new value
    // distinguishable in the file and in DevInfo.
    activate->happenTime = now + 77;
    helper->SaveUserActivateTime(activate);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select activate_time from db_version"),
              std::to_string(now + 77));
    EXPECT_EQ(DevInfo::GetActivateTime(), now + 77);
}

TEST_F(EventDatabaseHelperTest, AFullDiskLosesOnlyTheNewRows)
{
    for (uint32_t i = 0; i < 5; i++) {
        Fault(901000100 + i, day + 10);
    }
    // max_page_count holds for one connection only, so it has to be set on the one the helper
    // writes through and not with Exec.
    sp<SqlDatabase> sql = EventDatabase::GetInstance()->GetSqlDatabase();
    ASSERT_NE(sql, nullptr);
    std::string pages = ReadValue(ctx.DbPath(), "pragma page_count");
    // With the limit at the present size SQLite cannot add pages and reports a full database, just
    // as it does when the disk has no room.
    ASSERT_TRUE(sql->ExecuteSql("PRAGMA max_page_count=" + pages));
    {
        LogCapture capture;
        for (uint32_t i = 0; i < 50; i++) {
            // Eight kilobytes of parameters per event soon use up whatever room the existing pages
            // still have.
            Fault(901000200 + i, day + 20, std::string(8192, 'f'));
        }
        // Fifty events, one line: the cause is reported until a write works again.
        EXPECT_EQ(capture.Count("database or disk is full"), 1u);
    }
    EXPECT_EQ(ReadValue(ctx.DbPath(), "pragma integrity_check"), "ok");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info where event_id < 901000200"),
              "5");
    LogCapture capture;
    // Lifting the limit acts like space becoming free. The next write that succeeds ends the error
    // state, and that is logged once.
    ASSERT_TRUE(sql->ExecuteSql("PRAGMA max_page_count=1000000"));
    Fault(901000300, day + 30);
    EXPECT_EQ(Daily(901000300)["daily_cnt"], "1");
    EXPECT_EQ(capture.Count("store events works again"), 1u);
}

TEST(EventDatabaseHelperBadFileTest, CorruptFileOrDirectoryIsLeftAsItIsAndEventsPassOn)
{
    for (bool directory : {false, true}) {
        TempDir dir;
        StorageContext ctx(dir);
        // These bytes lack the header of an SQLite file, so SQLite opens the path but refuses the
        // content at first use.
        std::string garbage(8192, 'g');
        if (directory) {
            ASSERT_TRUE(vantrix_test::MakeDirs(ctx.DbPath()));
        } else {
            dir.WriteFile("work/event.db", garbage);
        }
        LogCapture capture;
        sp<EventDatabaseHelper> helper(new EventDatabaseHelper(TimeUtil::GetTimestampSecond()));
        helper->InitDatabase(&ctx, "event.db", "V1");
        sp<Event> event(new Event("EventRadiator"));
        event->eventId = 901000001;
        event->happenTime = TimeUtil::GetTimestampSecond();
        helper->ProcessFaultEvent(event);
        // Trimming and dumping are called as well, since they too must return without a usable
        // database. The dump still prints its heading.
        helper->AbridgeDbSize();
        std::string dump;
        helper->DumpQueryDb(dump, {"query"});
        EXPECT_NE(dump.find("dump table event_info cmd num=2:"), std::string::npos);
        // The helper is released before the path is examined, so that anything its closing might
        // do to the file is covered too.
        helper.clear();
        EXPECT_GT(
            capture.Count(directory ? "unable to open database file" : "file is not a database"),
            0u)
            << directory;
        if (directory) {
            EXPECT_TRUE(vantrix_test::ReadFileText(ctx.DbPath()).empty());
            struct stat st {};
            EXPECT_EQ(stat(ctx.DbPath().c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else {
            EXPECT_EQ(ReadFileText(ctx.DbPath()), garbage);
        }
    }
}

// Runs the storage rules as an unprivileged user on a file that user may only read; the
// rows already stored stay as they are.
TEST(EventDatabaseHelperBadFileTest, ReadOnlyFileKeepsItsRows)
{
    TempDir dir;
    StorageContext ctx(dir);
    {
        // The inner block ends this helper before the bytes are read for comparison.
        sp<EventDatabaseHelper> helper(new EventDatabaseHelper(TimeUtil::GetTimestampSecond()));
        helper->InitDatabase(&ctx, "event.db", "V1");
        sp<Event> event(new Event("EventRadiator"));
        event->eventId = 901000001;
        event->happenTime = TimeUtil::GetTimestampSecond();
        helper->ProcessFaultEvent(event);
    }
    const std::string before = ReadFileText(ctx.DbPath());
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(chmod(ctx.DbPath().c_str(), 0444), 0);
    // The other user needs to pass through both directories to reach the file, but gets no write
    // permission there, so SQLite cannot create a journal beside it either.
    chmod(dir.path().c_str(), 0755);
    chmod(ctx.workDir.c_str(), 0755);
    pid_t child = fork();
    if (child == 0) {
        // Root ignores the permission bits, so the child gives up its rights first. The group has
        // to go before the user, because after setuid the process may no longer change it. Exit
        // status 3 makes the test fail if that did not work.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        sp<EventDatabaseHelper> helper(new EventDatabaseHelper(TimeUtil::GetTimestampSecond()));
        // A new version makes the start itself want to write, not just the events. Of the ten ids
        // that follow, the first already has a row and the others would need new ones.
        helper->InitDatabase(&ctx, "event.db", "V2");
        for (uint32_t i = 0; i < 10; i++) {
            sp<Event> event(new Event("EventRadiator"));
            event->eventId = 901000001 + i;
            event->happenTime = TimeUtil::GetTimestampSecond();
            helper->ProcessFaultEvent(event);
        }
        helper->AbridgeDbSize();
        // _exit skips the destructors and exit handlers that the child inherited, among them that
        // of dir, which still belongs to the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The bytes are compared, not just the rows, so that even a partial write would show.
    EXPECT_EQ(ReadFileText(ctx.DbPath()), before);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "1");
}

}  // namespace
