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
//   event_node_driver steady NODE DB N FIRST_ID RATE INFO_DIR
//                                                  records one at a time at RATE a second,
//                                                  each timed from its write into the node
//                                                  until its line is in an information file
//                                                  of INFO_DIR (the end of the fault road);
//                                                  record i is dated i seconds back
// Prints the events per second; steady prints the rate it kept, the latencies (median, 99th
// percentile, maximum, in ms), the most records written and not yet through at once, the
// records that never came through, and the records whose own line was read. The records are those
// of bare_sqlite_events: record n has the event id FIRST_ID + n % IDS (40 unless given) and the
// parameter text
// {"n":n % 1000,"pkg":"com.example.app"}; the bench quota lets all of them through, so each
// adds one to the occurrence counts of event_info.
//   event_node_driver MODE NODE DB N FIRST_ID [IDS]
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The write times of the records whose line has not come yet. The steady mode dates record
// i i seconds before the start, so that every line names its record by its event time (the
// parameter texts, and with them the stored rows, stay those of the other modes). Lines are
// written in the order of the records, so a line also says that every earlier record is
// through: an information file that starts over may take a line away before it is read, and
// such a record then counts as through when the first later line is read (later, never
// earlier, than its own line was written). Shared by the writer and the reader.
class Outstanding {
  public:
    // The event time as the information line writes it (local time, to the second).
    static std::string LineTime(long t)
    {
        time_t value = static_cast<time_t>(t);
        struct tm local {};
        char text[20] = {0};
        if (localtime_r(&value, &local) != nullptr) {
            strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
        }
        return text;
    }
    void Written(long index, const std::string &key, Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex);
        byIndex[index] = at;
        indexOf[key] = index;
        most = std::max(most, byIndex.size());
    }
    void Seen(const std::string &key, Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = indexOf.find(key);
        if (found == indexOf.end()) {
            return;  // read again after a file started over, or no record of this run
        }
        const long index = found->second;
        indexOf.erase(found);
        auto end = byIndex.upper_bound(index);
        for (auto it = byIndex.begin(); it != end; ++it) {
            latencies.push_back(std::chrono::duration<double, std::milli>(at - it->second).count());
            read += it->first == index ? 1 : 0;
        }
        byIndex.erase(byIndex.begin(), end);
    }
    size_t Waiting()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return byIndex.size();
    }
    std::mutex mutex;
    std::map<long, Clock::time_point> byIndex;
    std::map<std::string, long> indexOf;
    std::vector<double> latencies;
    size_t most = 0;
    size_t read = 0;  // records whose own line was read
};

// Reads the lines appended to the information files of `dir` (names starting with
// "eventinfo."), from where it read last; a file that became shorter was started again.
class InfoReader {
  public:
    InfoReader(const std::string &dir, Outstanding &outstanding)
        : dir(dir), outstanding(outstanding)
    {
    }
    void ReadNew()
    {
        DIR *folder = opendir(dir.c_str());
        if (folder == nullptr) {
            return;
        }
        while (struct dirent *entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name.rfind("eventinfo.", 0) == 0) {
                ReadFile(name);
            }
        }
        closedir(folder);
    }

  private:
    struct FileState {
        off_t offset = 0;
        std::string partial;
        std::string first;  // the start of its first line when it was read
    };
    void ReadFile(const std::string &name)
    {
        FileState &state = files[name];
        int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // A file that is shorter than what was read, or begins with another line, was
        // started again (its older lines gave way to new ones).
        struct stat st {};
        char head[256];
        ssize_t got = pread(fd, head, sizeof(head), 0);
        std::string first = got > 0 ? std::string(head, static_cast<size_t>(got)) : std::string();
        first = first.substr(0, first.find('\n'));
        if ((fstat(fd, &st) == 0 && st.st_size < state.offset) || first != state.first) {
            state.offset = 0;
            state.partial.clear();
            state.first = first;
        }
        char buffer[65536];
        ssize_t n;
        while ((n = pread(fd, buffer, sizeof(buffer), state.offset)) > 0) {
            state.offset += n;
            state.partial.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        const auto now = Clock::now();
        size_t start = 0;
        size_t end;
        static const std::string kTimeKey = "\"event_time\":\"";
        while ((end = state.partial.find('\n', start)) != std::string::npos) {
            size_t key = state.partial.find(kTimeKey, start);
            if (key != std::string::npos && key < end) {
                outstanding.Seen(state.partial.substr(key + kTimeKey.size(), 14), now);
            }
            start = end + 1;
        }
        state.partial.erase(0, start);
    }

    const std::string dir;
    Outstanding &outstanding;
    std::map<std::string, FileState> files;
};

int Steady(int node, long count, long first, long rate, const std::string &infoDir)
{
    const long now = static_cast<long>(time(nullptr));
    Outstanding outstanding;
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, infoDir.c_str(), IN_MODIFY | IN_CREATE) < 0) {
        perror("watch the information folder");
        return 1;
    }
    std::atomic<bool> done{false};
    InfoReader reader(infoDir, outstanding);
    reader.ReadNew();  // what is there already is no answer
    std::thread readerThread([&] {
        char events[4096];
        while (!done.load()) {
            struct pollfd pfd = {watch, POLLIN, 0};
            if (poll(&pfd, 1, 5) > 0) {
                while (read(watch, events, sizeof(events)) > 0) {
                }
            }
            reader.ReadNew();
        }
    });
    const auto period = std::chrono::nanoseconds(1000000000L / rate);
    const auto start = Clock::now();
    for (long i = 0; i < count; i++) {
        const auto due = start + period * i;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
        struct timespec at = {static_cast<time_t>(ns.count() / 1000000000L),
                              static_cast<long>(ns.count() % 1000000000L)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        outstanding.Written(i, Outstanding::LineTime(now - i), Clock::now());
        if (!WriteRecord(node, first + i % 40, i, now - i)) {
            done = true;
            readerThread.join();
            return 1;
        }
    }
    const double writing = std::chrono::duration<double>(Clock::now() - start).count();
    // The last lines: at most the time a record may take.
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (outstanding.Waiting() > 0 && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    readerThread.join();
    close(watch);
    std::lock_guard<std::mutex> lock(outstanding.mutex);
    std::vector<double> &l = outstanding.latencies;
    std::sort(l.begin(), l.end());
    auto at = [&](double q) {
        return l.empty() ? 0.0 : l[std::min(l.size() - 1, static_cast<size_t>(q * l.size()))];
    };
    printf("%.0f %.2f %.2f %.2f %zu %zu %zu\n", static_cast<double>(count) / writing, at(0.5),
           at(0.99), l.empty() ? 0.0 : l.back(), outstanding.most, outstanding.byIndex.size(),
           outstanding.read);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 8 && std::string(argv[1]) == "steady") {
        int node = open(argv[2], O_WRONLY | O_CLOEXEC);
        struct stat st {};
        if (node < 0 || (fstat(node, &st) == 0 && S_ISFIFO(st.st_mode) && !PrepareFifo(node))) {
            perror("node");
            return 1;
        }
        return Steady(node, atol(argv[4]), atol(argv[5]), atol(argv[6]), argv[7]);
    }
    if (argc != 6 && argc != 7) {
        fprintf(stderr,
                "usage: %s stream|latency NODE DB N FIRST_ID [IDS]\n"
                "       %s steady NODE DB N FIRST_ID RATE INFO_DIR\n",
                argv[0], argv[0]);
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
