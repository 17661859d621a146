// What survives a kill -9 in the middle of a burst, with the write-ahead log and with the
// rollback journal. A child process stores fault events through the storage rules in shared
// transactions of 50 events (as the storage plugin commits events that wait together) and
// reports each commit through a pipe; the parent kills it at a random moment, then opens the
// file and checks that it passes "PRAGMA integrity_check" and holds every acknowledged event.
//   storage_kill_check [ROUNDS]   (default 20 per journal)
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "folder_context.h"
#include "storage/event_database.h"
#include "storage/event_database_helper.h"
#include "utils/time_util.h"

namespace {

using android::sp;
using namespace android::Vantrix;

constexpr long kEventsPerCommit = 50;

// The child: stores events until it is killed, writing the count of committed events to
// `ack` after every commit.
[[noreturn]] void Store(const std::string &work, int ack)
{
    vantrix_bench::FolderContext ctx(work);
    const uint64_t now = TimeUtil::GetTimestampSecond();
    sp<EventDatabaseHelper> helper(new EventDatabaseHelper(now));
    helper->InitDatabase(&ctx, "event.db", "V14.0.3.0.ABCD");
    sp<EventDatabase> db = EventDatabase::GetInstance();
    for (long n = 0;; n++) {
        if (n % kEventsPerCommit == 0) {
            db->BeginTransaction();
        }
        sp<Event> event(new Event("EventRadiator"));
        event->eventId = 901000000 + static_cast<uint32_t>(n);
        event->happenTime = now;
        event->SetValue(EVENT_KEY_PARAM_LIST, "{\"n\":" + std::to_string(n) + "}");
        helper->ProcessFaultEvent(event);
        if (n % kEventsPerCommit == kEventsPerCommit - 1 && db->CommitTransaction()) {
            long committed = n + 1;
            if (write(ack, &committed, sizeof(committed)) != sizeof(committed)) {
                _exit(1);
            }
        }
    }
}

std::string One(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    std::string value = "<failed>";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        value = text != nullptr ? text : "";
    }
    sqlite3_finalize(stmt);
    return value;
}

struct Outcome {
    int rounds = 0;
    int unsound = 0;      // files that did not open or failed the integrity check
    int lostAcked = 0;    // rounds that lost an acknowledged event
    long maxUnacked = 0;  // events stored beyond the last acknowledgement (the open batch)
    long acked = 0;
};

Outcome Run(SqlDatabase::JournalMode mode, int rounds, std::mt19937 &random)
{
    Outcome outcome;
    for (int round = 0; round < rounds; round++) {
        char dir[] = "/tmp/vantrix-kill-check-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            abort();
        }
        std::string work = std::string(dir) + "/";
        int ack[2];
        if (pipe(ack) != 0) {
            abort();
        }
        pid_t child = fork();
        if (child == 0) {
            close(ack[0]);
            SqlDatabase::SetJournalMode(mode);
            Store(work, ack[1]);
        }
        close(ack[1]);
        // Let it run a random while (the rollback journal commits far more slowly).
        int runMs = std::uniform_int_distribution<int>(50, 400)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        long acked = 0;
        long value = 0;
        while (read(ack[0], &value, sizeof(value)) == sizeof(value)) {
            acked = value;
        }
        close(ack[0]);
        sqlite3 *db = nullptr;
        bool opened = sqlite3_open((work + "event.db").c_str(), &db) == SQLITE_OK;
        std::string check = opened ? One(db, "pragma integrity_check") : "<no open>";
        long stored = opened ? atol(One(db, "select count(*) from event_info").c_str()) : 0;
        sqlite3_close(db);
        outcome.rounds++;
        outcome.acked += acked;
        outcome.unsound += check == "ok" ? 0 : 1;
        outcome.lostAcked += stored >= acked ? 0 : 1;
        outcome.maxUnacked = std::max(outcome.maxUnacked, stored - acked);
        (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
    return outcome;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    std::mt19937 random(12345);
    for (auto mode : {SqlDatabase::JournalMode::Wal, SqlDatabase::JournalMode::Delete}) {
        Outcome o = Run(mode, rounds, random);
        printf(
            "%-17s rounds %d, unsound files %d, rounds losing acknowledged events %d, "
            "acknowledged events %ld in all, at most %ld stored beyond the last "
            "acknowledgement\n",
            mode == SqlDatabase::JournalMode::Wal ? "write-ahead log:" : "rollback journal:",
            o.rounds, o.unsound, o.lostAcked, o.acked, o.maxUnacked);
    }
    return 0;
}
