// Reader of the event definitions in "event.xml". A definition that is not cached is found
// by scanning the raw file text block by block for that one element, so a large file is
// never parsed or held whole; at most 50 definitions are kept. Any thread: lookups are
// serialised by the reader's own lock, taken before the XML reading lock.
#ifndef VANTRIX_CONFIG_EVENT_XML_PARSER_H
#define VANTRIX_CONFIG_EVENT_XML_PARSER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "config/event_info_config.h"
#include "config/xml_parser.h"

namespace android {
namespace Vantrix {

class EventXmlParser : public XmlParser {
  public:
    // Definitions kept; the one that was cheapest to load gives way first.
    static constexpr size_t kMaxCachedEvents = 50;
    static constexpr const char *kFileName = "event.xml";

    // The process-wide reader, created on first use and never destroyed.
    static sp<EventXmlParser> getInstance();

    // Readers of their own (tests, tools) start with an empty cache.
    EventXmlParser();
    ~EventXmlParser() override;

    // The definition of `id` from dir + "event.xml" (dir ends with "/"), or null.
    sp<EventInfoConfig> GetEventInfoConfig(const std::string &dir, uint32_t id);

    bool IsMatch(const std::string &name) override;
    bool OnProcess(std::string_view text) override;
    void OnStartElement(const std::string &name, const Attributes &attributes) override;
    void OnEndElement(const std::string &name) override;

    void InitEventInfoConfig(Attributes attributes);
    void AddEventParamInfoCfg(Attributes attributes);
    static ParamType GetParamType(const std::string &text);
    void SaveEventInfo(uint32_t id);

    // The attributes of one line as the pattern (\S+)="(.+?)" finds them, taking every
    // successive non-overlapping match from the start; a repeated name keeps its last value.
    static void CollectAttributes(std::string_view line, Attributes *attributes);

    // Ids held in the cache, in ascending order.
    std::vector<uint32_t> CachedIds();

  private:
    std::mutex mLock;  // serialises lookups; taken before the XML reading lock
    // Guarded by mLock.
    sp<EventInfoConfig> mCurrent;
    std::map<uint32_t, sp<EventInfoConfig>> mCache;
    bool mFound = false;
    // The start of the wanted element: <Event id="N", quotes included.
    std::string mNeedle;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_XML_PARSER_H
