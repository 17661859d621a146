// The timer-driven plugin that reports on the system log's rate filter: while the device's
// log filtering is configured (three properties), it periodically reads the log daemon's
// per-process filter statistics ("logcat -S") and inserts their top entries as the
// statistics event 908002001 into the pipeline "dftFaultEvent". It handles no events. All
// its work runs as tasks on its own loop; the accessors may be read from any thread.
#ifndef VANTRIX_PLUGINS_RUN_LOG_MANAGER_H
#define VANTRIX_PLUGINS_RUN_LOG_MANAGER_H

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/plugin.h"

namespace android {
namespace Vantrix {

class RunLogManager : public Plugin {
  public:
    // The interval at construction, in minutes; the first run comes this many seconds
    // after loading.
    static constexpr uint32_t kInitialInterval = 180;
    // The interval when the quota summary gives none: eight hours.
    static constexpr uint32_t kDefaultInterval = 480;
    // The longest interval, a week: phones seldom run longer between restarts, so a longer one
    // would mean no report at all, and a larger figure in the quota file is taken as this.
    static constexpr uint32_t kMaxInterval = 7 * 24 * 60;
    // Processes reported per run.
    static constexpr uint32_t kMaxDetails = 100;
    // The statistics are read in lines of at most this many bytes.
    static constexpr size_t kMaxLineBytes = 255;
    // A process name keeps at most this many bytes.
    static constexpr size_t kMaxProcessNameBytes = 127;
    // "logcat -S" answers within a second; a stuck one must not hold the loop for long.
    static constexpr int32_t kLogcatTimeoutSec = 20;
    // The statistics of a busy phone take some tens of kilobytes.
    static constexpr size_t kMaxLogcatOutputBytes = 1024 * 1024;
    // Optional: seconds to the first run instead of kInitialInterval, for tests and
    // demonstrations that cannot wait three minutes.
    static constexpr const char *kFirstDelayProperty = "debug.vantrix.runlog_delay";

    RunLogManager();
    ~RunLogManager() override;

    // Sets name and version and schedules the first run on the plugin's loop.
    void OnLoad() override;
    // One run: the report, when the filter is configured, then the next run.
    void LogFilterStatics();
    // Adds the "Detail" objects of the statistics to the report; true when the statistics
    // section was found.
    bool GetLogFilterDetail(Json::Value &report);
    // Reads statistics text as GetLogFilterDetail does.
    static bool ParseLogFilterDetail(const std::string &text, Json::Value &report);

    // The interval in minutes, and the delay in seconds of the run last scheduled.
    uint32_t GetInterval() const { return mInterval.load(); }
    uint64_t GetScheduledDelay() const { return mScheduledDelay.load(); }

  private:
    void Schedule(uint64_t delaySec);

    std::atomic<uint32_t> mInterval{kInitialInterval};
    // Loop only: the interval of the quota file while it is above kMaxInterval, so that such a
    // value is reported once, not on every run.
    uint32_t mClampedInterval = 0;
    std::atomic<uint64_t> mScheduledDelay{0};
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_RUN_LOG_MANAGER_H
