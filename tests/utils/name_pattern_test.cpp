#include "utils/name_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using android::Vantrix::NamePattern;

TEST(NamePatternTest, WholeNamesMatchAndBadPatternsAreReported)
{
    struct Case {
        const char *pattern;
        const char *name;
        bool matches;
    } cases[] = {
        {"anr_.*", "anr_2024", true},
        {"anr_.*", "xanr_2024", false},  // the whole name, not a part
        {"tombstone_\\d+(\\.pb)?", "tombstone_07.pb", true},
        {"tombstone_\\d+(\\.pb)?", "tombstone_07.pbx", false},
        {"9\\d{2}", "901", true},
        {"9\\d{2}", "9011", false},
        {"^(?!((EventId_\\S+_\\d{14}_\\d{9}.zip)|(ue_off)))\\S*$", "20240101_12_meminfo.txt", true},
        {"^(?!((EventId_\\S+_\\d{14}_\\d{9}.zip)|(ue_off)))\\S*$", "ue_off", false},
    };
    for (const auto &c : cases) {
        NamePattern pattern;
        std::string error;
        ASSERT_TRUE(pattern.Compile(c.pattern, error)) << c.pattern << ": " << error;
        EXPECT_EQ(pattern.Matches(c.name), c.matches) << c.pattern << " " << c.name;
    }
    for (const char *bad : {"(", "[a-", "a{2,1}", "(a)\\1"}) {
        NamePattern pattern;
        std::string error;
        EXPECT_FALSE(pattern.Compile(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_FALSE(pattern.IsValid());
        EXPECT_FALSE(pattern.Matches("a"));
    }
}

// Patterns that make a backtracking matcher take exponential time finish at once on the
// longest file names.
TEST(NamePatternTest, CatastrophicPatternsStayFast)
{
    const std::string name(255, 'a');
    auto start = std::chrono::steady_clock::now();
    for (const char *text : {"(a*)*b", "(a|aa)+b", "(a+)+$x", "(.*a){20}b"}) {
        NamePattern pattern;
        std::string error;
        ASSERT_TRUE(pattern.Compile(text, error)) << text << ": " << error;
        EXPECT_FALSE(pattern.Matches(name)) << text;
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              20.0);
}

}  // namespace
