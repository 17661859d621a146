// The loss accounting of the real daemon ("vantrixctl dump stats"): a mixed load of good,
// broken, unwanted, over-quota and paced records through both device nodes is counted
// stage by stage, and the counts add up, so that every record that came in is found again;
// a flood that the plugins cannot keep up with makes the kernel node's source wait, and
// loses nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/daemon_fixture.h"
#include "fixtures/release_phone.h"
#include "fixtures/wait_for.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::WaitFor;

// The dump as counters: "kind name" -> counter -> value.
using Stats = std::map<std::string, std::map<std::string, uint64_t>>;

// The number after each heading equals the number of lines below it. dftFaultEvent runs the same
// four plugins as faultPipeline but has no trigger line, because it carries the over-quota report
// rather than records from a source.
const char kConfig[] =
    "plugins:7\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "EventLogturboSource[thread:logturbo]:0 static\n"
    "EventPrivacyCompliance[thread:privacy]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "EventLogProcessor[thread:logprocessor]:0 static\n"
    "EventInfoPack[thread:infopack]:0 static\n"
    "PerfLogAnalyzer[thread:perflog]:0 static\n"
    "pipelines:3\n"
    "faultPipeline:EventPrivacyCompliance EventStorageManager EventLogProcessor EventInfoPack\n"
    "dftFaultEvent:EventPrivacyCompliance EventStorageManager EventLogProcessor EventInfoPack\n"
    "perfPipeline:PerfLogAnalyzer\n"
    "pipelinetriggers:2\n"
    "EventRadiator:faultPipeline\n"
    "EventLogturboSource:perfPipeline\n";

// The kernel node's events pile up behind the held road plugin, on a loop of its own.
const char kFloodConfig[] =
    "plugins:4\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "RoadHold[thread:valve]:0 static\n"
    "EventPrivacyCompliance[thread:privacy]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "pipelines:1\n"
    "faultPipeline:RoadHold EventPrivacyCompliance EventStorageManager\n"
    "pipelinetriggers:1\n"
    "EventRadiator:faultPipeline\n";

// Each id is defined so that its records end at a chosen stage. 901000099 is left out on purpose,
// so that it counts as undefined. 908002004, the over-quota report, has to be declared too, or the
// privacy plugin would reject it and the totals would shift.
const char kEvents[] = R"(<EventConfig>
  <Event id="901000001" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="901000002" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="901000003" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="901000004" FaultType="FAULT" FaultLevel="INFORMATIVE" PrivacyLevel="L1">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="901000005" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L4">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="901000006" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="890000001" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="Reason" type="string" len="64"/>
  </Event>
  <Event id="908002004" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="eventId" type="int"/>
    <Param id="2" name="maxCnt" type="int"/>
  </Event>
</EventConfig>
)";

// 901000002 may occur once a day, so its second record is over quota. 901000003 may occur twice,
// so its second record is still within quota and can only be dropped by pacing, which keeps the
// two drop counters apart.
const char kQuota[] = R"(<EventQuota>
  <Stable>
    <Summary defDailyCnt="1000" defLogSpace="300" UploadExpireYear="3" Level1Month="3"
             Level1Max="10"/>
    <Domain name="app" eventMin="901000000" eventMax="901999999" maxLogCnt="10"/>
    <Event eventId="901000002" dailyCnt="1"/>
    <Event eventId="901000003" dailyCnt="2"/>
  </Stable>
</EventQuota>
)";

// CRITICAL and L1 events pass these limits; the INFORMATIVE 901000004 and the L4 901000005 do not.
const char kPolicy[] = R"(<PrivacyPolicy>
  <Region locale="zh-CN" allowEvent="GENERAL-GENERAL" allowPrv="L2-L2"/>
</PrivacyPolicy>
)";

// Only 901000001 has a rule for logs, so it alone leads to a pack; the other stored fault events
// count as skipped.noLogRule.
const char kUpload[] = R"(<UploadConfig>
  <Event range="901000001">
    <Path path="/data/log/static.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
</UploadConfig>
)";

// Turns each "kind name: counter=value ..." line into one map entry. "pipeline faultPipeline:
// entered=11 inFlight=0" gives stats["pipeline faultPipeline"] with entered 11 and inFlight 0.
// Words without '=' and lines without ": " are passed over, and empty text gives an empty map.
Stats ParseStats(const std::string &text)
{
    Stats stats;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(": ");
        // rfind with position 0 matches only at the start of the line, so it is a prefix test.
        if (line.rfind("Stats since ", 0) == 0 || colon == std::string::npos) {
            continue;
        }
        auto &counters = stats[line.substr(0, colon)];
        std::istringstream words(line.substr(colon + 2));
        std::string word;
        while (words >> word) {
            size_t equals = word.find('=');
            if (equals != std::string::npos) {
                // stoull throws when no number follows the '=', which fails the test instead of
                // reading as 0. A counter repeated under the same key keeps its last value.
                counters[word.substr(0, equals)] = std::stoull(word.substr(equals + 1));
            }
        }
    }
    return stats;
}

// The sum of a stage's counters whose names begin with `prefix`.
uint64_t Sum(const std::map<std::string, uint64_t> &counters, const std::string &prefix)
{
    uint64_t sum = 0;
    for (const auto &[name, value] : counters) {
        // Pass the prefix with its dot: "skipped." adds skipped.noLogRule 2 and skipped.dropped 2
        // to 4. With no match the sum is 0.
        if (name.rfind(prefix, 0) == 0) {
            sum += value;
        }
    }
    return sum;
}

// Writes one record to a FIFO node in one write and waits until the daemon has read it.
bool WriteRecord(int fd, const std::string &record, std::chrono::seconds limit)
{
    // A FIFO keeps no borders between writes. Waiting for it to drain before the next record keeps
    // two records from being taken in one read.
    if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        return false;
    }
    return WaitFor(
        [fd] {
            int pending = 0;
            // FIONREAD gives the bytes still unread. Zero means that the daemon has taken the
            // record, not that it has handled it; a failing ioctl counts as not yet drained.
            return ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
        },
        limit);
}

// Prepares everything except the plugin list, which each test writes itself before it starts the
// daemon.
class StatsE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        daemon.MakeDeviceNodes();
        daemon.WriteFile("/system/etc/vantrix/event.xml", kEvents);
        daemon.WriteFile("/system/etc/vantrix/event_quota.xml", kQuota);
        daemon.WriteFile("/system/etc/vantrix/privacy.xml", kPolicy);
        daemon.WriteFile("/system/etc/vantrix/event_upload.xml", kUpload);
        daemon.WriteFile("/system/etc/vantrix/log_roots", "/data/log\n");
        daemon.WriteFile("/data/log/static.log", "static log\n");
        daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
        vantrix_test::SetReleasePhone(daemon);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed call
    // is therefore reported, and whatever text came back is still parsed.
    Stats DumpStats()
    {
        auto result = daemon.Ctl({"dump", "stats"});
        EXPECT_EQ(result.status, 0) << result.err;
        lastDump = result.out;
        return ParseStats(result.out);
    }
    // Sends `params` as they stand, so that broken JSON can be sent too. Status 0 says only that
    // the call was accepted; what became of the event shows in the counters. A failed ASSERT here
    // leaves this helper, not the calling test.
    void InjectEvent(const std::string &id, const std::string &params)
    {
        auto result = daemon.Ctl({"inject-event", id, std::to_string(time(nullptr)), params});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    DaemonFixture daemon;
    // The raw text of the newest dump, replaced by every DumpStats call, for use in failure
    // messages.
    std::string lastDump;
};

TEST_F(StatsE2eTest, MixedLoad_EveryRecordIsAccountedFor)
{
    daemon.WritePluginConfig(kConfig);
    ASSERT_TRUE(daemon.Start({}, DaemonFixture::Binary::Production)) << daemon.Log();

    // Control calls of the companion app reach the plugins too, apart from the event flow.
    for (const char *call : {"user-activated", "pack-log"}) {
        // Storage counts the user activation and the log processor counts the pack request, each
        // in its own "control" counter, so the event totals below stay free of them.
        auto result = daemon.Ctl({call});
        ASSERT_EQ(result.status, 0) << call << ": " << result.err;
    }
    const std::string reason = R"({"Reason":"r"})";
    InjectEvent("901000001", reason);            // stored, packed, written
    InjectEvent("901000002", reason);            // stored
    InjectEvent("901000002", reason);            // over its daily quota of 1: dropped, reported
    InjectEvent("901000003", reason);            // stored
    InjectEvent("901000003", reason);            // paced: dropped
    InjectEvent("901000004", reason);            // fault level below the policy's
    InjectEvent("901000005", reason);            // privacy level above the policy's
    InjectEvent("901000006", R"({"Other":1})");  // nothing declared is left
    InjectEvent("901000099", reason);            // not defined
    InjectEvent("901000001", "not json");        // parameters are no JSON
    InjectEvent("890000001", reason);            // passes the policy, no fault number to store
    InjectEvent("100", reason);                  // no pipeline takes it
    // Records that do not match the record format.
    {
        // Id 0 is accepted by vantrixctl but counted as invalid by the source. The raw "hello"
        // below is the second invalid record.
        auto result = daemon.Ctl({"inject-event", "0", "5", "{}"});
        ASSERT_EQ(result.status, 0) << result.err;
        int fd = open(daemon.Path("/dev/zuev").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WriteRecord(fd, "hello", std::chrono::seconds(30)));
        close(fd);
    }
    // Performance records: one good, one that is no JSON, one cut at 1023 bytes.
    for (const std::string &record :
         {std::string(R"({"EventID":1001,"PID":1})"), std::string("garbage"),
          R"({"EventID":1001,"TargetName":")" + std::string(2000, 'x') + R"("})"}) {
        // The last record is 2032 bytes long: 30 before the x's, 2000 x's and 2 after them. Cut at
        // 1023 bytes it loses its closing quote and brace, so it counts both as cut and as
        // garbage.
        auto result = daemon.Ctl({"inject-perf", record});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    Stats stats;
    // The plugins work on threads of their own, so the dump is polled until the last stages have
    // finished. inFlight == 0 alone would already hold before the first event. `stats` keeps the
    // dump that met the condition, and all checks below read that one dump.
    ASSERT_TRUE(WaitFor([&] {
        stats = DumpStats();
        auto &info = stats["plugin EventInfoPack"];
        // Six events reach the end of a pipeline: four stored ones, the report among them, and two
        // that storage dropped.
        return info["linesWritten"] + info["skipped.dropped"] == 6 &&
               stats["plugin EventLogProcessor"]["packsWritten"] == 1 &&
               stats["plugin PerfLogAnalyzer"]["records"] == 3 &&
               stats["pipeline faultPipeline"]["inFlight"] == 0 &&
               stats["pipeline dftFaultEvent"]["inFlight"] == 0 &&
               stats["pipeline perfPipeline"]["inFlight"] == 0;
    })) << lastDump
        << daemon.Log();

    // What each stage saw.
    auto &radiator = stats["source EventRadiator"];
    // Twelve events from InjectEvent, the one with id 0 and "hello".
    EXPECT_EQ(radiator["read"], 14u) << lastDump;
    EXPECT_EQ(radiator["invalid"], 2u);
    EXPECT_EQ(radiator["events"], 12u);
    EXPECT_EQ(radiator["unrouted"], 1u);
    EXPECT_EQ(radiator["cut"], 0u);
    EXPECT_EQ(radiator["flowWaits"], 0u);
    auto &logturbo = stats["source EventLogturboSource"];
    EXPECT_EQ(logturbo["read"], 3u);
    EXPECT_EQ(logturbo["cut"], 1u);
    // A cut record still goes on as an event; it is the analyzer that finds it unreadable.
    EXPECT_EQ(logturbo["events"], 3u);

    auto &privacy = stats["plugin EventPrivacyCompliance"];
    // The six are 901000001, 901000002 twice, 901000003 twice and 890000001.
    EXPECT_EQ(privacy["passed"], 7u) << lastDump;  // six records and the over-quota report
    EXPECT_EQ(privacy["rejected.faultLevel"], 1u);
    EXPECT_EQ(privacy["rejected.privacyLevel"], 1u);
    EXPECT_EQ(privacy["rejected.emptyAfterCheck"], 1u);
    EXPECT_EQ(privacy["rejected.undefined"], 1u);
    EXPECT_EQ(privacy["rejected.notJson"], 1u);
    // The five reasons above add up to the whole sum, so no other reason for rejection was
    // counted.
    EXPECT_EQ(Sum(privacy, "rejected."), 5u);

    auto &storage = stats["plugin EventStorageManager"];
    // 901000001, the first 901000002, the first 901000003 and the report.
    EXPECT_EQ(storage["stored"], 4u) << lastDump;
    EXPECT_EQ(storage["droppedQuota"], 1u);
    EXPECT_EQ(storage["droppedPacing"], 1u);
    EXPECT_EQ(storage["refused"], 1u);
    EXPECT_EQ(storage["control"], 1u);  // the user activation

    auto &logs = stats["plugin EventLogProcessor"];
    EXPECT_EQ(logs["packsPlanned"], 1u) << lastDump;
    EXPECT_EQ(logs["packsWritten"], 1u);
    EXPECT_EQ(logs["packsFailed"], 0u);
    EXPECT_GT(logs["bytesPacked"], 0u);
    EXPECT_EQ(logs["skipped.noLogRule"], 2u);
    // An event that storage drops still travels down the pipeline; this plugin and EventInfoPack
    // see it and skip it.
    EXPECT_EQ(logs["skipped.dropped"], 2u);
    EXPECT_EQ(logs["passedOn"], 1u);  // the report is a statistics event: no logs
    EXPECT_EQ(logs["control"], 1u);   // the pack-log request

    auto &info = stats["plugin EventInfoPack"];
    EXPECT_EQ(info["linesWritten"], 4u) << lastDump;
    EXPECT_EQ(info["skipped.dropped"], 2u);

    auto &perf = stats["plugin PerfLogAnalyzer"];
    EXPECT_EQ(perf["garbage"], 2u) << lastDump;  // the text and the cut record

    // How deep the queue gets depends on timing, so only a lower bound can be checked.
    EXPECT_GE(stats["loop privacy"]["deepestQueue"], 1u);

    // The counts add up: every record is found again at exactly one place.
    auto &fault = stats["pipeline faultPipeline"];
    auto &reports = stats["pipeline dftFaultEvent"];
    auto &perfPipeline = stats["pipeline perfPipeline"];
    EXPECT_EQ(radiator["read"], radiator["invalid"] + radiator["events"]);
    // 12 events = 11 that entered faultPipeline + 1 unrouted, the one with id 100.
    EXPECT_EQ(radiator["events"], fault["entered"] + radiator["unrouted"]);
    EXPECT_EQ(logturbo["events"], perfPipeline["entered"] + logturbo["unrouted"]);
    // For faultPipeline this is 11 = 5 completed + 6 ended + 0 in flight, where privacy ended five
    // and storage one. A counter that the dump lacks reads as 0 through operator[].
    for (auto *pipeline : {&fault, &reports, &perfPipeline}) {
        EXPECT_EQ((*pipeline)["entered"],
                  (*pipeline)["completed"] + Sum(*pipeline, "ended.") + (*pipeline)["inFlight"])
            << lastDump;
        EXPECT_EQ((*pipeline)["inFlight"], 0u) << lastDump;
    }
    EXPECT_EQ(reports["entered"], 1u);  // the over-quota report
    // 11 + 1 entered = 7 passed + 5 rejected.
    EXPECT_EQ(fault["entered"] + reports["entered"], privacy["passed"] + Sum(privacy, "rejected."));
    EXPECT_EQ(fault["ended.EventPrivacyCompliance"] + reports["ended.EventPrivacyCompliance"],
              Sum(privacy, "rejected."));
    // 7 = 4 stored + 1 over quota + 1 paced + 1 refused, which leaves 0 for the other three.
    EXPECT_EQ(privacy["passed"], storage["stored"] + storage["droppedQuota"] +
                                     storage["droppedPacing"] + storage["refused"] +
                                     storage["raw"] + storage["passedOn"] + storage["notStored"]);
    EXPECT_EQ(storage["notStored"], 0u);
    // A refusal ends the event's way through the pipeline, unlike a drop for quota or pacing.
    EXPECT_EQ(fault["ended.EventStorageManager"], storage["refused"]);
    const uint64_t reachedLogs = privacy["passed"] - storage["refused"];
    // 6 = 1 planned + 4 skipped + 1 passed on + 0 refused.
    EXPECT_EQ(reachedLogs,
              logs["packsPlanned"] + Sum(logs, "skipped.") + logs["passedOn"] + logs["refused"]);
    EXPECT_EQ(logs["packsPlanned"],
              logs["packsWritten"] + logs["packsFailed"] + logs["nothingToPack"]);
    // 5 + 1 completed = 4 lines written + 2 skipped.
    EXPECT_EQ(
        fault["completed"] + reports["completed"],
        info["linesWritten"] + info["linesFailed"] + Sum(info, "skipped.") + info["noInfoFile"]);
    EXPECT_EQ(perfPipeline["completed"], perf["records"]);
}

TEST_F(StatsE2eTest, Flood_KernelSourceWaitsAndLosesNothing)
{
    constexpr int kRecords = 700;  // more than the 512 events the source may have alive
    daemon.WritePluginConfig(kFloodConfig);
    // The hold has to be in place before the start, or early events could slip through and the
    // backlog might not reach the limit.
    daemon.WriteFile("/data/orbalog/vantrix/hold", "");
    ASSERT_TRUE(daemon.Start()) << daemon.Log();

    int fd = open(daemon.Path("/dev/zuev").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool written = true;
    // WriteRecord blocks once the source stops reading, so the writing needs its own thread while
    // this one watches the counter and lifts the hold. `written` needs no lock: this thread reads
    // it only after the join.
    std::thread writer([&] {
        for (int i = 0; i < kRecords && written; ++i) {
            std::string record = "EventId 901000001 -t " + std::to_string(time(nullptr)) +
                                 " -paraList {\"Reason\":\"flood " + std::to_string(i) + "\"}";
            written = WriteRecord(fd, record, std::chrono::seconds(60));
        }
    });
    // The source stops reading once 512 of its events wait behind the held plugin.
    bool waited = WaitFor([&] { return DumpStats()["source EventRadiator"]["flowWaits"] > 0; });
    // Releases the held plugin; WorkDir() + "hold" has to name the same file as the one written
    // above. The release and the join come before the ASSERT on `waited`, because returning with a
    // joinable std::thread would terminate the test program.
    unlink((daemon.WorkDir() + "hold").c_str());
    writer.join();
    close(fd);
    ASSERT_TRUE(waited) << lastDump;
    ASSERT_TRUE(written);

    Stats stats;
    // Both conditions are needed: inFlight can be 0 for a moment while records are still to come.
    ASSERT_TRUE(WaitFor([&] {
        stats = DumpStats();
        auto &fault = stats["pipeline faultPipeline"];
        return fault["entered"] == kRecords && fault["inFlight"] == 0;
    })) << lastDump;
    auto &radiator = stats["source EventRadiator"];
    EXPECT_EQ(radiator["read"], static_cast<uint64_t>(kRecords)) << lastDump;
    EXPECT_EQ(radiator["events"], static_cast<uint64_t>(kRecords));
    EXPECT_GE(radiator["flowWaits"], 1u);
    // Held events wait on the held plugin's loop, never more than the source may have alive.
    EXPECT_GE(stats["loop valve"]["deepestQueue"], 256u) << lastDump;
    EXPECT_LE(stats["loop valve"]["deepestQueue"], 512u) << lastDump;
    auto &storage = stats["plugin EventStorageManager"];
    EXPECT_EQ(stats["plugin EventPrivacyCompliance"]["passed"], static_cast<uint64_t>(kRecords));
    // All 700 records share one id, so quota or pacing may drop some. The split is left open and
    // only the total is fixed; dropped events still complete the pipeline.
    EXPECT_EQ(storage["stored"] + storage["droppedQuota"] + storage["droppedPacing"],
              static_cast<uint64_t>(kRecords))
        << lastDump;
    EXPECT_EQ(stats["pipeline faultPipeline"]["completed"], static_cast<uint64_t>(kRecords));
}

TEST_F(StatsE2eTest, OnlyPermittedCallersGetTheStats)
{
    daemon.WritePluginConfig(kConfig);
    ASSERT_TRUE(daemon.Start({}, DaemonFixture::Binary::Production)) << daemon.Log();
    auto served = daemon.Ctl({"dump", "stats"});
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.out.rfind("Stats since ", 0), 0u) << served.out;
    // The leading newline ties the match to the start of a line. A pipeline is listed with
    // entered=0 before any event has come.
    EXPECT_NE(served.out.find("\npipeline faultPipeline: entered=0"), std::string::npos)
        << served.out;
    // Calling as another user takes root. The skip comes after the checks for the permitted
    // caller, so those have run in any case.
    if (geteuid() != 0 || !daemon.ReachableBy(12345)) {
        GTEST_SKIP() << "needs root and a test root that user 12345 can enter";
    }
    auto stranger = daemon.Ctl({"dump", "stats"}, "vantrixctl", 12345);
    // The denial arrives as ordinary output with status 0, so only the text tells it from an
    // answer.
    EXPECT_EQ(stranger.status, 0);
    EXPECT_EQ(stranger.out.rfind("Permission Denial: can't dump vantrix from pid=", 0), 0u)
        << stranger.out;
    EXPECT_EQ(stranger.out.find("Stats since"), std::string::npos);
}

}  // namespace
