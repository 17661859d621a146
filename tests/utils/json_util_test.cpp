/*
 * Checks JSON parsing, merging and writing in JsonUtil, first on fixed texts and then on random
 * values. RandomValue feeds both random loops, and JsoncppText gives the reference text that
 * ConvertJsonToStr, AppendJson and AppendQuoted have to match byte for byte. The last test builds
 * on that agreement: a text that IsWrittenForm takes goes through ConvertStrToJson and
 * ConvertJsonToStr and must come back unchanged. The generators run from fixed seeds and the tests
 * share no state of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "os/log.h"
#include "os/log_capture.h"
#include "utils/json_util.h"

namespace {

using android::LogCapture;
using android::Vantrix::JsonUtil;

TEST(JsonUtilTest, ConvertStrToJson_ParsesAndReportsErrors)
{
    Json::Value value;
    EXPECT_TRUE(JsonUtil::ConvertStrToJson(R"({"a": "x", "b": [1, 2]})", value));
    EXPECT_EQ(value["a"].asString(), "x");

    struct Case {
        const char *text;
    } bad[] = {{""}, {"{"}, {"{\"a\":}"}, {"not json"}};
    for (const auto &c : bad) {
        // A new capture for each text ties the count of one to that text alone.
        LogCapture capture;
        Json::Value out;
        EXPECT_FALSE(JsonUtil::ConvertStrToJson(c.text, out)) << c.text;
        EXPECT_EQ(capture.Count("ConvertStrToJson json convert failed "), 1u) << c.text;
    }
}

TEST(JsonUtilTest, ConvertStrToJson_DeepNestingFailsWithoutCrashing)
{
    // Reading nested JSON by recursion costs stack for each level, so 100000 open brackets must
    // end in a plain false before the stack runs out.
    std::string deep(100000, '[');
    Json::Value value;
    EXPECT_FALSE(JsonUtil::ConvertStrToJson(deep, value));
    // The thread's reader, left in the middle of that text, reads the next one afresh.
    EXPECT_FALSE(JsonUtil::ConvertStrToJson(R"({"a":[1,{"b":)", value));
    // The same value went through two failed parses; comparing the whole text shows that nothing
    // of them is left in it.
    EXPECT_TRUE(JsonUtil::ConvertStrToJson(R"({"a":[1,{"b":2}]})", value));
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(value), R"({"a":[1,{"b":2}]})");
}

TEST(JsonUtilTest, ConvertMapToJson_SetsStringMembersInKeyOrder)
{
    Json::Value value;
    value["keep"] = 7;
    value["b"] = 1;
    // An empty map counts as failure and leaves the value as it was, so "b" is still 1.
    EXPECT_FALSE(JsonUtil::ConvertMapToJson({}, value));
    EXPECT_EQ(value["b"].asInt(), 1);
    // "b" changes from the number 1 to the string "2", while "keep" is not in the map and stays 7.
    // The members come out sorted by name, whatever order they were set in.
    EXPECT_TRUE(JsonUtil::ConvertMapToJson({{"b", "2"}, {"a", "1"}}, value));
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(value), R"({"a":"1","b":"2","keep":7})");
    // An array has no named members, so the call must report false for it.
    Json::Value array(Json::arrayValue);
    EXPECT_FALSE(JsonUtil::ConvertMapToJson({{"a", "1"}}, array));
}

TEST(JsonUtilTest, ConvertJsonToStr_IsCompactWithThreeDigits)
{
    Json::Value value;
    value["a"] = "x";
    value["b"] = 1;
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(value), R"({"a":"x","b":1})");
    Json::Value real;
    real["r"] = 3.14159;
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(real), R"({"r":3.14})");
}

// What jsoncpp's own stream writer makes of a value with the daemon's settings.
std::string JsoncppText(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    // Values parsed from text can hold their comments; this setting keeps them out of the
    // reference text.
    builder["commentStyle"] = "None";
    builder["indentation"] = "";
    // The precision counts significant digits, not decimals: 3.14159 becomes 3.14 and 123456.0
    // becomes 1.23e+05.
    builder["precision"] = 3;
    // The builder hands over a writer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream text;
    writer->write(value, &text);
    return text.str();
}

// A value of up to `depth` levels from `random`: every kind of scalar, strings of any bytes
// (escapes, characters beyond ASCII, broken UTF-8, NUL), arrays long and short enough to
// take both of jsoncpp's array layouts, and members whose names need escaping.
Json::Value RandomValue(std::mt19937 &random, int depth)
{
    auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    auto text = [&]() {
        static const std::string pieces[] = {"a",
                                             "Z",
                                             " ",
                                             "\"",
                                             "\\",
                                             "/",
                                             "\n",
                                             "\t",
                                             std::string(1, '\0'),
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             "\xc3\xa9",
                                             "\xe4\xb8\xad",
                                             "\xf0\x9f\x98\x80",
                                             "\xc3",
                                             "\xff",
                                             "\xed\xa0\x80",
                                             "\xe4\xb8"};
        std::string out;
        for (uint32_t n = pick(8); n > 0; --n) {
            out += pieces[pick(sizeof(pieces) / sizeof(pieces[0]))];
        }
        return out;
    };
    // Besides ordinary numbers these cover negative zero, the smallest subnormal, NaN and both
    // infinities, and 9.995, which lies at a rounding edge for three digits.
    static const double reals[] = {
        0.0,      -0.0,     0.1,   1.5,
        3.14159,  123456.0, 1e300, 1e-300,
        -2.5e-7,  9.995,    1e21,  4.9e-324,
        1.0 / 3,  2e9,      -1e3,  std::numeric_limits<double>::quiet_NaN(),
        INFINITY, -INFINITY};
    // Kinds 6 and 7 are the array and the object, the only ones that recurse. At depth 0 the draw
    // stops at 5, so a scalar ends each branch.
    const uint32_t kinds = depth > 0 ? 8 : 6;
    switch (pick(kinds)) {
        case 0:
            return Json::Value();
        case 1:
            return Json::Value(pick(2) == 0);
        case 2: {
            static const Json::Int64 ints[] = {0, -1, 42, std::numeric_limits<Json::Int64>::min(),
                                               std::numeric_limits<Json::Int64>::max()};
            // The generator gives 0 to 4294967295, so the drawn integers run from -1073741824 to
            // 3221225471, on both sides of zero and past 32 bits.
            return pick(2) == 0 ? Json::Value(ints[pick(5)])
                                : Json::Value(static_cast<Json::Int64>(random()) - (1 << 30));
        }
        case 3:
            return pick(2) == 0 ? Json::Value(std::numeric_limits<Json::UInt64>::max())
                                : Json::Value(static_cast<Json::UInt64>(random()) << 20);
        case 4:
            // About a third of the draws keep the listed number. The others scale it by 0 to 999
            // sevenths, which gives long fractions to round: 1.5 times 10/7 is 2.142857...,
            // written as 2.14.
            return Json::Value(reals[pick(sizeof(reals) / sizeof(reals[0]))] *
                               (pick(3) == 0 ? 1.0 : static_cast<double>(pick(1000)) / 7));
        case 5: {
            std::string s = text();
            // Passing both ends keeps NUL bytes inside the string; a plain C string would stop at
            // the first one.
            return Json::Value(s.data(), s.data() + s.size());
        }
        case 6: {
            Json::Value array(Json::arrayValue);
            for (uint32_t n = pick(4) == 0 ? 30 : pick(5); n > 0; --n) {
                array.append(RandomValue(random, depth - 1));
            }
            return array;
        }
        default: {
            Json::Value object(Json::objectValue);
            for (uint32_t n = pick(5); n > 0; --n) {
                std::string name = text();
                // A name drawn twice replaces the earlier member, so the object may end up with
                // fewer than the drawn count.
                object[name] = RandomValue(random, depth - 1);
            }
            return object;
        }
    }
}

TEST(JsonUtilTest, ConvertJsonToStr_WritesWhatJsoncppWrites)
{
    // Values parsed from text carry comments and member order of their own.
    Json::Value parsed;
    ASSERT_TRUE(JsonUtil::ConvertStrToJson(
        "/* c */ {\"b\": [1, /* x */ 2.50, \"\\u00e9\\ud83d\\ude00\"], // y\n \"a\": {}, \"\": []}",
        parsed));
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(parsed), JsoncppText(parsed));

    std::mt19937 random(20261218);
    for (int i = 0; i < 20000; ++i) {
        Json::Value value = RandomValue(random, 4);
        std::string expected = JsoncppText(value);
        ASSERT_EQ(JsonUtil::ConvertJsonToStr(value), expected) << "value " << i;
        // Starting from a non-empty string shows that AppendJson adds to the text instead of
        // replacing it.
        std::string appended = "x";
        JsonUtil::AppendJson(value, appended);
        ASSERT_EQ(appended, "x" + expected) << "value " << i;
        // A string on its own is written as just its quoted form, so the same reference text
        // serves for AppendQuoted.
        if (value.isString()) {
            std::string quoted;
            JsonUtil::AppendQuoted(value.asString(), quoted);
            ASSERT_EQ(quoted, expected) << "value " << i;
        }
    }
}

TEST(JsonUtilTest, IsWrittenForm_TakesOnlyTextThatComesBackAsItIs)
{
    // False does not mean that a text would change: 1.5 is refused although it would be written as
    // 1.5 again. True is the strict answer. Eighteen digits always fit a signed 64-bit integer,
    // while nineteen may not.
    struct Case {
        std::string text;
        bool taken;
    } cases[] = {
        {R"({"a":1,"b":[true,false,null,"x y/z"],"c":{}})", true},
        {"{}", true},
        {"[]", true},
        {R"("")", true},
        {"-12", true},
        {"0", true},
        {"123456789012345678", true},
        {R"({"":0,"a":{"a":[[]]}})", true},
        {R"({"b":1,"a":2})", false},  // out of order
        {R"({"a":1,"a":2})", false},  // a name twice
        {R"({"a": 1})", false},       // a blank
        {R"({"a":1})"
         "\n",
         false},  // a line feed after it
        {"01", false},
        {"-0", false},
        {"+1", false},
        {"1.5", false},
        {"1e3", false},
        {"1234567890123456789", false},  // 19 digits
        {R"("\u00e9")", false},          // an escape
        {"\"\xc3\xa9\"", false},         // beyond ASCII
        {"\"a\tb\"", false},
        {"[1,]", false},
        {"[1", false},
        {R"({"a":1)", false},
        {R"({"a"})", false},
        {R"({"a":1}x)", false},
        {"/*c*/1", false},
        {"tru", false},
        {"", false},
        {std::string(64, '[') + std::string(64, ']'), true},
        {std::string(66, '[') + std::string(66, ']'), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JsonUtil::IsWrittenForm(c.text), c.taken) << c.text;
    }

    // Whatever it takes parses and is written back to the same bytes: the writer's own texts
    // of random values, and those texts with random bytes changed.
    std::mt19937 random(18122026);
    // Mostly characters of JSON's own syntax, numbers and literals, so that a changed text often
    // stays close to valid JSON.
    const std::string alphabet = "{}[]\",:-0123456789.eEtrufalsn \\x";
    size_t taken = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = JsonUtil::ConvertJsonToStr(RandomValue(random, 3));
        // Even rounds keep the writer's own text; odd rounds make one to three changes in it.
        if (i % 2 == 1 && !text.empty()) {
            for (uint32_t n = random() % 3 + 1; n > 0; --n) {
                size_t at = random() % text.size();
                char c = alphabet[random() % alphabet.size()];
                switch (random() % 3) {
                    case 0:
                        text[at] = c;
                        break;
                    case 1:
                        text.insert(at, 1, c);
                        break;
                    default:
                        text.erase(at, 1);
                        break;
                }
                // Erasing can remove the last character, and the next position would then be a
                // remainder by zero.
                if (text.empty()) {
                    break;
                }
            }
        }
        // A refusal proves nothing either way, so only accepted texts go on to the round trip.
        if (!JsonUtil::IsWrittenForm(text)) {
            continue;
        }
        ++taken;
        Json::Value parsed;
        ASSERT_TRUE(JsonUtil::ConvertStrToJson(text, parsed)) << text;
        ASSERT_EQ(JsonUtil::ConvertJsonToStr(parsed), text);
    }
    // A function that refused everything would pass the loop unchecked; more than a tenth of the
    // 20000 texts must have been taken.
    EXPECT_GT(taken, 2000u);
}

}  // namespace
