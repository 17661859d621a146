// The run-mode filter that applies to one event: whether its id range is white-listed or
// black-listed, and the listed parameter values. Filled by one filter read, then read by
// the thread that asked for it.
#ifndef VANTRIX_CONFIG_EVENT_FILTER_INFO_H
#define VANTRIX_CONFIG_EVENT_FILTER_INFO_H

#include <cstdint>
#include <map>
#include <string>

#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class EventFilterInfo : public virtual RefBase {
  public:
    explicit EventFilterInfo(uint32_t id) : eventId(id) {}

    // Joins the value to the name's entry with ","; ignored when either text is empty.
    void AddWhiteList(const std::string &name, const std::string &value);
    void AddBlackList(const std::string &name, const std::string &value);

    uint32_t eventId;
    bool isWhite = false;                          // the matching range lies in a "WhiteList"
    bool isBlack = false;                          // the matching range lies in a "BlackList"
    std::map<std::string, std::string> whiteList;  // parameter name to allowed values
    std::map<std::string, std::string> blackList;  // parameter name to forbidden values
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_FILTER_INFO_H
