// The log processor building one pack of 100 files of 1 MB, the way a worker of its pool
// does it for a fault event (rule lookup, privacy check, the folder scan for the newest
// files, the pack written under its temporary name, synced, counted and renamed), next to
// Info-ZIP `zip -6` packing the same files in the same run. Also the peak memory of both,
// with files of 1 MB and of 4 MB, to show that the processor's memory does not follow the
// file sizes.
// Run: build-bench/bench/logcollect_bench  (see docs/performance.md)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_phone.h"
#include "logcollect/event_log_processor.h"
#include "platform/plugin_platform.h"

namespace {

using android::sp;
using android::Vantrix::EventLogProcessor;
using android::Vantrix::PluginPlatform;

constexpr uint32_t kEventId = 901000001;
constexpr int kFiles = 100;
constexpr size_t kMiB = 1 << 20;

const char kUpload[] = R"(<UploadConfig>
  <Event range="901000001">
    <DynamicPath dir="/data/log/bench1" pattern="log_\d+\.txt" option="latest=100"
                 FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
  <Event range="901000004">
    <DynamicPath dir="/data/log/bench4" pattern="log_\d+\.txt" option="latest=100"
                 FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
</UploadConfig>
)";

const char kPolicy[] = R"(<PrivacyPolicy>
  <Region locale="zh-CN" allowEvent="GENERAL-GENERAL" allowPrv="L3-L2"/>
</PrivacyPolicy>
)";

const char kQuota[] = R"(<EventQuota><Stable>
  <Domain name="app" eventMin="901000000" eventMax="901999999" maxLogCnt="100000"/>
</Stable></EventQuota>
)";

// 100 files of `bytes` each in `dir`.
std::vector<std::string> MakeSources(const std::string &dir, size_t bytes)
{
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::vector<std::string> paths;
    std::mt19937 engine(42);
    for (int f = 0; f < kFiles; ++f) {
        paths.push_back(dir + "/log_" + std::to_string(f) + ".txt");
        vantrix_bench::WriteLogLikeFile(paths.back(), bytes, engine);
    }
    return paths;
}

long MaxRssKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A release phone in a scratch root with the real platform, and the log processor loaded.
struct Phone {
    Phone()
    {
        root = vantrix_bench::StartReleasePhone("vantrix-log-bench");
        vantrix_bench::WriteText(root + "/etc/event_upload.xml", kUpload);
        vantrix_bench::WriteText(root + "/etc/privacy.xml", kPolicy);
        vantrix_bench::WriteText(root + "/etc/event_quota.xml", kQuota);
        vantrix_bench::WriteText(root + "/etc/log_roots", "/data/log\n");
        PluginPlatform &platform = PluginPlatform::GetInstance();
        sources1 = MakeSources(root + "/data/log/bench1", kMiB);
        sources4 = MakeSources(root + "/data/log/bench4", 4 * kMiB);
        processor = new EventLogProcessor();
        processor->SetPluginContext(&platform);
        processor->OnLoad();
        folder = platform.GetWorkDir() + "901";
        std::system(("mkdir -p '" + folder + "'").c_str());
    }
    // Builds one pack of the event's rules as a worker does; the pack's path.
    std::string Pack(uint32_t eventId)
    {
        EventLogProcessor::LogJob job;
        job.eventId = eventId;
        job.folder = folder;
        job.packName = "EventId_bench_" + std::to_string(++packs) + "_20240101000000_" +
                       std::to_string(eventId) + ".zip";
        processor->ProcessEventLog(job);
        return folder + "/" + job.packName;
    }

    std::string root;
    std::string folder;
    std::vector<std::string> sources1;
    std::vector<std::string> sources4;
    sp<EventLogProcessor> processor;
    int packs = 0;
};

Phone &GetPhone()
{
    static Phone *phone = new Phone();
    return *phone;
}

// Runs the command, returning its wall time in seconds, its processor time (user and
// system) and its peak memory; -1 on failure.
double RunMeasured(const std::vector<std::string> &args, long &maxRssKb, double &cpuSeconds)
{
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (auto &arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    maxRssKb = usage.ru_maxrss;
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak memory first, before any pack has raised the high-water mark: the growth that one
// pack of 100 x 1 MB brings, then what one pack of 100 x 4 MB adds on top.
void BM_LogProcessorPeakMemory(benchmark::State &state)
{
    Phone &phone = GetPhone();
    for (auto _ : state) {
        long before = MaxRssKb();
        unlink(phone.Pack(kEventId).c_str());
        long after1 = MaxRssKb();
        unlink(phone.Pack(901000004).c_str());
        long after4 = MaxRssKb();
        state.counters["rss_before_kb"] = static_cast<double>(before);
        state.counters["growth_1MB_files_kb"] = static_cast<double>(after1 - before);
        state.counters["growth_4MB_files_kb"] = static_cast<double>(after4 - after1);
    }
}
BENCHMARK(BM_LogProcessorPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LogProcessorPack100Files1MB(benchmark::State &state)
{
    Phone &phone = GetPhone();
    for (auto _ : state) {
        std::string pack = phone.Pack(kEventId);
        state.PauseTiming();
        if (access(pack.c_str(), F_OK) != 0) {
            state.SkipWithError("no pack made");
            return;
        }
        unlink(pack.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_LogProcessorPack100Files1MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The peer: Info-ZIP at the same level (zlib's default, 6) on the same files.
void BM_InfoZip6Same100Files(benchmark::State &state)
{
    Phone &phone = GetPhone();
    const std::string zip = phone.root + "/infozip.zip";
    std::vector<std::string> args = {"zip", "-6", "-q", "-X", zip};
    args.insert(args.end(), phone.sources1.begin(), phone.sources1.end());
    long maxRss = 0;
    double cpu = 0;
    double cpuTotal = 0;
    for (auto _ : state) {
        unlink(zip.c_str());
        double seconds = RunMeasured(args, maxRss, cpu);
        if (seconds < 0) {
            state.SkipWithError("zip failed (is Info-ZIP installed?)");
            return;
        }
        cpuTotal += cpu;
        state.SetIterationTime(seconds);
    }
    state.counters["zip_cpu_s_per_pack"] =
        cpuTotal / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["zip_max_rss_kb"] = static_cast<double>(maxRss);
    std::vector<std::string> args4 = {"zip", "-6", "-q", "-X", zip};
    args4.insert(args4.end(), phone.sources4.begin(), phone.sources4.end());
    unlink(zip.c_str());
    if (RunMeasured(args4, maxRss, cpu) >= 0) {
        state.counters["zip_max_rss_4MB_files_kb"] = static_cast<double>(maxRss);
    }
    unlink(zip.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_InfoZip6Same100Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
