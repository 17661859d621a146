/*
 * Checks the three ConfigLine matchers against std::regex as the reference: both must agree on
 * whether a line matches and, if it does, on the captured groups. Every line goes through every
 * form, so a line made for one form also tests the other two. One test uses chosen edge cases, the
 * other seeded random lines.
 */
#include "platform/config_line.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using android::Vantrix::ConfigLine;

using Matcher = bool (*)(const std::string &, std::vector<std::string> &);

struct Form {
    const char *name;
    Matcher matcher;
    const char *pattern;  // what the file format defines the form by
};

const Form kForms[] = {
    {"header", ConfigLine::MatchHeader, R"((plugins|pipelines|pipelinetriggers)\s*:\s*(\d+))"},
    {"plugin", ConfigLine::MatchPlugin,
     R"(([^\[]+)\[([^\[:]*):?([^:]*)\]\s*:(\d+)\s+(dynamic|static))"},
    {"pipeline", ConfigLine::MatchPipeline, R"((\S+)\s*:(.+))"},
};

// The groups the standard matcher finds, or nothing.
bool Expected(const std::regex &re, const std::string &line, std::vector<std::string> &groups)
{
    std::smatch match;
    // A search, not a full match: "xx pipelines : 12 yy" matches, and the text around the header
    // is ignored.
    if (!std::regex_search(line, match, re)) {
        return false;
    }
    groups.clear();
    // Group 0, the whole match, comes first, so that line gives "pipelines : 12", "pipelines" and
    // "12", and a matcher must return the same three.
    for (const auto &group : match) {
        groups.push_back(group.str());
    }
    return true;
}

void ExpectSameAsExpression(const Form &form, const std::regex &re, const std::string &line)
{
    std::vector<std::string> expected;
    std::vector<std::string> actual;
    bool want = Expected(re, line, expected);
    // A failed ASSERT leaves only this function; a caller that wants to stop must ask
    // HasFatalFailure.
    ASSERT_EQ(form.matcher(line, actual), want) << form.name << " on \"" << line << "\"";
    if (want) {
        ASSERT_EQ(actual, expected) << form.name << " on \"" << line << "\"";
    }
}

TEST(ConfigLineTest, Match_HandPickedLines_FindTheGroupsOfTheExpression)
{
    // The plugin expression splits "A[t[x]:0 static" into A, t, [x, 0 and static: the second group
    // stops at a bracket, the third may contain one.
    const char *lines[] = {
        "plugins:9",
        "xx pipelines : 12 yy",
        "pipelinetriggers:\t3",
        "plugins:",
        "pluginsplugins:4",
        "EventRadiator[thread:radiator]:0 static",
        "EventPrivacyCompliance[]:0 static",
        "Name [thread:loop] :12   dynamic tail",
        "A[thread:lo[op]:0 static",
        "A[t[x]:0 static",
        "A[b]c]:0 static",
        "A[thr]ead:x]:0 static",
        "A[thr] :x]:0 static",
        "A[thr]:x] static",
        "[[A[:]:1 static",
        "A[x]:1static B[y]:2 dynamic",
        "A[x]:1 stati",
        "faultPipeline:EventPrivacyCompliance EventStorageManager",
        "a:b:c",
        "a:",
        "a:\r",
        "a::",
        "  name  :  x",
        "a:\rb c:d",
        ":x y:z",
        "EventRadiator:faultPipeline",
    };
    for (const Form &form : kForms) {
        const std::regex re(form.pattern);
        for (const char *line : lines) {
            ExpectSameAsExpression(form, re, line);
        }
    }
}

// Short lines made of the pieces that steer the expressions, compared with the standard
// matcher (fast on lines this short).
TEST(ConfigLineTest, Match_GeneratedLines_FindTheGroupsOfTheExpression)
{
    const char *pieces[] = {
        "plugins", "pipelines", "pipelinetriggers", "[",       "]", ":",      " ", "\t", "\r",
        "7",       "42",        "static",           "dynamic", "a", "thread", "x:"};
    // The fixed seed repeats the same lines on each run, so a mismatch can be reproduced.
    std::mt19937 random(17);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<size_t> piece(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
    std::uniform_int_distribution<int> length(0, 10);
    for (const Form &form : kForms) {
        const std::regex re(form.pattern);
        for (int i = 0; i < 4000; i++) {
            std::string line;
            for (int n = length(random); n > 0; n--) {
                line += pieces[piece(random)];
            }
            ExpectSameAsExpression(form, re, line);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

}  // namespace
