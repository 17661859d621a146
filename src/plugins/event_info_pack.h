// The pipeline plugin that writes one JSON line for every accepted fault or statistics event
// into the information file of the event's group, and keeps a short history of the events
// marked for subscription. It never changes or rejects an event. Called on the loop that the
// plugin configuration gives it; the information files are shared with the upload step
// through the folder lock of EventInfoFolder. The lines of events that wait on the loop
// together are written by one task queued behind them, under one lock and with one write and
// one sync per file (the subscription history is rewritten once for all of them); without a
// loop every line is written at once. A line counts as written once it is synced. Both
// folders lie in the work folder,
// which user 1000 owns: every file is reached through its folder's descriptor, never through
// a link.
#ifndef VANTRIX_PLUGINS_EVENT_INFO_PACK_H
#define VANTRIX_PLUGINS_EVENT_INFO_PACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/event_stats.h"
#include "core/plugin.h"
#include "core/weak_anchor.h"
#include "os/mutex.h"
#include "utils/failure_log.h"
#include "utils/folder_walker.h"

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
    // Lines (information and subscription lines together) that wait for the writing task at
    // most: as many as the kernel source keeps events in flight, so a burst shares one write
    // and one sync per file while a flood's memory stays bounded (a line is a few hundred
    // bytes).
    static constexpr size_t kMaxPendingLines = 512;

    EventInfoPack();
    ~EventInfoPack() override;

    void OnLoad() override;
    // Always RET_CONTINUE.
    EVENT_RET OnEvent(sp<Event> &event) override;

    // Queues the event's line for its information file and, without a loop or when the
    // queue is full, writes the queue at once.
    void ProcessEventInfo(const sp<Event> &event);
    // Appends every queued line to its information file, under one folder lock per folder;
    // counts each line as written or failed. Any thread.
    void WritePendingLines();
    // The name of the information file of group `fileNumber` in the held folder; `truncate`
    // says whether the file must be emptied before the line is written, `exists` whether it
    // is there already.
    std::string GetEventFilePath(uint32_t fileNumber, const FolderWalker &folder, bool &truncate,
                                 bool &exists);
    // Queues the event's subscription line as ProcessEventInfo queues its information line:
    // the subscription file is rewritten once for the lines of one write.
    void SaveSubscribeEvent(const sp<Event> &event);
    // Of a subscription history `text` (`cut`: its beginning was left out), the last sequence
    // number and the lines of its last 99 that are still inside the window of an event that
    // happened at `happenTime`; both are left alone when there is no line.
    static void KeepHistory(const std::string &text, bool cut, uint64_t happenTime,
                            uint32_t &sequence, std::vector<std::string> &lines);

    // The number of the information file of an event: its group, with the 8xx groups folded
    // onto the 9xx ones. 0 for an event this plugin does not handle.
    static uint32_t GetFileNumber(uint32_t eventId);
    // Reads a subscription line as the pattern (\d+):.*event_time":(\d+) does (leftmost
    // match, the last "event_time" of the line). False when the line does not match.
    static bool ParseHistoryLine(const std::string &line, uint32_t &sequence, uint32_t &time);

  private:
    struct PendingLine {
        int eventId;
        uint32_t fileNumber;
        std::string place;   // the folder below the work folder: "0" or "0/ue_off"
        std::string folder;  // its path
        std::string text;
    };
    // A subscription line without its sequence number.
    struct PendingSubscribe {
        int eventId;
        uint64_t happenTime;
        std::string text;
    };
    // An information file that takes lines during one write of the queue.
    struct InfoFileState;

    // Queues a line (either may be null) and writes the queue, at once or by a task behind
    // the events that wait on the loop.
    void Queue(PendingLine *line, PendingSubscribe *subscribe);
    // Rewrites the subscription file once with the lines of `events` added, in order.
    void WriteSubscriptions(const std::vector<PendingSubscribe> &events);
    // At most the last kMaxHistoryTailBytes of the subscription file of the held folder;
    // empty when there is none.
    static void ReadHistory(const FolderWalker &folder, std::string &text, bool &cut);

    // "0", or "0/ue_off" while the upload switch is not "on".
    std::string GetInfoPlace();
    // The work folder as the daemon holds it: its own place never a link.
    FolderWalker OpenWorkFolder();
    // Writes lines[begin, end), all of one folder, under that folder's lock.
    void WriteFolderLines(const std::vector<PendingLine> &lines, size_t begin, size_t end);
    // Writes a file's gathered lines with one write and counts them.
    void WriteGathered(const FolderWalker &folder, InfoFileState &file);
    void CountFailed(int eventId, size_t lines);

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

    Mutex pendingMutex;
    std::vector<PendingLine> pending GUARDED_BY(pendingMutex);
    std::vector<PendingSubscribe> pendingSubscribe GUARDED_BY(pendingMutex);
    bool writeQueued GUARDED_BY(pendingMutex) = false;
    // Serialises the writers of the queue, so that lines reach a file in their order.
    Mutex writeMutex;
    // What the write task holds, so that it does not keep the plugin and its loop alive.
    WeakAnchor<EventInfoPack> anchor;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_EVENT_INFO_PACK_H
