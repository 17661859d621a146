// Reads the members of a performance record, a flat JSON object written by the framework to
// the exception-log node, as the analyzer uses them. A missing member reads as 0 or as an
// empty text, as jsoncpp converts a null value; where jsoncpp would refuse the conversion
// (a text where a number belongs, an array, a number out of range) the member reads as
// missing instead of throwing. Stateless; any thread.
#ifndef VANTRIX_PLUGINS_PERF_RECORD_H
#define VANTRIX_PLUGINS_PERF_RECORD_H

#include <json/json.h>

#include <cstdint>
#include <string>

namespace android {
namespace Vantrix {

class PerfRecord {
  public:
    // The member, or the null value when it is absent or the record is not an object.
    static const Json::Value &Member(const Json::Value &record, const char *key);
    // Times: whole milliseconds as signed 64-bit numbers.
    static int64_t GetInt64(const Json::Value &record, const char *key);
    // Process and thread ids, flags, sequence numbers: 32-bit integers.
    static int32_t GetInt(const Json::Value &record, const char *key);
    // Texts; numbers and booleans come back as jsoncpp writes them.
    static std::string GetString(const Json::Value &record, const char *key);
    // The text of any value: strings as they are, other scalars as jsoncpp writes them,
    // arrays and objects as compact JSON.
    static std::string ToText(const Json::Value &value);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_PERF_RECORD_H
