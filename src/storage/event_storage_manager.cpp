#include "storage/event_storage_manager.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "config/event_quota_xml_parser.h"
#include "core/event.h"
#include "core/plugin_factory.h"
#include "os/file_io.h"
#include "os/log.h"
#include "os/mutex.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

void Write(int fd, const std::string &text)
{
    (void)WriteFully(fd, text.data(), text.size());
}

EventStats::Counter &StorageCounter(const char *name)
{
    return EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, kEventStorageManagerName, name);
}

}  // namespace

EventStorageManager::EventStorageManager()
    : helper(new EventDatabaseHelper(TimeUtil::GetTimestampSecond())),
      anchor(this),
      stored(StorageCounter("stored")),
      droppedQuota(StorageCounter("droppedQuota")),
      droppedPacing(StorageCounter("droppedPacing")),
      rawStored(StorageCounter("raw")),
      refused(StorageCounter("refused")),
      passedOn(StorageCounter("passedOn")),
      control(StorageCounter("control")),
      notStored(StorageCounter(kStatNotStored))
{
    // Reports go out once the row that counts them is committed.
    helper->HoldReports(true);
}

EventStorageManager::~EventStorageManager()
{
    anchor.Clear();
    CommitBatch();
}

void EventStorageManager::PostTask(void (EventStorageManager::*task)(), uint64_t delaySeconds)
{
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr) {
        return;
    }
    loop->AddTask(
        [held = anchor.Get(), task] {
            sp<EventStorageManager> plugin = held.Resolve();
            if (plugin != nullptr) {
                ((*plugin).*task)();
            }
        },
        delaySeconds, false);
}

void EventStorageManager::OnLoad()
{
    SetVersion(std::string(kEventStorageManagerName) + "-1.0");
    SetName(kEventStorageManagerName);
    PluginContext *ctx = GetPluginContext();
    {
        RecursiveMutexLock lock(mutex);
        batchSize = GetStoreProperity(kStoreBatchSizeProperty, kDefaultStoreBatchSize);
        helper->InitDatabase(ctx, kEventDbFileName, DevInfo::GetOrbaVersion(ctx));
    }
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr) {
        ALOGE("%s storage manager looper not set", __func__);
        return;
    }
    PostTask(&EventStorageManager::CheckEventStore, 0);
}

EventStorageManager::Route EventStorageManager::RouteOf(const Event &event)
{
    const uint32_t id = event.eventId;
    switch (event.type) {
        case EVENT_TYPE_RAW:
            return id >= EVENT_ID_RAW_BEGIN && id <= EVENT_ID_RAW_END ? Route::Raw : Route::PassOn;
        case EVENT_TYPE_MESSAGE:
            return id == EVENT_ID_USER_ACTIVATED ? Route::Activation : Route::Control;
        default:
            return IsFaultEventId(id) ? Route::Fault : Route::Refused;
    }
}

EVENT_RET EventStorageManager::OnEvent(sp<Event> &event)
{
    if (event == nullptr) {
        return RET_FAIL;
    }
    ALOGD("%s EventStorageManager event=%u,%d", __func__, event->eventId,
          static_cast<int>(event->type));
    const Route route = RouteOf(*event);
    if (route == Route::Refused) {
        refused.Add();
        return RET_FAIL;
    }
    Done done;
    {
        RecursiveMutexLock lock(mutex);
        bool inTransaction = false;
        Outcome outcome = route == Route::Control  ? Outcome::Control
                          : route == Route::PassOn ? Outcome::PassedOn
                                                   : Store(event, route, inTransaction);
        if (!inTransaction && waiting.empty() &&
            (commitQueued || !EventDatabase::GetInstance()->InTransaction())) {
            // Nothing of it waits for a commit, and it overtakes no event that does.
            Count(outcome);
            return RET_CONTINUE;
        }
        if (commitQueued && waiting.size() + 1 < batchSize &&
            EventDatabase::GetInstance()->KeptBytes() < kMaxBatchKeptBytes) {
            // The commit queued behind the waiting events moves this one on.
            waiting.push_back({event, PipelineStep::Hold(this), outcome, inTransaction});
            return RET_CONTINUE;
        }
        // No commit is queued (no loop, or a batch size of 1), or the transaction is full:
        // commit now; the event moves on when this returns, after those before it.
        waiting.push_back({event, PipelineStep(), outcome, inTransaction});
        done = CommitLocked();
    }
    Finish(std::move(done));
    return RET_CONTINUE;
}

EventStorageManager::Outcome EventStorageManager::Store(sp<Event> &event, Route route,
                                                        bool &inTransaction)
{
    sp<EventDatabase> database = EventDatabase::GetInstance();
    const bool framed = EnsureTransaction() && database->BeginSavepoint();
    const EventDatabaseHelper::State before = helper->GetState();
    sp<SqlDatabase> sql = database->GetSqlDatabase();
    const uint64_t failedBefore = sql != nullptr ? sql->FailedWrites() : 0;
    Outcome outcome = Outcome::Stored;
    if (route == Route::Raw) {
        helper->SaveRawEvent(event);
        outcome = Outcome::Raw;
    } else if (route == Route::Activation) {
        helper->SaveUserActivateTime(event);
        outcome = Outcome::Control;
    } else {
        helper->ProcessFaultEvent(event);
        const std::string dropReason = event->GetValue(EVENT_KEY_DROP_REASON);
        outcome = dropReason.empty()                  ? Outcome::Stored
                  : dropReason == kDropOverDailyQuota ? Outcome::DroppedQuota
                                                      : Outcome::DroppedPacing;
    }
    // A control event is no part of the event flow and is counted as one whatever happens.
    const Outcome failed = outcome == Outcome::Control ? Outcome::Control : Outcome::NotStored;
    if (!framed) {
        // Each statement stood on its own, as without a transaction; or, when only the
        // savepoint could not begin, went into the open transaction, whose commit the event
        // then waits for like every other event in it.
        inTransaction = database->InTransaction();
        if (sql != nullptr && sql->FailedWrites() != failedBefore) {
            // A write that failed on its own (another process held the file's lock): the
            // event is not stored whole, and what the helper remembers of it goes, so that
            // the next event reads the counts the file holds.
            helper->SetState(before);
            return failed;
        }
        return outcome;
    }
    size_t lost = 0;
    switch (database->EndSavepoint(lost)) {
        case SqlDatabase::SavepointEnd::Kept:
            inTransaction = true;
            return outcome;
        case SqlDatabase::SavepointEnd::RolledBack:
            helper->SetState(before);
            return failed;
        case SqlDatabase::SavepointEnd::TransactionLost:
            break;
    }
    LoseTransaction(__func__, lost);
    return failed;
}

bool EventStorageManager::EnsureTransaction()
{
    sp<EventDatabase> database = EventDatabase::GetInstance();
    if (database->InTransaction()) {
        return true;
    }
    if (!database->IsInit() || !database->BeginTransaction()) {
        return false;  // each statement then commits by itself
    }
    batchStart = helper->GetState();
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr || batchSize <= 1 || commitQueued) {
        return true;
    }
    commitQueued = true;
    // Queued behind the events already waiting, so that they join this transaction; a lone
    // event is committed as soon as it is handled. Queued as a pipeline step, since it moves
    // the events on: their hand-offs then wake the next loop once, not once per event.
    loop->PassOnTask([held = anchor.Get()] {
        sp<EventStorageManager> plugin = held.Resolve();
        if (plugin == nullptr) {
            return;
        }
        {
            RecursiveMutexLock lock(plugin->mutex);
            plugin->commitQueued = false;
        }
        plugin->CommitBatch();
    });
    return true;
}

EventStorageManager::Done EventStorageManager::CommitLocked()
{
    sp<EventDatabase> database = EventDatabase::GetInstance();
    if (database->InTransaction()) {
        const size_t events = database->ReleasedSavepoints();
        if (database->CommitTransaction()) {
            sp<SqlDatabase> sql = database->GetSqlDatabase();
            lostTransactions.Succeeded(__func__, sql != nullptr ? sql->GetPath() : std::string());
        } else {
            LoseTransaction(__func__, events);
        }
    }
    Done done;
    done.events.swap(waiting);
    done.reports = helper->TakeReports();
    return done;
}

void EventStorageManager::LoseTransaction(const char *func, size_t events)
{
    sp<EventDatabase> database = EventDatabase::GetInstance();
    sp<SqlDatabase> sql = database->GetSqlDatabase();
    const std::string why = sql != nullptr ? sql->GetLastError() : std::string();
    const int cause = sql != nullptr ? sql->GetFailureCode() : -1;
    if (sql != nullptr) {
        (void)sql->WriteFailureIsNew();  // a failed commit is a failed write too
    }
    if (database->InTransaction()) {
        (void)database->RollbackTransaction();
    }
    helper->SetState(batchStart);
    for (auto &entry : waiting) {
        if (entry.inTransaction) {
            entry.inTransaction = false;
            entry.outcome =
                entry.outcome == Outcome::Control ? Outcome::Control : Outcome::NotStored;
        }
    }
    if (events > 0 && lostTransactions.Failed(cause)) {
        ALOGE("%s transaction rolled back, %zu events not stored: %s", func, events, why.c_str());
    }
}

void EventStorageManager::Finish(Done &&done)
{
    for (auto &entry : done.events) {
        Count(entry.outcome);
        if (entry.step.IsHeld()) {
            entry.step.Resume(entry.event, RET_CONTINUE);
        }
    }
    SendReports(std::move(done.reports));
}

void EventStorageManager::Count(Outcome outcome)
{
    switch (outcome) {
        case Outcome::Stored:
            stored.Add();
            break;
        case Outcome::DroppedQuota:
            droppedQuota.Add();
            break;
        case Outcome::DroppedPacing:
            droppedPacing.Add();
            break;
        case Outcome::Raw:
            rawStored.Add();
            break;
        case Outcome::Control:
            control.Add();
            break;
        case Outcome::PassedOn:
            passedOn.Add();
            break;
        case Outcome::NotStored:
            notStored.Add();
            break;
    }
}

void EventStorageManager::SendReports(std::vector<sp<Event>> reports)
{
    // A report handed to a pipeline whose first plugins have no loop comes back into storage
    // on this very thread; the reports it raises in turn wait here for the outer call instead
    // of nesting deeper.
    thread_local std::vector<sp<Event>> *tQueue = nullptr;
    if (tQueue != nullptr) {
        tQueue->insert(tQueue->end(), reports.begin(), reports.end());
        return;
    }
    std::vector<sp<Event>> queue = std::move(reports);
    tQueue = &queue;
    for (size_t i = 0; i < queue.size(); i++) {
        sp<Event> report = queue[i];  // the vector may grow while it is handled
        helper->SendReport(report);
    }
    tQueue = nullptr;
}

void EventStorageManager::CommitBatch()
{
    Done done;
    {
        RecursiveMutexLock lock(mutex);
        done = CommitLocked();
    }
    Finish(std::move(done));
}

uint32_t EventStorageManager::GetStoreProperity(const std::string &name, uint32_t def)
{
    PluginContext *ctx = GetPluginContext();
    std::string value = ctx != nullptr ? ctx->GetSysProperity(name, "") : std::string();
    uint32_t number = StringUtil::ConvertUInt(value);
    if (value.empty() || number == 0) {
        ALOGD("%s prop %s use default value", __func__, name.c_str());
        return def;
    }
    return number;
}

void EventStorageManager::CheckEventStore()
{
    PluginContext *ctx = GetPluginContext();
    if (ctx == nullptr) {
        return;
    }
    std::string path = ctx->GetWorkDir() + kEventDbFileName;
    if (FileUtil::GetFileSize(path) >=
        GetStoreProperity(kStoreCheckSizeProperty, kDefaultStoreCheckSize)) {
        // The trim stands on its own, outside the events' transaction.
        CommitBatch();
        RecursiveMutexLock lock(mutex);
        helper->AbridgeDbSize();
    }
    PostTask(&EventStorageManager::CheckEventStore,
             GetStoreProperity(kStoreCheckTimeProperty, kDefaultStoreCheckTime));
}

std::string EventStorageManager::RunOnLoop(
    const std::function<void(EventDatabaseHelper &, std::string &)> &work)
{
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr) {
        CommitBatch();
        RecursiveMutexLock lock(mutex);
        std::string out;
        work(*helper, out);
        return out;
    }
    // Shared with the task, which may still be queued after a caller that gave up has
    // returned: the caller marks it abandoned, and an abandoned command never runs. A task
    // dropped unrun (the loop went away) says so when it is released.
    struct Command {
        enum class Phase { Queued, Running, Done, Abandoned, Dropped };
        Mutex mutex;
        CondVar changed;
        Phase phase GUARDED_BY(mutex) = Phase::Queued;
        std::string out GUARDED_BY(mutex);
        bool Ended() const REQUIRES(mutex)
        {
            return phase == Phase::Done || phase == Phase::Dropped;
        }
        void Set(Phase next)
        {
            {
                MutexLock lock(mutex);
                phase = next;
            }
            changed.NotifyAll();
        }
    };
    struct DropGuard {
        std::shared_ptr<Command> command;
        ~DropGuard()
        {
            MutexLock lock(command->mutex);
            if (command->phase == Command::Phase::Queued) {
                command->phase = Command::Phase::Dropped;
                command->changed.NotifyAll();
            }
        }
    };
    using Phase = Command::Phase;
    auto command = std::make_shared<Command>();
    auto guard = std::shared_ptr<DropGuard>(new DropGuard{command});
    // The task holds the plugin only while it runs, so that the plugin is never released on
    // its own loop.
    loop->AddTask(
        [held = anchor.Get(), command, guard, work] {
            {
                MutexLock lock(command->mutex);
                if (command->phase != Phase::Queued) {
                    return;  // answered as timed out
                }
                command->phase = Phase::Running;
            }
            std::string out;
            sp<EventStorageManager> plugin = held.Resolve();
            if (plugin != nullptr) {
                // What the command shows or changes is on disk before it answers.
                plugin->CommitBatch();
                RecursiveMutexLock lock(plugin->mutex);
                work(*plugin->helper, out);
            }
            {
                MutexLock lock(command->mutex);
                command->out = std::move(out);
            }
            command->Set(Phase::Done);
        },
        0, false);
    guard.reset();
    MutexLock lock(command->mutex);
    const auto giveUpAt = std::chrono::steady_clock::now() + dumpWaitLimit.load();
    bool inTime = true;
    while (!command->Ended() && inTime) {
        inTime = command->changed.WaitUntil(lock, giveUpAt);
    }
    if (!command->Ended()) {
        if (command->phase == Phase::Queued) {
            command->phase = Phase::Abandoned;
            ALOGE("%s storage loop busy, dump abandoned", __func__);
            return "err: storage busy\n";
        }
        // It has begun between two events and is about to answer.
        while (!command->Ended()) {
            command->changed.Wait(lock);
        }
    }
    if (command->phase == Phase::Dropped) {
        ALOGE("%s dump not run: the storage loop is gone", __func__);
        return "err: storage stopped\n";
    }
    return command->out;
}

void EventStorageManager::Dump(int fd, const std::vector<std::string> &args)
{
    if (args.empty()) {
        return;
    }
    PluginContext *ctx = GetPluginContext();
    const std::string &command = args[0];
    if (command == "query") {
        Write(fd, RunOnLoop([args](EventDatabaseHelper &storage, std::string &out) {
                  storage.DumpQueryDb(out, args);
              }));
    } else if (command == "update") {
        std::string safeCheck =
            ctx != nullptr ? ctx->GetSysProperity(kStoreSafeCheckProperty, "1") : "1";
        if (safeCheck != "0") {
            Write(fd, "not support cmd\n");
            return;
        }
        Write(fd, RunOnLoop([args](EventDatabaseHelper &storage, std::string &out) {
                  storage.DumpUpdateDb(out, args);
              }));
    } else if (command == "quota" && args.size() >= 2) {
        uint32_t id = StringUtil::ConvertUInt(args[1]);
        if (id == 0) {
            dprintf(fd, "EventId %s invalid\n", args[1].c_str());
            return;
        }
        if (ctx == nullptr) {
            return;
        }
        EventQuotaXmlParser::DomainQuota quota = EventQuotaXmlParser::getInstance()->GetEventQuota(
            ctx->GetConfigDir(EventQuotaXmlParser::kFileName), id, DevInfo::GetOrbaVersion(ctx));
        dprintf(fd,
                "EventId %u quota :\n    dailyCnt = %u\n    logCnt = %u    realLog = %u    "
                "logSpace = %u    sameLog = %u    inSub = %u\n    minEvent = %u    maxEvent = "
                "%u\n",
                id, quota.dailyCnt, quota.maxLogCnt, quota.realLogCnt, quota.logSpace,
                quota.logSame ? 1u : 0u, quota.inSub ? 1u : 0u, quota.eventMin, quota.eventMax);
    }
}

VANTRIX_REGISTER_PLUGIN(EventStorageManager);

}  // namespace Vantrix
}  // namespace android
