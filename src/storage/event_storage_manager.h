// The storage plugin: opens the event database when loaded, routes each event to its storage
// rule (fault events to the quota and drop rules, raw events and the user activation to
// their tables), trims the file when it grows too large, and answers the storage dump
// commands. Events, the size check and the dump commands all run on the plugin's loop, so
// the database connection is only ever used by one thread at a time; a lock also covers the
// configurations that leave the plugin without a loop.
//
// Events that wait on the loop together share one transaction, committed by a task queued
// behind them; each event's statements sit in a savepoint of their own, so that a failure
// costs that event alone. An event moves on down its pipeline, and is counted, only once the
// commit that holds its rows has succeeded, in the order the events came; over-quota reports
// are sent then too. Without a loop every event is committed before it moves on.
#ifndef VANTRIX_STORAGE_EVENT_STORAGE_MANAGER_H
#define VANTRIX_STORAGE_EVENT_STORAGE_MANAGER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event_stats.h"
#include "core/pipeline_step.h"
#include "core/plugin.h"
#include "core/weak_anchor.h"
#include "os/mutex.h"
#include "storage/event_database_helper.h"
#include "utils/failure_log.h"

namespace android {
namespace Vantrix {

inline constexpr const char *kEventStorageManagerName = "EventStorageManager";
inline constexpr const char *kEventDbFileName = "event.db";
inline constexpr const char *kStoreCheckSizeProperty = "vantrix.store.checksize";
inline constexpr const char *kStoreCheckTimeProperty = "vantrix.store.checktime";
inline constexpr const char *kStoreSafeCheckProperty = "persist.sys.vantrix.safecheck";
// Events that share one commit at most, read at load; 1 commits every event by itself.
inline constexpr const char *kStoreBatchSizeProperty = "vantrix.store.batchsize";
inline constexpr uint32_t kDefaultStoreCheckSize = 209715200;  // 200 MiB
inline constexpr uint32_t kDefaultStoreCheckTime = 86400;      // once a day
// Events that share one transaction at most by default: bounds what waits for one commit
// and how far the write-ahead log grows before its next checkpoint.
inline constexpr uint32_t kDefaultStoreBatchSize = 1000;
// A shared transaction keeps its statements to write them again after a failure; once they
// take this much memory it is committed, whatever the number of its events.
inline constexpr size_t kMaxBatchKeptBytes = 1024 * 1024;
// A dump command waits this long for the storage loop before it gives up.
inline constexpr std::chrono::seconds kDumpWaitLimit{30};
// The counter of events whose rows could not be stored (docs/stats.md).
inline constexpr const char *kStatNotStored = "notStored";

class EventStorageManager : public Plugin {
  public:
    EventStorageManager();
    ~EventStorageManager() override;

    EVENT_RET OnEvent(sp<Event> &event) override;
    void OnLoad() override;
    // "query", "quota" and "update"; the text is written from the caller's thread.
    void Dump(int fd, const std::vector<std::string> &args) override;

    // The property as an unsigned number; unset, empty, not a number or 0 give `def`.
    uint32_t GetStoreProperity(const std::string &name, uint32_t def);
    // One size check; queues the next one.
    void CheckEventStore();
    // Commits the shared transaction and moves its events on; a no-op when nothing waits.
    void CommitBatch();

    const sp<EventDatabaseHelper> &GetHelper() const { return helper; }
    // How long a dump command waits for the loop; tests shorten it.
    void SetDumpWaitLimit(std::chrono::milliseconds limit) { dumpWaitLimit = limit; }

  private:
    // Where an event goes.
    enum class Route { Fault, Raw, Activation, Control, PassOn, Refused };
    // What became of an event, counted once its commit has succeeded.
    enum class Outcome { Stored, DroppedQuota, DroppedPacing, Raw, Control, PassedOn, NotStored };
    // An event handled in the shared transaction, waiting for its commit.
    struct Waiting {
        sp<Event> event;
        PipelineStep step;  // empty when the event came from outside a pipeline
        Outcome outcome;
        bool inTransaction;  // its rows are in the shared transaction
    };
    // What a commit hands on, outside the lock.
    struct Done {
        std::vector<Waiting> events;
        std::vector<sp<Event>> reports;
    };

    static Route RouteOf(const Event &event);
    // Queues `task` on the loop, run only while the plugin lives.
    void PostTask(void (EventStorageManager::*task)(), uint64_t delaySeconds);
    // Runs the event's storage rule in a savepoint of the shared transaction (opened here
    // when none is); false when its rows could not be stored.
    Outcome Store(sp<Event> &event, Route route, bool &inTransaction) REQUIRES(mutex);
    // Opens the shared transaction when none is, and queues its commit on the loop.
    bool EnsureTransaction() REQUIRES(mutex);
    // Commits (or, when that fails, rolls back) the shared transaction; takes its events.
    Done CommitLocked() REQUIRES(mutex);
    // Marks the shared transaction's events not stored, puts the helper back and says how
    // many events went with it.
    void LoseTransaction(const char *func, size_t events) REQUIRES(mutex);
    // Counts the events, moves them on and sends the reports; without the lock.
    void Finish(Done &&done);
    void Count(Outcome outcome);
    // Runs without the lock, and the analysis is off here: the helper's SendReport reads only
    // its context, which is constant after construction.
    void SendReports(std::vector<sp<Event>> reports) NO_THREAD_SAFETY_ANALYSIS;
    // Runs `work` on the plugin's loop (or here without a loop) after committing, and
    // returns the text it built; a command given up on never runs.
    std::string RunOnLoop(const std::function<void(EventDatabaseHelper &, std::string &)> &work);

    RecursiveMutex mutex;  // held by every use of the helper and the database
    const sp<EventDatabaseHelper> helper PT_GUARDED_BY(mutex);
    uint32_t batchSize GUARDED_BY(mutex) = kDefaultStoreBatchSize;
    bool commitQueued GUARDED_BY(mutex) = false;     // a commit task waits on the loop
    std::vector<Waiting> waiting GUARDED_BY(mutex);  // in the order the events came
    EventDatabaseHelper::State batchStart
        GUARDED_BY(mutex);  // the helper when the transaction began
    // Lost transactions: each cause is logged once with the events that went with it, apart
    // from the failed statements' own lines; repeats (a full disk fails every commit) are
    // counted and said when commits work again.
    FailureLog lostTransactions{"commit events"};
    // What queued tasks hold instead of the plugin, so that a size check due tomorrow does
    // not keep the plugin (and its loop) alive.
    WeakAnchor<EventStorageManager> anchor;
    std::atomic<std::chrono::milliseconds> dumpWaitLimit{kDumpWaitLimit};

    // What became of the events, constant after construction: fault events counted in the
    // database, dropped over the daily quota or by the hourly pacing; raw events kept;
    // events refused (no fault number) and others passed on untouched; control events of
    // the platform (the user activation among them), which are no part of the event flow;
    // events whose rows could not be stored.
    EventStats::Counter &stored;
    EventStats::Counter &droppedQuota;
    EventStats::Counter &droppedPacing;
    EventStats::Counter &rawStored;
    EventStats::Counter &refused;
    EventStats::Counter &passedOn;
    EventStats::Counter &control;
    EventStats::Counter &notStored;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_EVENT_STORAGE_MANAGER_H
