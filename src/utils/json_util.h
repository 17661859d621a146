// JSON text to value, string map to object, value to compact text (jsoncpp's, written
// without its stream). Stateless; any thread; never throws, except that the Append calls may
// throw std::bad_alloc.
#ifndef VANTRIX_UTILS_JSON_UTIL_H
#define VANTRIX_UTILS_JSON_UTIL_H

#include <json/json.h>

#include <map>
#include <string>
#include <string_view>

namespace android {
namespace Vantrix {

class JsonUtil {
  public:
    // True when the whole text parsed without an error; logs the reader's error text.
    static bool ConvertStrToJson(const std::string &text, Json::Value &value);
    // As above, and hands the reader's error text (which names the line and column) to the
    // caller instead of the log.
    static bool ConvertStrToJson(const std::string &text, Json::Value &value, std::string *errors);
    // Sets one string member per map entry in key order; false for an empty map.
    static bool ConvertMapToJson(const std::map<std::string, std::string> &map, Json::Value &value);
    // One line, no blanks between tokens, three significant digits for real numbers.
    static std::string ConvertJsonToStr(const Json::Value &value);
    // Appends the text ConvertJsonToStr gives, or a string as it would write it, to `out`:
    // for a line that a caller puts together from a few members itself.
    static void AppendJson(const Json::Value &value, std::string &out);
    static void AppendQuoted(std::string_view text, std::string &out);
    // True when the text is what ConvertJsonToStr writes for the value it parses to, so that
    // it can be copied where it would be parsed and written again: objects with their
    // members in the order of their names, arrays, integers of up to 18 digits, true, false,
    // null and strings of printable ASCII without escapes, no blanks, at most 64 levels deep.
    // False for anything else, JSON or not.
    static bool IsWrittenForm(std::string_view text);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_JSON_UTIL_H
