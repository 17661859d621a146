// The budget of a small rule set whose bounds are worked out by hand below, the same numbers
// as JSON, and the compare of that rule set with one changed copy per kind of change, with
// the exit status a roll-out is gated on.
#include "configcheck/rule_budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "configcheck/budget_report.h"
#include "configcheck/config_check_command.h"
#include "configcheck/rule_set_compare.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"

namespace {

using android::Vantrix::BudgetReport;
using android::Vantrix::ConfigCheckCommand;
using android::Vantrix::RuleBudget;
using android::Vantrix::RuleSetCompare;
using vantrix_test::TempDir;

// What one pack entry can take in the pack: deflate's bound of its bytes (n + n/4096 +
// n/16384 + n/2^25 + 13) and the headers naming it (2 x 4096 + 256), and once per pack the
// end of its directory (128).
constexpr uint64_t kCmdOutput = 64ULL << 20;
constexpr uint64_t kCmdPack =
    kCmdOutput + (kCmdOutput >> 12) + (kCmdOutput >> 14) + (kCmdOutput >> 25) + 13 + 8448 + 128;
constexpr uint64_t kVendorFile = 128ULL << 20;
constexpr uint64_t kVendorPack =
    kVendorFile + (kVendorFile >> 12) + (kVendorFile >> 14) + (kVendorFile >> 25) + 13 + 8448 + 128;

const char kEvents[] =
    "<EventConfig>\n"
    "  <Event id=\"901001001\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"901001002\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"901002001\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"901002002\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"903000001\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"903000002\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"905000001\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>\n"
    "  <Event id=\"905000009\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L4\"></Event>\n"
    "</EventConfig>\n";

const char kPrivacy[] =
    "<PrivacyPolicy>\n"
    "  <Region locale=\"zh-CN\" allowEvent=\"GENERAL-GENERAL\" allowPrv=\"L2-L1\"\n"
    "          allowDevEvent=\"GENERAL-GENERAL\" allowDevPrv=\"L2-L2\"/>\n"
    "</PrivacyPolicy>\n";

// Line 3 the Summary, 4 the app domain, 5 its sub-domain, 7 kernel, 8 the per-event limit.
const char kQuota[] =
    "<EventQuota>\n"
    "  <Stable>\n"
    "    <Summary defDailyCnt=\"30\" defLogCnt=\"4\" defLogSpace=\"600\" Level1Month=\"0\" "
    "Level1Max=\"6\" Level2Month=\"12\" Level2Max=\"5\" Level3Month=\"18\" Level3Max=\"2\" "
    "UploadExpireYear=\"2\"/>\n"
    "    <Domain name=\"app\" eventMin=\"901000000\" eventMax=\"901999999\" dailyCnt=\"100\" "
    "maxLogCnt=\"8\" logSpace=\"3600\">\n"
    "      <SubDomain eventMin=\"901001000\" eventMax=\"901001999\" dailyCnt=\"10\" "
    "maxLogCnt=\"3\" logSpace=\"60\"/>\n"
    "    </Domain>\n"
    "    <Domain name=\"kernel\" eventMin=\"903000000\" eventMax=\"903999999\" dailyCnt=\"500\" "
    "logSpace=\"1000\" logSame=\"true\"/>\n"
    "    <Event eventId=\"901001002\" dailyCnt=\"4\"/>\n"
    "  </Stable>\n"
    "</EventQuota>\n";

// Line 3 the app template's command, 6 the kernel Path (a file of any size), 10 the vendor
// copy.
const char kUpload[] =
    "<EventUpload>\n"
    "  <TemplateGroup><Template name=\"app\">\n"
    "    <Cmd run=\"dumpsys activity\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>\n"
    "  </Template></TemplateGroup>\n"
    "  <Event min=\"901001000\" max=\"901002001\"><Import template=\"app\"/></Event>\n"
    "  <Event range=\"903000001\"><Path path=\"/data/log/kernel.log\" FaultLevel=\"GENERAL\" "
    "PrivacyLevel=\"L1\"/></Event>\n"
    "  <Event range=\"903000002\"><Cmd run=\"dmesg\" FaultLevel=\"GENERAL\" "
    "PrivacyLevel=\"L1\"/></Event>\n"
    "  <Event range=\"905000001-905000009\">\n"
    "    <Path path=\"/data/log/secret.log\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L3\"/>\n"
    "    <Path path=\"/data/vendor/log/modem.log\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>\n"
    "  </Event>\n"
    "</EventUpload>\n";

std::map<std::string, std::string> Rules()
{
    return {{"event.xml", kEvents},
            {"privacy.xml", kPrivacy},
            {"event_quota.xml", kQuota},
            {"event_upload.xml", kUpload},
            {"log_roots", "/data/log\n/data/vendor/log\n"}};
}

std::string WriteRules(const TempDir &dir, const std::string &sub,
                       const std::map<std::string, std::string> &rules)
{
    for (const auto &[name, text] : rules) {
        dir.WriteFile(sub + "/" + name, text);
    }
    return dir.Sub(sub) + "/";
}

RuleBudget::Result BudgetOf(const std::string &folder, const std::string &region = "CN")
{
    RuleBudget::Options options;
    options.region = region;
    return RuleBudget([folder](const std::string &) { return folder; }, options).Compute();
}

const RuleBudget::Row &RowOf(const RuleBudget::Result &budget, const std::string &label)
{
    for (const auto &row : budget.rows) {
        if (row.Label() == label) {
            return row;
        }
    }
    ADD_FAILURE() << "no row " << label;
    return budget.total;
}

struct Expected {
    std::string label;
    size_t events;
    uint64_t perDay, packs, kept, bytes;  // bytes: 0 for unbounded
    std::string from;
};

// Worked out by hand:
// - sub-domain app: 901001001 keeps 10 a day (the sub-domain narrows the domain's 100),
//   901001002 keeps 4 (its own limit); spacing 60 s allows 1440 collections a day, so the
//   daily limits bind: 14 packs, each one command's output; kept: min(3, 8).
// - domain app: those and 901002001 (100 a day, 3600 s apart: spacing binds first, 24 packs)
//   and 901002002 (100 a day, no rule, no pack): 214 a day, 38 packs, 8 kept.
// - kernel, logSame: two events of 500 a day share one clock of 1000 s: 87 packs
//   (ceil(86400 / 1000)); a Path of a log root holds a file of any size.
// - group 905, outside every domain: 905000001 keeps defDailyCnt 30, packs every 600 s at
//   most (144) so 30, each one vendor copy (the L3 rule is collected by no region);
//   905000009 is kept by no region (L4) and is not counted.
const Expected kRows[] = {
    {"domain app 901000000-901999999", 4, 214, 38, 8, 38 * kCmdPack,
     "event_quota.xml:3,4,8 event_upload.xml:5"},
    {"sub-domain app 901001000-901001999", 2, 14, 14, 3, 14 * kCmdPack,
     "event_quota.xml:3,5,8 event_upload.xml:5"},
    {"domain kernel 903000000-903999999", 2, 1000, 87, 4, 0,
     "event_quota.xml:3,7 event_upload.xml:6,7"},
    {"group 905 905000000-905999999", 1, 30, 30, 4, 30 * kVendorPack,
     "event_quota.xml:3 event_upload.xml:8"},
};

TEST(RuleBudgetTest, BoundsWorkedOutByHand)
{
    TempDir dir;
    RuleBudget::Result budget = BudgetOf(WriteRules(dir, "rules", Rules()));
    ASSERT_EQ(budget.rows.size(), std::size(kRows));
    for (const Expected &expected : kRows) {
        SCOPED_TRACE(expected.label);
        const RuleBudget::Row &row = RowOf(budget, expected.label);
        EXPECT_EQ(row.events, expected.events);
        EXPECT_EQ(row.eventsPerDay.Text(), std::to_string(expected.perDay));
        EXPECT_EQ(row.infoLinesPerDay.Text(), std::to_string(expected.perDay));
        EXPECT_EQ(row.packsPerDay.Text(), std::to_string(expected.packs));
        EXPECT_EQ(row.packsKept.Text(), std::to_string(expected.kept));
        EXPECT_EQ(row.bytesPerDay.Text(),
                  expected.bytes == 0 ? "unbounded" : std::to_string(expected.bytes));
        EXPECT_EQ(row.SourcesText(), expected.from);
    }
    EXPECT_EQ(RowOf(budget, "domain kernel 903000000-903999999").bytesPerDay.why,
              "Path at event_upload.xml:6 takes a file of any size");
    // The age steps: the first ends at once (Level1Month 0); then 6/10 of the devices until
    // month 12, 5/10 until month 18, 2/10 until two years (730 days).
    EXPECT_TRUE(budget.gates.regionUploads);
    EXPECT_EQ(budget.gates.shareTenths, 6u);
    EXPECT_EQ(budget.gates.uploadDays, 730u);
    EXPECT_EQ(budget.total.eventsPerDay.value, 214u + 1000 + 30);
    EXPECT_EQ(budget.total.packsPerDay.value, 38u + 87 + 30);
    EXPECT_EQ(budget.total.packsKept.value, 8u + 4 + 4);
    EXPECT_EQ(budget.total.packsInAll.value, (38u + 87 + 30) * 730);
    EXPECT_FALSE(budget.total.bytesPerDay.bounded);

    // A fleet of 1000: all store and pack; 6/10 of them upload.
    BudgetReport::Fleet fleet = BudgetReport::FleetOf(budget, 1000);
    EXPECT_EQ(fleet.eventsStored.value, 1244000u);
    EXPECT_EQ(fleet.packsMade.value, 155000u);
    EXPECT_EQ(fleet.packsUploaded.value, 93000u);
    EXPECT_EQ(fleet.infoLinesUploaded.value, 746400u);
    EXPECT_FALSE(fleet.bytesUploaded.bounded);
    // A region that does not upload hands nothing over.
    BudgetReport::Fleet abroad =
        BudgetReport::FleetOf(BudgetOf(dir.Sub("rules") + "/", "DE"), 1000);
    EXPECT_EQ(abroad.packsUploaded.Text(), "0");
    EXPECT_EQ(abroad.bytesUploaded.Text(), "0");
    EXPECT_EQ(abroad.packsMade.value, 155000u);
}

TEST(RuleBudgetTest, JsonCarriesTheSameNumbers)
{
    TempDir dir;
    RuleBudget::Result budget = BudgetOf(WriteRules(dir, "rules", Rules()));
    Json::Value json = BudgetReport::ToJson(budget, 1000, {"a problem"});
    ASSERT_EQ(json["rows"].size(), std::size(kRows));
    for (const Json::Value &row : json["rows"]) {
        const std::string label = row["label"].asString();
        SCOPED_TRACE(label);
        const Expected *expected = nullptr;
        for (const Expected &candidate : kRows) {
            expected = candidate.label == label ? &candidate : expected;
        }
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(row["eventsPerDay"].asUInt64(), expected->perDay);
        EXPECT_EQ(row["packsPerDay"].asUInt64(), expected->packs);
        EXPECT_EQ(row["packsKept"].asUInt64(), expected->kept);
        if (expected->bytes == 0) {
            EXPECT_EQ(row["bytesPerDay"].asString(), "unbounded");
            EXPECT_NE(row["unbounded"]["bytesPerDay"].asString().find("event_upload.xml:6"),
                      std::string::npos);
        } else {
            EXPECT_EQ(row["bytesPerDay"].asUInt64(), expected->bytes);
        }
    }
    EXPECT_EQ(json["total"]["packsPerDay"].asUInt64(), 155u);
    EXPECT_EQ(json["gates"]["shareTenths"].asUInt(), 6u);
    EXPECT_EQ(json["fleet"]["packsUploaded"].asUInt64(), 93000u);
    EXPECT_EQ(json["problems"][0].asString(), "a problem");
}

// The command as a roll-out pipeline runs it, with what it prints and its exit status.
struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

std::string ReadAll(FILE *file)
{
    fflush(file);
    lseek(fileno(file), 0, SEEK_SET);
    std::string text = vantrix_test::ReadAllFd(fileno(file));
    fclose(file);
    return text;
}

CommandRun RunCommand(std::vector<std::string> args)
{
    args.insert(args.begin(), {"vantrix", ConfigCheckCommand::kOption});
    std::vector<const char *> argv;
    for (const auto &arg : args) {
        argv.push_back(arg.c_str());
    }
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    CommandRun run;
    run.status = ConfigCheckCommand::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

struct Change {
    const char *name;
    const char *file;
    const char *from;
    const char *to;
    int status;
    std::vector<std::string> lines;  // each must be printed
};

const Change kChanges[] = {
    {"nothing", "event.xml", "", "", 0, {}},
    {"domain limit raised",
     "event_quota.xml",
     "dailyCnt=\"100\"",
     "dailyCnt=\"200\"",
     1,
     {"domain app 901000000-901999999: dailyCnt raised 100 -> 200",
      "domain app 901000000-901999999: eventsPerDay 214 -> 414 grows"}},
    {"pack limit lowered",
     "event_quota.xml",
     "maxLogCnt=\"8\"",
     "maxLogCnt=\"6\"",
     0,
     {"domain app 901000000-901999999: maxLogCnt lowered 8 -> 6",
      "domain app 901000000-901999999: packsKept 8 -> 6 shrinks"}},
    {"per-event limit raised",
     "event_quota.xml",
     "dailyCnt=\"4\"",
     "dailyCnt=\"8\"",
     1,
     {"sub-domain app 901001000-901001999: event 901001002 daily limit raised 4 -> 8",
      "device total: packsPerDay 155 -> 159 grows"}},
    {"spacing shared",
     "event_quota.xml",
     "logSpace=\"3600\">",
     "logSpace=\"3600\" logSame=\"true\">",
     0,
     {"domain app 901000000-901999999: logSame set: log spacing counts across the range"}},
    {"event newly collects logs",
     "event_upload.xml",
     "max=\"901002001\"",
     "max=\"901002002\"",
     1,
     {"domain app 901000000-901999999: event 901002002 newly collects logs",
      "domain app 901000000-901999999: packsPerDay 38 -> 62 grows"}},
    {"event newly silenced",
     "event_upload.xml",
     "dmesg\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"",
     "dmesg\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L3\"",
     0,
     {"domain kernel 903000000-903999999: event 903000002 newly silenced: the policy or the "
      "collector refuses every rule",
      "domain kernel 903000000-903999999: no longer collects Cmd dmesg"}},
    {"command added",
     "event_upload.xml",
     "<Cmd run=\"dumpsys",
     "<Cmd run=\"logcat -d\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/><Cmd run=\"dumpsys",
     1,
     {"sub-domain app 901001000-901001999: collects Cmd logcat -d",
      "domain app 901000000-901999999: bytesPerDay " + std::to_string(38 * kCmdPack) + " -> " +
          std::to_string(38 * (2 * kCmdPack - 128)) + " grows"}},
    // Where the bytes are unbounded already, a command more grows no bound; it is told all
    // the same.
    {"command added beside a file of any size",
     "event_upload.xml",
     "<Cmd run=\"dmesg\"",
     "<Cmd run=\"logcat -d\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/><Cmd run=\"dmesg\"",
     0,
     {"domain kernel 903000000-903999999: collects Cmd logcat -d"}},
    {"path added, unbounded",
     "event_upload.xml",
     "<Path path=\"/data/vendor/log/modem.log\"",
     "<Path path=\"/data/log/radio.log\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>"
     "<Path path=\"/data/vendor/log/modem.log\"",
     1,
     {"group 905 905000000-905999999: collects Path /data/log/radio.log",
      "group 905 905000000-905999999: bytesPerDay " + std::to_string(30 * kVendorPack) +
          " -> unbounded (Path at event_upload.xml:10 takes a file of any size) grows"}},
    // The collector refuses a file outside the log roots: it costs nothing.
    {"path outside the log roots added",
     "event_upload.xml",
     "<Path path=\"/data/vendor/log/modem.log\"",
     "<Path path=\"/data/misc/radio.log\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>"
     "<Path path=\"/data/vendor/log/modem.log\"",
     0,
     {}},
    {"event no longer stored",
     "event.xml",
     "<Event id=\"905000001\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"></Event>",
     "",
     0,
     {"group 905 905000000-905999999: event 905000001 no longer stored",
      "group 905 905000000-905999999: removed"}},
    {"upload schedule longer",
     "event_quota.xml",
     "UploadExpireYear=\"2\"",
     "UploadExpireYear=\"3\"",
     1,
     {"device total: packsInAll " + std::to_string(155 * 730) + " -> " +
      std::to_string(155 * 1095) + " grows"}},
};

TEST(RuleBudgetTest, CompareTellsEachKindOfChangeAndGatesOnGrowth)
{
    for (const Change &change : kChanges) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        const std::string before = WriteRules(dir, "old", Rules());
        std::map<std::string, std::string> changed = Rules();
        std::string &text = changed[change.file];
        if (*change.from != '\0') {
            size_t at = text.find(change.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string(change.from).size(), change.to);
        }
        const std::string after = WriteRules(dir, "new", changed);
        CommandRun run = RunCommand({"--compare", before, after, "--devices", "10"});
        EXPECT_EQ(run.status, change.status) << run.out << run.err;
        for (const std::string &line : change.lines) {
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
        }
        if (change.lines.empty()) {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_NE(run.err.find(change.status == 0 ? "no bound grows" : "some bound grows"),
                  std::string::npos)
            << run.err;
    }
}

TEST(RuleBudgetTest, BadUsageExitsTwo)
{
    TempDir dir;
    const std::string rules = WriteRules(dir, "rules", Rules());
    const std::vector<std::vector<std::string>> cases = {
        {"--compare", rules},
        {"--compare", rules, dir.Sub("missing")},
        {"--compare", rules, rules, "-configDir", rules},
        {"--compare", rules, rules, "--budget"},
        {rules, "--budget", "--devices", "0"},
        {rules, "--budget", "--devices", "12x"},
        {rules, "--budget", "--section", "Beta"},
        {rules, "--devices", "10"},
    };
    for (const auto &args : cases) {
        CommandRun run = RunCommand(args);
        EXPECT_EQ(run.status, ConfigCheckCommand::kExitUsage) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    }
}

}  // namespace
