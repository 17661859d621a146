/*
 * Collects filter values per parameter name, with one shared helper serving both the white and the
 * black list.
 */
#include "config/event_filter_info.h"

namespace android {
namespace Vantrix {
namespace {

void AddToList(std::map<std::string, std::string> &list, const std::string &name,
               const std::string &value)
{
    if (name.empty() || value.empty()) {
        return;
    }
    auto it = list.find(name);
    if (it == list.end()) {
        list[name] = value;
    } else {
        // Values "1", "2" and "1" for one name become "1,2,1": order is kept and duplicates are
        // not removed.
        it->second += "," + value;
    }
}

}  // namespace

void EventFilterInfo::AddWhiteList(const std::string &name, const std::string &value)
{
    AddToList(whiteList, name, value);
}

void EventFilterInfo::AddBlackList(const std::string &name, const std::string &value)
{
    AddToList(blackList, name, value);
}

}  // namespace Vantrix
}  // namespace android
