#include "plugins/event_info_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "core/event.h"
#include "core/event_loop.h"
#include "core/plugin_factory.h"
#include "os/file_io.h"
#include "os/log.h"
#include "os/unique_fd.h"
#include "plugins/event_info_folder.h"
#include "utils/dev_info.h"
#include "utils/dir_lock.h"
#include "utils/file_util.h"
#include "utils/json_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

VANTRIX_REGISTER_PLUGIN(EventInfoPack);

namespace {

constexpr const char *kPluginName = "EventInfoPack";
constexpr const char *kPluginVersion = "EventInfoPack-1.0";
constexpr const char *kInfoFolder = "0";
constexpr const char *kUploadOffFolder = "/ue_off";
constexpr const char *kSubscribeFolder = "1";
constexpr const char *kSubscribeFile = "eventinfo";
// The new subscription file is written here and then renamed over the old one, so that a
// reader never sees it half-written.
constexpr const char *kSubscribeTempFile = ".eventinfo.tmp";
constexpr const char *kCompanionSuffix = ".0";
constexpr const char *kUploadOn = "on";
constexpr const char *kTimeFormat = "%Y%m%d%H%M%S";
constexpr const char *kTimeMarker = "event_time\":";
constexpr uint32_t kInfoFolderMode = 0775;
constexpr uint32_t kSubscribeFolderMode = 0740;
// The history is read by the companion app through the file's group; its folder (mode 0740)
// is handed to the app's user, without which the app could not enter it.
constexpr uint32_t kSubscribeFileMode = 0640;
// The new history until it has the app's group.
constexpr mode_t kSubscribeTempMode = 0600;

// The domains of the first fault range are written to the files of the second: 801 to 901.
constexpr uint32_t kFoldOffset = 100;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text of a file from `start` to its end, at most `limit` bytes from the end; `cut`
// tells whether the beginning was left out.
bool ReadTail(int fd, size_t limit, std::string &text, bool &cut)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    size_t length = size < limit ? size : limit;
    cut = length < size;
    text.assign(length, '\0');
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, &text[done], length - done, static_cast<off_t>(size - length + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return true;
}

EventStats::Counter &InfoCounter(const char *name)
{
    return EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, kPluginName, name);
}

}  // namespace

EventInfoPack::EventInfoPack()
    : linesWritten(InfoCounter("linesWritten")),
      linesFailed(InfoCounter("linesFailed")),
      skippedDropped(InfoCounter("skipped.dropped")),
      skippedWaitLog(InfoCounter("skipped.waitLog")),
      noInfoFile(InfoCounter("noInfoFile")),
      anchor(this)
{
}

EventInfoPack::~EventInfoPack()
{
    // Lines whose task has not run (the loop stopped first) are written now.
    anchor.Clear();
    WritePendingLines();
}

void EventInfoPack::OnLoad()
{
    SetName(kPluginName);
    SetVersion(kPluginVersion);
    ALOGI("%s EventInfo OnLoad ok", __func__);
}

EVENT_RET EventInfoPack::OnEvent(sp<Event> &event)
{
    if (event == nullptr) {
        return RET_CONTINUE;
    }
    ALOGD("%s EventInfoPack event %d", __func__, static_cast<int>(event->eventId));
    if (GetFileNumber(event->eventId) == 0) {
        noInfoFile.Add();
        return RET_CONTINUE;
    }
    try {
        // A dropped event gets no line; one whose logs are still to be caught gets it later.
        if (!event->GetValue(EVENT_KEY_DROP_REASON).empty()) {
            skippedDropped.Add();
        } else if (event->GetValue(EVENT_KEY_NO_CATCH_LOG) == NO_CATCH_LOG_WAIT_LOG_CATCH) {
            skippedWaitLog.Add();
        } else {
            ProcessEventInfo(event);
        }
        if (event->GetValue(EVENT_KEY_SUBSCRIBE) == STR_ONE) {
            SaveSubscribeEvent(event);
        }
    } catch (const std::exception &e) {
        ALOGE("%s event %d failed: %s", __func__, static_cast<int>(event->eventId), e.what());
    }
    return RET_CONTINUE;
}

uint32_t EventInfoPack::GetFileNumber(uint32_t eventId)
{
    if (kFaultIdsLow.Contains(eventId)) {
        return EventDomain(eventId) + kFoldOffset;
    }
    if (kFaultIdsHigh.Contains(eventId)) {
        return EventDomain(eventId);
    }
    return 0;
}

std::string EventInfoPack::GetInfoPlace()
{
    std::string place = kInfoFolder;
    if (DevInfo::GetUploadSwitch(GetPluginContext()) != kUploadOn) {
        place += kUploadOffFolder;
    }
    return place;
}

FolderWalker EventInfoPack::OpenWorkFolder()
{
    PluginContext *context = GetPluginContext();
    return FolderWalker::Open(context != nullptr ? context->GetWorkDir() : std::string());
}

std::string EventInfoPack::GetEventFilePath(uint32_t fileNumber, const FolderWalker &folder,
                                            bool &truncate, bool &exists)
{
    truncate = false;
    std::string name = EventInfoFolder::kInfoFilePrefix + std::to_string(fileNumber);
    struct stat main {};
    exists = fstatat(folder.fd(), name.c_str(), &main, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists || static_cast<uint64_t>(main.st_size) < kMaxInfoFileBytes) {
        return name;
    }
    std::string companion = name + kCompanionSuffix;
    struct stat other {};
    exists = fstatat(folder.fd(), companion.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists || static_cast<uint64_t>(other.st_size) < kMaxInfoFileBytes) {
        return companion;
    }
    // Both full: the one modified earlier (in whole seconds) starts again, the main file on
    // a tie.
    truncate = true;
    return other.st_mtim.tv_sec < main.st_mtim.tv_sec ? companion : name;
}

void EventInfoPack::ProcessEventInfo(const sp<Event> &event)
{
    const int id = static_cast<int>(event->eventId);
    PluginContext *context = GetPluginContext();
    // The members in the order of their names, as a JSON object writes them.
    std::string text = "{\"event_id\":" + std::to_string(event->eventId);
    std::string params = event->GetValue(EVENT_KEY_PARAM_LIST);
    if (JsonUtil::IsWrittenForm(params)) {
        // As the privacy check writes them: parsed, they would be written back the same.
        text += ",\"event_info\":";
        text += params;
    } else if (!params.empty()) {
        Json::Value info;
        if (JsonUtil::ConvertStrToJson(params, info)) {
            text += ",\"event_info\":";
            JsonUtil::AppendJson(info, text);
        } else {
            ALOGE("%s event %d %s convert to json failed", __func__, id, params.c_str());
        }
    }
    text += ",\"event_log\":";
    JsonUtil::AppendQuoted(event->GetValue(EVENT_KEY_ZIP_LOG_NAME), text);
    text += ",\"event_su\":";
    JsonUtil::AppendQuoted(DevInfo::GetSerinalNo(), text);
    text += ",\"event_time\":";
    JsonUtil::AppendQuoted(
        TimeUtil::GetTimeDateStr(static_cast<int64_t>(event->happenTime), kTimeFormat), text);
    std::string mode;
    std::string extension;
    DevInfo::GetRunMode(context, mode, extension);
    text += ",\"user_type\":";
    JsonUtil::AppendQuoted(mode, text);
    text += "}\n";
    const std::string place = GetInfoPlace();
    PendingLine queued{id, GetFileNumber(event->eventId), place,
                       (context != nullptr ? context->GetWorkDir() : std::string()) + place,
                       std::move(text)};
    Queue(&queued, nullptr);
}

void EventInfoPack::Queue(PendingLine *line, PendingSubscribe *subscribe)
{
    sp<EventLoop> loop = GetLooper();
    bool writeNow = loop == nullptr;
    bool queueTask = false;
    {
        MutexLock lock(pendingMutex);
        if (line != nullptr) {
            pending.push_back(std::move(*line));
        }
        if (subscribe != nullptr) {
            pendingSubscribe.push_back(std::move(*subscribe));
        }
        writeNow = writeNow || pending.size() + pendingSubscribe.size() >= kMaxPendingLines;
        if (!writeNow && !writeQueued) {
            writeQueued = true;
            queueTask = true;
        }
    }
    if (queueTask) {
        // Queued behind the events already waiting, so that their lines join this write; a
        // lone event's line is written as soon as the event is handled.
        loop->AddTask(
            [held = anchor.Get()] {
                sp<EventInfoPack> plugin = held.Resolve();
                if (plugin != nullptr) {
                    plugin->WritePendingLines();
                }
            },
            0, false);
    }
    if (writeNow) {
        WritePendingLines();
    }
}

// An information file while the queue is written: its size and presence as known before
// the write, with the gathered lines counted in, and the lines that wait for its one write.
struct EventInfoPack::InfoFileState {
    std::string name;
    std::string path;  // for the log
    bool known = false;
    bool exists = false;
    uint64_t size = 0;
    std::string gathered;
    size_t lines = 0;
    int firstEventId = 0;
};

void EventInfoPack::WritePendingLines()
{
    MutexLock writing(writeMutex);
    std::vector<PendingLine> lines;
    std::vector<PendingSubscribe> subscribed;
    {
        MutexLock lock(pendingMutex);
        lines.swap(pending);
        subscribed.swap(pendingSubscribe);
        writeQueued = false;
    }
    if (!subscribed.empty()) {
        try {
            WriteSubscriptions(subscribed);
        } catch (const std::exception &e) {
            ALOGE("%s subscription history failed: %s", __func__, e.what());
        }
    }
    // Lines of one folder in a row share its lock; the folder changes only when the upload
    // switch does.
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = begin + 1;
        while (end < lines.size() && lines[end].folder == lines[begin].folder) {
            ++end;
        }
        try {
            WriteFolderLines(lines, begin, end);
        } catch (const std::exception &e) {
            ALOGE("%s %s failed: %s", __func__, lines[begin].folder.c_str(), e.what());
        }
        begin = end;
    }
}

void EventInfoPack::CountFailed(int eventId, size_t lines)
{
    if (infoFailures.Failed(errno)) {
        // Reported in the words of the step that takes the event.
        ALOGE("ProcessEventInfo write event %d info failed", eventId);
    }
    linesFailed.Add(lines);
}

void EventInfoPack::WriteGathered(const FolderWalker &folder, InfoFileState &file)
{
    if (file.lines == 0) {
        return;
    }
    if (EventInfoFolder::WriteWhole(folder, file.name, file.gathered, false)) {
        // Every line counts, as if written alone: recovery does not wait for more events
        // because these happened to share one write.
        infoFailures.Succeeded("ProcessEventInfo", file.path, file.lines);
        linesWritten.Add(file.lines);
    } else {
        CountFailed(file.firstEventId, file.lines);
        file.known = false;  // looked at again before the next line
    }
    file.gathered.clear();
    file.lines = 0;
}

void EventInfoPack::WriteFolderLines(const std::vector<PendingLine> &lines, size_t begin,
                                     size_t end)
{
    // Made when missing, and never through a link planted on the way.
    const FolderWalker folder = OpenWorkFolder().MakeBeneath(lines[begin].place, kInfoFolderMode);
    if (!folder.ok()) {
        CountFailed(lines[begin].eventId, end - begin);
        return;
    }
    // Choosing the files, writing and closing them happen under the lock that the upload step
    // takes to move the files away.
    DirLock lock(folder);
    if (!lock.IsLocked()) {
        CountFailed(lines[begin].eventId, end - begin);
        return;
    }
    // Each group's file and its companion; a few groups at most.
    std::vector<std::pair<uint32_t, std::pair<InfoFileState, InfoFileState>>> files;
    auto look = [&folder](InfoFileState &file) {
        if (!file.known) {
            struct stat st {};
            file.exists = fstatat(folder.fd(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            file.size = file.exists ? static_cast<uint64_t>(st.st_size) : 0;
            file.known = true;
        }
    };
    auto writeAll = [&] {
        for (auto &group : files) {
            WriteGathered(folder, group.second.first);
            WriteGathered(folder, group.second.second);
        }
    };
    for (size_t i = begin; i < end; ++i) {
        const PendingLine &line = lines[i];
        auto group = std::find_if(files.begin(), files.end(), [&](const auto &entry) {
            return entry.first == line.fileNumber;
        });
        if (group == files.end()) {
            files.emplace_back(line.fileNumber, std::pair<InfoFileState, InfoFileState>());
            group = files.end() - 1;
            group->second.first.name =
                EventInfoFolder::kInfoFilePrefix + std::to_string(line.fileNumber);
            group->second.second.name = group->second.first.name + kCompanionSuffix;
            group->second.first.path = folder.PathOf(group->second.first.name);
            group->second.second.path = folder.PathOf(group->second.second.name);
        }
        InfoFileState &main = group->second.first;
        InfoFileState &companion = group->second.second;
        // The same choice as GetEventFilePath, with the lines gathered so far counted in.
        InfoFileState *target = nullptr;
        look(main);
        if (!main.exists || main.size < kMaxInfoFileBytes) {
            target = &main;
        } else {
            look(companion);
            if (!companion.exists || companion.size < kMaxInfoFileBytes) {
                target = &companion;
            }
        }
        if (target != nullptr) {
            if (target->lines == 0) {
                target->firstEventId = line.eventId;
            }
            target->gathered += line.text;
            target->lines++;
            target->size += line.text.size();
            target->exists = true;
            continue;
        }
        // Both full: which one starts again depends on when each was last written, so what
        // was gathered goes first and the files are looked at anew.
        writeAll();
        bool truncate = false;
        bool existed = false;
        std::string name = GetEventFilePath(line.fileNumber, folder, truncate, existed);
        if (EventInfoFolder::WriteWhole(folder, name, line.text, truncate)) {
            infoFailures.Succeeded("ProcessEventInfo", folder.PathOf(name));
            linesWritten.Add();
        } else {
            CountFailed(line.eventId, 1);
        }
        main.known = false;
        companion.known = false;
    }
    writeAll();
}

void EventInfoPack::SaveSubscribeEvent(const sp<Event> &event)
{
    const int id = static_cast<int>(event->eventId);
    std::string params = event->GetValue(EVENT_KEY_PARAM_LIST);
    if (params.empty()) {
        ALOGI("%s event %d eventStr is null", __func__, id);
        return;
    }
    Json::Value info;
    if (!JsonUtil::ConvertStrToJson(params, info)) {
        ALOGI("%s event %d %s convert to json failed", __func__, id, params.c_str());
        return;
    }
    Json::Value line(Json::objectValue);
    line["event_id"] = static_cast<Json::UInt>(event->eventId);
    line["event_info"] = info;
    line["event_su"] = DevInfo::GetSerinalNo();
    line["event_time"] = static_cast<Json::UInt64>(event->happenTime);
    PendingSubscribe queued{id, event->happenTime, JsonUtil::ConvertJsonToStr(line)};
    Queue(nullptr, &queued);
}

void EventInfoPack::WriteSubscriptions(const std::vector<PendingSubscribe> &events)
{
    // Reported in the words of the step that takes the events.
    constexpr const char *kFunc = "SaveSubscribeEvent";
    const int id = events.front().eventId;
    const FolderWalker work = OpenWorkFolder();
    FolderWalker folder = work.Child(kSubscribeFolder);
    if (!folder.ok() && errno == ENOENT) {
        ALOGI("%s event %d create file path %s", kFunc, id, work.PathOf(kSubscribeFolder).c_str());
        folder = work.ChildOrMake(kSubscribeFolder, kSubscribeFolderMode);
    }
    const int openError = folder.ok() ? 0 : errno;
    struct stat st {};
    if (folder.ok() && geteuid() == 0 && fstat(folder.fd(), &st) == 0 && st.st_uid == 0) {
        // The companion app enters the folder as its owner (its mode gives no one else
        // the right to).
        int ignored = fchown(folder.fd(), FileUtil::kCompanionUid, FileUtil::kCompanionGid);
        (void)ignored;
    }
    const std::string path = folder.PathOf(kSubscribeFile);
    // The events of one write are added one after the other exactly as if each rewrote the
    // file, but the file is written and synced once for all of them.
    std::string content;
    bool cut = false;
    if (folder.ok()) {
        ReadHistory(folder, content, cut);
    }
    for (const PendingSubscribe &event : events) {
        uint32_t sequence = 0;
        std::vector<std::string> kept;
        KeepHistory(content, cut, event.happenTime, sequence, kept);
        if (sequence >= kMaxSequence) {
            sequence = 0;
        }
        content.clear();
        cut = false;
        for (const std::string &old : kept) {
            content += old + "\n";
        }
        content += std::to_string(sequence + 1) + ":" + event.text + "\n";
    }

    // A temporary file left by a killed write, or anything another user put in its place,
    // goes first; the new one is then created exclusively through the folder, gets the app's
    // group and its mode, and is renamed within the folder once it is whole.
    bool written = folder.ok();
    if (written) {
        unlinkat(folder.fd(), kSubscribeTempFile, 0);
        UniqueFd temp = folder.CreateFile(kSubscribeTempFile, kSubscribeTempMode);
        // Synced before the rename, so that the name never leads to a file a power cut
        // emptied; the folder is synced after it, so that the new history stays.
        written = temp.ok() && FileUtil::ShareWithCompanion(temp.get(), kSubscribeFileMode) &&
                  android::WriteFully(temp.get(), content.data(), content.size()) &&
                  fsync(temp.get()) == 0 && close(temp.release()) == 0 &&
                  folder.Move(kSubscribeTempFile, folder, kSubscribeFile, true) && folder.Sync();
    }
    if (!written) {
        if (subscribeFailures.Failed(folder.ok() ? errno : openError)) {
            ALOGI("%s event:%d Unable to open file", kFunc, id);
        }
        if (folder.ok()) {
            unlinkat(folder.fd(), kSubscribeTempFile, 0);
        }
        return;
    }
    subscribeFailures.Succeeded(kFunc, path, events.size());
}

void EventInfoPack::ReadHistory(const FolderWalker &folder, std::string &text, bool &cut)
{
    struct stat st {};
    if (fstatat(folder.fd(), kSubscribeFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    // Only the history itself is read: a link in its place is never followed.
    UniqueFd fd(openat(folder.fd(), kSubscribeFile,
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok() || !ReadTail(fd.get(), kMaxHistoryTailBytes, text, cut)) {
        ALOGI("%s open file failed", "GetHistorySubscribe");
        text.clear();
        cut = false;
    }
}

void EventInfoPack::KeepHistory(const std::string &text, bool cut, uint64_t happenTime,
                                uint32_t &sequence, std::vector<std::string> &lines)
{
    // Walk back to the line feed that ends the 100th line from the end (the file's final
    // line feed ends the first); the lines after it are the last 99.
    size_t start = 0;
    size_t feeds = 0;
    for (size_t pos = text.size(); pos-- > 0;) {
        if (text[pos] == '\n' && ++feeds == kMaxHistoryLines + 1) {
            start = pos + 1;
            break;
        }
    }
    if (feeds <= kMaxHistoryLines && cut) {
        // The read began inside a line: that piece is no line of its own.
        size_t first = text.find('\n');
        start = first == std::string::npos ? text.size() : first + 1;
    }
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        uint32_t lineSequence = 0;
        uint32_t time = 0;
        if (!ParseHistoryLine(line, lineSequence, time)) {
            continue;
        }
        sequence = lineSequence;
        if (static_cast<uint64_t>(time) + kHistoryWindowSec > happenTime) {
            lines.push_back(line);
        }
    }
}

bool EventInfoPack::ParseHistoryLine(const std::string &line, uint32_t &sequence, uint32_t &time)
{
    const std::string marker = kTimeMarker;
    for (size_t i = 0; i < line.size(); ++i) {
        // A match starts at the first digit of a run of digits that a colon follows.
        if (!IsDigit(line[i]) || (i > 0 && IsDigit(line[i - 1]))) {
            continue;
        }
        size_t colon = i;
        while (colon < line.size() && IsDigit(line[colon])) {
            ++colon;
        }
        if (colon >= line.size() || line[colon] != ':') {
            i = colon;
            continue;
        }
        // ".*" stops at a carriage return; the greedy match takes the last marker that a
        // digit follows.
        size_t reach = line.find('\r', colon + 1);
        if (reach == std::string::npos) {
            reach = line.size();
        }
        size_t found = std::string::npos;
        for (size_t at = line.find(marker, colon + 1); at != std::string::npos && at < reach;
             at = line.find(marker, at + 1)) {
            size_t digits = at + marker.size();
            if (digits < line.size() && IsDigit(line[digits])) {
                found = digits;
            }
        }
        if (found == std::string::npos) {
            i = colon;
            continue;
        }
        size_t end = found;
        while (end < line.size() && IsDigit(line[end])) {
            ++end;
        }
        sequence = StringUtil::ConvertUInt(line.substr(i, colon - i));
        time = StringUtil::ConvertUInt(line.substr(found, end - found));
        return true;
    }
    return false;
}

}  // namespace Vantrix
}  // namespace android
