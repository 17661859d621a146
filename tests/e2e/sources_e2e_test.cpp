// Records written into the device nodes of the real daemon, seen by a recording plugin at
// the end of the configured pipelines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "util/daemon_fixture.h"
#include "util/node_writer.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::NodeWriter;

const char kConfig[] =
    "plugins:4\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "EventLogturboSource[thread:logturbo]:0 static\n"
    "EventRecorder[thread:recorder]:0 static\n"
    "PerfRecorder[thread:perf]:0 static\n"
    "pipelines:2\n"
    "faultPipeline:EventRecorder\n"
    "perfPipeline:PerfRecorder\n"
    "pipelinetriggers:2\n"
    "EventRadiator:faultPipeline\n"
    "EventLogturboSource:perfPipeline\n";

class SourcesE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        daemon.MakeDeviceNodes();
        daemon.WritePluginConfig(kConfig);
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        // The recorders first hear the ready notice.
        ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 1));
        ASSERT_TRUE(daemon.WaitForRecords("PerfRecorder", 1));
    }
    std::vector<Json::Value> Events(const std::string &recorder)
    {
        std::vector<Json::Value> events;
        for (const auto &line : daemon.Recorded(recorder)) {
            if (line["via"].asString() == "event") {
                events.push_back(line);
            }
        }
        return events;
    }
    DaemonFixture daemon;
};

TEST_F(SourcesE2eTest, KernelRecordReachesThePipelineWithItsExactParameterText)
{
    const std::string params = "{\"pkg\": \"com.example.app\", \"reason\": \"anr in main\"}\n";
    auto result = daemon.Ctl({"inject-event", "901001001", "1700000000", params});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2));
    auto events = Events("EventRecorder");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["eventId"].asUInt(), 901001001u);
    EXPECT_EQ(events[0]["happenTime"].asUInt64(), 1700000000u);
    EXPECT_EQ(events[0]["type"].asUInt(), 0u);
    EXPECT_EQ(events[0]["sender"].asString(), "EventRadiator");
    EXPECT_EQ(events[0]["values"]["param_list"].asString(), params);
    EXPECT_EQ(events[0]["thread"].asString(), "recorder");
}

TEST_F(SourcesE2eTest, InvalidKernelRecordsAreDroppedAndTheSourceGoesOn)
{
    NodeWriter node(daemon.Path("/dev/zuev"));
    std::string garbage;
    for (int i = 0; i < 3000; i++) {
        garbage.push_back(static_cast<char>((i * 97 + 13) & 0xff));
    }
    const std::vector<std::string> bad = {
        "EventId 0 -t 5 -paraList {}",
        "EventId 901001002 -t 5",
        "EventId -3 -t 5 -paraList {}",
        "EventId abc -t 5 -paraList {}",
        garbage,
        std::string(4096, 'E'),  // fills a whole read with no terminating zero of its own
        "",
    };
    for (const auto &record : bad) {
        if (!record.empty()) {
            ASSERT_TRUE(node.Write(record));
        }
    }
    // Huge numbers and negative times are read as the scan reads them; the daemon lives.
    ASSERT_TRUE(node.Write("EventId 99999999999 -t -5 -paraList {\"a\":1}"));
    ASSERT_TRUE(node.Write("EventId 901001003 -t 18446744073709551615 -paraList {\"ok\":true}"));
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto events = Events("EventRecorder");
    ASSERT_GE(events.size(), 1u);
    const Json::Value &last = events.back();
    EXPECT_EQ(last["eventId"].asUInt(), 901001003u);
    EXPECT_EQ(last["happenTime"].asUInt64(), 18446744073709551615ULL);
    for (const auto &e : events) {
        EXPECT_NE(e["eventId"].asUInt(), 0u);
        EXPECT_NE(e["eventId"].asUInt(), 901001002u);
    }
    EXPECT_GE(daemon.Log().find("I vantrix: ParseEvent event invalid") != std::string::npos, true);
    EXPECT_TRUE(daemon.Running());
}

TEST_F(SourcesE2eTest, OversizeKernelRecordIsReadInPieces)
{
    // 4096 bytes fill one read; the rest comes as a read of its own, which is no record.
    std::string params = "{\"blob\":\"" + std::string(5000, 'x') + "\"}";
    ASSERT_EQ(daemon.Ctl({"inject-event", "901001004", "7", params}).status, 0);
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2));
    auto events = Events("EventRecorder");
    ASSERT_EQ(events.size(), 1u);
    std::string head = "EventId 901001004 -t 7 -paraList ";
    EXPECT_EQ(events[0]["values"]["param_list"].asString(), params.substr(0, 4096 - head.size()));
    EXPECT_TRUE(daemon.WaitForLog("ParseEvent event invalid"));
}

TEST_F(SourcesE2eTest, ExceptionLogRecordIsCutTo1023Bytes)
{
    std::string record = "{\"type\":\"jank\",\"data\":\"" + std::string(2000, 'p') + "\"}";
    auto result = daemon.Ctl({"inject-perf", record});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(daemon.WaitForRecords("PerfRecorder", 2));
    ASSERT_EQ(daemon.Ctl({"inject-perf", "{\"type\":\"small\"}"}).status, 0);
    ASSERT_TRUE(daemon.WaitForRecords("PerfRecorder", 3));
    auto events = Events("PerfRecorder");
    ASSERT_EQ(events.size(), 2u);  // the cut-off rest of the first record is not a record
    EXPECT_EQ(events[0]["eventId"].asUInt(), 902902u);
    EXPECT_EQ(events[0]["type"].asUInt(), 0u);
    EXPECT_EQ(events[0]["sender"].asString(), "EventLogturboSource");
    EXPECT_EQ(events[0]["values"]["save_param_list"].asString(), record.substr(0, 1023));
    EXPECT_EQ(events[0]["values"].size(), 1u);
    EXPECT_EQ(events[1]["values"]["save_param_list"].asString(), "{\"type\":\"small\"}");
    // A record with a zero byte inside is cut at that byte.
    NodeWriter node(daemon.Path("/dev/zu_exception_log"));
    ASSERT_TRUE(node.Write(std::string("before\0after", 12)));
    ASSERT_TRUE(daemon.WaitForRecords("PerfRecorder", 4));
    EXPECT_EQ(Events("PerfRecorder")[2]["values"]["save_param_list"].asString(), "before");
}

TEST_F(SourcesE2eTest, TenThousandRecordsArriveInOrderNoneMergedOrLost)
{
    constexpr int kRecords = 10000;
    NodeWriter node(daemon.Path("/dev/zuev"));
    for (int i = 0; i < kRecords; i++) {
        ASSERT_TRUE(node.Write("EventId " + std::to_string(901000000 + i) + " -t " +
                               std::to_string(i) + " -paraList {\"n\":" + std::to_string(i) + "}"));
    }
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", kRecords + 1, std::chrono::seconds(120)));
    auto events = Events("EventRecorder");
    ASSERT_EQ(events.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; i++) {
        ASSERT_EQ(events[i]["eventId"].asUInt(), static_cast<unsigned>(901000000 + i)) << i;
        ASSERT_EQ(events[i]["values"]["param_list"].asString(), "{\"n\":" + std::to_string(i) + "}")
            << i;
    }
}

TEST_F(SourcesE2eTest, ConcurrentInjectorsTakeTurns)
{
    constexpr int kClients = 6;
    constexpr int kEach = 15;
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; i++) {
                int id = 902000000 + c * 1000 + i;
                if (daemon.Ctl({"inject-event", std::to_string(id), "1",
                                "{\"c\":" + std::to_string(c) + "}"})
                            .status != 0 ||
                    daemon.Ctl({"inject-perf", "{\"id\":" + std::to_string(id) + "}"}).status !=
                        0) {
                    failures++;
                }
            }
        });
    }
    for (auto &client : clients) {
        client.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", kClients * kEach + 1));
    ASSERT_TRUE(daemon.WaitForRecords("PerfRecorder", kClients * kEach + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Events("EventRecorder").size(), static_cast<size_t>(kClients * kEach));
    auto perf = Events("PerfRecorder");
    ASSERT_EQ(perf.size(), static_cast<size_t>(kClients * kEach));
    for (const auto &event : perf) {
        std::string text = event["values"]["save_param_list"].asString();
        EXPECT_EQ(text.find('{', 1), std::string::npos) << "merged: " << text;
    }
}

TEST(SourcesMissingNodeE2eTest, MissingNodesAreLoggedAndTheDaemonRunsOn)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kConfig);  // no device nodes
    ASSERT_TRUE(daemon.Start());
    EXPECT_TRUE(daemon.WaitForLog("E vantrix: StartEventSource open log exception failed"));
    EXPECT_TRUE(daemon.WaitForLog(
        "E vantrix: openExceptionLogFd No kernel exception log monitor support (errno=2)"));
    EXPECT_EQ(daemon.Ctl({"dump"}).status, 0);
    auto inject = daemon.Ctl({"inject-event", "901001001", "1", "{}"});
    EXPECT_EQ(inject.status, 1);
}

}  // namespace
