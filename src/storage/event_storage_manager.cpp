#include "storage/event_storage_manager.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>

#include "config/event_quota_xml_parser.h"
#include "core/event.h"
#include "core/plugin_factory.h"
#include "os/file_io.h"
#include "os/log.h"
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
      control(StorageCounter("control"))
{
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
        std::lock_guard<std::recursive_mutex> lock(mutex);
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

EVENT_RET EventStorageManager::OnEvent(sp<Event> &event)
{
    if (event == nullptr) {
        return RET_FAIL;
    }
    ALOGD("%s EventStorageManager event=%u,%d", __func__, event->eventId,
          static_cast<int>(event->type));
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const uint32_t id = event->eventId;
    switch (event->type) {
        case EVENT_TYPE_RAW:
            if (id >= EVENT_ID_RAW_BEGIN && id <= EVENT_ID_RAW_END) {
                BeginBatchIfIdle();
                helper->SaveRawEvent(event);
                AfterWrite();
                rawStored.Add();
            } else {
                passedOn.Add();
            }
            return RET_CONTINUE;
        case EVENT_TYPE_MESSAGE:
            if (id == EVENT_ID_USER_ACTIVATED) {
                BeginBatchIfIdle();
                helper->SaveUserActivateTime(event);
                AfterWrite();
            }
            control.Add();
            return RET_CONTINUE;
        default:
            if (!IsFaultEventId(id)) {
                refused.Add();
                return RET_FAIL;
            }
            BeginBatchIfIdle();
            helper->ProcessFaultEvent(event);
            AfterWrite();
            {
                const std::string dropReason = event->GetValue(EVENT_KEY_DROP_REASON);
                if (dropReason.empty()) {
                    stored.Add();
                } else if (dropReason == kDropOverDailyQuota) {
                    droppedQuota.Add();
                } else {
                    droppedPacing.Add();
                }
            }
            return RET_CONTINUE;
    }
}

void EventStorageManager::BeginBatchIfIdle()
{
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr || batchOpen) {
        return;
    }
    sp<EventDatabase> database = EventDatabase::GetInstance();
    if (!database->IsInit() || database->InTransaction() || !database->BeginTransaction()) {
        return;  // each statement then commits by itself
    }
    batchOpen = true;
    batchEvents = 0;
    // Queued behind the events already waiting, so that they join this transaction; a lone
    // event is committed as soon as it is handled. With a batch size of 1 the event commits
    // its own transaction when it is done (AfterWrite).
    if (batchSize > 1) {
        PostTask(&EventStorageManager::CommitBatch, 0);
    }
}

void EventStorageManager::AfterWrite()
{
    if (!batchOpen) {
        return;
    }
    if (!EventDatabase::GetInstance()->InTransaction()) {
        // SQLite ends a transaction by itself after some errors (a full disk, an I/O error).
        sp<SqlDatabase> sql = EventDatabase::GetInstance()->GetSqlDatabase();
        if (sql == nullptr || sql->WriteFailureIsNew()) {
            ALOGE("%s shared transaction ended by an error, %u earlier events not stored", __func__,
                  batchEvents);
        }
        batchOpen = false;
        batchEvents = 0;
        return;
    }
    if (++batchEvents >= batchSize) {
        CommitBatch();
    }
}

void EventStorageManager::CommitBatch()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!batchOpen) {
        return;
    }
    batchOpen = false;
    uint32_t events = batchEvents;
    batchEvents = 0;
    sp<EventDatabase> database = EventDatabase::GetInstance();
    if (!database->InTransaction()) {
        return;
    }
    if (!database->CommitTransaction()) {
        sp<SqlDatabase> sql = database->GetSqlDatabase();
        if (sql == nullptr || sql->WriteFailureIsNew()) {
            ALOGE("%s commit of %u events failed, %s", __func__, events,
                  sql != nullptr ? sql->GetLastError().c_str() : "");
        }
        (void)database->RollbackTransaction();
    }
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
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        std::string path = ctx->GetWorkDir() + kEventDbFileName;
        if (FileUtil::GetFileSize(path) >=
            GetStoreProperity(kStoreCheckSizeProperty, kDefaultStoreCheckSize)) {
            helper->AbridgeDbSize();
        }
    }
    PostTask(&EventStorageManager::CheckEventStore,
             GetStoreProperity(kStoreCheckTimeProperty, kDefaultStoreCheckTime));
}

std::string EventStorageManager::RunOnLoop(
    const std::function<void(EventDatabaseHelper &, std::string &)> &work)
{
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        std::string out;
        work(*helper, out);
        return out;
    }
    // Shared with the task, which may still run after a caller that gave up has returned.
    // The task holds the plugin only while it runs, so that the plugin is never released
    // on its own loop.
    auto out = std::make_shared<std::string>();
    auto task = std::make_shared<std::packaged_task<void()>>([held = anchor.Get(), out, work] {
        sp<EventStorageManager> plugin = held.Resolve();
        if (plugin == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(plugin->mutex);
        // What the command shows or changes is on disk before it answers.
        plugin->CommitBatch();
        work(*plugin->helper, *out);
    });
    std::future<void> done = task->get_future();
    loop->AddTask([task] { (*task)(); }, 0, false);
    if (done.wait_for(kDumpWaitLimit) != std::future_status::ready) {
        ALOGE("%s storage loop busy, dump abandoned", __func__);
        return "err: storage busy\n";
    }
    try {
        done.get();
    } catch (const std::exception &e) {
        ALOGE("%s dump not run: %s", __func__, e.what());
        return "err: storage stopped\n";
    }
    return *out;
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
