/*
 * Pins the results of the StringUtil functions, for the most part through tables of input and
 * exact expected output that a loop feeds through one function. Text is a std::string taken as
 * bytes, so embedded NULs and malformed UTF-8 are ordinary input here. Rows hold their own data
 * and share no state, so they can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "utils/string_util.h"

namespace {

using android::Vantrix::StringUtil;

// Only the character passed is stripped, so a tab survives trimming by space. The last row gives
// its length, 6, because a plain literal would end at its first NUL: two NULs, abc and one NUL
// trim to abc.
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

// A comma ends a piece even when the piece is empty, but whatever follows the last comma counts
// only if it has text. So "," gives one empty piece, "a,b," gives two pieces and empty text gives
// none. Blanks stay in the pieces.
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

// Text beyond the 64-bit range gives -1 whatever its sign. A value that fits 64 bits but not 32
// keeps its low half: 4294967297 is 2^32 + 1 and gives 1, while 2147483648 is 2^31 and gives
// INT32_MIN.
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

// Zero stands for negative, unreadable and too large text alike, so a caller cannot tell these
// from a real "0".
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

// An empty prefix matches even empty text, and a pattern longer than the text is a plain false.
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

// The search resumes behind the inserted text, so a to aa ends at "aaaa" instead of growing
// forever. Matches are taken from the left without overlap: "aaa" gives "ba". An empty search text
// changes nothing.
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

// Quotes that are already doubled are doubled again, so text must be escaped exactly once.
TEST(StringUtilTest, EscapeSqliteChar_DoublesEveryQuote)
{
    EXPECT_EQ(StringUtil::EscapeSqliteChar("it's"), "it''s");
    EXPECT_EQ(StringUtil::EscapeSqliteChar("a''b"), "a''''b");
    EXPECT_EQ(StringUtil::EscapeSqliteChar("x' OR '1'='1"), "x'' OR ''1''=''1");
}

// The cut never leaves part of a character: at a boundary it cuts there, inside a character
// it cuts before it, down to nothing inside the first one.
TEST(StringUtilTest, CutUtf8_NeverKeepsPartOfACharacter)
{
    const std::string e = "\xc3\xa9";              // é, two bytes
    const std::string ellipsis = "\xe2\x80\xa6";   // …, three bytes
    const std::string zhong = "\xe4\xb8\xad";      // 中
    const std::string wen = "\xe6\x96\x87";        // 文
    const std::string smile = "\xf0\x9f\x98\x80";  // U+1F600, four bytes
    // The limit counts bytes, not characters: zhong + wen is 6 bytes, so limits 4 and 5 both fall
    // inside wen and leave zhong alone.
    struct Case {
        std::string text;
        size_t limit;
        std::string want;
    } cases[] = {
        // Inside the first character.
        {e + ellipsis, 1, ""},
        {zhong + wen, 1, ""},
        {zhong + wen, 2, ""},
        {smile + "a", 1, ""},
        {smile + "a", 2, ""},
        {smile + "a", 3, ""},
        // Inside a later character: cut before it.
        {e + ellipsis, 3, e},
        {e + ellipsis, 4, e},
        {zhong + wen, 4, zhong},
        {zhong + wen, 5, zhong},
        {"a" + smile, 4, "a"},
        // Exactly at a boundary.
        {e + ellipsis, 2, e},
        {e + ellipsis, 5, e + ellipsis},
        {zhong + wen, 3, zhong},
        {smile + "a", 4, smile},
        {"ab" + e, 2, "ab"},
        // Nothing at all, and texts no longer than the limit.
        {e + ellipsis, 0, ""},
        {"abc", 0, ""},
        {"", 0, ""},
        {"", 3, ""},
        {zhong, 3, zhong},
        {zhong, 100, zhong},
        // ASCII is cut byte by byte.
        {"abcdef", 1, "a"},
        {"abcdef", 5, "abcde"},
        {"abcdef", 6, "abcdef"},
        // Bytes that are no UTF-8 stay bytes.
        {"\x80\x80\x80\x80\x80x", 2, "\x80\x80"},
        {"\x80\x80x", 1, "\x80"},
    };
    for (const auto &c : cases) {
        std::string got = StringUtil::CutUtf8(c.text, c.limit);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.text) << " cut to " << c.limit;
    }
}

}  // namespace
