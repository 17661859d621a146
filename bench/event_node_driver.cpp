// Drives the real daemon through its kernel event node for the storage throughput figures:
// writes fault records, one per write, each taken off the node before the next, and watches
// the event database with a read-only connection of its own.
//   event_node_driver one   NODE DB N FIRST_ID   each record waits until its row is committed
//   event_node_driver burst NODE DB N FIRST_ID   records back to back, then waits for all rows
// Prints the events per second. The records are those of bare_sqlite_events: record n has
// the event id FIRST_ID + n % IDS (40 unless given) and the parameter text
// {"n":n % 1000,"pkg":"com.example.app"}; the bench quota lets all of them through, so each
// adds one to the occurrence counts of event_info.
//   event_node_driver MODE NODE DB N FIRST_ID [IDS]
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool WriteRecord(int fd, long id, long n, long now)
{
    std::string record = "EventId " + std::to_string(id) + " -t " + std::to_string(now) +
                         " -paraList {\"n\":" + std::to_string(n % 1000) +
                         ",\"pkg\":\"com.example.app\"}";
    if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        return false;
    }
    // Short sleeps, not a spin: the daemon shares the machine's cores with this writer.
    int pending = 1;
    while (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(5));
    }
    return true;
}

// Occurrences counted in event_info for the driver's ids, as committed now.
long Stored(sqlite3 *db, sqlite3_stmt *count)
{
    long rows = -1;
    if (sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_reset(count);
    (void)db;
    return rows;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s one|burst NODE DB N FIRST_ID [IDS]\n", argv[0]);
        return 2;
    }
    const long ids = argc == 7 ? atol(argv[6]) : 40;
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake from the short sleeps on time
    const std::string mode = argv[1];
    const std::string dbPath = argv[3];
    const long count = atol(argv[4]);
    const long first = atol(argv[5]);
    const long now = static_cast<long>(time(nullptr));
    int node = open(argv[2], O_WRONLY | O_CLOEXEC);
    sqlite3 *db = nullptr;
    if (node < 0 || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != 0) {
        fprintf(stderr, "cannot open the node or the database\n");
        return 1;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt *stmt = nullptr;
    std::string sql = "select coalesce(sum(occured_cnt), 0) from event_info where event_id >= " +
                      std::to_string(first) + " and event_id < " + std::to_string(first + ids);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    const long before = Stored(db, stmt);
    // Commits write the write-ahead log; each change wakes the wait for the next row.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, (dbPath + "-wal").c_str(), IN_MODIFY);
    auto start = Clock::now();
    if (mode == "one") {
        char events[4096];
        for (long i = 0; i < count; i++) {
            if (!WriteRecord(node, first + i % ids, i, now)) {
                return 1;
            }
            while (Stored(db, stmt) < before + i + 1) {
                // A commit becomes visible after its last log write, so the wait is short.
                struct pollfd pfd = {watch, POLLIN, 0};
                struct timespec limit = {0, 100000};
                if (ppoll(&pfd, 1, &limit, nullptr) > 0 &&
                    read(watch, events, sizeof(events)) < 0) {
                    return 1;
                }
            }
        }
    } else {
        for (long i = 0; i < count; i++) {
            if (!WriteRecord(node, first + i % ids, i, now)) {
                return 1;
            }
        }
        while (Stored(db, stmt) < before + count) {
            // Seldom: a reader of the log costs the writer its shared-memory locks.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("%.0f\n", static_cast<double>(count) / seconds);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    close(node);
    return 0;
}
