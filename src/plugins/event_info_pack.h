// The pipeline plugin that writes one JSON line for every accepted fault or statistics event
// into the information file of the event's group, and keeps a short history of the events
// marked for subscription. It never changes or rejects an event. Called on the loop that the
// plugin configuration gives it; the information files are shared with the upload step
// through the folder lock of EventInfoFolder.
#ifndef VANTRIX_PLUGINS_EVENT_INFO_PACK_H
#define VANTRIX_PLUGINS_EVENT_INFO_PACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/event_stats.h"
#include "core/plugin.h"
#include "utils/failure_log.h"

namespace android {
namespace Vantrix {

class EventInfoPack : public Plugin {
  public:
    // An information file takes lines until it holds this many bytes; then its ".0"
    // companion does, and when both are full the older one starts again.
    static constexpr uint64_t kMaxInfoFileBytes = 51200;
    // The subscription history: the newest line and at most this many earlier ones, ...
    static constexpr size_t kMaxHistoryLines = 99;
    // ... none of them this many seconds or more older than the newest event.
    static constexpr uint64_t kHistoryWindowSec = 1800;
    // Sequence numbers of subscription lines run from 1 to this and then start again.
    static constexpr uint32_t kMaxSequence = 10000;
    // At most this much of the end of the subscription file is read back: far more than
    // 100 lines of real events, and a bound for a file that is not one.
    static constexpr size_t kMaxHistoryTailBytes = 4 * 1024 * 1024;

    EventInfoPack();
    ~EventInfoPack() override;

    void OnLoad() override;
    // Always RET_CONTINUE.
    EVENT_RET OnEvent(sp<Event> &event) override;

    // Appends the event's line to its information file; false when it could not.
    bool ProcessEventInfo(const sp<Event> &event);
    // The information file of the event in `folder`; `truncate` says whether the file must
    // be emptied before the line is written, `exists` whether it is there already.
    std::string GetEventFilePath(const sp<Event> &event, const std::string &folder, bool &truncate,
                                 bool &exists);
    // Rewrites the subscription file with the event's line added.
    void SaveSubscribeEvent(const sp<Event> &event);
    // The last sequence number of the file at `path` and the lines of its last 99 that are
    // still inside the window of the event; both are left alone when there is no file.
    void GetHistorySubscribe(const std::string &path, const sp<Event> &event, uint32_t &sequence,
                             std::vector<std::string> &lines);

    // The number of the information file of an event: its group, with the 8xx groups folded
    // onto the 9xx ones. 0 for an event this plugin does not handle.
    static uint32_t GetFileNumber(uint32_t eventId);
    // Reads a subscription line as the pattern (\d+):.*event_time":(\d+) does (leftmost
    // match, the last "event_time" of the line). False when the line does not match.
    static bool ParseHistoryLine(const std::string &line, uint32_t &sequence, uint32_t &time);

  private:
    // W + "0", or W + "0/ue_off" while the upload switch is not "on".
    std::string GetInfoFolder();

    // A full disk fails every event: each cause is logged once until a write works again.
    FailureLog infoFailures{"write event information"};
    FailureLog subscribeFailures{"write the subscription history"};
    // What became of the events, constant after construction: a line written or failed, or
    // none because the event was dropped, waits for its logs or has no information file.
    EventStats::Counter &linesWritten;
    EventStats::Counter &linesFailed;
    EventStats::Counter &skippedDropped;
    EventStats::Counter &skippedWaitLog;
    EventStats::Counter &noInfoFile;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_EVENT_INFO_PACK_H
