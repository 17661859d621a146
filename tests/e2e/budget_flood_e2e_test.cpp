// The sample phone fed a day's flood of every event etc/event.xml defines, dated across the
// 24 hours of today, more often than most quotas allow: the rows the daemon stores, the packs
// it makes and the information lines it writes stay within what "vantrix --check-config
// --budget-json" says the rules let one device have in a day, row by row.
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sample_phone.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/node_writer.h"
#include "fixtures/sample_rules.h"
#include "fixtures/temp_dir.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::ReadFileText;
using vantrix_test::TempDir;

// Occurrences of each event in the day: above most daily limits of the sample (10 to 50),
// below the largest (which the budget bounds all the same).
constexpr int kPerEvent = 60;

// Every defined event with parameters that its definition declares, so that the privacy
// check keeps it.
std::map<uint32_t, std::string> SampleEvents()
{
    const std::string text = ReadFileText(vantrix_test::SampleRulesDir() + "event.xml");
    // The tag match cannot run past its closing bracket, so name and type come from the same
    // Param. Parameters of other types are left out of the record.
    const std::regex param(R"re(<Param [^>]*name="(\w+)" type="(string|int|long|short)")re");
    std::map<uint32_t, std::string> events;
    const std::string open = "<Event id=\"";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        // Cuts the text at this event's closing tag, so that the parameters of the next event are
        // not taken for its own.
        const size_t end = text.find("</Event>", at);
        const std::string body = text.substr(at, end - at);
        Json::Value params(Json::objectValue);
        for (auto p = std::sregex_iterator(body.begin(), body.end(), param);
             p != std::sregex_iterator(); ++p) {
            params[(*p)[1].str()] = (*p)[2] == "string" ? Json::Value("a") : Json::Value(1);
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        // The number parse stops at the closing quote of the id. An id that occurs twice keeps the
        // parameters of its last definition.
        events[static_cast<uint32_t>(std::stoul(text.substr(at + open.size())))] =
            Json::writeString(writer, params);
    }
    return events;
}

int64_t TodayMidnight()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out whether summer time applied at midnight. Keeping the flag of the
    // current moment would put the result an hour off on a day when the clocks change.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

// "KIND NAME" -> counter -> value, from "dump stats".
std::map<std::string, std::map<std::string, uint64_t>> Stats(const DaemonFixture &daemon)
{
    std::map<std::string, std::map<std::string, uint64_t>> stats;
    std::istringstream lines(daemon.Ctl({"dump", "stats"}).out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first colon and space: "plugin X: stored=3 dropped=1" becomes the key
        // "plugin X" with stored 3 and dropped 1. Words without an equals sign are skipped.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || line.rfind("Stats since", 0) == 0) {
            continue;
        }
        std::istringstream words(line.substr(colon + 2));
        std::string word;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) {
                stats[line.substr(0, colon)][word.substr(0, equals)] =
                    std::stoull(word.substr(equals + 1));
            }
        }
    }
    return stats;
}

// Every record read and handled, every pack that was planned finished.
bool Settled(const DaemonFixture &daemon, uint64_t written)
{
    // One snapshot serves all the checks below, so the counters compared with each other come from
    // the same dump.
    auto stats = Stats(daemon);
    // A stage or counter absent from the dump is created here and reads as 0. The reference stays
    // valid while more keys are added, as std::map does not move its elements.
    auto &logger = stats["plugin EventLogProcessor"];
    for (const auto &[stage, counters] : stats) {
        auto inFlight = counters.find("inFlight");
        if (inFlight != counters.end() && inFlight->second != 0) {
            return false;
        }
    }
    // Having read every record is not enough, as packs may still be under way. Each planned pack
    // must have ended in one of three ways: 5 planned match 3 written, 1 failed and 1 with nothing
    // to pack.
    return stats["source EventRadiator"]["read"] == written &&
           logger["packsPlanned"] ==
               logger["packsWritten"] + logger["packsFailed"] + logger["nothingToPack"];
}

// The event numbers of the packs anywhere below the work folder.
std::vector<uint32_t> PackEvents(const std::string &folder)
{
    std::vector<uint32_t> ids;
    const std::regex pack(vantrix_test::kPackNamePattern);
    for (const std::string &name : vantrix_test::FolderNames(folder)) {
        const std::string path = folder + "/" + name;
        if (std::regex_match(name, pack)) {
            // The event number is nine characters long and ends four before the end of the name:
            // in a name of 40 characters it is at positions 27 to 35.
            ids.push_back(static_cast<uint32_t>(std::stoul(name.substr(name.size() - 13, 9))));
        } else if (name != "." && name != ".." &&
                   std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
            // The folder test looks at the entry itself and does not follow links, so a linked
            // folder is not entered and its packs are not counted twice.
            std::vector<uint32_t> inner = PackEvents(path);
            ids.insert(ids.end(), inner.begin(), inner.end());
        }
    }
    return ids;
}

// Adds up the counts of the events a budget row covers, both ends included: with counts of 3 for
// 100, 2 for 110 and 5 for 111, a row from 100 to 110 gives 5.
uint64_t InRange(const std::map<uint32_t, uint64_t> &counts, const Json::Value &row)
{
    uint64_t sum = 0;
    for (const auto &[id, count] : counts) {
        if (id >= row["eventMin"].asUInt() && id <= row["eventMax"].asUInt()) {
            sum += count;
        }
    }
    return sum;
}

}  // namespace

// Takes the budget from the configuration folder the daemon then starts with, writes the flood to
// the device node, waits until the daemon has settled, and compares database rows and pack names
// with each budget row, then the daemon's own counters with the totals.
TEST(BudgetFloodE2eTest, ADayOfEverySampleEventStaysWithinTheBudget)
{
    TempDir scratch;
    vantrix_test::ScopedPathPrefix path(scratch.Sub("bin"));
    DaemonFixture daemon;
    vantrix_test::PrepareSamplePhone(daemon, scratch, false);
    auto check = daemon.RunDaemonCaptured({"--check-config", daemon.ConfigDir(), "--budget-json"});
    Json::Value budget;
    ASSERT_TRUE(android::Vantrix::JsonUtil::ConvertStrToJson(check.out, budget)) << check.out;
    ASSERT_TRUE(daemon.Start({}, DaemonFixture::Binary::Production)) << daemon.Log();

    const std::map<uint32_t, std::string> events = SampleEvents();
    // Guards the parsing above: if it found few events, the flood would be too small to test the
    // limits.
    ASSERT_GT(events.size(), 50u);
    const int64_t midnight = TodayMidnight();
    uint64_t written = 0;
    {
        vantrix_test::NodeWriter node(daemon.Path("/dev/zuev"));
        ASSERT_GE(node.fd, 0);
        // The rounds go outside and the events inside, so each event is spread over the whole day
        // instead of arriving in one block.
        for (int k = 0; k < kPerEvent; ++k) {
            for (const auto &[id, params] : events) {
                // With 86400 seconds in a day a round is 1440 seconds long. Event 901001001 in
                // round 1 is dated 1440 + 21 = 1461 seconds after midnight; the latest possible
                // offset is 59 * 1440 + 59 = 85019, still within the day.
                const int64_t when =
                    midnight +
                    k * (static_cast<int64_t>(android::Vantrix::kSecondsPerDay) / kPerEvent) +
                    id % 60;
                ASSERT_TRUE(node.Write("EventId " + std::to_string(id) + " -t " +
                                       std::to_string(when) + " -paraList " + params));
                // Counts just the records whose write succeeded; the wait below needs exactly this
                // number to be read.
                ++written;
            }
        }
    }
    ASSERT_TRUE(daemon.WaitWhileWorking([&] { return Settled(daemon, written); }))
        << daemon.Ctl({"dump", "stats"}).out;

    std::map<uint32_t, uint64_t> stored;
    // Sums the occurrence counts instead of counting rows, since one row can stand for several
    // occurrences.
    std::istringstream rows(
        vantrix_test::Sqlite3(daemon.WorkDir() + "event.db",
                              "select event_id, sum(occured_cnt) from event_info group by "
                              "event_id"));
    std::string line;
    while (std::getline(rows, line)) {
        // A line such as "908002003|12" gives the key up to the bar and the count after it.
        stored[static_cast<uint32_t>(std::stoul(line))] =
            std::stoull(line.substr(line.find('|') + 1));
    }
    std::map<uint32_t, uint64_t> packs;
    for (uint32_t id : PackEvents(daemon.WorkDir())) {
        ++packs[id];
    }
    // Upper bounds alone would also hold for a daemon that stored nothing, so at least one row has
    // to be filled exactly to its limit.
    bool someLimitReached = false;
    for (const Json::Value &row : budget["rows"]) {
        SCOPED_TRACE(row["label"].asString());
        const uint64_t rowStored = InRange(stored, row);
        EXPECT_LE(rowStored, row["eventsPerDay"].asUInt64());
        EXPECT_LE(InRange(packs, row), row["packsPerDay"].asUInt64());
        someLimitReached = someLimitReached || rowStored == row["eventsPerDay"].asUInt64();
    }
    EXPECT_TRUE(someLimitReached) << "the flood reached no row's daily limit";

    auto stats = Stats(daemon);
    const Json::Value &total = budget["total"];
    // Shows that the quota really turned events away, so the bounds below were put under pressure.
    EXPECT_GT(stats["plugin EventStorageManager"]["droppedQuota"], 0u);
    EXPECT_LE(stats["plugin EventStorageManager"]["stored"], total["eventsPerDay"].asUInt64());
    EXPECT_LE(stats["plugin EventLogProcessor"]["packsWritten"], total["packsPerDay"].asUInt64());
    EXPECT_LE(stats["plugin EventInfoPack"]["linesWritten"], total["infoLinesPerDay"].asUInt64());
}
