// "vantrix --check-config" run as a program: on the sample phone's files, on the folders the
// daemon would choose in a root (the cloud copy and the run mode's filter included), and on
// bad command lines; it never starts anything or leaves anything behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixtures/config_fixtures.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/sample_rules.h"
#include "utils/json_util.h"
#include "utils/string_util.h"

namespace {

using vantrix_test::CtlResult;
using vantrix_test::DaemonFixture;
using vantrix_test::ReadFileText;

const std::string kEtc = vantrix_test::SampleRulesDir();
std::vector<std::string> Lines(const std::string &text)
{
    auto pieces = android::Vantrix::StringUtil::SplitStr(text, '\n');
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

std::set<std::string> Tree(const std::string &root)
{
    std::set<std::string> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.insert(entry.path().string());
    }
    return paths;
}

// Every rule file of the sample phone, with a plugin configuration of built plugins only.
void WriteSamples(const DaemonFixture &daemon)
{
    vantrix_test::CopySampleRules(daemon);
    daemon.WriteFile("/system/etc/vantrix/plugin_config", vantrix_test::kBuiltPluginConfig);
    daemon.WriteFile("/system/etc/vantrix/plugin_config_global", vantrix_test::kBuiltPluginConfig);
}

TEST(ConfigCheckE2eTest, SampleConfigurationPasses)
{
    DaemonFixture daemon;
    CtlResult result = daemon.RunDaemonCaptured({"--check-config", kEtc});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("is OK"), std::string::npos) << result.err;
}

TEST(ConfigCheckE2eTest, CleanFolderExitsZero)
{
    DaemonFixture daemon;
    WriteSamples(daemon);
    CtlResult result = daemon.RunDaemonCaptured({"--check-config", daemon.ConfigDir()});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vantrix: the configuration in " + daemon.ConfigDir() + " is OK\n");
}

// Without DIR the check reads what the daemon would: here the newer cloud copy of the quotas
// and the filter file the run mode names; and it creates, locks and writes nothing.
TEST(ConfigCheckE2eTest, DefaultFoldersAreTheDaemonsAndNothingIsTouched)
{
    DaemonFixture daemon;
    WriteSamples(daemon);
    const std::string cloud = "/data/orbalog/vantrix/config/update0/";
    std::string quota = ReadFileText(kEtc + "event_quota.xml");
    quota.replace(quota.find("<Event eventId=\"901001001\""), 26, "<Event eventId=\"901001999\"");
    daemon.WriteFile(cloud + "event_quota.xml", quota);
    // A cloud copy wins only when it is newer than the system's.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (daemon.ConfigDir() + "event_quota.xml").c_str(), old, 0), 0);
    daemon.WriteFile("/data/local/tmp/filter.xml",
                     "<F>\n  <TestName-Monkey>\n    <WhiteList>\n      <Event min=\"1\" "
                     "max=\"2\"/>\n    </WhiteList>\n  </TestName-Monkey>\n</F>\n");
    daemon.SetProperty("persist.sys.vantrix.testmode",
                       "Monkey|" + daemon.Path("/data/local/tmp/filter.xml"));
    std::set<std::string> before = Tree(daemon.root());

    CtlResult result = daemon.RunDaemonCaptured({"--check-config"});
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string quotaLine = daemon.Path(cloud) + "event_quota.xml:";
    std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].substr(0, quotaLine.size()), quotaLine) << lines[0];
    EXPECT_NE(lines[0].find("event 901001999 is not defined in event.xml"), std::string::npos);
    EXPECT_EQ(lines[1], daemon.Path("/data/local/tmp/filter.xml") +
                            ":4: no event of 1-2 is defined in event.xml");
    EXPECT_NE(result.err.find("cloud copies from " + daemon.Path(cloud)), std::string::npos)
        << result.err;
    // No work directory, pid file, socket, second cloud folder or log of its own.
    EXPECT_EQ(Tree(daemon.root()), before);
}

// A downloaded copy of the upload rules, checked where the daemon would read it: what the
// collector would refuse of it is reported with the cloud file and line, judged by the
// system folder's lists (a cloud copy of a list is never read).
TEST(ConfigCheckE2eTest, RefusedRulesOfACloudCopyHaveFileAndLine)
{
    DaemonFixture daemon;
    WriteSamples(daemon);
    daemon.WriteFile("/system/etc/vantrix/log_roots",
                     ReadFileText(kEtc + "log_roots") + "/data/orbalog\n");
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (daemon.ConfigDir() + "event_upload.xml").c_str(), old, 0), 0);
    const std::string cloud = "/data/orbalog/vantrix/config/update0/";
    daemon.WriteFile(cloud + "cmd_allowlist", "sh -c id\n");
    daemon.WriteFile(cloud + "log_roots", "/data\n");
    daemon.WriteFile(cloud + "event_upload.xml",
                     "<UploadConfig>\n"
                     "  <Event range=\"901001001\">\n"
                     "    <Cmd run=\"sh -c id\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>\n"
                     "    <Cmd run=\"dumpsys power\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>\n"
                     "    <Path path=\"/data/misc/vantrix/id_key\" FaultLevel=\"GENERAL\" "
                     "PrivacyLevel=\"L1\"/>\n"
                     "    <Path path=\"/data/orbalog/vantrix/event.db\" FaultLevel=\"GENERAL\" "
                     "PrivacyLevel=\"L1\"/>\n"
                     "    <DynamicPath dir=\"/data/anr\" pattern=\"anr_.*\" FaultLevel=\"GENERAL\" "
                     "PrivacyLevel=\"L1\"/>\n"
                     "  </Event>\n"
                     "</UploadConfig>\n");

    CtlResult result = daemon.RunDaemonCaptured({"--check-config"});
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string file = daemon.Path(cloud) + "event_upload.xml";
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{
                  file +
                      ":3: Cmd rule (run \"sh -c id\") is refused: a rule of a cloud copy runs "
                      "only commands that " +
                      daemon.ConfigDir() + "cmd_allowlist admits",
                  file +
                      ":5: Path rule (path \"/data/misc/vantrix/id_key\") is refused: it is not "
                      "below a log root of " +
                      daemon.ConfigDir() + "log_roots",
                  file +
                      ":6: Path rule (path \"/data/orbalog/vantrix/event.db\") is refused: it "
                      "lies in a folder of the daemon's own (" +
                      daemon.WorkDir() + ")"}))
        << result.out;
}

TEST(ConfigCheckE2eTest, BadUsageExitsTwo)
{
    DaemonFixture daemon;
    WriteSamples(daemon);
    const std::vector<std::vector<std::string>> cases = {
        {"--check-config", daemon.Path("/no/such/folder")},
        {"--check-config", ""},
        {"--check-config", daemon.Path("/system/etc/vantrix/event.xml")},
        {"--check-config", "-bogus", "value"},
        {"--check-config", "-configDir"},
        {"--check-config", daemon.ConfigDir(), "extra"},
        {"--check-config", daemon.ConfigDir(), "-configDir", daemon.ConfigDir()},
    };
    for (const auto &args : cases) {
        CtlResult result = daemon.RunDaemonCaptured(args);
        EXPECT_EQ(result.status, 2) << args.back() << result.out << result.err;
        EXPECT_EQ(result.out, "") << args.back();
        EXPECT_NE(result.err.find("usage: vantrix --check-config"), std::string::npos)
            << result.err;
    }
}

}  // namespace

// The sample phone's budget as the real program prints it: the table after the check's
// verdict-free output, every row with its figures and the rule lines it names, and the same
// as JSON, whose device total is the sum of its domains and groups.
namespace budget {

const std::regex kRowLine(
    R"(^(  )?(domain|sub-domain|group) (\S+) (\d+)-(\d+) +(\d+)((?: +(?:\d+|unbounded)){6}) (\S+:\d+(?:,\d+)*(?: \S+:\d+(?:,\d+)*)*)$)");

// The line of an etc/ file that a row names must be an element of that file.
bool NamesAnElement(const std::string &fileAndLine)
{
    const size_t colon = fileAndLine.find(':');
    const std::vector<std::string> lines = Lines(ReadFileText(kEtc + fileAndLine.substr(0, colon)));
    const size_t line = std::stoul(fileAndLine.substr(colon + 1));
    return line >= 1 && line <= lines.size() && lines[line - 1].find('<') != std::string::npos;
}

}  // namespace budget

TEST(ConfigCheckE2eTest, SampleBudgetTableAndJsonParse)
{
    DaemonFixture daemon;
    CtlResult table =
        daemon.RunDaemonCaptured({"--check-config", kEtc, "--budget", "--devices", "10000000"});
    ASSERT_EQ(table.status, 0) << table.out << table.err;
    std::vector<std::string> lines = Lines(table.out);
    ASSERT_GE(lines.size(), 3u) << table.out;
    EXPECT_EQ(lines[0].rfind("budget of the Stable section", 0), 0u);
    EXPECT_EQ(lines[1].rfind("RULES", 0), 0u);
    size_t rows = 0;
    size_t at = 2;
    for (; at < lines.size() && lines[at].rfind("device total", 0) != 0; ++at, ++rows) {
        EXPECT_TRUE(std::regex_match(lines[at], budget::kRowLine)) << lines[at];
    }
    ASSERT_LT(at, lines.size()) << table.out;
    EXPECT_NE(table.out.find("\nupload gates: region CN uploads"), std::string::npos);
    EXPECT_NE(table.out.find("\nfleet of 10000000 devices per day: eventsStored "),
              std::string::npos);

    CtlResult json = daemon.RunDaemonCaptured(
        {"--check-config", kEtc, "--budget-json", "--devices", "10000000"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json::Value root;
    ASSERT_TRUE(android::Vantrix::JsonUtil::ConvertStrToJson(json.out, root)) << json.out;
    ASSERT_EQ(root["rows"].size(), rows);
    EXPECT_EQ(root["problems"].size(), 0u);
    uint64_t stored = 0;
    uint64_t packs = 0;
    for (const Json::Value &row : root["rows"]) {
        for (const Json::Value &from : row["from"]) {
            EXPECT_TRUE(budget::NamesAnElement(from.asString())) << from.asString();
        }
        if (row["kind"].asString() != "sub-domain") {
            stored += row["eventsPerDay"].asUInt64();
            packs += row["packsPerDay"].asUInt64();
        }
    }
    EXPECT_GT(stored, 0u);
    EXPECT_EQ(root["total"]["eventsPerDay"].asUInt64(), stored);
    EXPECT_EQ(root["total"]["packsPerDay"].asUInt64(), packs);
    EXPECT_EQ(root["fleet"]["eventsStored"].asUInt64(), stored * 10000000);
    EXPECT_EQ(root["total"]["bytesPerDay"].asString(), "unbounded");
    EXPECT_FALSE(root["total"]["unbounded"]["bytesPerDay"].asString().empty());

    // The same rules against themselves: nothing changes, nothing grows.
    CtlResult same = daemon.RunDaemonCaptured({"--check-config", "--compare", kEtc, kEtc});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "");
}
