// Jank attribution: single conclusions are counted per cause within a window from the
// cause's first occurrence, and one summary event is raised when a cause repeats more often
// than its threshold. Runs under the analyzer's mutex.
#define LOG_TAG "vantrix_perf"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "os/log.h"
#include "plugins/perf_log_analyzer.h"
#include "plugins/perf_record.h"

namespace android {
namespace Vantrix {
namespace {

using R = PerfRecord;

// Binder causes are few and each one is costly, so they are summarised sooner.
constexpr int32_t kBinderThreshold = 5;
constexpr int32_t kDefaultThreshold = 30;
// The reason of a summary names at most this many event numbers.
constexpr size_t kReasonMaxNumbers = 5;
// The reason and the summary's log text are formatted into buffers of these sizes.
constexpr size_t kReasonSize = 256;
constexpr size_t kCompositeTextSize = 512;

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

void PerfLogAnalyzer::perfEventAttribution(const Json::Value &value, int32_t number,
                                           const std::string &key, const std::string &type)
{
    if (attributionTable.size() > kPerfAttributionMaxKeys) {
        trimAttributionTable();
    }
    int64_t time = now();
    auto found = attributionTable.find(key);
    if (found == attributionTable.end()) {
        Attribution entry;
        entry.firstSeen = time;
        entry.counts[number] = 1;
        attributionTable.emplace(key, std::move(entry));
        return;
    }
    Attribution &entry = found->second;
    if (time - entry.firstSeen >= kPerfAttributionWindowSec) {
        ALOGW("%s erased for overtime", "");
        attributionTable.erase(found);
        return;
    }
    entry.counts[number]++;
    int64_t sum = 0;
    for (const auto &count : entry.counts) {
        sum += count.second;
    }

    std::string module;
    std::string subModule = "null";
    std::string packageName;
    int32_t threshold = kDefaultThreshold;
    if (Contains(key, "binder")) {
        bool app = Contains(key, "app");
        module = app ? "app" : "system";
        subModule = app ? "binder" : "null";
        packageName = R::GetString(value, "PackageName");
        threshold = kBinderThreshold;
    } else if (Contains(key, "starts")) {
        module = "app";
        packageName = R::GetString(value, "PackageName");
    } else if (key == "system" || key == "system:input") {
        module = "system";
        packageName = "normal";
    } else {
        module = "app";
        packageName = key;
    }
    if (sum <= threshold) {
        return;
    }
    int32_t pid = R::GetInt(value, "PID");
    std::string reason = sortPerfInfoMaps(entry.counts, pid, key);
    sendCompositePerfEventToPipline(time, type, module, subModule, packageName, pid, reason);
    attributionTable.erase(found);
}

std::string PerfLogAnalyzer::sortPerfInfoMaps(const std::map<int32_t, int32_t> &counts, int32_t pid,
                                              const std::string &key)
{
    char reason[kReasonSize] = {0};
    size_t used = 0;
    size_t listed = 0;
    for (auto it = counts.begin(); it != counts.end() && listed < kReasonMaxNumbers; ++it) {
        if (used < sizeof(reason) - 1) {
            int written = snprintf(reason + used, sizeof(reason) - used, "[%s,%d] ",
                                   std::to_string(it->first).c_str(), it->second);
            used +=
                written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof(reason) - 1 - used);
        }
        listed++;
    }
    char text[kCompositeTextSize] = {0};
    snprintf(text, sizeof(text), "{%d, %s, %d, %s}", kPerfCompositeJank, key.c_str(), pid, reason);
    ALOGE("%s Compositer Event %s", "", text);
    return std::string(reason, used);
}

void PerfLogAnalyzer::sendCompositePerfEventToPipline(int64_t time, const std::string &type,
                                                      const std::string &module,
                                                      const std::string &subModule,
                                                      const std::string &packageName, int32_t pid,
                                                      const std::string &reason)
{
    Json::Value composite(Json::objectValue);
    composite["EventTime"] = static_cast<Json::Int64>(time);
    composite["Type"] = type;
    composite["Module"] = module;
    composite["SubModule"] = subModule;
    composite["PackageName"] = packageName;
    composite["Pid"] = pid;
    composite["Reason"] = reason;
    sendEventToPipline(composite, kPerfCompositeJank);
}

void PerfLogAnalyzer::trimAttributionTable()
{
    // Earliest first seen goes first: those windows are the nearest to running out anyway.
    std::vector<std::pair<int64_t, std::string>> byAge;
    byAge.reserve(attributionTable.size());
    for (const auto &[key, entry] : attributionTable) {
        byAge.emplace_back(entry.firstSeen, key);
    }
    std::sort(byAge.begin(), byAge.end());
    for (const auto &aged : byAge) {
        if (attributionTable.size() < kPerfAttributionMaxKeys) {
            break;
        }
        attributionTable.erase(aged.second);
    }
}

}  // namespace Vantrix
}  // namespace android
