// The peer of the storage throughput figures: a program that only talks to SQLite. It opens a
// database with the daemon's tuning (the same pragmas, soft heap limit and journal, taken
// from the daemon's own constants so that the two never differ), creates
// the daemon's tables and lookup indexes, and stores N fault events with exactly the
// statements the storage plugin runs for them, one transaction per event (or per `batch`
// events). The events are those of event_node_driver: event n has the id FIRST + n % 40 and
// the parameter text {"n":n % 1000,"pkg":"com.example.app"}, all at the same time today.
// `sync` sets the sync level instead of the daemon's (1: NORMAL, the level of the earlier
// figures; 2: FULL, every commit durable, the daemon's).
//   bare_sqlite_events DB N FIRST_ID [wal|delete] [batch] [sync]
// Prints the events per second and the CPU time per event in microseconds (set-up included).
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/sql_database.h"

namespace {

using android::Vantrix::kSqlCacheSize;
using android::Vantrix::kSqliteBusyTimeoutMs;
using android::Vantrix::kSqliteSoftHeapLimit;
using android::Vantrix::kSqlSynchronous;

const char *const kSchema[] = {
    "create table IF NOT EXISTS db_version(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "db_version INTEGER NOT NULL,dev_version TEXT NOT NULL,start_time INTEGER NOT NULL,"
    "activate_time INTEGER)",
    "create table IF NOT EXISTS event_daily(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "event_id INTEGER NOT NULL,daily_cnt INTEGER NOT NULL,over_cnt INTEGER NOT NULL,hour_cnt "
    "INTEGER NOT NULL,next_expire_time INTEGER,last_happen_time INTEGER,last_log_time INTEGER)",
    "CREATE INDEX IF NOT EXISTS event_daily_event ON event_daily(event_id)",
    "create table IF NOT EXISTS event_info(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "event_id INTEGER NOT NULL,trace_id TEXT,pspan_id TEXT,span_id TEXT,version_id INTEGER NOT "
    "NULL,occured_cnt INTEGER,first_time INTEGER,param_list TEXT,expire INTEGER,visible "
    "INTEGER)",
    "CREATE INDEX IF NOT EXISTS event_info_lookup ON event_info(event_id,version_id,first_time)",
};

const char kSelectDaily[] =
    "select id,event_id,daily_cnt,over_cnt,hour_cnt,next_expire_time,last_happen_time,"
    "last_log_time from event_daily where event_id = ? limit 1";
const char kInsertDaily[] =
    "insert into event_daily (event_id,daily_cnt,over_cnt,hour_cnt,next_expire_time,"
    "last_happen_time,last_log_time)  values ( ?,?,?,?,?,?,?) ";
const char kSelectInfo[] =
    "select id,occured_cnt from event_info where event_id = ? and version_id = ? and param_list "
    "= ? and first_time >= ? and first_time < ? limit 1";
const char kUpdateDaily[] =
    "update event_daily set  daily_cnt=?, hour_cnt=?, next_expire_time=?, over_cnt=?, "
    "last_happen_time=?, last_log_time=?  where id = ?";
const char kUpdateInfo[] = "update event_info set  occured_cnt=?, first_time=?  where id = ?";
const char kInsertInfo[] =
    "insert into event_info (event_id,version_id,occured_cnt,first_time,param_list,expire,"
    "visible)  values ( ?,?,?,?,?,?,?) ";

void Check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        exit(1);
    }
}

using Row = std::vector<std::string>;

// Binds the texts, steps to the end, reads every column as the daemon does, resets; the
// first row comes back.
Row Run(sqlite3 *db, sqlite3_stmt *stmt, const std::vector<std::string> &values)
{
    Row first;
    for (size_t i = 0; i < values.size(); i++) {
        Check(sqlite3_bind_text(stmt, static_cast<int>(i) + 1, values[i].data(),
                                static_cast<int>(values[i].size()), SQLITE_STATIC),
              db, "bind");
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt); c++) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
            row.emplace_back(text != nullptr ? text : "",
                             static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
        }
        if (first.empty()) {
            first = row;
        }
    }
    Check(rc, db, "step");
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return first;
}

sqlite3_stmt *Prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), db, sql);
    return stmt;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s DB N FIRST_ID [wal|delete] [batch] [sync]\n", argv[0]);
        return 2;
    }
    const long count = atol(argv[2]);
    const long firstId = atol(argv[3]);
    const bool wal = argc < 5 || std::string(argv[4]) != "delete";
    const long batch = argc >= 6 ? atol(argv[5]) : 1;
    const std::string sync =
        argc >= 7 ? "PRAGMA synchronous=" + std::string(argv[6]) + ";" : kSqlSynchronous;
    sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 1);
    sqlite3_soft_heap_limit64(kSqliteSoftHeapLimit);
    sqlite3 *db = nullptr;
    Check(sqlite3_open(argv[1], &db), db, "open");
    sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
    Check(sqlite3_exec(db, kSqlCacheSize, nullptr, nullptr, nullptr), db, "cache");
    Check(sqlite3_exec(db, sync.c_str(), nullptr, nullptr, nullptr), db, "sync");
    Check(sqlite3_exec(db, wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;",
                       nullptr, nullptr, nullptr),
          db, "journal");
    for (const char *sql : kSchema) {
        Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
    }
    sqlite3_stmt *begin = Prepare(db, "BEGIN IMMEDIATE");
    sqlite3_stmt *commit = Prepare(db, "COMMIT");
    sqlite3_stmt *selectDaily = Prepare(db, kSelectDaily);
    sqlite3_stmt *insertDaily = Prepare(db, kInsertDaily);
    sqlite3_stmt *selectInfo = Prepare(db, kSelectInfo);
    sqlite3_stmt *insertInfo = Prepare(db, kInsertInfo);
    sqlite3_stmt *updateDaily = Prepare(db, kUpdateDaily);
    sqlite3_stmt *updateInfo = Prepare(db, kUpdateInfo);

    const long now = static_cast<long>(time(nullptr));
    const std::string day = std::to_string(now - now % 86400);
    const std::string dayEnd = std::to_string(now - now % 86400 + 86400);
    const std::string t = std::to_string(now);
    const std::string hour = std::to_string(now + 3600);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
        if (i % batch == 0) {
            Run(db, begin, {});
        }
        std::string id = std::to_string(firstId + i % 40);
        std::string params = "{\"n\":" + std::to_string(i % 1000) + ",\"pkg\":\"com.example.app\"}";
        // The drop decision: a row of today, counted on (every event passes the bench
        // quota), or the first of the day.
        Row daily = Run(db, selectDaily, {id});
        if (daily.empty()) {
            Run(db, insertDaily, {id, "1", "0", "1", hour, t, "0"});
        } else {
            Run(db, updateDaily,
                {std::to_string(atol(daily[2].c_str()) + 1),
                 std::to_string(atol(daily[4].c_str()) + 1), daily[5], daily[3], t, "0", daily[0]});
        }
        Row info = Run(db, selectInfo, {id, "1", params, day, dayEnd});
        if (info.empty()) {
            Run(db, insertInfo, {id, "1", "1", t, params, "0", "0"});
        } else {
            Run(db, updateInfo, {std::to_string(atol(info[1].c_str()) + 1), t, info[0]});
        }
        if (i % batch == batch - 1 || i == count - 1) {
            Run(db, commit, {});
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    double cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
                   usage.ru_stime.tv_usec;
    printf("%.0f %.0f\n", static_cast<double>(count) / seconds, cpuUs / static_cast<double>(count));
    for (sqlite3_stmt *stmt : {begin, commit, selectDaily, insertDaily, selectInfo, insertInfo,
                               updateDaily, updateInfo}) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return 0;
}
