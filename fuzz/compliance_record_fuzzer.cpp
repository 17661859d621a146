// Kernel event records through the privacy compliance check with the sample definitions,
// policy and filters of etc/: the record scanner of the kernel event source hands each event
// to a pipeline of the compliance plugin alone. The first byte chooses the device (locale and
// run mode), the rest is one record as read from the node.
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "fuzz_context.h"
#include "plugins/event_privacy_compliance.h"
#include "sources/event_radiator.h"

namespace {

struct Device {
    const char *locale;
    const char *runMode;  // "" for none
};

const Device kDevices[] = {
    {"en-GB", ""},
    {"zh-CN", ""},
    {"", ""},
    {"de-DE", "MonkeyTest|" VANTRIX_ETC_DIR "event_filter.xml"},
    {"en-US", "PerfTest|" VANTRIX_ETC_DIR "event_filter.xml"},
    {"ja-JP", "InnerDev|" VANTRIX_ETC_DIR "event_filter.xml"},
    {"en-GB", "MonkeyTest|" VANTRIX_ETC_DIR "no_such_filter.xml"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace android::Vantrix;
    static vantrix_fuzz::FuzzContext *context = [] {
        auto *made = new vantrix_fuzz::FuzzContext();
        made->configDir = VANTRIX_ETC_DIR;
        made->properties["ro.build.version.incremental"] = "V14.0.3.0.ABCD";
        return made;
    }();
    static android::sp<EventRadiator> radiator = [] {
        android::sp<EventPrivacyCompliance> compliance(new EventPrivacyCompliance());
        compliance->SetPluginContext(context);
        compliance->OnLoad();
        android::sp<EventRadiator> source(new EventRadiator());
        source->SetPluginContext(context);
        source->AddPipeline("fuzz", new Pipeline("fuzz", {compliance}));
        return source;
    }();
    const Device &device =
        kDevices[size > 0 ? data[0] % (sizeof(kDevices) / sizeof(kDevices[0])) : 0];
    if (size > 0) {
        data++;
        size--;
    }
    context->properties["ro.product.locale"] = device.locale;
    context->properties["persist.sys.vantrix.testmode"] = device.runMode;
    // As read from the node: at most 4096 bytes and always a terminating zero.
    std::vector<char> buffer(kRadiatorReadSize + 1, 0);
    std::copy(data, data + std::min(size, kRadiatorReadSize), buffer.begin());
    radiator->ParseEvent(buffer.data());
    return 0;
}
