/*
 * Drives EventStorageManager against a real database file and checks which rows, log lines and
 * counters its events leave behind. Events reach it by a direct OnEvent call, through the queue of
 * an EventLoop, or in a Pipeline ahead of a CommitProbe that looks at the file through a
 * connection of its own. A LoopGate holds the loop while events queue up, which makes them share a
 * commit, and Drain waits for the loop to work them off. The database is process-wide, so one
 * plugin has to be gone before the next test opens it.
 */
#include "storage/event_storage_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "core/pipeline.h"
#include "core/plugin_factory.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/loop_gate.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "storage_test_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::ReadRows;
using vantrix_test::ReadValue;
using vantrix_test::StorageContext;
using vantrix_test::TempDir;

// Dump writes to a descriptor, so a temporary file collects its output. Descriptor and stream
// share one file position, which stands at the end after the dump, hence the rewind before
// reading.
std::string DumpText(const sp<EventStorageManager> &plugin, const std::vector<std::string> &args)
{
    FILE *file = tmpfile();
    if (file == nullptr) {
        return "<no file>";
    }
    plugin->Dump(fileno(file), args);
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, n);
    }
    fclose(file);
    return text;
}

// Returns a new event on every call. Handling an event writes values such as the drop reason into
// it, so an event that was handled once should not serve for a second run.
sp<Event> MakeEvent(uint32_t type, uint32_t id, uint64_t time, const std::string &params = "{}")
{
    sp<Event> event(new Event("test"));
    event->type = type;
    event->eventId = id;
    event->happenTime = time;
    event->SetValue(EVENT_KEY_PARAM_LIST, params);
    return event;
}

using vantrix_test::Drain;
using vantrix_test::LoopGate;

// A plugin after storage: when an event reaches it, it reads the event's daily row through a
// connection of its own, so it sees only what storage has committed.
class CommitProbe : public Plugin {
  public:
    // A copy of what the event and the file held on arrival, since the event may be changed after
    // the probe has returned.
    struct Seen {
        uint32_t id;
        std::string dailyCnt;  // "<none>" while the row is not committed
        std::string dropReason;
    };
    explicit CommitProbe(const std::string &db) : db(db) { SetName("CommitProbe"); }
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        // The file is read before the mutex is taken, so a test waiting for the log is not held up
        // by the query.
        Seen seen{event->eventId,
                  ReadValue(db, "select daily_cnt from event_daily where event_id = " +
                                    std::to_string(event->eventId)),
                  event->GetValue(EVENT_KEY_DROP_REASON)};
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(seen);
        cond.notify_all();
        return RET_CONTINUE;
    }
    // Waits for at least count entries since the probe was made, not for that many new ones: after
    // three events, WaitFor(5) waits for two more. After 60 seconds it returns what is there, so
    // callers check the size before they index the result.
    std::vector<Seen> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::seconds(60), [&] { return log.size() >= count; });
        return log;
    }

  private:
    const std::string db;
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<Seen> log;
};

// The counter belongs to the process and carries over from test to test, so tests compare two
// readings of it and do not rely on its value.
uint64_t NotStoredCount()
{
    return EventStats::GetInstance().Get(EventStats::Kind::PLUGIN, "EventStorageManager",
                                         "notStored");
}

class EventStorageManagerTest : public ::testing::Test {
  protected:
    // Name, context and loop are set before OnLoad, which reports a missing loop and, with one,
    // leads to the first size check. Without a loop the tests call OnEvent on their own thread and
    // can look at the file as soon as it returns.
    void Load(bool withLoop)
    {
        plugin = new EventStorageManager();
        plugin->SetName("EventStorageManager");
        plugin->SetPluginContext(&ctx);
        if (withLoop) {
            loop = new EventLoop("storage");
            loop->StartLoop();
            plugin->SetLooper(loop);
        }
        plugin->OnLoad();
        if (withLoop) {
            Drain(loop);  // the first size check
        }
    }
    void TearDown() override
    {
        // Nothing of this plugin may still run on its loop while the next test opens the
        // process-wide database.
        if (loop != nullptr) {
            Drain(loop);
        }
        plugin.clear();
        loop.clear();
    }
    // Storage followed by a probe on `probeLoop` (none: the probe runs where storage hands
    // the event on).
    sp<Pipeline> WithProbe(const sp<EventLoop> &probeLoop)
    {
        probe = new CommitProbe(ctx.DbPath());
        probe->SetLooper(probeLoop);
        // The order of the list is the order of travel: storage first, then the probe.
        return new Pipeline("faultPipeline", {plugin, probe});
    }
    // Runs each statement on storage's own connection, between two events.
    void OnStorageConnection(const std::vector<std::string> &statements)
    {
        // The settings and temporary objects used by the tests belong to one SQLite connection, so
        // they must be made on the one storage writes with. The task captures by reference, which
        // holds because this method does not return before the promise is fulfilled. It needs a
        // loop, that is Load(true).
        std::promise<void> done;
        loop->AddTask(
            [&] {
                sp<SqlDatabase> sql = EventDatabase::GetInstance()->GetSqlDatabase();
                for (const auto &statement : statements) {
                    EXPECT_TRUE(sql->ExecuteSql(statement)) << statement;
                }
                done.set_value();
            },
            0, false);
        done.get_future().wait();
    }
    // Uses up today's 3 occurrences of 901000003 through the probe's pipeline; returns the
    // start of tomorrow.
    uint64_t UseUpTodaysQuota(const sp<Pipeline> &pipeline)
    {
        // The times are day + 100, day + 3700 and day + 7300. One more occurrence today would
        // exceed the quota, so the count of 3 makes it visible whether a later event is still
        // measured against today.
        for (uint64_t i = 0; i < 3; i++) {
            pipeline->ProcessPipeline(MakeEvent(EVENT_TYPE_NONE, 901000003, day + 100 + i * 3600),
                                      0);
        }
        EXPECT_EQ(probe->WaitFor(3).size(), 3u);
        // The two extra hours cover a day of 25 hours, where midnight plus 86400 seconds is still
        // 23:00 of the same day. After a day of 23 hours the sum is 03:00 tomorrow. Rounding down
        // gives tomorrow's midnight either way.
        return static_cast<uint64_t>(TimeUtil::GetZeroTimestampSec(day + 86400 + 7200));
    }
    // After events of tomorrow that were not stored: `first`, the next one of 901000003,
    // began tomorrow in the file and is its first occurrence; no over-quota report went out.
    void ExpectTomorrowBegunBy(const CommitProbe::Seen &first, uint64_t tomorrow)
    {
        // A drop reason here would mean that the three occurrences of today were still being
        // counted.
        EXPECT_EQ(first.dropReason, "");
        EXPECT_EQ(first.dailyCnt, "1");
        Drain(loop);
        EXPECT_EQ(ReadValue(ctx.DbPath(), "select start_time from db_version"),
                  std::to_string(tomorrow));
        // Beginning a day removes the daily rows of the day before, so the one row left is that of
        // this event.
        EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_daily"), "1");
        EXPECT_TRUE(ctx.Inserted().empty());
    }
    // Lets the connection of the storage loop grow the file by `pages` pages at most.
    void LimitPages(int pages)
    {
        // The limit is counted from the present size: with 12 pages in the file and 40 to spare,
        // it becomes 52. SQLite keeps this limit per connection, so the reading connections are
        // not affected by it.
        int count = std::stoi(ReadValue(ctx.DbPath(), "pragma page_count"));
        OnStorageConnection({"PRAGMA max_page_count=" + std::to_string(count + pages)});
    }
    TempDir dir;
    // Built from dir, which therefore has to be declared before it.
    StorageContext ctx{dir};
    sp<EventStorageManager> plugin;
    sp<EventLoop> loop;
    sp<CommitProbe> probe;
    // Taken once per test, so that the times of its events and the start of the day derive from
    // the same moment.
    const uint64_t now = TimeUtil::GetTimestampSecond();
    const uint64_t day = static_cast<uint64_t>(TimeUtil::GetZeroTimestampSec(now));
};

TEST_F(EventStorageManagerTest, IsRegisteredAndRoutesEventsByTypeAndNumber)
{
    auto constructor = PluginFactory::GetInstance().GetConstructor("EventStorageManager");
    ASSERT_TRUE(constructor);
    ASSERT_NE(constructor(), nullptr);
    {
        LogCapture capture;
        Load(false);
        EXPECT_TRUE(capture.Contains("OnLoad storage manager looper not set"));
    }
    EXPECT_EQ(plugin->GetVersion(), "EventStorageManager-1.0");
    // The numbers sit on both sides of each limit. Raw events are stored at 150000 and passed on
    // without a row at 99999 and 200000. For the other stored types 800000000 to 888888888 and
    // 900000000 to 999999999 are accepted, and the tested neighbours outside fail. The last two
    // cases show that the type counts too: 901000001 leaves no row as a raw event or a message.
    struct Case {
        uint32_t type;
        uint32_t id;
        EVENT_RET result;
        const char *table;  // where a row appears, or null
    } cases[] = {
        {EVENT_TYPE_RAW, 99999, RET_CONTINUE, nullptr},
        {EVENT_TYPE_RAW, 150000, RET_CONTINUE, "raw_events"},
        {EVENT_TYPE_RAW, 200000, RET_CONTINUE, nullptr},
        {EVENT_TYPE_MESSAGE, 106, RET_CONTINUE, nullptr},
        {EVENT_TYPE_NONE, 799999999, RET_FAIL, nullptr},
        {EVENT_TYPE_NONE, 800000000, RET_CONTINUE, "event_info"},
        {EVENT_TYPE_FAULT, 888888888, RET_CONTINUE, "event_info"},
        {EVENT_TYPE_NONE, 888888889, RET_FAIL, nullptr},
        {EVENT_TYPE_STATICS, 900000000, RET_CONTINUE, "event_info"},
        {EVENT_TYPE_NONE, 999999999, RET_CONTINUE, "event_info"},
        {EVENT_TYPE_NONE, 1000000000, RET_FAIL, nullptr},
        {EVENT_TYPE_RAW, 901000001, RET_CONTINUE, nullptr},
        {EVENT_TYPE_MESSAGE, 901000001, RET_CONTINUE, nullptr},
    };
    for (const auto &c : cases) {
        sp<Event> event = MakeEvent(c.type, c.id, now);
        EXPECT_EQ(plugin->OnEvent(event), c.result) << c.id;
        std::string rows = ReadValue(ctx.DbPath(),
                                     "select count(*) from event_info where "
                                     "event_id = " +
                                         std::to_string(c.id));
        std::string raw = ReadValue(ctx.DbPath(),
                                    "select count(*) from raw_events where "
                                    "event_id = " +
                                        std::to_string(c.id));
        EXPECT_EQ(rows, c.table != nullptr && std::string(c.table) == "event_info" ? "1" : "0")
            << c.id;
        EXPECT_EQ(raw, c.table != nullptr && std::string(c.table) == "raw_events" ? "1" : "0")
            << c.id;
        // The id of the raw row travels on with the event. It is 1 because the table was empty,
        // and events without such a row get no value.
        EXPECT_EQ(event->GetValue(EVENT_KEY_RAW_EVENT_DB_ID),
                  c.id == 150000 && c.type == EVENT_TYPE_RAW ? "1" : "")
            << c.id;
    }
    // Message 105 puts its own time into activate_time. The time is five seconds ahead of now, so
    // the value cannot come from the clock or from one of the events before.
    sp<Event> activate = MakeEvent(EVENT_TYPE_MESSAGE, 105, now + 5);
    EXPECT_EQ(plugin->OnEvent(activate), RET_CONTINUE);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select activate_time from db_version"),
              std::to_string(now + 5));
}

TEST_F(EventStorageManagerTest, TheFirstSizeCheckTrimsALargeFileAndTheNextIsDueADayLater)
{
    {
        LogCapture capture;
        Load(true);
        EXPECT_FALSE(capture.Contains("OnLoad storage manager looper not set"));
        EXPECT_EQ(capture.Count("AbridgeDbSize clean the db file"), 0u);
        EXPECT_TRUE(
            capture.Contains("GetStoreProperity prop vantrix.store.checksize use default value"));
        EXPECT_TRUE(
            capture.Contains("GetStoreProperity prop vantrix.store.checktime use default value"));
        EXPECT_EQ(loop->PendingCount(), 1u);  // the next check, due in 86400 s
    }
    // The plugin goes before the loop, and both go before the second Load, which opens the same
    // file again.
    plugin.clear();
    loop.clear();

    // A limit of 1000 is below a single SQLite page of 4096 bytes, so this file is too large
    // however little it holds. The second value is no number and must fall back to the default.
    ctx.Set("vantrix.store.checksize", "1000");
    ctx.Set("vantrix.store.checktime", "abc");
    LogCapture capture;
    Load(true);
    EXPECT_GE(vantrix_test::ReadFileText(ctx.DbPath()).size(), 4096u);
    // The file is still above the limit after the cleaning, yet the check ran once: it waits for
    // its next turn and does not repeat until the file fits.
    EXPECT_EQ(capture.Count("AbridgeDbSize clean the db file at timestamp"), 1u);
    EXPECT_FALSE(
        capture.Contains("GetStoreProperity prop vantrix.store.checksize use default value"));
    EXPECT_TRUE(
        capture.Contains("GetStoreProperity prop vantrix.store.checktime use default value"));
}

// Grouping is meant to change the speed and nothing else. The same 300 events are therefore
// handled one by one and then as a group, and drop reasons, rows and reports are compared between
// the two runs.
TEST_F(EventStorageManagerTest, EventsWaitingTogetherShareOneCommitWithTheSameOutcome)
{
    // The same events, handled one at a time (no loop, every statement commits by itself)
    // and queued on the loop while it is busy.
    std::vector<sp<Event>> events;
    const uint64_t day = static_cast<uint64_t>(TimeUtil::GetZeroTimestampSec(now));
    for (uint32_t i = 0; i < 300; i++) {
        // 901000003 (3 a day) once an hour, so that it reaches its quota; the others pace.
        bool limited = i % 50 == 0;
        // Six events, for i = 0, 50, up to 250, carry 901000003 and fall into six different hours,
        // so the last three exceed its quota of 3. The others rotate through seven ids, 20 seconds
        // apart.
        uint32_t id = limited ? 901000003 : 901000100 + i % 7;
        uint64_t time = limited ? day + 100 + (i / 50) * 3600 : day + 100 + i * 20;
        events.push_back(
            MakeEvent(EVENT_TYPE_NONE, id, time, "{\"n\":" + std::to_string(i % 5) + "}"));
    }
    // Both runs start from fresh copies, because a drop reason left by the first run would
    // otherwise pass for a result of the second.
    auto copy = [](const sp<Event> &e) {
        return MakeEvent(e->type, e->eventId, e->happenTime, e->GetValue(EVENT_KEY_PARAM_LIST));
    };
    Load(false);
    std::vector<std::string> alone;
    for (const auto &e : events) {
        sp<Event> event = copy(e);
        plugin->OnEvent(event);
        alone.push_back(event->GetValue(EVENT_KEY_DROP_REASON));
    }
    auto dailyAlone = ReadRows(ctx.DbPath(), "select * from event_daily order by id");
    auto infoAlone = ReadRows(ctx.DbPath(), "select * from event_info order by id");
    size_t reportsAlone = ctx.Inserted().size();
    // Guards the comparison below, which would prove nothing if the first run had produced no
    // report.
    ASSERT_GT(reportsAlone, 0u);
    // The plugin is let go before its file is deleted. The -wal and -shm files have to go as well,
    // since SQLite could otherwise apply a leftover log to the new database.
    plugin.clear();
    std::remove(ctx.DbPath().c_str());
    std::remove((ctx.DbPath() + "-wal").c_str());
    std::remove((ctx.DbPath() + "-shm").c_str());

    Load(true);
    std::vector<sp<Event>> queued;
    {
        LogCapture capture;
        LoopGate gate(loop);
        for (const auto &e : events) {
            queued.push_back(copy(e));
            loop->AddEvent(plugin, queued.back(), 0, false);
        }
        // The loop is still held, so none of the queued events can have been written.
        EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "0");
        gate.Release();
        Drain(loop);
        // The 300 events stay below the batch of a thousand, so one transaction takes them all.
        EXPECT_EQ(capture.Count(":COMMIT"), 1u);
        EXPECT_EQ(capture.Count(":BEGIN IMMEDIATE"), 1u);
    }
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(queued[i]->GetValue(EVENT_KEY_DROP_REASON), alone[i]) << i;
    }
    EXPECT_EQ(ReadRows(ctx.DbPath(), "select * from event_daily order by id"), dailyAlone);
    EXPECT_EQ(ReadRows(ctx.DbPath(), "select * from event_info order by id"), infoAlone);
    // The context collects the reports of both runs, so equal behaviour doubles the number.
    EXPECT_EQ(ctx.Inserted().size(), 2 * reportsAlone);

    // A lone event is on disk as soon as the loop is idle again.
    LogCapture capture;
    // The loop has nothing else to do, so the batch must not wait for more events to fill it.
    sp<Event> lone = MakeEvent(EVENT_TYPE_NONE, 901000500, day + 50);
    loop->AddEvent(plugin, lone, 0, false);
    Drain(loop);
    EXPECT_EQ(capture.Count(":COMMIT"), 1u);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info where event_id = 901000500"),
              "1");
}

TEST_F(EventStorageManagerTest, AnEventMovesOnOnlyOnceTheCommitOfItsRowsHasSucceededInOrder)
{
    struct Layout {
        const char *name;
        bool storageLoop;
        int probeLoop;  // 0 none, 1 a loop of its own, 2 storage's loop
    } layouts[] = {
        {"probe on a loop of its own", true, 1},
        {"probe on storage's loop", true, 2},
        {"probe without a loop", true, 0},
        {"storage and probe without a loop", false, 0},
    };
    // Every layout works on the same file, so each gets its own range of ids, 1000 apart. With
    // repeated ids the probe would find a row from the layout before and read a count other than
    // 1.
    uint32_t base = 901600000;
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The old loop is emptied before it is dropped, so none of its tasks still uses the plugin
        // that Load replaces.
        if (loop != nullptr) {
            Drain(loop);
        }
        loop.clear();
        Load(layout.storageLoop);
        sp<EventLoop> probeLoop;
        if (layout.probeLoop == 1) {
            probeLoop = new EventLoop("probe");
            probeLoop->StartLoop();
        } else if (layout.probeLoop == 2) {
            probeLoop = loop;
        }
        sp<Pipeline> pipeline = WithProbe(probeLoop);
        constexpr uint32_t kEvents = 200;
        {
            // Without a loop there is nothing to hold, so the gate is optional. Leaving the block
            // opens it, after the 200 events have been queued.
            std::unique_ptr<LoopGate> gate(loop != nullptr ? new LoopGate(loop) : nullptr);
            for (uint32_t i = 0; i < kEvents; i++) {
                pipeline->ProcessPipeline(MakeEvent(EVENT_TYPE_NONE, base + i, day + 100), 0);
            }
        }
        auto seen = probe->WaitFor(kEvents);
        ASSERT_EQ(seen.size(), kEvents);
        for (uint32_t i = 0; i < kEvents; i++) {
            EXPECT_EQ(seen[i].id, base + i) << i;
            EXPECT_EQ(seen[i].dailyCnt, "1") << i;
        }
        if (layout.probeLoop == 1) {
            // Its last steps let go of the pipeline, and with it of this storage plugin,
            // whose end closes the database that the next one opens.
            Drain(probeLoop);
        }
        base += 1000;
    }
}

TEST_F(EventStorageManagerTest, AStatementThatFailsCostsItsOwnEventAloneInASharedCommit)
{
    Load(true);
    // Without a loop of its own the probe runs where storage hands the event on.
    sp<Pipeline> pipeline = WithProbe(nullptr);
    // At SQLite's default page size of 4096 bytes the 400000 characters of the large event need
    // about 98 pages, more than twice what is allowed, while the small events fit into the 40
    // pages.
    LimitPages(40);
    const uint64_t notStored = NotStoredCount();
    LogCapture capture;
    {
        LoopGate gate(loop);
        for (uint32_t i = 0; i < 41; i++) {
            // The 21st needs far more pages than the file may still take.
            std::string params = i == 20 ? std::string(400000, 'x') : "{}";
            pipeline->ProcessPipeline(MakeEvent(EVENT_TYPE_NONE, 901700000 + i, day + 100, params),
                                      0);
        }
    }
    auto seen = probe->WaitFor(41);
    ASSERT_EQ(seen.size(), 41u);
    for (uint32_t i = 0; i < 41; i++) {
        EXPECT_EQ(seen[i].id, 901700000 + i);
        // The failed event still travels on to the probe in its place, without a daily row. The
        // events before and after it in the same batch keep theirs.
        EXPECT_EQ(seen[i].dailyCnt, i == 20 ? "<none>" : "1") << i;
    }
    Drain(loop);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "40");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_daily"), "40");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "pragma integrity_check"), "ok");
    // The error appears once, so the failing statement is not tried again and the other events do
    // not run into it.
    EXPECT_EQ(capture.Count("database or disk is full"), 1u);
    EXPECT_EQ(NotStoredCount() - notStored, 1u);
}

TEST_F(EventStorageManagerTest, ARollbackAcrossMidnightLeavesTheDayAsTheFileHasIt)
{
    // The current day is held in memory and in the file. A rollback takes back the change in the
    // file, and this test checks that memory follows.
    Load(true);
    sp<Pipeline> pipeline = WithProbe(nullptr);
    const uint64_t tomorrow = UseUpTodaysQuota(pipeline);
    LimitPages(40);
    {
        LoopGate gate(loop);
        // The first event of tomorrow starts the new day, then fails: the day stays today.
        pipeline->ProcessPipeline(
            MakeEvent(EVENT_TYPE_NONE, 901000001, tomorrow + 10, std::string(400000, 'x')), 0);
        // If memory had kept tomorrow while the file went back to today, this event would not
        // begin the day again, and start_time in db_version would stay behind.
        pipeline->ProcessPipeline(MakeEvent(EVENT_TYPE_NONE, 901000003, tomorrow + 20), 0);
    }
    // Three events come from the quota and two from this batch, so the failed one is entry 3 and
    // its follower entry 4.
    auto seen = probe->WaitFor(5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].dailyCnt, "<none>");
    // The next event of tomorrow starts it again and is its first occurrence of the day.
    ExpectTomorrowBegunBy(seen[4], tomorrow);
}

TEST_F(EventStorageManagerTest, ALostCommitIsLoggedOnceWithItsEventsAndTakenBackFromMemory)
{
    Load(true);
    sp<Pipeline> pipeline = WithProbe(nullptr);
    const uint64_t tomorrow = UseUpTodaysQuota(pipeline);
    // Every statement of a transaction that stores 901000777 works, and its commit fails (a
    // deferred check that its row breaks): SQLite keeps no part of it.
    OnStorageConnection(
        {"PRAGMA foreign_keys=ON", "CREATE TEMP TABLE lose_parent(id INTEGER PRIMARY KEY)",
         "CREATE TEMP TABLE lose_child(p INTEGER REFERENCES lose_parent(id) DEFERRABLE "
         "INITIALLY DEFERRED)",
         "CREATE TEMP TRIGGER lose AFTER INSERT ON event_info WHEN NEW.event_id = 901000777 "
         "BEGIN INSERT INTO lose_child VALUES(1); END"});
    const uint64_t notStored = NotStoredCount();
    LogCapture capture;
    // Twice the first events of tomorrow share a commit that fails: the new day they began
    // goes with them, and their rows too (901000003's is today's).
    for (size_t round = 0; round < 2; round++) {
        {
            LoopGate gate(loop);
            // The first event begins tomorrow. The second makes the trigger insert a child whose
            // parent 1 does not exist, and as that check is deferred, the insert succeeds and the
            // COMMIT fails. The third comes after the culprit, which shows that the loss covers
            // the whole batch.
            for (uint32_t id : {901000001u, 901000777u, 901000003u}) {
                pipeline->ProcessPipeline(MakeEvent(EVENT_TYPE_NONE, id, tomorrow + 10 + round), 0);
            }
        }
        // The count includes the quota events: 6 after the first round, 9 after the second.
        auto seen = probe->WaitFor(6 + 3 * round);
        ASSERT_EQ(seen.size(), 6 + 3 * round);
        for (size_t i = 3 + 3 * round; i < seen.size(); i++) {
            // Today's row of 901000003 is back with its count of 3, because its removal at the
            // start of tomorrow was undone with the rest. The other two ids had no row today.
            EXPECT_EQ(seen[i].dailyCnt, seen[i].id == 901000003 ? "3" : "<none>") << i;
        }
    }
    // Said once, with its events; the same cause again is only counted.
    EXPECT_EQ(capture.Count("CommitLocked transaction rolled back, 3 events not stored: "
                            "FOREIGN KEY constraint failed"),
              1u);
    EXPECT_EQ(capture.Count("events not stored"), 1u);
    // Two rounds of three events. The counter takes in every lost event, also where the log line
    // is held back as a repeat.
    EXPECT_EQ(NotStoredCount() - notStored, 6u);

    // With the trigger gone the next commit can succeed. The temp prefix names the connection's
    // own schema, so this too has to run on storage's connection.
    OnStorageConnection({"DROP TRIGGER temp.lose"});
    pipeline->ProcessPipeline(MakeEvent(EVENT_TYPE_NONE, 901000003, tomorrow + 30), 0);
    // Three quota events, six lost ones and this one make ten, so entry 9 is the new one.
    auto seen = probe->WaitFor(10);
    ASSERT_EQ(seen.size(), 10u);
    // The day the file holds is today's, so this event starts tomorrow.
    ExpectTomorrowBegunBy(seen[9], tomorrow);
}

// A disk that is full when a commit writes its pages: SQLite ends the transaction itself. The
// events of that commit are not stored, and nothing of them may be kept to be written again
// with a later transaction.
TEST_F(EventStorageManagerTest, ACommitThatSqliteRollsBackLeavesNothingToWriteAgain)
{
    // There is no loop, so by the time OnEvent returns, the commit has been made or lost, and the
    // connection can be inspected from this thread.
    Load(false);
    sp<SqlDatabase> sql = EventDatabase::GetInstance()->GetSqlDatabase();
    ASSERT_NE(sql, nullptr);
    const uint64_t notStored = NotStoredCount();
    for (uint64_t i = 0; i < 3; i++) {
        sp<Event> event = MakeEvent(EVENT_TYPE_NONE, 901000001, day + 100 + i);
        // Takes the place of the full disk. It ends with each pass of the loop, so the queries
        // after the loop run without the limit.
        vantrix_test::ScopedFileSizeLimit full(1);
        // A lost commit does not stop the event: the result lets it move on, and the loss shows in
        // the counter.
        EXPECT_EQ(plugin->OnEvent(event), RET_CONTINUE);
        // SQLite has already ended the transaction. Were it taken for open, the next event would
        // be written outside the transaction it counts on.
        EXPECT_FALSE(sql->InTransaction());
        // What a lost commit kept to write again goes with it.
        EXPECT_EQ(sql->ReleasedSavepoints(), 0u) << i;
        EXPECT_EQ(sql->KeptBytes(), 0u) << i;
    }
    EXPECT_EQ(NotStoredCount() - notStored, 3u);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "0");

    // Room again, but not for a large event: its statement makes SQLite drop its transaction,
    // and the events before it in that transaction (none) are written again.
    const int pages = std::stoi(ReadValue(ctx.DbPath(), "pragma page_count"));
    // Set directly on storage's connection, which nothing else uses at this point because the
    // plugin has no loop.
    ASSERT_TRUE(sql->ExecuteSql("PRAGMA max_page_count=" + std::to_string(pages + 40)));
    sp<Event> large = MakeEvent(EVENT_TYPE_NONE, 901000002, day + 200, std::string(400000, 'x'));
    EXPECT_EQ(plugin->OnEvent(large), RET_CONTINUE);
    // Three lost commits and the large event. The earlier three must not be counted a second time
    // when the statement fails.
    EXPECT_EQ(NotStoredCount() - notStored, 4u);
    // The three events counted as not stored have no rows.
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "0");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_daily"), "0");

    // The next occurrence is the first of the day, in one row.
    sp<Event> next = MakeEvent(EVENT_TYPE_NONE, 901000001, day + 300);
    // This is the fourth occurrence handed in today, but the first that is stored. A count of 4,
    // or a list of several values, would mean that lost events had survived in memory or in the
    // file.
    EXPECT_EQ(plugin->OnEvent(next), RET_CONTINUE);
    EXPECT_EQ(
        ReadValue(ctx.DbPath(),
                  "select group_concat(daily_cnt) from event_daily where event_id = 901000001"),
        "1");
}

// Another process holds the write lock for longer than storage waits: no transaction can begin
// and each of the event's writes fails on its own. The event has no rows, and is counted so.
TEST_F(EventStorageManagerTest, AnEventWhoseWritesFailWithoutATransactionIsCountedNotStored)
{
    Load(false);
    auto count = [](const char *name) {
        return EventStats::GetInstance().Get(EventStats::Kind::PLUGIN, "EventStorageManager", name);
    };
    const uint64_t stored = count("stored");
    const uint64_t notStored = count("notStored");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(ctx.DbPath().c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock before the first
    // statement, and storage could still write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sp<Event> event = MakeEvent(EVENT_TYPE_NONE, 901000001, day + 100);
    EXPECT_EQ(plugin->OnEvent(event), RET_CONTINUE);
    // Ends the lock before the file is read and the plugin is taken down.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "0");
    EXPECT_EQ(count("stored") - stored, 0u);
    // Several writes of the event fail, yet the event counts once, and not as stored as well.
    EXPECT_EQ(count("notStored") - notStored, 1u);
}

// The batch limit keeps a transaction from growing with the queue: 2500 waiting events are split
// into 1000, 1000 and 500, which makes three commits.
TEST_F(EventStorageManagerTest, ALongQueueIsCommittedEveryThousandEvents)
{
    Load(true);
    LogCapture capture;
    LoopGate gate(loop);
    for (uint32_t i = 0; i < 2500; i++) {
        // Every event has an id of its own, so the number of rows equals the number of events and
        // a lost or doubled batch would show.
        loop->AddEvent(plugin, MakeEvent(EVENT_TYPE_NONE, 901100000 + i, now), 0, false);
    }
    // The gate is opened by hand, because it would otherwise stay shut to the end of the test
    // while Drain waits for the loop behind it.
    gate.Release();
    Drain(loop);
    EXPECT_EQ(capture.Count(":COMMIT"), 3u);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "2500");
}

TEST_F(EventStorageManagerTest, ABatchSizeOfOneCommitsEveryEventByItself)
{
    ctx.Set("vantrix.store.batchsize", "1");
    Load(true);
    LogCapture capture;
    LoopGate gate(loop);
    for (uint32_t i = 0; i < 20; i++) {
        loop->AddEvent(plugin, MakeEvent(EVENT_TYPE_NONE, 901100000 + i, now), 0, false);
    }
    gate.Release();
    Drain(loop);
    // The same queue would share one transaction at the default batch size, so twenty of each
    // statement show that the property is in effect.
    EXPECT_EQ(capture.Count(":BEGIN IMMEDIATE"), 20u);
    EXPECT_EQ(capture.Count(":COMMIT"), 20u);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_info"), "20");
}

TEST_F(EventStorageManagerTest, DumpCommands)
{
    Load(true);
    const uint64_t day = static_cast<uint64_t>(TimeUtil::GetZeroTimestampSec(now));
    for (uint64_t i = 0; i < 3; i++) {
        // The parameters differ from event to event, so the three occurrences make three rows in
        // event_info, with ids 1 to 3.
        sp<Event> event = MakeEvent(EVENT_TYPE_NONE, 901000001, day + 100 + i * 3600,
                                    "{\"i\":" + std::to_string(i) + "}");
        loop->AddEvent(plugin, event, 0, false);
    }
    sp<Event> other = MakeEvent(EVENT_TYPE_NONE, 901000002, day + 100);
    loop->AddEvent(plugin, other, 0, false);
    Drain(loop);

    std::string all = DumpText(plugin, {"query"});
    size_t at = 0;
    for (const char *table : {"db_version", "event_info", "event_daily", "version"}) {
        // Each search starts where the last table was found, so the tables must also appear in
        // this order. The words before the name keep version from matching db_version.
        size_t found = all.find(std::string("dump table ") + table + " cmd num=2:\n", at);
        ASSERT_NE(found, std::string::npos) << table;
        at = found;
    }
    std::string one = DumpText(plugin, {"query", "event_info", "901000001", "2"});
    std::string header =
        "dump table event_info cmd num=4:\neventId=901000001:\ntable:    id    event_id    "
        "trace_id    pspan_id    span_id    version_id    occured_cnt    first_time    "
        "param_list    expire    visible\n";
    ASSERT_EQ(one.substr(0, header.size()), header);
    // Newest first; each value starts four blanks after the start of its column.
    std::string row3 =
        "           3     901000001                                      1     "
        "        1              " +
        std::to_string(day + 100 + 2 * 3600) + "    {\"i\":2}       0         0\n\n";
    EXPECT_EQ(one.substr(header.size(), row3.size()), row3);
    // The limit of 2 leaves rows 3 and 2, so the oldest, row 1, must be missing.
    EXPECT_EQ(one.find("     1     901000001"), std::string::npos);  // beyond the limit

    std::string daily = DumpText(plugin, {"query", "event_daily", "901000001"});
    EXPECT_NE(daily.find("eventId=901000001:\n"), std::string::npos);
    EXPECT_NE(daily.find("table:    id    event_id    daily_cnt"), std::string::npos);

    // Updates are refused as long as the property is not 0: first while it is unset, then while it
    // is 1. The two daily rows counted below are still there afterwards.
    EXPECT_EQ(DumpText(plugin, {"update", "event_daily", "0"}), "not support cmd\n");
    ctx.Set("persist.sys.vantrix.safecheck", "1");
    EXPECT_EQ(DumpText(plugin, {"update", "event_daily", "0"}), "not support cmd\n");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_daily"), "2");
    ctx.Set("persist.sys.vantrix.safecheck", "0");
    // Names and values follow the id in pairs. The last name has no value and is ignored, so each
    // of the three rows reads visible 1 and expire 0.
    EXPECT_EQ(DumpText(plugin, {"update", "event_info", "901000001", "visible", "1", "expire"}),
              "update table event_info:\nupdate eventId 901000001 OK");
    EXPECT_EQ(ReadValue(ctx.DbPath(),
                        "select group_concat(visible||expire) from event_info where "
                        "event_id = 901000001"),
              "10,10,10");
    // Without any pair the command deletes, and the id 0 covers the whole table: both daily rows
    // go, although their ids are 901000001 and 901000002.
    EXPECT_EQ(DumpText(plugin, {"update", "event_daily", "0"}),
              "update table event_daily:\ndelete eventid 0 OK");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_daily"), "0");

    EXPECT_EQ(DumpText(plugin, {"quota", "abc"}), "EventId abc invalid\n");
    // An id is answered with the rule of the range it falls into, here 901000000 to 901999999. The
    // daily count of 3 is the quota that other tests use up.
    EXPECT_EQ(DumpText(plugin, {"quota", "901000003"}),
              "EventId 901000003 quota :\n    dailyCnt = 3\n    logCnt = 20    realLog = 0    "
              "logSpace = 300    sameLog = 0    inSub = 0\n    minEvent = 901000000    maxEvent "
              "= 901999999\n");
}

TEST_F(EventStorageManagerTest, ADumpAnsweredAsTimedOutNeverRuns)
{
    Load(true);
    ctx.Set("persist.sys.vantrix.safecheck", "0");
    loop->AddEvent(plugin, MakeEvent(EVENT_TYPE_NONE, 901000001, now), 0, false);
    Drain(loop);
    // A short limit, so that the commands below give up quickly while the gate holds the loop.
    plugin->SetDumpWaitLimit(std::chrono::milliseconds(50));
    {
        LoopGate gate(loop);
        EXPECT_EQ(DumpText(plugin, {"update", "event_info", "901000001", "visible", "1"}),
                  "err: storage busy\n");
        EXPECT_EQ(DumpText(plugin, {"update", "event_daily", "0"}), "err: storage busy\n");
    }
    // Now the loop gets to whatever the two commands left in its queue. Their callers have been
    // told that storage is busy, so running them now would change data behind a reported failure.
    Drain(loop);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select visible from event_info"), "0");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from event_daily"), "1");
    // The retry applies once.
    EXPECT_EQ(DumpText(plugin, {"update", "event_info", "901000001", "visible", "1"}),
              "update table event_info:\nupdate eventId 901000001 OK");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select visible from event_info"), "1");
}

TEST_F(EventStorageManagerTest, BadDumpArgumentsChangeNothingTheyShouldNot)
{
    Load(true);
    ctx.Set("persist.sys.vantrix.safecheck", "0");
    for (uint32_t i = 0; i < 3; i++) {
        loop->AddEvent(plugin, MakeEvent(EVENT_TYPE_NONE, 901000001 + i, now), 0, false);
    }
    Drain(loop);
    // Ids and values are treated as data, so an id such as 1 or 1=1 finds no row and prints the
    // heading alone. An update that matches no row still answers OK, which is why the quoted id
    // reports success without changing anything. Table names must be known ones, and a lone name
    // without its value, an unknown column or a value that is no number makes the update fail.
    struct Case {
        std::vector<std::string> args;
        const char *want;  // the whole output, or null when only the start is fixed
    } cases[] = {
        {{}, ""},
        {{"bogus"}, ""},
        {{"quota"}, ""},
        {{"update", "event_info"}, ""},
        {{"query", "nowhere"}, "dump table nowhere cmd num=2:\nerr: table not exist"},
        {{"query", "event_info; drop table version"},
         "dump table event_info; drop table version cmd num=2:\nerr: table not exist"},
        {{"query", "sqlite_master"}, "dump table sqlite_master cmd num=2:\nerr: table not exist"},
        {{"query", "event_info", "1 or 1=1"},
         "dump table event_info cmd num=3:\neventId=1 or 1=1:\n"},
        {{"query", "event_info", "901000001", "abc"},
         "dump table event_info cmd num=4:\neventId=901000001:\n"},
        {{"query", "version", "1"}, "dump table version cmd num=3:\neventId=1:\n"},
        {{"update", "nowhere", "1"}, "update table nowhere:\nerr: table not exist"},
        {{"update", "event_info", "901000001", "bogus", "1"},
         "update table event_info:\nupdate eventId 901000001 Fail"},
        {{"update", "event_info", "901000001", "visible", "1; drop table version"},
         "update table event_info:\nupdate eventId 901000001 Fail"},
        {{"update", "event_info", "' or '1'='1", "visible", "7"},
         "update table event_info:\nupdate eventId ' or '1'='1 OK"},
        {{"update", "version", "5"}, "update table version:\ndelete eventid 5 Fail"},
        {{"update", "event_info", "901000002", "param_list", "x'); drop table version; --"},
         "update table event_info:\nupdate eventId 901000002 OK"},
        {{"update", "event_info", "901000003", "visible"},
         "update table event_info:\nupdate eventId 901000003 Fail"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args) {
            joined += a + "|";
        }
        EXPECT_EQ(DumpText(plugin, c.args), c.want) << joined;
    }
    // A negative limit means the most a dump prints, not every row.
    std::string capped = DumpText(plugin, {"query", "event_info", "901000001", "-1"});
    // The limit of -1 is replaced and not rejected, so the row is still printed.
    EXPECT_NE(capped.find("     901000001"), std::string::npos);
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select count(*) from version"), "1");
    // None of the updates of visible has reached a row, neither the malformed ones nor the 7 sent
    // with the quoted id.
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select group_concat(visible) from event_info"), "0,0,0");
    // The text was stored character by character, quote and semicolon included, and the version
    // table counted above still exists.
    EXPECT_EQ(ReadValue(ctx.DbPath(),
                        "select param_list from event_info where event_id = "
                        "901000002"),
              "x'); drop table version; --");
    EXPECT_EQ(ReadValue(ctx.DbPath(), "pragma integrity_check"), "ok");
}

TEST_F(EventStorageManagerTest, DumpsFromManyThreadsWhileEventsFlow)
{
    Load(true);
    ctx.Set("persist.sys.vantrix.safecheck", "0");
    std::atomic<bool> stop{false};
    std::vector<std::thread> dumpers;
    std::atomic<int> answers{0};
    for (int t = 0; t < 3; t++) {
        // The number t is captured by value because the loop variable changes and ends while the
        // threads run. The flag and the counter are shared by reference and are therefore atomic.
        dumpers.emplace_back([&, t] {
            while (!stop.load()) {
                // One thread sends deletes to raw_events, which these events do not fill, so it
                // competes for the loop without touching the rows counted at the end. The other
                // two threads read.
                std::string text = t == 2 ? DumpText(plugin, {"update", "raw_events", "1"})
                                          : DumpText(plugin, {"query", "event_daily"});
                answers += text.empty() ? 0 : 1;
            }
        });
    }
    for (uint32_t i = 0; i < 2000; i++) {
        loop->AddEvent(plugin, MakeEvent(EVENT_TYPE_NONE, 901200000 + i % 50, now), 0, false);
        // A pause after every 200 events gives the dumps a chance to get in between.
        if (i % 200 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    Drain(loop);
    // The dumpers go on until the last event has been handled. They are joined before the locals
    // they refer to go out of scope.
    stop = true;
    for (auto &d : dumpers) {
        d.join();
    }
    EXPECT_GT(answers.load(), 0);
    // Each event adds one either to daily_cnt or to over_cnt of its id. With 50 ids and 40 events
    // for each, any sum other than 2000 means that an event was lost or counted twice.
    EXPECT_EQ(ReadValue(ctx.DbPath(), "select sum(daily_cnt + over_cnt) from event_daily"), "2000");
}

}  // namespace
