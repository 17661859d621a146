// The list of log roots: its lines, and which root a path of a rule names by its text.
#include "config/log_root_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using android::Vantrix::LogRootList;

const char kList[] =
    "# roots\n"
    "/data/anr\n"
    "/data/log/\n"
    "/data/log/perf\n"
    "  /proc   readonly\n"
    "data/relative\n"
    "/\n"
    "/data/../etc\n"
    "/data/x writable\n"
    "/data/anr readonly\n"
    "/data//tombstones//\n";

TEST(LogRootListTest, LinesAndTheRootOfAPath)
{
    LogRootList list;
    std::vector<LogRootList::Problem> problems;
    list.Parse(kList, &problems);
    std::vector<std::string> roots;
    for (const auto &root : list.Roots()) {
        roots.push_back(root.path + (root.readOnly ? " ro" : ""));
    }
    EXPECT_EQ(roots, (std::vector<std::string>{"/data/anr", "/data/log", "/data/log/perf",
                                               "/proc ro", "/data/tombstones"}));
    std::vector<size_t> lines;
    for (const auto &problem : problems) {
        lines.push_back(problem.line);
    }
    EXPECT_EQ(lines, (std::vector<size_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(problems[4].message,
              "/data/anr is listed again (first at line 2): the line is ignored");

    struct Case {
        const char *path;
        const char *root;  // null: refused
        // The parts of the path below the root, in order; empty when the path is the root itself.
        std::vector<std::string> names;
        const char *why;
    } cases[] = {
        {"/data/anr/traces.txt", "/data/anr", {"traces.txt"}, ""},
        {"/data/anr", "/data/anr", {}, ""},
        {"/data//anr//a/b", "/data/anr", {"a", "b"}, ""},
        {"/data/log/perf/t.ctrace", "/data/log/perf", {"t.ctrace"}, ""},  // the deepest root
        {"/data/log/other", "/data/log", {"other"}, ""},
        {"/proc/meminfo", "/proc", {"meminfo"}, ""},
        {"/data/anrx/a", nullptr, {}, "it is not below a log root of log_roots"},
        {"/data", nullptr, {}, "it is not below a log root of log_roots"},
        {"/etc/shadow", nullptr, {}, "it is not below a log root of log_roots"},
        {"/data/anr/../misc/vantrix/id_key", nullptr, {}, "it holds a \".\" or \"..\" name"},
        {"/data/anr/./a", nullptr, {}, "it holds a \".\" or \"..\" name"},
        {"/data/anr/..", nullptr, {}, "it holds a \".\" or \"..\" name"},
        {"data/anr/a", nullptr, {}, "it is not an absolute path"},
        {"", nullptr, {}, "it is not an absolute path"},
    };
    // Roots match by whole names, not by leading characters, so "/data/anrx/a" is not below
    // "/data/anr". A ".." is refused by its text before any root is chosen:
    // "/data/anr/../misc/vantrix/id_key" gets the message about names, not the one about roots.
    for (const Case &c : cases) {
        std::vector<std::string> names;
        std::string why;
        const LogRootList::Root *root = list.Find(c.path, names, why);
        if (c.root == nullptr) {
            EXPECT_EQ(root, nullptr) << c.path;
            EXPECT_EQ(why, c.why) << c.path;
            continue;
        }
        ASSERT_NE(root, nullptr) << c.path << ": " << why;
        EXPECT_EQ(root->path, c.root) << c.path;
        EXPECT_EQ(names, c.names) << c.path;
    }

    LogRootList empty;
    std::vector<std::string> names;
    std::string why;
    // A failed Load still leaves the list usable: it has no roots, refuses what it is asked, and
    // keeps the file's path for the message of Find.
    EXPECT_FALSE(empty.Load("/nonexistent/vantrix/log_roots"));
    EXPECT_EQ(empty.Find("/data/anr/a", names, why), nullptr);
    EXPECT_EQ(why, "no log root is listed (/nonexistent/vantrix/log_roots is missing or empty)");
}

// A line of white space other than blanks, tabs and returns (a vertical tab, a form feed)
// is a blank line like any other: no root and no problem.
TEST(LogRootListTest, LinesOfOtherWhiteSpaceAreBlank)
{
    // The blank line stands before a good one, so the root found below also shows that reading
    // goes on after it.
    for (const char *text : {"\v\n/data/anr\n", "\f\n/data/anr\n", " \v \n/data/anr\n"}) {
        LogRootList list;
        std::vector<LogRootList::Problem> problems;
        list.Parse(text, &problems);
        // An assertion that ends the test, because the next line takes element 0.
        ASSERT_EQ(list.Roots().size(), 1u);
        EXPECT_EQ(list.Roots()[0].path, "/data/anr");
        EXPECT_TRUE(problems.empty());
    }
}

}  // namespace
