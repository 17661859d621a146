/*
 * Turns loosely typed JSON members into integers and texts without throwing on a wrong type. The
 * getters look a member up through Member, which yields a null value for a missing key, and then
 * convert it: integers through one range-checked helper, texts through ToText. Callers can
 * therefore chain reads without checking first, but cannot tell a missing number from a real 0.
 */
#include "plugins/perf_record.h"

#include <cstring>
#include <limits>

#include "utils/json_util.h"

namespace android {
namespace Vantrix {
namespace {

// 2^63 as a double: the first real number a signed 64-bit integer cannot hold.
constexpr double kTwoPow63 = 9223372036854775808.0;

// The integer value of `value` when it lies in [low, high], else 0.
int64_t ToInteger(const Json::Value &value, int64_t low, int64_t high)
{
    switch (value.type()) {
        case Json::intValue: {
            int64_t v = value.asInt64();
            return v >= low && v <= high ? v : 0;
        }
        case Json::uintValue: {
            uint64_t v = value.asUInt64();
            // No check against low is needed because both callers pass a negative one.
            return v <= static_cast<uint64_t>(high) ? static_cast<int64_t>(v) : 0;
        }
        case Json::realValue: {
            // Truncated toward zero, as jsoncpp converts a real in range.
            double v = value.asDouble();
            // The check must precede the cast, since casting a double outside the 64-bit range is
            // undefined. The upper bound is exclusive because the largest int64_t would itself
            // round up to 2^63 as a double.
            if (!(v >= -kTwoPow63 && v < kTwoPow63)) {  // also false for NaN
                return 0;
            }
            // Truncation comes before the range check, so 2147483647.9 still fits GetInt as
            // 2147483647.
            int64_t truncated = static_cast<int64_t>(v);
            return truncated >= low && truncated <= high ? truncated : 0;
        }
        case Json::booleanValue:
            return value.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

const Json::Value &PerfRecord::Member(const Json::Value &record, const char *key)
{
    // jsoncpp's find accepts only objects and null, so other types are turned away first.
    if (!record.isObject()) {
        return Json::Value::nullSingleton();
    }
    const Json::Value *member = record.find(key, key + strlen(key));
    return member != nullptr ? *member : Json::Value::nullSingleton();
}

int64_t PerfRecord::GetInt64(const Json::Value &record, const char *key)
{
    return ToInteger(Member(record, key), std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max());
}

int32_t PerfRecord::GetInt(const Json::Value &record, const char *key)
{
    return static_cast<int32_t>(ToInteger(Member(record, key), std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max()));
}

std::string PerfRecord::GetString(const Json::Value &record, const char *key)
{
    const Json::Value &member = Member(record, key);
    if (member.isArray() || member.isObject()) {
        return std::string();
    }
    return ToText(member);
}

std::string PerfRecord::ToText(const Json::Value &value)
{
    if (value.isArray() || value.isObject()) {
        return JsonUtil::ConvertJsonToStr(value);
    }
    try {
        return value.asString();
    } catch (const std::exception &) {
        return std::string();
    }
}

}  // namespace Vantrix
}  // namespace android
