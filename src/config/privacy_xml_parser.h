// Reader of the privacy policy "privacy.xml": for the device's locale, the lowest fault level
// and the highest privacy level that may be kept, for events and for log collection, in a
// release and an internal/beta variant. Any thread: lookups hold the reader's lock, taken
// before the XML reading lock.
#ifndef VANTRIX_CONFIG_PRIVACY_XML_PARSER_H
#define VANTRIX_CONFIG_PRIVACY_XML_PARSER_H

#include <string>

#include "config/event_util.h"
#include "config/xml_parser.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class PrivacyXmlParser : public XmlParser {
  public:
    static constexpr const char *kFileName = "privacy.xml";

    // The process-wide reader, created on first use and never destroyed.
    static sp<PrivacyXmlParser> getInstance();

    // Readers of their own (tests, tools) start with nothing read.
    PrivacyXmlParser();
    ~PrivacyXmlParser() override;

    // The limits of `locale` from dir + "privacy.xml": for events (forLogs false) or for log
    // collection (true). The out-parameters are set only when the result is true. A repeated
    // request for the same folder, locale and version is answered without reading.
    bool GetPolicyByLocale(const std::string &dir, const std::string &version,
                           const std::string &locale, bool forLogs,
                           EventUtil::FaultLevel &faultLevel,
                           EventUtil::PrivacyLevel &privacyLevel);

    // The reading's callbacks, made only by a read that a lookup starts with mLock held.
    bool IsMatch(const std::string &name) override REQUIRES(mLock);
    void OnStartElement(const std::string &name, const Attributes &attributes) override
        REQUIRES(mLock);
    void OnEndElement(const std::string &name) override REQUIRES(mLock);

  private:
    Mutex mLock;  // taken before the XML reading lock
    bool mFound GUARDED_BY(mLock) = false;
    std::string mVersion GUARDED_BY(mLock);
    std::string mMatchKey GUARDED_BY(mLock);
    std::string mLocale GUARDED_BY(mLock);
    std::string mDir GUARDED_BY(mLock);
    EventUtil::FaultLevel mEventFaultLevel GUARDED_BY(mLock) = EventUtil::FAULT_LEVEL_GENERAL;
    EventUtil::PrivacyLevel mEventPrivacyLevel GUARDED_BY(mLock) = EventUtil::PRIVACY_LEVEL_L1;
    EventUtil::FaultLevel mLogFaultLevel GUARDED_BY(mLock) = EventUtil::FAULT_LEVEL_GENERAL;
    EventUtil::PrivacyLevel mLogPrivacyLevel GUARDED_BY(mLock) = EventUtil::PRIVACY_LEVEL_L1;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_PRIVACY_XML_PARSER_H
