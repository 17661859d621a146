/*
 * Keeps an event's named values as text in two maps, with a flag choosing the map. Numbers become
 * text on the way in and are converted back on the way out, so both maps hold a single form.
 */
#include "core/event.h"

#include <utility>

#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

Event::Event(const std::string &sender) : sender(sender)
{
    ResetTimestamp();
}

Event::~Event() = default;

void Event::SetValue(const std::string &key, std::string value, bool isParam)
{
    if (key.empty()) {
        return;
    }
    (isParam ? params : values)[key] = std::move(value);
}

void Event::SetValue(const std::string &key, int32_t value, bool isParam)
{
    // std::to_string yields a std::string, so this picks the text overload and shares its
    // empty-key check: 7 is stored as "7".
    SetValue(key, std::to_string(value), isParam);
}

std::string Event::GetValue(const std::string &key, bool isParam) const
{
    const auto &map = Select(isParam);
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

int32_t Event::GetIntValue(const std::string &key, bool isParam) const
{
    const auto &map = Select(isParam);
    auto it = map.find(key);
    if (it == map.end()) {
        return -1;
    }
    return StringUtil::ConvertInt(it->second);
}

std::map<std::string, std::string> Event::GetKeyValuePairs(bool isParam) const
{
    return Select(isParam);
}

void Event::ResetTimestamp()
{
    timestamp = TimeUtil::GetTimestampUS();
}

}  // namespace Vantrix
}  // namespace android
