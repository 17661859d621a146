// Cost of one board-support log cleaning pass over a folder of 10,000 entries, next to
// `du -sb` of the same folder in the same run:
// - a pass that finds the folder within its limits (list, measure, sort, check);
// - a pass that removes the 5,000 oldest entries to meet a count limit of 5,000, next to
//   `ls | head -n 5000 | xargs rm -rf` removing the same entries.
// Each entry is a date-named folder holding one 1 KiB file, as the log writers make them.
// Log lines below warning are not written (the root's property file says so), so the figures
// are the cleaning's own work rather than the terminal's.
// Run: build-bench/bench/bsp_clean_bench  (see docs/performance.md)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bsplog/bsp_log_manager.h"
#include "core/plugin_context.h"

namespace {

using android::sp;
using android::Vantrix::BSPLogManager;

constexpr int kEntries = 10000;
constexpr int kKeep = 5000;
constexpr size_t kEntryFileBytes = 1024;

// The scratch root (VANTRIX_ROOT), made before any manager and removed at exit.
struct ScratchRoot {
    ScratchRoot()
    {
        const char *base = getenv("TMPDIR");
        path = std::string(base != nullptr && *base ? base : "/tmp") + "/vantrix-bsp-bench-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            abort();
        }
        setenv("VANTRIX_ROOT", path.c_str(), 1);
        std::system(("mkdir -p '" + path + "/data/property' '" + path + "/system'").c_str());
        std::ofstream(path + "/data/property/vantrix.prop") << "log.tag.vantrix=W\n";
    }
    ~ScratchRoot() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

ScratchRoot &Root()
{
    static ScratchRoot root;
    return root;
}

// Properties all at their defaults; the rules come from the scratch root's system folder.
class BenchContext : public android::Vantrix::PluginContext {
  public:
    using Plugin = android::Vantrix::Plugin;
    using Event = android::Vantrix::Event;
    void PostUnorderedEvent(sp<Plugin>, sp<Event>) override {}
    void RegisterUnorderedEventListener(sp<android::Vantrix::EventListener>) override {}
    bool PostSyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override
    {
        return false;
    }
    void PostAsyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override {}
    void RegisterPipelineListener(const std::string &, sp<Plugin>) override {}
    sp<android::Vantrix::EventLoop> GetSharedWorkLoop() override { return nullptr; }
    void InsertEventToPipeline(const std::string &, sp<Event>) override {}
    bool IsReady() override { return true; }
    std::string GetSysProperity(const std::string &, const std::string &def) override
    {
        return def;
    }
    bool SetSysProperity(const std::string &, const std::string &, bool) override { return false; }
    std::string GetWorkDir() override { return Root().path + "/"; }
    std::string GetSystemConfigDir() override { return Root().path + "/system/"; }
    std::string GetCloudConfigDir() override { return Root().path + "/cloud/"; }
    std::string GetConfigDir(std::string) override { return Root().path + "/system/"; }
};

// A manager whose only rule is `folder` with the given count limit.
sp<BSPLogManager> MakeManager(BenchContext &ctx, const std::string &folder, int maxLogNumber)
{
    std::ofstream(Root().path + "/system/bsp_log_config.json")
        << R"([{"folderName": ")" << folder << R"(", "maxLogNumber": )" << maxLogNumber << "}]";
    sp<BSPLogManager> manager(new BSPLogManager());
    manager->SetPluginContext(&ctx);
    manager->OnUnorderedEvent([] {
        sp<android::Vantrix::Event> update(new android::Vantrix::Event("bench"));
        update->eventId = android::Vantrix::EVENT_ID_CONFIG_UPDATE;
        return update;
    }());
    return manager;
}

std::string FolderPath(const std::string &folder)
{
    return Root().path + "/data/orbalog/bsp/" + folder;
}

// Fills the folder with kEntries date-named folders of one file each.
void FillFolder(const std::string &path)
{
    std::system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str());
    const std::string content(kEntryFileBytes, 'x');
    char name[32];
    for (int i = 0; i < kEntries; ++i) {
        // Dates from 1990 on, one per day, in name order.
        int year = 1990 + i / 360;
        int month = (i / 30) % 12 + 1;
        int day = i % 30 + 1;
        snprintf(name, sizeof(name), "%04d-%02d-%02d", year, month, day);
        std::string entry = path + "/" + name;
        mkdir(entry.c_str(), 0755);
        std::ofstream(entry + "/modem.log") << content;
    }
}

double RunSeconds(const std::string &cmd)
{
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    auto end = std::chrono::steady_clock::now();
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

const std::string &ScanFolder()
{
    static const std::string path = [] {
        FillFolder(FolderPath("scan"));
        return FolderPath("scan");
    }();
    return path;
}

void BM_CheckAndCleanWithinLimits10k(benchmark::State &state)
{
    BenchContext ctx;
    sp<BSPLogManager> manager = MakeManager(ctx, "scan", kEntries);
    const std::string &path = ScanFolder();
    for (auto _ : state) {
        if (!manager->CheckAndClean(path)) {
            state.SkipWithError("CheckAndClean failed");
            return;
        }
    }
}
BENCHMARK(BM_CheckAndCleanWithinLimits10k)->Unit(benchmark::kMillisecond);

void BM_DuSameFolder10k(benchmark::State &state)
{
    const std::string cmd = "du -sb '" + ScanFolder() + "' >/dev/null";
    for (auto _ : state) {
        double seconds = RunSeconds(cmd);
        if (seconds < 0) {
            state.SkipWithError("du failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_DuSameFolder10k)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CheckAndCleanRemove5kOf10k(benchmark::State &state)
{
    BenchContext ctx;
    sp<BSPLogManager> manager = MakeManager(ctx, "remove", kKeep);
    const std::string path = FolderPath("remove");
    for (auto _ : state) {
        state.PauseTiming();
        FillFolder(path);
        state.ResumeTiming();
        if (!manager->CheckAndClean(path)) {
            state.SkipWithError("CheckAndClean failed");
            return;
        }
    }
}
BENCHMARK(BM_CheckAndCleanRemove5kOf10k)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RmSame5kOf10k(benchmark::State &state)
{
    const std::string path = FolderPath("rm");
    const std::string cmd =
        "cd '" + path + "' && ls | head -n " + std::to_string(kEntries - kKeep) + " | xargs rm -rf";
    for (auto _ : state) {
        FillFolder(path);
        double seconds = RunSeconds(cmd);
        if (seconds < 0) {
            state.SkipWithError("rm failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_RmSame5kOf10k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    Root();  // the root must be set before any manager maps its folders
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
