#include <gtest/gtest.h>

#include <list>
#include <string>

#include "utils/string_util.h"

namespace {

using android::Vantrix::StringUtil;

TEST(StringUtilTest, TrimStr_RemovesOnlyTheGivenCharacterAtBothEnds)
{
    struct Case {
        std::string text;
        char ch;
        std::string want;
    } cases[] = {
        {" a b ", ' ', "a b"},
        {"\ta\t", ' ', "\ta\t"},
        {"\ta\t", '\t', "a"},
        {"    ", ' ', ""},
        {"", ' ', ""},
        {"//x//", '/', "x"},
        {std::string("\0\0abc\0", 6), '\0', "abc"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StringUtil::TrimStr(c.text, c.ch), c.want) << "[" << c.text << "]";
    }
}

TEST(StringUtilTest, SplitStr_KeepsLeadingAndDoubledButNotTrailingEmptyPieces)
{
    struct Case {
        std::string text;
        std::list<std::string> want;
    } cases[] = {
        {"a,b,", {"a", "b"}},
        {"", {}},
        {",", {""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {" a , b", {" a ", " b"}},
        {"abc", {"abc"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StringUtil::SplitStr(c.text, ','), c.want) << "[" << c.text << "]";
    }
}

TEST(StringUtilTest, ConvertInt_FollowsStrtolWithRangeAndLow32Bits)
{
    struct Case {
        std::string text;
        int32_t want;
    } cases[] = {
        {"", 0},
        {"-7", -7},
        {"12ab", 12},
        {"ab", 0},
        {"  42", 42},
        {"+5", 5},
        {"12x", 12},
        {"99999999999999999999", -1},
        {"-99999999999999999999", -1},
        {"4294967297", 1},
        {"2147483648", INT32_MIN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StringUtil::ConvertInt(c.text), c.want) << "[" << c.text << "]";
    }
}

TEST(StringUtilTest, ConvertUInt_RefusesNonPositiveAndOutOfRange)
{
    struct Case {
        std::string text;
        uint32_t want;
    } cases[] = {
        {"", 0u},    {"-7", 0u},         {"0", 0u},
        {"17", 17u}, {"4294967297", 1u}, {"99999999999999999999", 0u},
        {"x", 0u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StringUtil::ConvertUInt(c.text), c.want) << "[" << c.text << "]";
    }
}

TEST(StringUtilTest, StartsWithAndEndsWith)
{
    EXPECT_TRUE(StringUtil::StartsWith("", ""));
    EXPECT_TRUE(StringUtil::StartsWith("abc", ""));
    EXPECT_TRUE(StringUtil::StartsWith("abc", "ab"));
    EXPECT_FALSE(StringUtil::StartsWith("ab", "abc"));
    EXPECT_FALSE(StringUtil::EndsWith("ab", "abc"));
    EXPECT_TRUE(StringUtil::EndsWith("abc", "bc"));
    EXPECT_FALSE(StringUtil::EndsWith("abc", "ab"));
}

TEST(StringUtilTest, ReplaceStr_NeverSearchesInsertedText)
{
    struct Case {
        std::string text, what, with, want;
    } cases[] = {
        {"abc", "", "x", "abc"},        {"aa", "a", "aa", "aaaa"}, {"aaa", "aa", "b", "ba"},
        {"a+b/c+", "+", "-", "a-b/c-"}, {"xyz", "q", "r", "xyz"},  {"abab", "ab", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StringUtil::ReplaceStr(c.text, c.what, c.with), c.want);
    }
}

TEST(StringUtilTest, EscapeSqliteChar_DoublesEveryQuote)
{
    EXPECT_EQ(StringUtil::EscapeSqliteChar("it's"), "it''s");
    EXPECT_EQ(StringUtil::EscapeSqliteChar("a''b"), "a''''b");
    EXPECT_EQ(StringUtil::EscapeSqliteChar("x' OR '1'='1"), "x'' OR ''1''=''1");
}

}  // namespace
