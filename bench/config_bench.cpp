// Costs of the configuration readers and of the pack writer, each next to a peer measured in
// the same run:
// - an event-definition lookup that hits the cache and ones that miss, on a generated
//   "event.xml" of 20,000 definitions (about 8 MB), next to `grep -c` over the same file,
//   and an undefined id asked again after its first lookup;
// - a quota lookup and an upload-rule lookup after the first read (the sample rules);
// - ZipPack writing 100 files of 1 MB next to Info-ZIP `zip -6` on the same files.
// Run: build-bench/bench/config_bench  (see docs/performance.md)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_phone.h"
#include "config/event_quota_xml_parser.h"
#include "config/event_upload_xml_parser.h"
#include "config/event_xml_parser.h"
#include "utils/zip_pack.h"

namespace {

using android::sp;
using android::Vantrix::EventQuotaXmlParser;
using android::Vantrix::EventUploadXmlParser;
using android::Vantrix::EventXmlParser;
using android::Vantrix::ZipPack;

constexpr int kDefinitions = 20000;
constexpr uint32_t kFirstId = 900000000;
constexpr uint32_t kIdStep = 37;
constexpr uint32_t kAbsentId = 899999999;
constexpr int kZipFiles = 100;
constexpr size_t kZipFileSize = 1 << 20;

uint32_t IdAt(int index)
{
    return kFirstId + static_cast<uint32_t>(index) * kIdStep;
}

// A scratch folder under TMPDIR (or /tmp), removed at exit.
struct ScratchDir {
    ScratchDir()
    {
        const char *base = getenv("TMPDIR");
        path =
            std::string(base != nullptr && *base ? base : "/tmp") + "/vantrix-config-bench-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            abort();
        }
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

const std::string &WorkDir()
{
    static ScratchDir dir;
    return dir.path;
}

// "event.xml" of kDefinitions definitions, each with six parameters (about 400 bytes).
const std::string &EventDir()
{
    static std::string dir = [] {
        std::string path = WorkDir() + "/events/";
        std::system(("mkdir -p '" + path + "'").c_str());
        std::ofstream out(path + "event.xml");
        out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<EventConfig>\n";
        for (int i = 0; i < kDefinitions; ++i) {
            out << "  <Event id=\"" << IdAt(i)
                << "\" FaultType=\"FAULT\" FaultLevel=\"IMPORTANT\" PrivacyLevel=\"L1\" "
                   "Extend=\"S:1|E:30|V:1\">\n"
                << "    <Param id=\"1\" name=\"PackageName\" type=\"string\" len=\"128\"/>\n"
                << "    <Param id=\"2\" name=\"PID\" type=\"int\"/>\n"
                << "    <Param id=\"3\" name=\"Reason\" type=\"string\" len=\"256\"/>\n"
                << "    <Param id=\"4\" name=\"DurationMs\" type=\"long\"/>\n"
                << "    <Param id=\"5\" name=\"Foreground\" type=\"bool\" defVal=\"false\"/>\n"
                << "    <Param id=\"6\" name=\"Detail\" type=\"string\" len=\"64\" arrLen=\"8\" "
                   "PrivacyLevel=\"L2\"/>\n"
                << "  </Event>\n";
        }
        out << "</EventConfig>\n";
        return path;
    }();
    return dir;
}

int64_t FileSize()
{
    std::ifstream in(EventDir() + "event.xml", std::ios::binary | std::ios::ate);
    return static_cast<int64_t>(in.tellg());
}

double RunSeconds(const std::string &cmd)
{
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    auto end = std::chrono::steady_clock::now();
    if (rc == -1 || !WIFEXITED(rc)) {
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

void BM_EventLookupCacheHit(benchmark::State &state)
{
    sp<EventXmlParser> parser = new EventXmlParser();
    uint32_t id = IdAt(kDefinitions / 2);
    if (!parser->GetEventInfoConfig(EventDir(), id)) {
        state.SkipWithError("definition not found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser->GetEventInfoConfig(EventDir(), id));
    }
}
BENCHMARK(BM_EventLookupCacheHit);

// A miss reads the file up to the element; arg: position in the file in per mille, or -1 for
// an id that is not in the file (the whole file is scanned).
void BM_EventLookupCacheMiss(benchmark::State &state)
{
    int64_t perMille = state.range(0);
    uint32_t id =
        perMille < 0 ? kAbsentId : IdAt(static_cast<int>(perMille * (kDefinitions - 1) / 1000));
    EventDir();
    for (auto _ : state) {
        state.PauseTiming();
        sp<EventXmlParser> parser = new EventXmlParser();  // an empty cache every time
        state.ResumeTiming();
        auto info = parser->GetEventInfoConfig(EventDir(), id);
        if ((info == nullptr) != (perMille < 0)) {
            state.SkipWithError("unexpected lookup result");
            return;
        }
        benchmark::DoNotOptimize(info);
    }
    if (perMille < 0 || perMille == 1000) {
        // The whole file is read.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize());
    }
}
BENCHMARK(BM_EventLookupCacheMiss)
    ->Arg(0)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(-1)
    ->Unit(benchmark::kMillisecond);

// An id that the file does not define, asked again after the first lookup (the first lookup
// is BM_EventLookupCacheMiss/-1): answered from the remembered undefined ids.
void BM_EventLookupUndefinedRepeated(benchmark::State &state)
{
    sp<EventXmlParser> parser = new EventXmlParser();
    if (parser->GetEventInfoConfig(EventDir(), kAbsentId) != nullptr) {
        state.SkipWithError("id unexpectedly defined");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser->GetEventInfoConfig(EventDir(), kAbsentId));
    }
}
BENCHMARK(BM_EventLookupUndefinedRepeated);

// The peer: grep -c counting the element of the same id, over the whole file.
void BM_GrepCountSameFile(benchmark::State &state)
{
    std::string cmd = "grep -c -F '<Event id=\"" + std::to_string(IdAt(kDefinitions - 1)) +
                      "\"' '" + EventDir() + "event.xml' >/dev/null";
    for (auto _ : state) {
        double seconds = RunSeconds(cmd);
        if (seconds < 0) {
            state.SkipWithError("grep failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_GrepCountSameFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// Peak resident memory of the process while it scans the whole 8 MB file for a missing id.
void BM_EventLookupMissPeakRss(benchmark::State &state)
{
    EventDir();
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        sp<EventXmlParser> parser = new EventXmlParser();
        benchmark::DoNotOptimize(parser->GetEventInfoConfig(EventDir(), kAbsentId));
    }
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    state.counters["maxrss_kb"] = static_cast<double>(after.ru_maxrss);
    state.counters["maxrss_growth_kb"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
}
BENCHMARK(BM_EventLookupMissPeakRss)->Iterations(20)->Unit(benchmark::kMillisecond);

const std::string kSampleEtc = std::string(VANTRIX_SOURCE_DIR) + "/etc/";

void BM_QuotaLookupAfterFirstRead(benchmark::State &state)
{
    sp<EventQuotaXmlParser> parser = new EventQuotaXmlParser();
    const std::string version = "V14.0.3.0.ABCD";
    parser->GetEventQuota(kSampleEtc, 901001001, version);
    uint32_t ids[] = {901001001, 902001003, 903002001, 905000001, 908002004};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser->GetEventQuota(kSampleEtc, ids[i++ % 5], version));
    }
}
BENCHMARK(BM_QuotaLookupAfterFirstRead);

void BM_UploadRuleLookupAfterFirstRead(benchmark::State &state)
{
    sp<EventUploadXmlParser> parser = new EventUploadXmlParser();
    uint32_t ids[] = {901001001, 901001002, 902001003, 903001001, 908002004};
    for (uint32_t id : ids) {
        EventUploadXmlParser::RuleList rules;
        parser->GetEventLogCollectInfo(kSampleEtc, id, rules);
    }
    size_t i = 0;
    for (auto _ : state) {
        EventUploadXmlParser::RuleList rules;
        parser->GetEventLogCollectInfo(kSampleEtc, ids[i++ % 5], rules);
        benchmark::DoNotOptimize(rules);
    }
}
BENCHMARK(BM_UploadRuleLookupAfterFirstRead);

// 100 files of 1 MB of log-like text (compressible like real logs, not all alike).
const std::vector<std::string> &ZipSources()
{
    static std::vector<std::string> files = [] {
        std::string dir = WorkDir() + "/zipsrc";
        std::system(("mkdir -p '" + dir + "'").c_str());
        std::vector<std::string> paths;
        std::mt19937 engine(42);
        for (int f = 0; f < kZipFiles; ++f) {
            paths.push_back(dir + "/log_" + std::to_string(f) + ".txt");
            vantrix_bench::WriteLogLikeFile(paths.back(), kZipFileSize, engine);
        }
        return paths;
    }();
    return files;
}

void BM_ZipPack100Files1MB(benchmark::State &state)
{
    const auto &files = ZipSources();
    std::string zipPath = WorkDir() + "/pack.zip";
    for (auto _ : state) {
        sp<ZipPack> pack = new ZipPack();
        if (!pack->CreateZip(zipPath) || !pack->AddFiles(files)) {
            state.SkipWithError("pack failed");
            return;
        }
        pack->Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kZipFiles *
                            static_cast<int64_t>(kZipFileSize));
}
BENCHMARK(BM_ZipPack100Files1MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The peer: Info-ZIP at the same level (zlib's default, 6) on the same files.
void BM_InfoZip6Same100Files(benchmark::State &state)
{
    const auto &files = ZipSources();
    std::string zipPath = WorkDir() + "/infozip.zip";
    std::string cmd = "zip -6 -q -X '" + zipPath + "'";
    for (const auto &f : files) {
        cmd += " '" + f + "'";
    }
    for (auto _ : state) {
        unlink(zipPath.c_str());
        double seconds = RunSeconds(cmd);
        if (seconds < 0) {
            state.SkipWithError("zip failed (is Info-ZIP installed?)");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kZipFiles *
                            static_cast<int64_t>(kZipFileSize));
}
BENCHMARK(BM_InfoZip6Same100Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
