// The performance analyzer on arbitrary exception-log records: each line of the input is one
// record, handed over as the exception-log source hands it, to a new analyzer per input so
// that later records of the input look back into the histories the earlier ones filled.
// Its clock moves 20 s per record, so that an input can also outlast an attribution window.
#include <fcntl.h>

#include "core/event.h"
#include "fuzz_context.h"
#include "fuzz_input.h"
#include "plugins/perf_log_analyzer.h"

namespace {

// Records per input at most: a history holds 100, an attribution key fires after 30.
constexpr size_t kMaxRecords = 256;
// Exception-log records are read 1023 bytes at a time.
constexpr size_t kMaxRecordBytes = 1023;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using android::Vantrix::Event;
    using android::Vantrix::PerfLogAnalyzer;
    static vantrix_fuzz::FuzzContext *context = new vantrix_fuzz::FuzzContext();
    static int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    android::sp<PerfLogAnalyzer> analyzer(new PerfLogAnalyzer());
    analyzer->SetPluginContext(context);
    analyzer->OnLoad();
    int64_t now = 1700000000;
    analyzer->SetClockForTesting([&now] { return now; });
    for (std::string &record : vantrix_fuzz::SplitLines(data, size, kMaxRecords)) {
        if (record.size() > kMaxRecordBytes) {
            record.resize(kMaxRecordBytes);
        }
        android::sp<Event> event(new Event("EventLogturboSource"));
        event->eventId = 902902;
        event->SetValue("save_param_list", record);
        if (analyzer->CanProcessEvent(event)) {
            analyzer->OnEvent(event);
        }
        now += 20;
    }
    analyzer->Dump(devNull, {});
    return 0;
}
