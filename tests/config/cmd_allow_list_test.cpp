// The command allow-list for rules of a cloud copy: whole command lines, programs with the
// arguments they may take, and what no entry may let through (shell characters, paths,
// options of the rule writer's choosing).
#include "config/cmd_allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace {

using android::Vantrix::CmdAllowList;

const char kList[] =
    "# whole command lines\n"
    "uptime\n"
    "cat /proc/meminfo\n"
    "\n"
    "   # programs with the arguments they may take\n"
    "logcat -d -b <word> -t <number>\n"
    "dumpsys <word>\n"
    "<word> activity\n"
    "dumpsys <path>\n"
    "dumpsys --checkin <file>\n";

TEST(CmdAllowListTest, AdmitsWhatAnEntrySaysAndNothingElse)
{
    CmdAllowList list;
    std::vector<CmdAllowList::Problem> problems;
    list.Parse(kList, &problems);
    EXPECT_EQ(list.Size(), 4u);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].line, 8u);
    EXPECT_EQ(problems[0].message,
              "an entry begins with its program, not with <word>: the line is ignored");
    EXPECT_EQ(problems[1].line, 9u);
    EXPECT_EQ(problems[1].message,
              "unknown argument class <path> (the classes are <number> and <word>): the line is "
              "ignored");
    EXPECT_EQ(problems[2].line, 10u);

    struct Case {
        std::string command;
        bool admitted;
    } cases[] = {
        // Whole lines, exactly as cut at blanks.
        {"uptime", true},
        {"uptime ", true},    // the runner drops a blank at the end, too
        {"uptime  ", false},  // ... but two make an empty argument
        {"uptime -p", false},
        {" uptime", false},
        {"/usr/bin/uptime", false},
        {"cat /proc/meminfo", true},
        {"cat /proc/loadavg", false},
        {"cat /etc/shadow", false},
        {"cat /data/misc/vantrix/id_key", false},
        {"cat /proc/meminfo /etc/shadow", false},
        {"cat /proc/../etc/shadow", false},
        // A path below a log root is no argument of any class either.
        {"cat /data/anr/traces.txt", false},
        {"dumpsys /data/anr/traces.txt", false},
        // Programs with argument classes.
        {"logcat -d -b main,system,crash -t 4000", true},
        {"logcat -d -b events -t 2000", true},
        {"logcat -d -b main -t 40x", false},
        {"logcat -d -b main -t", false},
        {"logcat -d -b main -t 1 -f /data/x", false},
        {"logcat -d -b -f -t 1", false},  // an option where a word goes
        {"logcat -d -b ../x -t 1", false},
        {"logcat -d -b main/x -t 1", false},
        {"dumpsys activity", true},
        {"dumpsys media.camera", true},
        {"dumpsys _private", true},
        {"dumpsys SurfaceFlinger", true},
        {"dumpsys " + std::string(64, 'a'), true},
        {"dumpsys " + std::string(65, 'a'), false},
        {"dumpsys", false},
        {"dumpsys  activity", false},  // an empty argument, then another
        {"dumpsys activity processes", false},
        // Shell characters never fit a class, and no shell would see them anyway.
        {"dumpsys activity;id", false},
        {"dumpsys $(id)", false},
        {"dumpsys `id`", false},
        {"dumpsys a|sh", false},
        {"dumpsys a>x", false},
        {"dumpsys a&id", false},
        {"dumpsys a*", false},
        {"dumpsys ~root", false},
        {"dumpsys 'a'", false},
        {"dumpsys a\nid", false},
        {"dumpsys\tactivity", false},
        // Programs not listed.
        {"sh -c id", false},
        {"sh -c uptime", false},
        {"id", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(list.Admits(c.command), c.admitted) << "\"" << c.command << "\"";
    }
}

TEST(CmdAllowListTest, MissingListAdmitsNothing)
{
    vantrix_test::TempDir dir;
    CmdAllowList list;
    EXPECT_FALSE(list.Load(dir.Sub("cmd_allowlist")));
    EXPECT_FALSE(list.Admits("uptime"));
    EXPECT_EQ(list.Source(), dir.Sub("cmd_allowlist"));
    dir.WriteFile("cmd_allowlist", "uptime\n");
    EXPECT_TRUE(list.Load(dir.Sub("cmd_allowlist")));
    EXPECT_TRUE(list.Admits("uptime"));
}

// A line of white space other than blanks, tabs and returns (a vertical tab, a form feed)
// is a blank line like any other: it admits nothing and must not be read as an entry.
TEST(CmdAllowListTest, LinesOfOtherWhiteSpaceAreBlank)
{
    for (const char *text : {"\v\nuptime\n", "\f\nuptime\n", " \v \nuptime\n"}) {
        CmdAllowList list;
        std::vector<CmdAllowList::Problem> problems;
        list.Parse(text, &problems);
        EXPECT_EQ(list.Size(), 1u);
        EXPECT_TRUE(list.Admits("uptime"));
        EXPECT_TRUE(problems.empty());
    }
}

}  // namespace
