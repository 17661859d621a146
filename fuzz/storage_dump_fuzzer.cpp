// The storage dump commands ("query", "quota", "update") on arbitrary argument lists, one
// argument per line of the input, against a database in the scratch folder that a few
// stored events fill. The update command is allowed (safecheck "0"); after it the tables are
// filled again, so that every input starts from the same rows. The quotas are the sample
// ones of etc/.
#include <fcntl.h>

#include "core/event.h"
#include "fuzz_context.h"
#include "fuzz_input.h"
#include "storage/event_database.h"
#include "storage/event_query.h"
#include "storage/event_storage_manager.h"
#include "storage/event_table.h"

namespace {

using namespace android::Vantrix;

// Arguments per command at most: the longest command takes a few column pairs.
constexpr size_t kMaxArgs = 16;

void Fill(const android::sp<EventStorageManager> &storage)
{
    android::sp<EventDatabase> database = EventDatabase::GetInstance();
    for (const char *table : {TBL_EVENT_INFO, TBL_EVENT_DAILY, TBL_RAW_EVENTS, TBL_UPLOAD}) {
        database->Delete(table, EventQuery());
    }
    struct Stored {
        uint32_t type;
        uint32_t id;
    } events[] = {
        {EVENT_TYPE_FAULT, 901001001}, {EVENT_TYPE_FAULT, 901001001},
        {EVENT_TYPE_FAULT, 901002001}, {EVENT_TYPE_STATICS, 903001001},
        {EVENT_TYPE_RAW, 100001},
    };
    for (const auto &stored : events) {
        android::sp<Event> event(new Event("fuzz"));
        event->type = stored.type;
        event->eventId = stored.id;
        event->happenTime = 1700000000;
        event->SetValue(EVENT_KEY_PARAM_LIST, "{\"PackageName\":\"com.orba.notes\"}");
        storage->OnEvent(event);
    }
    storage->CommitBatch();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static vantrix_fuzz::FuzzContext *context = [] {
        auto *made = new vantrix_fuzz::FuzzContext();
        made->configDir = VANTRIX_ETC_DIR;
        made->properties[kStoreSafeCheckProperty] = "0";
        made->properties["ro.build.version.incremental"] = "V14.0.3.0.ABCD";
        return made;
    }();
    static int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static android::sp<EventStorageManager> storage = [] {
        android::sp<EventStorageManager> plugin(new EventStorageManager());
        plugin->SetPluginContext(context);
        plugin->OnLoad();  // without a loop: the commands run on the caller's thread
        Fill(plugin);
        return plugin;
    }();
    std::vector<std::string> args = vantrix_fuzz::SplitLines(data, size, kMaxArgs);
    storage->Dump(devNull, args);
    if (!args.empty() && args[0] == "update") {
        Fill(storage);
    }
    return 0;
}
