// Records written into the device nodes of the real daemon, seen by a recording plugin at
// the end of the configured pipelines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "fixtures/daemon_fixture.h"
#include "fixtures/node_writer.h"
#include "fixtures/wait_for.h"
#include "sources/event_logturbo_source.h"
#include "sources/event_radiator.h"

namespace {

using android::Vantrix::kLogturboMaxEventsInFlight;
using android::Vantrix::kRadiatorMaxEventsInFlight;
using vantrix_test::DaemonFixture;
using vantrix_test::NodeWriter;
using vantrix_test::WaitFor;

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
    const std::string params =
        "{\"PackageName\": \"com.example.app\", \"ExceptionMessage\": \"anr in main\"}\n";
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
    // The last record written is the last to arrive.
    ASSERT_TRUE(WaitFor([&] {
        auto events = Events("EventRecorder");
        return !events.empty() && events.back()["eventId"].asUInt() == 901001003u;
    })) << daemon.Log();
    auto events = Events("EventRecorder");
    const Json::Value &last = events.back();
    EXPECT_EQ(last["eventId"].asUInt(), 901001003u);
    EXPECT_EQ(last["happenTime"].asUInt64(), 18446744073709551615ULL);
    for (const auto &e : events) {
        EXPECT_NE(e["eventId"].asUInt(), 0u);
        EXPECT_NE(e["eventId"].asUInt(), 901001002u);
    }
    EXPECT_NE(daemon.Log().find("I vantrix: ParseEvent event invalid"), std::string::npos);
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
    // One more record on each node after all the others: once it has arrived, so has every
    // record before it, and anything merged or doubled would show in the counts.
    ASSERT_EQ(daemon.Ctl({"inject-event", "903000000", "1", "{}"}).status, 0);
    ASSERT_EQ(daemon.Ctl({"inject-perf", "{\"last\":1}"}).status, 0);
    ASSERT_TRUE(WaitFor([&] {
        auto events = Events("EventRecorder");
        auto perf = Events("PerfRecorder");
        return !events.empty() && events.back()["eventId"].asUInt() == 903000000u &&
               !perf.empty() && perf.back()["values"]["save_param_list"] == "{\"last\":1}";
    })) << daemon.Log();
    EXPECT_EQ(Events("EventRecorder").size(), static_cast<size_t>(kClients * kEach + 1));
    auto perf = Events("PerfRecorder");
    ASSERT_EQ(perf.size(), static_cast<size_t>(kClients * kEach + 1));
    perf.pop_back();
    for (const auto &event : perf) {
        std::string text = event["values"]["save_param_list"].asString();
        EXPECT_EQ(text.find('{', 1), std::string::npos) << "merged: " << text;
    }
}

// A terminal's far side, standing in for a device node whose driver goes away: once the
// near side is closed, the node reports an error and end of file for ever.
class HangingNode {
  public:
    HangingNode() : master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            const char *name = ptsname(master);
            slave = name != nullptr ? name : "";
        }
    }
    ~HangingNode() { HangUp(); }
    void HangUp()
    {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    int master;
    std::string slave;
};

TEST(SourcesHangUpE2eTest, NodesThatHangUpAreRestedAndNotSpunOn)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kConfig);
    HangingNode event;
    HangingNode exception;
    if (event.slave.empty() || exception.slave.empty()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    ASSERT_EQ(symlink(event.slave.c_str(), daemon.Path("/dev/zuev").c_str()), 0);
    ASSERT_EQ(symlink(exception.slave.c_str(), daemon.Path("/dev/zu_exception_log").c_str()), 0);
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    // Both sources wait on their nodes; then the drivers go away.
    ASSERT_TRUE(daemon.WaitForOpen("/dev/zuev")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForOpen("/dev/zu_exception_log")) << daemon.Log();
    event.HangUp();
    exception.HangUp();
    EXPECT_TRUE(daemon.WaitForLog("StartEventSource " + daemon.Path("/dev/zuev") +
                                  " failed, opening it again in 1000 ms"));
    EXPECT_TRUE(
        daemon.WaitForLog("StartSource /dev/zu_exception_log failed, opening it again in 1000 ms"));
    long before = daemon.CpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long used = daemon.CpuTicks() - before;
    // An idle daemon uses next to nothing; a source that waited on the node again at once
    // would run the whole second, however busy the machine.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks used in one second: " << used;
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(daemon.Ctl({"dump"}).status, 0);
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

// A writer that floods a node in packet mode, which keeps each write a record of its own
// however many wait in the pipe, as a kernel node hands them out; it comes to rest once the
// daemon stops taking records and the node is full.
class NodeFlood {
  public:
    ~NodeFlood()
    {
        if (writer.joinable()) {
            writer.join();
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    // False when the kernel has no packet mode for pipes.
    bool Open(const std::string &node)
    {
        fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
        const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        return flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0 &&
               (fcntl(fd, F_GETFL) & O_DIRECT) != 0;
    }
    // Records of the largest size that the node holds by itself.
    size_t NodeRecords() const { return static_cast<size_t>(fcntl(fd, F_GETPIPE_SZ)) / 4096; }
    void Start(uint32_t records, std::function<std::string(uint32_t)> record)
    {
        writer = std::thread([this, records, record] {
            for (uint32_t i = 1; i <= records; i++) {
                const std::string text = record(i);
                if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                    return;
                }
                written = i;
            }
        });
    }
    // Waits until at least `least` records are written and the writer has rested for 300 ms;
    // the records written then, 0 when it never came to rest.
    uint32_t WaitForRest(uint32_t least)
    {
        uint32_t seen = 0;
        int still = 0;
        const bool rested = WaitFor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            still = written == seen ? still + 1 : 0;
            seen = written;
            return seen >= least && still >= 6;
        });
        return rested ? seen : 0;
    }

  private:
    int fd = -1;
    std::atomic<uint32_t> written{0};
    std::thread writer;
};

// A writer floods the kernel node while a slow plugin holds the fault road: the daemon takes
// no more records than its limit of events in flight (the rest wait in the node), and once
// the road moves again every record arrives, in order.
TEST(SourcesFloodE2eTest, AHeldRoadLeavesTheFloodInTheNodeAndLosesNothing)
{
    signal(SIGPIPE, SIG_IGN);  // a write to a node nobody reads any more fails instead
    NodeFlood flood;           // destroyed after the daemon, so that its writer ends
    DaemonFixture daemon;
    daemon.MakeDeviceNodes();
    daemon.WritePluginConfig(
        "plugins:2\nEventRadiator[thread:radiator]:0 static\nRoadHold[thread:hold]:0 static\n"
        "pipelines:1\nfaultPipeline:RoadHold\npipelinetriggers:1\nEventRadiator:faultPipeline\n");
    daemon.WriteFile("/data/orbalog/vantrix/hold", "");
    ASSERT_TRUE(daemon.Start()) << daemon.Log();

    if (!flood.Open(daemon.Path("/dev/zuev"))) {
        GTEST_SKIP() << "this kernel has no packet mode for pipes";
    }
    constexpr uint32_t kRecords = 3000;
    flood.Start(kRecords, [](uint32_t i) {
        return "EventId " + std::to_string(901000000 + i) + " -t 5 -paraList {\"n\":1}";
    });
    const uint32_t seen = flood.WaitForRest(kRadiatorMaxEventsInFlight);
    ASSERT_NE(seen, 0u);
    const size_t nodeRecords = flood.NodeRecords();
    // Events alive, one more read and waiting for room, and the node's own records.
    EXPECT_LE(seen, kRadiatorMaxEventsInFlight + 1 + nodeRecords);
    EXPECT_LT(seen, kRecords);

    unlink(daemon.Path("/data/orbalog/vantrix/hold").c_str());
    const std::string all = "received " + std::to_string(kRecords) + " out_of_order 0\n";
    EXPECT_TRUE(WaitFor([&] {
        return daemon.Ctl({"dump", "plugin", "RoadHold"}).out == all;
    })) << daemon.Ctl({"dump", "plugin", "RoadHold"}).out;
}

// The same flood on the exception-log node, whose records end in the analyzer: each one
// raises a report into "dftFaultEvent", and while a slow plugin holds that road the node's
// reading stops too, so that the reports waiting on the road stay bounded however long the
// writer goes on. Once the road moves again every report arrives.
TEST(SourcesFloodE2eTest, AHeldFaultRoadLeavesTheExceptionLogFloodInTheNode)
{
    signal(SIGPIPE, SIG_IGN);
    NodeFlood flood;
    DaemonFixture daemon;
    daemon.MakeDeviceNodes();
    daemon.WritePluginConfig(
        "plugins:3\nEventLogturboSource[thread:logturbo]:0 static\n"
        "PerfLogAnalyzer[thread:perflog]:0 static\nRoadHold[thread:hold]:0 static\n"
        "pipelines:2\nperfPipeline:PerfLogAnalyzer\ndftFaultEvent:RoadHold\n"
        "pipelinetriggers:1\nEventLogturboSource:perfPipeline\n");
    daemon.WriteFile("/data/orbalog/vantrix/hold", "");
    ASSERT_TRUE(daemon.Start()) << daemon.Log();

    if (!flood.Open(daemon.Path("/dev/zu_exception_log"))) {
        GTEST_SKIP() << "this kernel has no packet mode for pipes";
    }
    // Each record is a long frame of a package of its own: one report each, no summary.
    constexpr uint32_t kRecords = 5000;
    flood.Start(kRecords, [](uint32_t i) {
        return R"({"EventID":902001004,"PID":1,"PackageName":"p)" + std::to_string(i) + "\"}";
    });
    const uint32_t seen = flood.WaitForRest(kLogturboMaxEventsInFlight);
    ASSERT_NE(seen, 0u);
    const size_t nodeRecords = flood.NodeRecords();
    // Records in the analyzer's hands and their reports on the road, one more read and
    // waiting for room, and the node's own records.
    EXPECT_LE(seen, 2 * kLogturboMaxEventsInFlight + 1 + nodeRecords);
    EXPECT_LT(seen, kRecords);

    unlink(daemon.Path("/data/orbalog/vantrix/hold").c_str());
    const std::string all = "received " + std::to_string(kRecords);
    EXPECT_TRUE(WaitFor([&] {
        return daemon.Ctl({"dump", "plugin", "RoadHold"}).out.rfind(all + " ", 0) == 0;
    })) << daemon.Ctl({"dump", "plugin", "RoadHold"}).out;
}

}  // namespace
