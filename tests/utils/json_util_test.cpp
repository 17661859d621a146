#include <gtest/gtest.h>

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
        LogCapture capture;
        Json::Value out;
        EXPECT_FALSE(JsonUtil::ConvertStrToJson(c.text, out)) << c.text;
        EXPECT_EQ(capture.Count("ConvertStrToJson json convert failed "), 1u) << c.text;
    }
}

TEST(JsonUtilTest, ConvertStrToJson_DeepNestingFailsWithoutCrashing)
{
    std::string deep(100000, '[');
    Json::Value value;
    EXPECT_FALSE(JsonUtil::ConvertStrToJson(deep, value));
    // The thread's reader, left in the middle of that text, reads the next one afresh.
    EXPECT_FALSE(JsonUtil::ConvertStrToJson(R"({"a":[1,{"b":)", value));
    EXPECT_TRUE(JsonUtil::ConvertStrToJson(R"({"a":[1,{"b":2}]})", value));
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(value), R"({"a":[1,{"b":2}]})");
}

TEST(JsonUtilTest, ConvertMapToJson_SetsStringMembersInKeyOrder)
{
    Json::Value value;
    value["keep"] = 7;
    value["b"] = 1;
    EXPECT_FALSE(JsonUtil::ConvertMapToJson({}, value));
    EXPECT_EQ(value["b"].asInt(), 1);
    EXPECT_TRUE(JsonUtil::ConvertMapToJson({{"b", "2"}, {"a", "1"}}, value));
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(value), R"({"a":"1","b":"2","keep":7})");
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

}  // namespace
