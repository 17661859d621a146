#include "utils/name_pattern.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

// A rule file's pattern is compiled and matched on a worker's stack. libstdc++ compiles and
// matches by recursion as deep as the pattern is long or nested, so a long or deeply nested
// pattern from a downloaded rule file must be refused, never crash the daemon.
TEST(NamePatternTest, LongOrDeeplyNestedPatternsAreRefusedWithoutACrash)
{
    auto nested = [](const std::string &open, size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) {
            text += open;
        }
        text += "a";
        return text + std::string(depth, ')');
    };
    struct Case {
        const char *what;
        std::string pattern;
    } cases[] = {
        {"groups in groups", nested("(", 30000)},
        {"non-capturing groups in groups", nested("(?:", 20000)},
        {"a long sequence", std::string(100000, 'a')},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                NamePattern pattern;
                std::string error;
                bool compiled = pattern.Compile(c.pattern, error);
                pattern.Matches("a");
                _exit(!compiled && !error.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.what;
    }
    // What a file name pattern needs still compiles.
    NamePattern pattern;
    std::string error;
    const std::string longName(255, 'x');
    EXPECT_TRUE(pattern.Compile(nested("(?:", 60) + "|" + longName, error)) << error;
    EXPECT_TRUE(pattern.Matches(longName));
}

}  // namespace
