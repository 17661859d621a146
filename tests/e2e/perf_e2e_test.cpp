// Performance records written into the exception-log node of the real daemon: the analyzer's
// events reach the pipeline "dftFaultEvent" (a recording plugin there) and its report lines
// come back through the dump command.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/daemon_fixture.h"
#include "fixtures/node_writer.h"
#include "fixtures/perf_records.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::NodeWriter;

// Runs the daemon with the analyzer, storage and a recorder, feeds it performance records and
// checks what comes out at each end. Every test starts from the fixture, which brings up a fresh
// daemon and waits for the recorder's first notice. Records then go in through the control command
// or straight into the device node, and results are read from the recorder, the event database,
// the dump and the log. Storage stands before the recorder in the fault pipeline, so recorded
// events already carry what storage added.
const char kConfig[] =
    "plugins:4\n"
    "EventLogturboSource[thread:logturbo]:0 static\n"
    "PerfLogAnalyzer[thread:perflog]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "ReportRecorder[thread:recorder]:0 static\n"
    "pipelines:2\n"
    "perfPipeline:PerfLogAnalyzer\n"
    "dftFaultEvent:EventStorageManager ReportRecorder\n"
    "pipelinetriggers:1\n"
    "EventLogturboSource:perfPipeline\n";

// The history fillers, a long message that waited 51 of its 100 ms for a lock, and a frame
// it made late.
using vantrix_test::kPerfFillers;
using vantrix_test::kPerfFrame;
using vantrix_test::kPerfLock;
using vantrix_test::kPerfMsg;

// A parse error is only an EXPECT, so the caller still gets a value back. Comparing parsed values
// instead of text makes key order and spacing irrelevant.
Json::Value Parse(const std::string &text)
{
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << text;
    return value;
}

class PerfE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Nodes and configuration must exist before the start. A failed ASSERT here keeps the test
        // body from running.
        daemon.MakeDeviceNodes();
        daemon.WritePluginConfig(kConfig);
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        // The recorder first hears the ready notice.
        ASSERT_TRUE(daemon.WaitForRecords("ReportRecorder", 1));
    }
    // ASSERT in a helper returns from the helper only; the calling test goes on after a failed
    // injection.
    void Inject(const std::string &record)
    {
        auto result = daemon.Ctl({"inject-perf", record});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // Keeps the order of recording and drops entries such as the ready notice, so indexes here are
    // two behind nothing but events: the first event is index 0.
    std::vector<Json::Value> Events()
    {
        std::vector<Json::Value> events;
        for (const auto &line : daemon.Recorded("ReportRecorder")) {
            if (line["via"].asString() == "event") {
                events.push_back(line);
            }
        }
        return events;
    }
    // The dump's lines with their leading date and time checked and removed.
    std::vector<std::string> DumpLines()
    {
        auto result = daemon.Ctl({"dump", "plugin", "PerfLogAnalyzer"});
        EXPECT_EQ(result.status, 0) << result.err;
        static const std::regex kTime("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
        std::vector<std::string> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(std::regex_search(line, kTime)) << line;
            // Date, space and time take 10 + 1 + 8 = 19 characters. The size check matters because
            // substr(19) throws on a shorter line.
            lines.push_back(line.size() >= 19 ? line.substr(19) : line);
        }
        return lines;
    }

    DaemonFixture daemon;
};

TEST_F(PerfE2eTest, LockWaitBehindALateFrameBecomesEventsAndDumpLines)
{
    auto summary = daemon.Ctl({"dump"});
    EXPECT_NE(summary.out.find("PluginName:PerfLogAnalyzer Version:PerfLogAnalyzer-1.0 "
                               "Thread:perflog\n"),
              std::string::npos)
        << summary.out;
    for (const auto &record : kPerfFillers) {
        Inject(record);
    }
    // Order counts: the lock record is matched with the message before it, and the late frame
    // comes last.
    Inject(kPerfMsg);
    Inject(kPerfLock);
    Inject(kPerfFrame);
    // Three records are the ready notice plus the two events.
    ASSERT_TRUE(daemon.WaitForRecords("ReportRecorder", 3)) << daemon.Log();
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);

    EXPECT_EQ(events[0]["eventId"].asUInt(), 902001005u);
    Json::Value lockPayload = Parse(kPerfLock);
    Json::Value msg = Parse(kPerfMsg);
    // The expected lock event is the lock record itself with these message fields merged in at the
    // same level.
    for (const char *key : {"PackageName", "MsgWallTime", "MsgPlanTime", "Latency", "MsgSeq",
                            "TargetName", "Callback", "MsgWhat"}) {
        lockPayload[key] = msg[key];
    }
    // Must stay a signed int: jsoncpp compares number types as well, and parses 100 as signed.
    lockPayload["MsgPid"] = 100;
    EXPECT_EQ(Parse(events[0]["values"]["param_list"].asString()), lockPayload);

    EXPECT_EQ(events[1]["eventId"].asUInt(), 902001003u);
    Json::Value framePayload(Json::objectValue);
    // Unlike the lock payload, the frame record is nested whole under one key.
    framePayload["ParaClass"] = Parse(kPerfFrame);
    EXPECT_EQ(Parse(events[1]["values"]["param_list"].asString()), framePayload);
    // Both are stored rows, with the payloads the pipeline carried.
    std::string rows = vantrix_test::Sqlite3(
        daemon.WorkDir() + "event.db", "select event_id, param_list from event_info order by id");
    // Compared as raw text, so the stored payload must match the recorded one byte for byte.
    EXPECT_EQ(rows, "902001005|" + events[0]["values"]["param_list"].asString() + "\n902001003|" +
                        events[1]["values"]["param_list"].asString() + "\n");
    for (const auto &event : events) {
        EXPECT_EQ(event["type"].asUInt(), 2u);
        EXPECT_EQ(event["sender"].asString(), "PerformanceLog");
        EXPECT_GT(event["happenTime"].asUInt64(), 1600000000u);
        // The analyzer sets the parameters only; storage adds its log decision on the way.
        Json::Value values = event["values"];
        // Works on a copy, since the event is const and removeMember changes its object.
        values.removeMember("noCatchLog");
        EXPECT_EQ(values.getMemberNames(), std::vector<std::string>{"param_list"});
        EXPECT_EQ(event["thread"].asString(), "recorder");
    }

    auto lines = DumpLines();
    // The dump runs from newest to oldest: the frame, the message, then the lock, although the
    // lock event was sent first.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              " EventId: 902001003 The errorinfo is: PID:100.PackageName:com.app."
              "PlanTimeER:1050.");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the line open.
    EXPECT_EQ(lines[1].rfind(": EventId = 902049099 Err in com.app pid:100 msg wallTime=100ms", 0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind(":EventId= 902001005 Err in com.locker lock contention cause com.app "
                             "pid:100 msg took 100ms, waiter_thread:main",
                             0),
              0u)
        << lines[2];
    EXPECT_NE(daemon.Log().find("E vantrix_perf:  [902001005, com.locker, 100, lock waiting]"),
              std::string::npos);
}

TEST_F(PerfE2eTest, BurstOfBadRecordsLeavesTheAnalyzerWorking)
{
    std::string garbage;
    for (int i = 0; i < 900; i++) {
        // Since 97 is odd, each run of 256 bytes holds every byte value once, zero and newline
        // included; it starts 13, 110, 207, 48.
        garbage.push_back(static_cast<char>((i * 97 + 13) & 0xff));
    }
    const std::vector<std::string> bad = {
        garbage,
        "not json",
        "[1,2]",
        R"({"EventID":"1001"})",
        R"({"EventID":1001,"PID":"x","MsgWallTime":[1],"PackageName":{"a":1}})",
        R"({"EventID":1001,"PID":100,"MsgWallTime":9223372036854775807,)"
        R"("PlanTimeER":-9223372036854775808,"Latency":18446744073709551615})",
        R"({"EventID":1013,"PID":100,"DispatchTime":-1,"Duration":1e300})",
        R"({"EventID":1014,"PID":100,"DispatchTime":18446744073709551615,"Latency":-7})",
        R"({"EventID":902001003,"PID":101,"PlanTimeER":-5})",
        R"({"EventID":902003001,"OomAdj":99999999999,"UID":"u"})",
    };
    NodeWriter node(daemon.Path("/dev/zu_exception_log"));
    constexpr int kRecords = 10000;
    for (int i = 0; i < kRecords; i++) {
        // Remainders 0 to 9 pick the ten bad records in turn and 10 gives a valid one. That makes
        // 909 valid records, the last at i = 9998 (11 * 908 + 10).
        std::string record =
            i % 11 == 10 ? R"({"EventID":902049099,"PackageName":"p)" + std::to_string(i) + R"("})"
                         : bad[static_cast<size_t>(i % 11) % bad.size()];
        ASSERT_TRUE(node.Write(record)) << i;
    }
    for (const auto &record : kPerfFillers) {
        ASSERT_TRUE(node.Write(record));
    }
    ASSERT_TRUE(node.Write(kPerfMsg));
    ASSERT_TRUE(node.Write(kPerfLock));
    ASSERT_TRUE(node.Write(kPerfFrame));
    // The frame is written last, so its log line shows that the analyzer has worked through the
    // backlog.
    ASSERT_TRUE(daemon.WaitForLog("doframe latency due to msg", std::chrono::seconds(120)));
    EXPECT_TRUE(daemon.Running());
    auto lines = DumpLines();
    // With 909 valid records written, 512 lines means that the dump holds only the newest ones.
    // Three lines come from the final sequence, so index 3 is the last valid record, p9998.
    ASSERT_EQ(lines.size(), 512u);
    EXPECT_EQ(lines[0].rfind(" EventId: 902001003 The errorinfo is: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2].rfind(":EventId= 902001005 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], " EventId: 902049099 The errorinfo is: PackageName:p9998.");
    ASSERT_TRUE(daemon.WaitForRecords("ReportRecorder", 3));
    auto events = Events();
    // Malformed records may yield events of their own, so only the last two events are fixed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["eventId"].asUInt(), 902001005u);
    EXPECT_EQ(events.back()["eventId"].asUInt(), 902001003u);
}

}  // namespace
