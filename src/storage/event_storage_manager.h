// The storage plugin: opens the event database when loaded, routes each event to its storage
// rule (fault events to the quota and drop rules, raw events and the user activation to
// their tables), trims the file when it grows too large, and answers the storage dump
// commands. Events, the size check and the dump commands all run on the plugin's loop, so
// the database connection is only ever used by one thread at a time; a lock also covers the
// configurations that leave the plugin without a loop. Fault events that wait on the loop
// together share one transaction, committed by a task queued behind them.
#ifndef VANTRIX_STORAGE_EVENT_STORAGE_MANAGER_H
#define VANTRIX_STORAGE_EVENT_STORAGE_MANAGER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_stats.h"
#include "core/plugin.h"
#include "core/weak_anchor.h"
#include "storage/event_database_helper.h"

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
// Events that share one transaction at most by default: bounds what a kill can take back and
// how far the write-ahead log grows before its next checkpoint.
inline constexpr uint32_t kDefaultStoreBatchSize = 1000;
// A dump command waits this long for the storage loop before it gives up.
inline constexpr std::chrono::seconds kDumpWaitLimit{30};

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
    // Commits the transaction that the waiting events shared; a no-op when none is open.
    void CommitBatch();

    const sp<EventDatabaseHelper> &GetHelper() const { return helper; }

  private:
    // Queues `task` on the loop, run only while the plugin lives.
    void PostTask(void (EventStorageManager::*task)(), uint64_t delaySeconds);

    // Opens a transaction for the events waiting on the loop and queues its commit.
    void BeginBatchIfIdle();
    // Counts an event into the open transaction; commits when it is full.
    void AfterWrite();
    // Runs `work` on the plugin's loop (or here without a loop) after committing, and
    // returns the text it built.
    std::string RunOnLoop(const std::function<void(EventDatabaseHelper &, std::string &)> &work);

    std::recursive_mutex mutex;  // held by every use of the helper and the database
    // Guarded by mutex.
    const sp<EventDatabaseHelper> helper;
    bool batchOpen = false;
    uint32_t batchEvents = 0;
    uint32_t batchSize = kDefaultStoreBatchSize;
    // What queued tasks hold instead of the plugin, so that a size check due tomorrow does
    // not keep the plugin (and its loop) alive.
    WeakAnchor<EventStorageManager> anchor;

    // What became of the events, constant after construction: fault events counted in the
    // database, dropped over the daily quota or by the hourly pacing; raw events kept;
    // events refused (no fault number) and others passed on untouched; control events of
    // the platform (the user activation among them), which are no part of the event flow.
    EventStats::Counter &stored;
    EventStats::Counter &droppedQuota;
    EventStats::Counter &droppedPacing;
    EventStats::Counter &rawStored;
    EventStats::Counter &refused;
    EventStats::Counter &passedOn;
    EventStats::Counter &control;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_EVENT_STORAGE_MANAGER_H
