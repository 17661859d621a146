// Costs of the event storage, each run against a real database file in a scratch folder,
// with the daemon's tuning (durable commits, the small page cache):
// - the storage cost of one fault event (drop decision, daily counts, event_info lookup and
//   write) with 1,000 and with 1,000,000 rows already in event_info, with one commit per
//   event and one per 1,000, with the lookup indexes and, for comparison, without them;
// - fault events per second with the write-ahead log and with the rollback journal, one
//   commit per event and one commit per 1,000 events.
// The measured events recur over 40 event ids (the upload-rule reader keeps 50 answers) and
// 1,000 parameter texts, so that an id has at most 25 rows a day, as a daily quota keeps it;
// the quota file of bench/ lets every one of them through, and the upload rules are the
// sample ones of etc/. Run: build-bench/bench/storage_bench
// (see docs/performance.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "folder_context.h"
#include "storage/event_database.h"
#include "storage/event_database_helper.h"
#include "utils/time_util.h"

namespace {

using android::sp;
using namespace android::Vantrix;

// A scratch folder under TMPDIR (or /tmp), removed with its contents.
struct ScratchDir {
    ScratchDir()
    {
        const char *base = getenv("TMPDIR");
        path =
            std::string(base != nullptr && *base ? base : "/tmp") + "/vantrix-storage-bench-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            abort();
        }
        path += "/";
    }
    ~ScratchDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// The rules the measured events are read against: the bench quota (every event passes) and
// the sample upload rules, in the folder that serves as work and configuration folder.
void CopyRules(const std::string &folder)
{
    (void)std::system(("cp '" VANTRIX_SOURCE_DIR "/bench/bench_event_quota.xml' '" + folder +
                       "event_quota.xml' && cp '" VANTRIX_SOURCE_DIR "/etc/event_upload.xml' '" +
                       folder + "'")
                          .c_str());
}

constexpr uint32_t kPrefillIds = 5000;  // distinct event ids among the rows already stored
constexpr uint32_t kRecurringIds = 40;  // ids of the measured events, all among those
constexpr int64_t kParamTexts = 1000;   // parameter texts of the measured events

// Fills event_info with `rows` rows of kPrefillIds ids spread over the last 60 days, in one
// transaction.
void Prefill(int64_t rows, uint64_t day)
{
    sp<SqlDatabase> sql = EventDatabase::GetInstance()->GetSqlDatabase();
    sql->BeginTransaction();
    for (int64_t i = 0; i < rows; i++) {
        uint64_t time = day - static_cast<uint64_t>(i % 60) * kSecondsPerDay + 60;
        sql->ExecuteBound(
            "insert into event_info (event_id,version_id,occured_cnt,first_time,param_list,"
            "expire,visible) values (?,?,?,?,?,?,?)",
            {std::to_string(901000000 + i % kPrefillIds), "1", "1", std::to_string(time),
             "{\"n\":" + std::to_string(i) + "}", "0", "0"});
    }
    sql->CommitTransaction();
    // The rows reach the database file before the timing starts, not in its first commits.
    sql->ExecuteSql("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The n-th measured event.
sp<Event> Fault(int64_t n, uint64_t time)
{
    uint32_t id = 901000000 + static_cast<uint32_t>(n % kRecurringIds);
    sp<Event> event(new Event("EventRadiator"));
    event->eventId = id;
    event->happenTime = time;
    event->SetValue(EVENT_KEY_PARAM_LIST,
                    "{\"n\":" + std::to_string(n % kParamTexts) + ",\"pkg\":\"com.example.app\"}");
    return event;
}

// One fault event of an id that has rows already, in its savepoint as the storage plugin
// frames it. Arguments: rows in event_info, 1 with the lookup indexes or 0 without, events
// per (durable) commit: 1, or 1,000 as in a burst, which leaves the storage work itself.
void BM_FaultEventCost(benchmark::State &state)
{
    ScratchDir dir;
    CopyRules(dir.path);
    vantrix_bench::FolderContext ctx(dir.path);
    const uint64_t now = TimeUtil::GetTimestampSecond();
    const uint64_t day = static_cast<uint64_t>(TimeUtil::GetZeroTimestampSec(now));
    sp<EventDatabaseHelper> helper(new EventDatabaseHelper(now));
    helper->InitDatabase(&ctx, "event.db", "V14.0.3.0.ABCD");
    sp<EventDatabase> db = EventDatabase::GetInstance();
    Prefill(state.range(0), day);
    if (state.range(1) == 0) {
        db->GetSqlDatabase()->ExecuteSql("drop index event_info_lookup");
        db->GetSqlDatabase()->ExecuteSql("drop index event_daily_event");
    }
    const int64_t perCommit = state.range(2);
    int64_t n = 0;
    size_t lost = 0;
    for (auto _ : state) {
        sp<Event> event = Fault(n, day + 100);
        if (n % perCommit == 0) {
            db->BeginTransaction();
        }
        db->BeginSavepoint();
        helper->ProcessFaultEvent(event);
        db->EndSavepoint(lost);
        if (n % perCommit == perCommit - 1) {
            db->CommitTransaction();
        }
        n++;
    }
    if (db->InTransaction()) {
        db->CommitTransaction();
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    helper.clear();
}
BENCHMARK(BM_FaultEventCost)
    ->Args({1000, 1, 1})
    ->Args({1000000, 1, 1})
    ->Args({1000, 1, 1000})
    ->Args({1000000, 1, 1000})
    ->Args({1000, 0, 1})
    ->Args({1000000, 0, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Fault events with the journal (0 write-ahead log, 1 rollback
// journal) and events per commit of the arguments.
void BM_JournalCommit(benchmark::State &state)
{
    ScratchDir dir;
    CopyRules(dir.path);
    vantrix_bench::FolderContext ctx(dir.path);
    SqlDatabase::SetJournalMode(state.range(0) == 0 ? SqlDatabase::JournalMode::Wal
                                                    : SqlDatabase::JournalMode::Delete);
    const uint64_t now = TimeUtil::GetTimestampSecond();
    sp<EventDatabaseHelper> helper(new EventDatabaseHelper(now));
    helper->InitDatabase(&ctx, "event.db", "V14.0.3.0.ABCD");
    sp<EventDatabase> db = EventDatabase::GetInstance();
    const int64_t perCommit = state.range(1);
    int64_t n = 0;
    for (auto _ : state) {
        if (n % perCommit == 0) {
            db->BeginTransaction();
        }
        sp<Event> event = Fault(n, now);
        helper->ProcessFaultEvent(event);
        if (n % perCommit == perCommit - 1) {
            db->CommitTransaction();
        }
        n++;
    }
    if (db->InTransaction()) {
        db->CommitTransaction();
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    helper.clear();
    SqlDatabase::SetJournalMode(SqlDatabase::JournalMode::Wal);
}
BENCHMARK(BM_JournalCommit)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
