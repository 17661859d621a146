// The privacy compliance check and the information writer on arbitrary parameter texts of
// one event whose definition has a parameter of every type and classes that refer to
// themselves; and the information writer's shortcut for a text in the JSON writer's own form,
// which must be what parsing and writing the text again would give.
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_context.h"
#include "fuzz_file.h"
#include "plugins/event_info_pack.h"
#include "plugins/event_privacy_compliance.h"
#include "utils/json_util.h"

namespace {

// Event 901000001 is the one the target sends. Class 999000001 holds itself as a parameter and
// also 999000002, which points back to it, so a text can nest class values as deep as the input
// likes. Two parameters of 999000001 share the name "c" and differ in id and class, which makes a
// lookup by name meet a duplicate. The XML starts right after the opening parenthesis, so the file
// has no leading blank line.
const char kEvents[] = R"(<EventConfig>
<Event id="901000001" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1" Extend="S:1|E:30|V:1">
<Param id="1" name="s" type="string" len="10"/>
<Param id="2" name="b" type="bool" defVal="true"/>
<Param id="3" name="sh" type="short"/>
<Param id="4" name="i" type="int" defVal="7"/>
<Param id="5" name="f" type="float" defVal="1.5"/>
<Param id="6" name="l" type="long"/>
<Param id="7" name="a" type="string" arrLen="3"/>
<Param id="8" name="c" type="class" classID="999000001"/>
<Param id="9" name="ca" type="class" arrLen="4" classID="999000002"/>
<Param id="10" name="u" type="double"/>
</Event>
<Event id="999000001" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
<Param id="1" name="x" type="int"/>
<Param id="2" name="c" type="class" classID="999000001"/>
<Param id="3" name="c" type="class" classID="999000002"/>
</Event>
<Event id="999000002" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
<Param id="1" name="y" type="string"/>
<Param id="2" name="c" type="class" classID="999000001"/>
</Event>
</EventConfig>
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built on the first input and kept for the later ones. The definition file is written before
    // a plugin loads, because both plugins are loaded with this context afterwards.
    static vantrix_fuzz::FuzzContext *context = [] {
        // One byte less than the array, so that the literal's closing zero stays out of the file.
        vantrix_fuzz::WriteScratch("event.xml", reinterpret_cast<const uint8_t *>(kEvents),
                                   sizeof(kEvents) - 1);
        auto *made = new vantrix_fuzz::FuzzContext();
        made->properties["persist.sys.vantrix.ue_mode"] = "on";
        return made;
    }();
    // Has to follow `context`: function statics are set up in the order control reaches them, and
    // this one uses that pointer.
    static android::sp<android::Vantrix::EventPrivacyCompliance> compliance = [] {
        android::sp<android::Vantrix::EventPrivacyCompliance> plugin(
            new android::Vantrix::EventPrivacyCompliance());
        plugin->SetPluginContext(context);
        plugin->OnLoad();
        return plugin;
    }();
    static android::sp<android::Vantrix::EventInfoPack> infoPack = [] {
        android::sp<android::Vantrix::EventInfoPack> plugin(new android::Vantrix::EventInfoPack());
        plugin->SetPluginContext(context);
        plugin->OnLoad();
        return plugin;
    }();
    // Built from pointer and length, so a zero byte inside the input stays in the text instead of
    // ending it.
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Once the shortcut accepts a text, parsing must succeed and writing must return the same
    // bytes; a difference in a single space or escape aborts, which the fuzzer records as a
    // failing input.
    if (android::Vantrix::JsonUtil::IsWrittenForm(text)) {
        Json::Value parsed;
        if (!android::Vantrix::JsonUtil::ConvertStrToJson(text, parsed) ||
            android::Vantrix::JsonUtil::ConvertJsonToStr(parsed) != text) {
            abort();
        }
    }
    android::sp<android::Vantrix::Event> event(new android::Vantrix::Event("fuzz"));
    event->eventId = 901000001;
    event->happenTime = 1700000000;
    event->SetValue("param_list", text);
    // The writer gets the same event object after the check, and not at all when the check returns
    // something other than RET_CONTINUE.
    if (compliance->OnEvent(event) == android::Vantrix::RET_CONTINUE) {
        infoPack->OnEvent(event);
    }
    return 0;
}
