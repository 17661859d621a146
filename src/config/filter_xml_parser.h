// Reader of an event filter file named by the run mode: for one run mode and one event id,
// the white or black list of parameter values that decides whether the event is dropped.
// A new reader serves each lookup; one thread uses it.
#ifndef VANTRIX_CONFIG_FILTER_XML_PARSER_H
#define VANTRIX_CONFIG_FILTER_XML_PARSER_H

#include <cstdint>
#include <string>

#include "config/event_filter_info.h"
#include "config/xml_parser.h"

namespace android {
namespace Vantrix {

class FilterXmlParser : public XmlParser {
  public:
    FilterXmlParser();
    ~FilterXmlParser() override;

    // The filter of `eventId` in the "TestName-" + mode element of the file at `path`, or
    // null when the file cannot be parsed or holds no range for the event.
    sp<EventFilterInfo> GetFilterConfig(const std::string &mode, const std::string &path,
                                        uint32_t eventId);

    bool IsMatch(const std::string &name) override;
    void OnStartElement(const std::string &name, const Attributes &attributes) override;
    void OnEndElement(const std::string &name) override;

  private:
    bool mFound = false;
    std::string mRunModeName;  // "TestName-" + the run mode
    std::string mPath;
    std::string mSection;  // "WhiteList", "BlackList" or empty
    sp<EventFilterInfo> mInfo;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_FILTER_XML_PARSER_H
