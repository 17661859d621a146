// A plugin built only into the test build of the daemon: it appends every event it gets,
// through a pipeline, a post or a broadcast, as one JSON line to "<name>.jsonl" in the work
// directory, so that end-to-end tests can see exactly what reached it. Under the name
// "StorageProbe" it writes to "/data/StorageProbe.jsonl" instead, outside the folders that a
// power-cut test puts on its file system, so that what it saw survives every cut.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "core/event_listener.h"
#include "core/plugin.h"
#include "core/plugin_factory.h"
#include "os/root_path.h"
#include "os/unique_fd.h"
#include "utils/json_util.h"

namespace android {
namespace Vantrix {

// The recorder whose lines live outside the work folder.
constexpr const char *kOutsideName = "StorageProbe";

class EventRecorder : public Plugin, public EventListener {
  public:
    void OnLoad() override
    {
        SetVersion(GetName() + "-1.0");
        // Platform messages (ready notice, commands) arrive as broadcasts.
        AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(0, 1000));
        if (GetPluginContext() != nullptr) {
            GetPluginContext()->RegisterUnorderedEventListener(this);
        }
    }
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        Record("event", event);
        return RET_CONTINUE;
    }
    void OnUnorderedEvent(sp<Event> event) override { Record("broadcast", event); }
    std::string GetListenerName() override { return GetName(); }

  private:
    void Record(const char *via, const sp<Event> &event)
    {
        if (event == nullptr || GetPluginContext() == nullptr) {
            return;
        }
        // Each thread's name is read once: a system call per event would be most of what
        // recording costs.
        thread_local char thread[16] = {0};
        if (thread[0] == '\0') {
            prctl(PR_GET_NAME, thread, 0, 0, 0);
        }
        // The line is the text jsoncpp writes for the same object (members in key order),
        // built directly: a tree of values per event would be most of what recording costs.
        std::string text = "{\"eventId\":" + std::to_string(event->eventId);
        text += ",\"happenTime\":" + std::to_string(event->happenTime);
        AppendMap(text, "params", event->params);
        text += ",\"plugin\":";
        AppendQuoted(text, GetName());
        text += ",\"sender\":";
        AppendQuoted(text, event->sender);
        text += ",\"thread\":";
        AppendQuoted(text, thread);
        text += ",\"timestamp\":" + std::to_string(event->timestamp);
        text += ",\"type\":" + std::to_string(event->type);
        AppendMap(text, "values", event->values);
        text += ",\"via\":";
        AppendQuoted(text, via);
        text += "}\n";
        std::lock_guard<std::mutex> lock(mutex);
        if (!out.ok()) {
            std::string path = GetName() == kOutsideName
                                   ? RootPath(std::string("/data/") + kOutsideName + ".jsonl")
                                   : GetPluginContext()->GetWorkDir() + GetName() + ".jsonl";
            out.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        }
        ssize_t ignored = write(out.get(), text.data(), text.size());
        (void)ignored;
    }

    static void AppendQuoted(std::string &text, const std::string &value)
    {
        if (value.find('\0') != std::string::npos) {
            // The quoting helper stops at a zero byte; the writer keeps the whole text.
            std::string quoted = JsonUtil::ConvertJsonToStr(Json::Value(value));
            text += quoted;
            return;
        }
        text += Json::valueToQuotedString(value.c_str());
    }
    static void AppendMap(std::string &text, const char *name,
                          const std::map<std::string, std::string> &map)
    {
        text += ",\"";
        text += name;
        text += "\":{";
        bool first = true;
        for (const auto &[key, value] : map) {
            if (!first) {
                text += ',';
            }
            first = false;
            AppendQuoted(text, key);
            text += ':';
            AppendQuoted(text, value);
        }
        text += '}';
    }

    std::mutex mutex;
    UniqueFd out;  // guarded by mutex
};

// The same recorder under a few names, so a configuration can place several.
static PluginFactory::Register<EventRecorder> gEventRecorder("EventRecorder");
static PluginFactory::Register<EventRecorder> gReportRecorder("ReportRecorder");
static PluginFactory::Register<EventRecorder> gPerfRecorder("PerfRecorder");
static PluginFactory::Register<EventRecorder> gStorageProbe(kOutsideName);

}  // namespace Vantrix
}  // namespace android
