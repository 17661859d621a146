// Costs of the event processing plugins per event, each next to a bare peer measured in the
// same run:
// - the privacy compliance check of an event whose definition has 20 parameters (definition
//   cached), through the real platform's configuration-folder and property lookups, next to
//   jsoncpp reading and writing the same parameters alone;
// - writing one information line, next to open/append/close of the same bytes.
// Run: build-bench/bench/processing_bench  (see docs/performance.md)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_phone.h"
#include "config/event_xml_parser.h"
#include "core/plat_ctx_gbl.h"
#include "platform/plugin_platform.h"
#include "plugins/event_info_pack.h"
#include "plugins/event_privacy_compliance.h"
#include "utils/json_util.h"

namespace {

using android::sp;
using android::Vantrix::Event;
using android::Vantrix::EventInfoPack;
using android::Vantrix::EventPrivacyCompliance;
using android::Vantrix::EventXmlParser;
using android::Vantrix::JsonUtil;
using android::Vantrix::PluginPlatform;

constexpr uint32_t kEventId = 901001001;

const char kDefinition[] = R"(<EventConfig>
  <Event id="901001001" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1" Extend="S:0|E:30|V:1">
    <Param id="1" name="PackageName" type="string" len="128"/>
    <Param id="2" name="VersionName" type="string" len="64"/>
    <Param id="3" name="VersionCode" type="long"/>
    <Param id="4" name="PID" type="int"/>
    <Param id="5" name="UID" type="int"/>
    <Param id="6" name="ProcessName" type="string" len="128"/>
    <Param id="7" name="ExceptionClass" type="string" len="256"/>
    <Param id="8" name="ExceptionMessage" type="string" len="512"/>
    <Param id="9" name="ThreadName" type="string" len="64"/>
    <Param id="10" name="Foreground" type="bool" defVal="false"/>
    <Param id="11" name="CrashCount" type="short" defVal="1"/>
    <Param id="12" name="UptimeMs" type="long"/>
    <Param id="13" name="ActivityName" type="string" len="256"/>
    <Param id="14" name="MemFreeKb" type="long"/>
    <Param id="15" name="CpuUsage" type="float"/>
    <Param id="16" name="Tid" type="int"/>
    <Param id="17" name="Signal" type="int"/>
    <Param id="18" name="BuildId" type="string" len="64"/>
    <Param id="19" name="Abi" type="string" len="16"/>
    <Param id="20" name="Restarts" type="int"/>
  </Event>
</EventConfig>
)";

const char kPolicy[] = R"(<PrivacyPolicy>
  <Region name="China" locale="zh-CN" allowEvent="GENERAL-GENERAL" allowPrv="L3-L2"
          allowDevEvent="INFORMATIVE-INFORMATIVE" allowDevPrv="L4-L4"/>
</PrivacyPolicy>
)";

// 20 parameters as a driver would send them (about 700 bytes).
const char kParams[] =
    R"({"PackageName":"com.example.gallery","VersionName":"14.2.7","VersionCode":14020700,)"
    R"("PID":"12345","UID":10087,"ProcessName":"com.example.gallery:remote",)"
    R"("ExceptionClass":"java.lang.IllegalStateException",)"
    R"("ExceptionMessage":"Fragment not attached to a context while restoring the state of the view hierarchy",)"
    R"("ThreadName":"main","Foreground":true,"CrashCount":3,"UptimeMs":98765432,)"
    R"("ActivityName":"com.example.gallery.ui.AlbumActivity","MemFreeKb":1843200,)"
    R"("CpuUsage":37.5,"Tid":12345,"Signal":0,"BuildId":"5f1c2b7a9e0d4c3b","Abi":"arm64-v8a",)"
    R"("Restarts":1})";

// A root with the rule files, the properties of a release phone, and the real platform
// reading its folders from the command line; created once.
struct Phone {
    Phone()
    {
        root = vantrix_bench::StartReleasePhone("vantrix-proc-bench");
        vantrix_bench::WriteText(root + "/etc/event.xml", kDefinition);
        vantrix_bench::WriteText(root + "/etc/privacy.xml", kPolicy);
        PluginPlatform &platform = PluginPlatform::GetInstance();
        platform.SetCloudConfigFolder("update0");
        compliance = new EventPrivacyCompliance();
        compliance->SetPluginContext(&platform);
        compliance->OnLoad();
        infoPack = new EventInfoPack();
        infoPack->SetPluginContext(&platform);
        infoPack->OnLoad();
    }
    ~Phone() { std::system(("rm -rf '" + root + "'").c_str()); }

    std::string root;
    sp<EventPrivacyCompliance> compliance;
    sp<EventInfoPack> infoPack;
};

Phone &GetPhone()
{
    static Phone phone;
    return phone;
}

sp<Event> MakeEvent()
{
    sp<Event> event(new Event("EventRadiator"));
    event->eventId = kEventId;
    event->happenTime = 1700000000;
    event->SetValue("param_list", kParams);
    return event;
}

void BM_ComplianceCheck20Params(benchmark::State &state)
{
    Phone &phone = GetPhone();
    sp<Event> event = MakeEvent();
    if (phone.compliance->OnEvent(event) != android::Vantrix::RET_CONTINUE) {
        state.SkipWithError("event rejected");
        return;
    }
    for (auto _ : state) {
        event->SetValue("param_list", kParams);
        benchmark::DoNotOptimize(phone.compliance->OnEvent(event));
    }
}
BENCHMARK(BM_ComplianceCheck20Params);

// What of that the platform's lookups take: the folders of the two rule files and the two
// properties (locale, run mode) that every event reads.
void BM_PlatformLookupsPerEvent(benchmark::State &state)
{
    GetPhone();
    PluginPlatform &platform = PluginPlatform::GetInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform.GetConfigDir("event.xml"));
        benchmark::DoNotOptimize(platform.GetConfigDir("privacy.xml"));
        benchmark::DoNotOptimize(platform.GetSysProperity("ro.product.locale", ""));
        benchmark::DoNotOptimize(platform.GetSysProperity("persist.sys.vantrix.testmode", ""));
    }
}
BENCHMARK(BM_PlatformLookupsPerEvent);

// The peer: jsoncpp reading the same parameters and writing them back, nothing checked,
// with the reader and the writer made once.
void BM_PeerJsonReadAndWrite(benchmark::State &state)
{
    Json::CharReaderBuilder readerBuilder;
    std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    Json::StreamWriterBuilder writerBuilder;
    writerBuilder["indentation"] = "";
    const std::string text = kParams;
    for (auto _ : state) {
        Json::Value value;
        std::string errors;
        reader->parse(text.data(), text.data() + text.size(), &value, &errors);
        benchmark::DoNotOptimize(Json::writeString(writerBuilder, value));
    }
}
BENCHMARK(BM_PeerJsonReadAndWrite);

// The same through the project's JSON helpers, which make their reader and writer per call.
void BM_JsonUtilReadAndWrite(benchmark::State &state)
{
    for (auto _ : state) {
        Json::Value value;
        JsonUtil::ConvertStrToJson(kParams, value);
        benchmark::DoNotOptimize(JsonUtil::ConvertJsonToStr(value));
    }
}
BENCHMARK(BM_JsonUtilReadAndWrite);

void BM_InfoLineWrite(benchmark::State &state)
{
    Phone &phone = GetPhone();
    sp<Event> event = MakeEvent();
    phone.compliance->OnEvent(event);  // the checked parameters, as the plugin gets them
    for (auto _ : state) {
        benchmark::DoNotOptimize(phone.infoPack->OnEvent(event));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(event->GetValue("param_list").size() + 150));
}
BENCHMARK(BM_InfoLineWrite);

// The peer: open, append the same bytes, close, as a bare program would.
void BM_PeerAppendLine(benchmark::State &state)
{
    Phone &phone = GetPhone();
    sp<Event> event = MakeEvent();
    phone.compliance->OnEvent(event);
    std::string line = event->GetValue("param_list") + std::string(150, 'x') + "\n";
    std::string path = phone.root + "/work/peer.txt";
    size_t written = 0;
    for (auto _ : state) {
        if (written > 51200) {
            state.PauseTiming();
            unlink(path.c_str());
            written = 0;
            state.ResumeTiming();
        }
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
        close(fd);
        written += line.size();
    }
}
BENCHMARK(BM_PeerAppendLine);

}  // namespace

BENCHMARK_MAIN();
