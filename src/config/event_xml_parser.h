// Reader of the event definitions in "event.xml". A definition that is not cached is found
// by scanning the raw file text block by block for that one element, so a large file is
// never parsed or held whole; at most 50 definitions are kept. Numbers that the file does
// not define are remembered too, while the file stays the same, so that a driver repeating
// an undefined event does not make each one scan the whole file. Any thread: lookups are
// serialised by the reader's own lock, taken before the XML reading lock.
#ifndef VANTRIX_CONFIG_EVENT_XML_PARSER_H
#define VANTRIX_CONFIG_EVENT_XML_PARSER_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/event_info_config.h"
#include "config/xml_parser.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class EventXmlParser : public XmlParser {
  public:
    // Definitions kept; the one that was cheapest to load gives way first.
    static constexpr size_t kMaxCachedEvents = 50;
    // Undefined numbers remembered; the oldest gives way first. A few kilobytes at most.
    static constexpr size_t kMaxUndefinedEvents = 256;
    // A file changed in place (same folder) is noticed at most this late by the remembered
    // undefined numbers; a new folder is noticed at once.
    static constexpr uint64_t kUndefinedRecheckNs = 1000000000;
    static constexpr const char *kFileName = "event.xml";

    // The process-wide reader, created on first use and never destroyed.
    static sp<EventXmlParser> getInstance();

    // Readers of their own (tests, tools) start with an empty cache.
    EventXmlParser();
    ~EventXmlParser() override;

    // The definition of `id` from dir + "event.xml" (dir ends with "/"), or null.
    sp<EventInfoConfig> GetEventInfoConfig(const std::string &dir, uint32_t id);

    // The definition of `id` read from the text of an event definition file held in memory,
    // as a lookup reads the file (the same windows, the same rules), and not cached; null when
    // the text does not yield it. For tools that hold the file: a part of the text that starts
    // at a 4096-byte block boundary at or before the block of the first `<Event id="ID"`
    // gives the answer the whole file gives.
    sp<EventInfoConfig> ReadEventInfoConfig(std::string_view text, uint32_t id);

    // The reading's callbacks, made only by a read that a lookup starts with mLock held.
    bool IsMatch(const std::string &name) override REQUIRES(mLock);
    bool OnProcess(std::string_view text) override REQUIRES(mLock);
    void OnStartElement(const std::string &name, const Attributes &attributes) override
        REQUIRES(mLock);
    void OnEndElement(const std::string &name) override REQUIRES(mLock);

    void InitEventInfoConfig(Attributes attributes) REQUIRES(mLock);
    void AddEventParamInfoCfg(Attributes attributes) REQUIRES(mLock);
    static ParamType GetParamType(const std::string &text);
    void SaveEventInfo(uint32_t id) REQUIRES(mLock);

    // The attributes of one line as the pattern (\S+)="(.+?)" finds them, taking every
    // successive non-overlapping match from the start; a repeated name keeps its last value.
    static void CollectAttributes(std::string_view line, Attributes *attributes);

    // Ids held in the cache, in ascending order.
    std::vector<uint32_t> CachedIds();
    // Undefined ids remembered, in ascending order.
    std::vector<uint32_t> UndefinedIds();
    // Tests only: forget every definition and every undefined id.
    void ClearCacheForTesting();
    // Tests only: how often the remembered undefined ids check the file for a change.
    void SetUndefinedRecheckIntervalForTesting(uint64_t ns);

  private:
    // What tells one version of the file from another.
    struct FileIdentity {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        bool operator==(const FileIdentity &other) const;
        bool operator!=(const FileIdentity &other) const { return !(*this == other); }
    };
    static FileIdentity IdentityOf(const std::string &path);
    // Makes a fresh definition of `id` the one a read fills. Needs mLock.
    void BeginLookup(uint32_t id) REQUIRES(mLock);
    // True when `id` is remembered as undefined in dir's file as it is now.
    bool IsKnownUndefined(const std::string &dir, uint32_t id) REQUIRES(mLock);
    void RememberUndefined(const std::string &dir, const FileIdentity &file, uint32_t id)
        REQUIRES(mLock);
    void ForgetUndefined() REQUIRES(mLock);

    Mutex mLock;  // serialises lookups; taken before the XML reading lock
    sp<EventInfoConfig> mCurrent GUARDED_BY(mLock);
    std::map<uint32_t, sp<EventInfoConfig>> mCache GUARDED_BY(mLock);
    bool mFound GUARDED_BY(mLock) = false;
    // The start of the wanted element: <Event id="N", quotes included.
    std::string mNeedle GUARDED_BY(mLock);
    // The undefined ids of the file mUndefinedDir + "event.xml" as mUndefinedFile found it.
    std::string mUndefinedDir GUARDED_BY(mLock);
    FileIdentity mUndefinedFile GUARDED_BY(mLock);
    uint64_t mUndefinedCheckedNs GUARDED_BY(mLock) =
        0;  // when the file was last compared with mUndefinedFile
    uint64_t mUndefinedRecheckNs GUARDED_BY(mLock) = kUndefinedRecheckNs;
    std::unordered_set<uint32_t> mUndefined GUARDED_BY(mLock);
    std::deque<uint32_t> mUndefinedOrder GUARDED_BY(mLock);  // oldest first
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_XML_PARSER_H
