// Drives the real daemon through its kernel event node for the storage throughput figures.
// It stands in for the kernel driver: one record per write, and the daemon reads one record
// per read, as the phone's node hands them out. On a FIFO the writer puts the pipe into
// packet mode (O_DIRECT), so that every write stays a record of its own however many wait
// in the pipe, and a read takes exactly one. The pipe holds up to kFifoRecords records, as
// a node's buffer would; when it is full the writer sleeps kFullNodeSleep and then fills it
// again, so that the daemon always finds records waiting and its reads never wake the
// writer: the daemon's reading costs what it costs on the phone, and the writer costs one
// write per record. Where packet mode is refused, each record waits in poll(2) until the
// daemon has read the previous one instead (the pipe then holds one page). A read-only
// connection of its own watches the event database.
//   event_node_driver stream  NODE DB N FIRST_ID   records back to back, then waits until all
//                                                  of them are committed
//   event_node_driver latency NODE DB N FIRST_ID   each record waits until its row is
//                                                  committed (the round trip of one event)
// Prints the events per second. The records are those of bare_sqlite_events: record n has
// the event id FIRST_ID + n % IDS (40 unless given) and the parameter text
// {"n":n % 1000,"pkg":"com.example.app"}; the bench quota lets all of them through, so each
// adds one to the occurrence counts of event_info.
//   event_node_driver MODE NODE DB N FIRST_ID [IDS]
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Records a FIFO holds in packet mode, each in a page of its own: more than the daemon
// reads in kFullNodeSleep.
constexpr int kFifoRecords = 256;
// Without packet mode: one page, the least a pipe holds, so that a second record never
// waits in it behind the first.
constexpr int kFifoPage = 4096;
// How long a writer that found the node full rests before it writes again.
constexpr auto kFullNodeSleep = std::chrono::milliseconds(1);
// A daemon that takes no record for this long is stuck; the run fails.
constexpr int kNodeWaitMs = 30000;

bool lockstep = false;  // set when the FIFO refuses packet mode

bool WaitUntilTaken(int fd)
{
    struct pollfd pfd = {fd, POLLOUT, 0};
    return poll(&pfd, 1, kNodeWaitMs) == 1 && (pfd.revents & POLLOUT) != 0;
}

// Packet mode where the kernel allows it, else one page and a wait for each read.
bool PrepareFifo(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT | O_NONBLOCK) == 0 &&
        (fcntl(fd, F_GETFL) & O_DIRECT) != 0) {
        return fcntl(fd, F_SETPIPE_SZ, kFifoRecords * kFifoPage) >= 0;
    }
    lockstep = true;
    return fcntl(fd, F_SETFL, flags) == 0 && WaitUntilTaken(fd) &&
           fcntl(fd, F_SETPIPE_SZ, kFifoPage) >= 0;
}

bool WriteRecord(int fd, long id, long n, long now)
{
    std::string record = "EventId " + std::to_string(id) + " -t " + std::to_string(now) +
                         " -paraList {\"n\":" + std::to_string(n % 1000) +
                         ",\"pkg\":\"com.example.app\"}";
    if (lockstep && !WaitUntilTaken(fd)) {
        return false;
    }
    auto limit = Clock::now() + std::chrono::milliseconds(kNodeWaitMs);
    while (true) {
        ssize_t n = write(fd, record.data(), record.size());
        if (n == static_cast<ssize_t>(record.size())) {
            return true;
        }
        if (n >= 0 || errno != EAGAIN || Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(kFullNodeSleep);
    }
}

// Occurrences counted in event_info for the driver's ids, as committed now.
long Stored(sqlite3_stmt *count)
{
    long rows = -1;
    if (sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_reset(count);
    return rows;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s stream|latency NODE DB N FIRST_ID [IDS]\n", argv[0]);
        return 2;
    }
    const long ids = argc == 7 ? atol(argv[6]) : 40;
    const std::string mode = argv[1];
    const std::string dbPath = argv[3];
    const long count = atol(argv[4]);
    const long first = atol(argv[5]);
    const long now = static_cast<long>(time(nullptr));
    if (mode != "stream" && mode != "latency") {
        fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    int node = open(argv[2], O_WRONLY | O_CLOEXEC);
    sqlite3 *db = nullptr;
    if (node < 0 || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != 0) {
        fprintf(stderr, "cannot open the node or the database\n");
        return 1;
    }
    struct stat st {};
    if (fstat(node, &st) == 0 && S_ISFIFO(st.st_mode) && !PrepareFifo(node)) {
        perror("node capacity");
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
    const long before = Stored(stmt);
    // Commits write the write-ahead log; each change wakes the wait for the next row.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, (dbPath + "-wal").c_str(), IN_MODIFY);
    auto start = Clock::now();
    if (mode == "latency") {
        char events[4096];
        for (long i = 0; i < count; i++) {
            if (!WriteRecord(node, first + i % ids, i, now)) {
                return 1;
            }
            while (Stored(stmt) < before + i + 1) {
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
        while (Stored(stmt) < before + count) {
            // Seldom, so that the end of the run is seen within a millisecond or two without
            // taking the daemon's cores.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("%.0f\n", static_cast<double>(count) / seconds);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    close(watch);
    close(node);
    return 0;
}
