// Reader of the log-collection rules in "event_upload.xml": which files, folders and
// commands belong to an event number. Templates are loaded once per configuration folder;
// each event is searched by streaming the file up to the end of its first matching Event,
// and answers are cached (50 at most); the numbers found to have no rule are also kept
// apart, so that they are not read again however many events are about. Any thread:
// lookups are serialised by the reader's lock, taken before the XML reading lock.
#ifndef VANTRIX_CONFIG_EVENT_UPLOAD_XML_PARSER_H
#define VANTRIX_CONFIG_EVENT_UPLOAD_XML_PARSER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/log_collect_info.h"
#include "config/xml_parser.h"
#include "core/event_range.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class EventUploadXmlParser : public XmlParser {
  public:
    using RuleList = std::vector<sp<LogCollectInfo>>;

    // Answers kept; the one that was cheapest to parse gives way first.
    static constexpr size_t kMaxCachedEvents = 50;
    // Event numbers without rules kept apart (4 bytes each): a phone raises a few hundred
    // fault numbers, most without logs to collect, and each lookup that misses reads the
    // file again.
    static constexpr size_t kMaxNoRuleEvents = 4096;
    // Rules one Event or one Template holds at most, and all templates of a file together.
    // The sample rules give an event at most ten; the file may come from the cloud folder,
    // and templates that import each other would otherwise multiply a few lines into
    // millions of rule objects.
    static constexpr size_t kMaxRulesPerList = 64;
    static constexpr size_t kMaxTemplateRules = 1024;
    static constexpr const char *kFileName = "event_upload.xml";

    // The process-wide reader, created on first use and never destroyed.
    static sp<EventUploadXmlParser> getInstance();

    // Readers of their own (tests, tools) start with nothing loaded.
    EventUploadXmlParser();
    ~EventUploadXmlParser() override;

    // Replaces `infos` with the rules of `eventId` read from configDir + "event_upload.xml"
    // (configDir ends with "/"); left as given when the event has no rule or the file
    // cannot be read. The rule objects are shared with the cache.
    void GetEventLogCollectInfo(const std::string &configDir, uint32_t eventId, RuleList &infos);
    void Clear() REQUIRES(mLock);

    // The reading's callbacks, made only by a read that a lookup starts with mLock held.
    bool IsMatch(const std::string &name) override REQUIRES(mLock);
    void OnStartElement(const std::string &name, const Attributes &attributes) override
        REQUIRES(mLock);
    void OnEndElement(const std::string &name) override REQUIRES(mLock);

    void ProcessTemplate(const std::string &name, const Attributes &attributes) REQUIRES(mLock);
    void ProcessEvent(const Attributes &attributes) REQUIRES(mLock);
    // The number ranges an Event element covers, as inclusive (min, max) pairs in the order
    // they are compared: "min" with "max", and "range". An element without a complete pair
    // covers nothing.
    static std::vector<EventRange> GetEventRanges(const Attributes &attributes);
    void ProcessLogCollect(const std::string &name, const Attributes &attributes) REQUIRES(mLock);
    static int32_t GetLogCollectType(const std::string &name);
    void SaveLogInfoLru(uint32_t eventId, int32_t parseTimeUs) REQUIRES(mLock);

    // Event numbers held in the cache, in ascending order.
    std::vector<uint32_t> CachedEvents();

  private:
    // Whether one more rule fits the list being built (and, in the template pass, all
    // templates); the first refusal of a pass is logged.
    bool RoomForRule() REQUIRES(mLock);
    void ForgetTemplates() REQUIRES(mLock);

    Mutex mLock;  // serialises lookups; taken before the XML reading lock
    uint32_t mEventId GUARDED_BY(mLock) = 0;
    std::string mConfigDir GUARDED_BY(mLock);
    std::string mDelimiter GUARDED_BY(mLock);  // "TemplateGroup" or "Event": the pass in progress
    std::string mTemplateName GUARDED_BY(mLock);
    RuleList mBuilding GUARDED_BY(mLock);
    std::map<std::string, RuleList> mTemplates GUARDED_BY(mLock);
    size_t mTemplateRules GUARDED_BY(mLock) = 0;  // rules held by mTemplates
    bool mRulesCut GUARDED_BY(mLock) = false;     // this pass left rules out
    std::map<uint32_t, std::pair<int32_t, RuleList>> mCache GUARDED_BY(mLock);
    std::vector<uint32_t> mNoRules
        GUARDED_BY(mLock);  // ascending; numbers read from mConfigDir without rules
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_UPLOAD_XML_PARSER_H
