// The storage plugin inside the real daemon: fault records written to the kernel node end
// up as rows that the sqlite3 tool reads back, the dump commands answer through vantrixctl,
// and a kill in the middle of a burst leaves a sound file that holds everything the daemon
// had acknowledged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "fixtures/daemon_fixture.h"
#include "fixtures/node_writer.h"
#include "storage/storage_test_util.h"
#include "utils/time_util.h"

namespace {

using vantrix_test::CtlResult;
using vantrix_test::DaemonFixture;
using vantrix_test::NodeWriter;
using vantrix_test::Sqlite3;

// The plugins that exist today: the kernel source feeds storage, and a recorder after it
// shows what storage marked on each event.
const char kConfig[] =
    "plugins:3\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "EventRecorder[thread:recorder]:0 static\n"
    "pipelines:2\n"
    "faultPipeline:EventStorageManager EventRecorder\n"
    "dftFaultEvent:EventStorageManager EventRecorder\n"
    "pipelinetriggers:1\n"
    "EventRadiator:faultPipeline\n";

// Polls every 10 ms and returns false once the limit has passed. The first check comes at once,
// but with a limit of zero the condition is not tried at all. The steady clock keeps changes of
// the system time out of the wait.
bool WaitFor(const std::function<bool()> &condition,
             std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Builds the text form that the kernel node takes: id 901300000, time 5 and "{}" give "EventId
// 901300000 -t 5 -paraList {}". `params` is added without escaping, so tests can send any bytes.
std::string Record(uint32_t id, uint64_t time, const std::string &params)
{
    return "EventId " + std::to_string(id) + " -t " + std::to_string(time) + " -paraList " + params;
}

// SetUp writes the default configuration but does not start the daemon, so a test can still
// replace files before it calls StartDaemon.
class StorageE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        daemon.MakeDeviceNodes();
        daemon.WritePluginConfig(kConfig);
        daemon.WriteFile("/system/etc/vantrix/event_quota.xml", vantrix_test::StorageQuotaXml());
        daemon.WriteFile("/system/etc/vantrix/event_upload.xml", vantrix_test::StorageUploadXml());
    }
    // The ready notice is itself a recorded line, so the counts passed to WaitForRecords in the
    // tests are one higher than the number of events. Records of an earlier run stay counted, so
    // after a restart this wait is met at once and does not show that the new daemon is ready.
    void StartDaemon()
    {
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 1));  // the ready notice
    }
    std::string Db() const { return daemon.WorkDir() + "event.db"; }
    CtlResult Dump(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"dump", "plugin", "EventStorageManager"};
        all.insert(all.end(), args.begin(), args.end());
        return daemon.Ctl(all);
    }
    // Keeps only lines that came as events, which leaves out the ready notice; the indexes in the
    // tests rely on that.
    std::vector<Json::Value> Events()
    {
        std::vector<Json::Value> events;
        for (const auto &line : daemon.Recorded("EventRecorder")) {
            if (line["via"].asString() == "event") {
                events.push_back(line);
            }
        }
        return events;
    }

    DaemonFixture daemon;
    // Read once per test, so that all records stamped with it fall on the same day and the daily
    // counts do not split at midnight.
    const uint64_t now = static_cast<uint64_t>(time(nullptr));
};

TEST_F(StorageE2eTest, KernelRecordsBecomeRowsThatTheSqliteToolReads)
{
    StartDaemon();
    // The single quotes would end an SQL string literal early if the value were pasted into a
    // statement, so this text has to come back unchanged.
    const std::string quoted = "{\"pkg\":\"com.example.app\",\"why\":\"it's 'broken'\"}";
    ASSERT_EQ(daemon.Ctl({"inject-event", "901000001", std::to_string(now), quoted}).status, 0);
    ASSERT_EQ(daemon.Ctl({"inject-event", "901000001", std::to_string(now), quoted}).status, 0);
    ASSERT_EQ(daemon.Ctl({"inject-event", "901000010", std::to_string(now), "{}"}).status, 0);
    // The ready notice and three events.
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 4));
    // Three events give two rows, because the repeated id shares one.
    ASSERT_TRUE(WaitFor([&] { return Sqlite3(Db(), "select count(*) from event_daily") == "2\n"; }))
        << daemon.Log();
    // The same id with the same parameters raises occured_cnt to 2 instead of adding a row.
    EXPECT_EQ(Sqlite3(Db(), "select event_id, occured_cnt, param_list from event_info order by id"),
              "901000001|2|" + quoted + "\n901000010|1|{}\n");
    EXPECT_EQ(Sqlite3(Db(), "select event_id, daily_cnt from event_daily order by id"),
              "901000001|2\n901000010|1\n");
    EXPECT_EQ(Sqlite3(Db(), "pragma integrity_check"), "ok\n");
    auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["values"]["noCatchLog"].asString(), "NO_LOG_CONFIG");
    EXPECT_FALSE(events[2]["values"].isMember("noCatchLog"));  // logs may be collected

    CtlResult query = Dump({"query", "event_daily"});
    ASSERT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.out.rfind("dump table event_daily cmd num=2:\ntable:    id    event_id", 0), 0u)
        << query.out;
    EXPECT_NE(query.out.find("     901000010    1"), std::string::npos) << query.out;
    // Without a table name the query goes through the tables, the version table included.
    CtlResult all = Dump({"query"});
    EXPECT_NE(all.out.find("dump table version cmd num=2:"), std::string::npos);
    CtlResult quota = Dump({"quota", "901000003"});
    EXPECT_NE(quota.out.find("EventId 901000003 quota :\n    dailyCnt = 3\n"), std::string::npos)
        << quota.out;
    EXPECT_EQ(Dump({"quota", "abc"}).out, "EventId abc invalid\n");

    // Updates are refused until safecheck is "0". The next call succeeds without a restart, so the
    // running daemon takes up the changed property.
    EXPECT_EQ(Dump({"update", "event_daily", "0"}).out, "not support cmd\n");
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    EXPECT_EQ(Dump({"update", "event_info", "901000010", "visible", "1"}).out,
              "update table event_info:\nupdate eventId 901000010 OK");
    // Id 0 stands for all rows here: event_daily is empty afterwards, while the changed row in
    // event_info remains.
    EXPECT_EQ(Dump({"update", "event_daily", "0"}).out,
              "update table event_daily:\ndelete eventid 0 OK");
    EXPECT_EQ(Sqlite3(Db(),
                      "select count(*) from event_daily; select visible from event_info "
                      "where event_id = 901000010"),
              "0\n1\n");
}

TEST_F(StorageE2eTest, TheOverQuotaReportIsStoredThroughTheReportPipeline)
{
    StartDaemon();
    // 901000003 may occur 3 times a day; an hour apart none is paced. Two days back counts
    // as today, and hours after now could cross midnight and start a new day.
    const uint64_t first = now - 2 * 86400;
    for (uint64_t i = 0; i < 4; i++) {
        ASSERT_EQ(daemon.Ctl({"inject-event", "901000003", std::to_string(first + i * 3600), "{}"})
                      .status,
                  0);
    }
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 6));  // four events and the report
    auto events = Events();
    // Four events and the report; the ready notice is not among them.
    ASSERT_EQ(events.size(), 5u);
    // The fourth event is the first one over the quota of 3. It still reaches the recorder, marked
    // with the reason, and the report follows it.
    EXPECT_EQ(events[3]["values"]["dropReason"].asString(), "over daily quota");
    const Json::Value &report = events[4];
    EXPECT_EQ(report["eventId"].asUInt(), 908002004u);
    EXPECT_EQ(report["sender"].asString(), "vantrix_event");
    EXPECT_EQ(report["params"]["eventId"].asString(), "901000003");
    EXPECT_EQ(report["params"]["maxCnt"].asString(), "3");
    ASSERT_TRUE(WaitFor([&] {
        return Sqlite3(Db(), "select count(*) from event_daily where event_id = 908002004") ==
               "1\n";
    }));
    // daily_cnt counts all four occurrences, the dropped one included; over_cnt counts just the
    // one beyond the quota.
    EXPECT_EQ(Sqlite3(Db(),
                      "select daily_cnt, over_cnt from event_daily where event_id = "
                      "901000003"),
              "4|1\n");
}

TEST_F(StorageE2eTest, AKillDuringABurstKeepsEverythingAcknowledged)
{
    StartDaemon();
    NodeWriter node(daemon.Path("/dev/zuev"));
    ASSERT_GE(node.fd, 0);
    constexpr uint32_t kFirst = 1500;
    // The total, not the size of the second part: 1500 records go in before the dump and 4500
    // after it.
    constexpr uint32_t kBurst = 6000;
    for (uint32_t i = 0; i < kFirst; i++) {
        // Each record has an id of its own, so each stored event is one row and rows can be
        // compared with events by counting.
        ASSERT_TRUE(node.Write(Record(901300000 + i, now, "{\"n\":" + std::to_string(i) + "}")));
    }
    // What a dump shows is committed first; the newest row id it prints is acknowledged.
    CtlResult shown = Dump({"query", "event_info", "901300000"});
    ASSERT_EQ(shown.status, 0);
    CtlResult newest = Dump({"query", "event_info"});
    ASSERT_EQ(newest.status, 0);
    // The first data row starts with a newline and seven spaces, eight characters in all, which
    // the + 8 below steps over. stol then skips any further padding and stops after the digits of
    // the id.
    size_t rowStart = newest.out.find("\n       ");
    ASSERT_NE(rowStart, std::string::npos) << newest.out;
    long acknowledged = std::stol(newest.out.substr(rowStart + 8, 12));
    ASSERT_GT(acknowledged, 0);
    // Read with the sqlite3 tool while the daemon runs, as a second lower bound that does not
    // depend on the dump.
    std::string seen = Sqlite3(Db(), "select count(*) from event_info");
    long seenCount = std::stol(seen);

    for (uint32_t i = kFirst; i < kBurst; i++) {
        ASSERT_TRUE(node.Write(Record(901300000 + i, now, "{\"n\":" + std::to_string(i) + "}")));
    }
    daemon.Kill();  // events still wait on the storage loop
    // How far the burst got differs from run to run, so the numbers are printed rather than
    // checked.
    std::cerr << "acknowledged " << acknowledged << ", stored at the kill "
              << Sqlite3(Db(), "select count(*) from event_info") << " of " << kBurst << "\n";
    EXPECT_EQ(Sqlite3(Db(), "pragma integrity_check"), "ok\n");
    long after = std::stol(Sqlite3(Db(), "select count(*) from event_info"));
    // More rows may have been committed between the dump and the kill, hence "at least".
    EXPECT_GE(after, acknowledged);
    EXPECT_GE(after, seenCount);
    // Ids count up from 1, so exactly N rows with an id up to N means that none is missing: with
    // 1500 acknowledged, 1500 rows have to be found.
    EXPECT_EQ(Sqlite3(Db(), "select count(*) from event_info where id <= " +
                                std::to_string(acknowledged)),
              std::to_string(acknowledged) + "\n");
    // Every event that storage passed on (the recorder after it saw it) was committed first.
    std::string passed;
    size_t passedCount = 0;
    // Builds a list such as "901300000,901300001" for the query below.
    for (const auto &event : Events()) {
        passed += (passed.empty() ? "" : ",") + event["eventId"].asString();
        passedCount++;
    }
    // With no events the list would be empty, both counts would be 0 and the comparison below
    // would prove nothing.
    ASSERT_GT(passedCount, 0u);
    EXPECT_EQ(Sqlite3(Db(), "select count(*) from event_info where event_id in (" + passed + ")"),
              std::to_string(passedCount) + "\n");
    // Each stored event has its daily row and nothing is half-written.
    EXPECT_EQ(Sqlite3(Db(),
                      "select count(*) from event_info i where not exists (select 1 from "
                      "event_daily d where d.event_id = i.event_id)"),
              "0\n");

    // The daemon starts again on the same file and goes on counting.
    StartDaemon();
    // The same id, time and parameters as the very first record, so row 1 has to go from 1 to 2
    // instead of a new row being added.
    ASSERT_TRUE(node.Write(Record(901300000, now, "{\"n\":0}")));
    ASSERT_TRUE(WaitFor([&] {
        return Sqlite3(Db(), "select occured_cnt from event_info where id = 1") == "2\n";
    })) << daemon.Log();
}

TEST_F(StorageE2eTest, OverQuotaReportsOnPipelinesWithoutLoopsComeToAnEnd)
{
    // Storage has no loop: it runs on the source's thread, and a report it raises comes back
    // into it on that same thread. 908002004, the report itself, may occur once a day.
    daemon.WritePluginConfig(
        "plugins:3\n"
        "EventRadiator[thread:radiator]:0 static\n"
        "EventStorageManager[]:0 static\n"
        "EventRecorder[thread:recorder]:0 static\n"
        "pipelines:2\n"
        "faultPipeline:EventStorageManager EventRecorder\n"
        "dftFaultEvent:EventStorageManager EventRecorder\n"
        "pipelinetriggers:1\n"
        "EventRadiator:faultPipeline\n");
    // Put into both the Stable and the Dev section, so that the limits are the same whichever one
    // the daemon uses.
    const std::string once =
        "<Summary defDailyCnt=\"200\" defLogCnt=\"10\" defLogSpace=\"300\"/>"
        "<Event eventId=\"901000001\" dailyCnt=\"1\"/>"
        "<Event eventId=\"901000002\" dailyCnt=\"1\"/>"
        "<Event eventId=\"901000005\" dailyCnt=\"1\"/>"
        "<Event eventId=\"908002004\" dailyCnt=\"1\"/>";
    // Replaces the quota file from SetUp, so it has to come before StartDaemon.
    daemon.WriteFile(
        "/system/etc/vantrix/event_quota.xml",
        "<EventQuota><Stable>" + once + "</Stable><Dev>" + once + "</Dev></EventQuota>");
    StartDaemon();
    NodeWriter node(daemon.Path("/dev/zuev"));
    ASSERT_GE(node.fd, 0);
    // Each second occurrence is over its quota and reported; the first report is stored, the
    // second is over the report's own quota and reported once more, and that one ends it.
    for (uint32_t id : {901000001u, 901000002u}) {
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(node.Write(Record(id, now, "{}")));
        }
    }
    // The report's own daily row: occurrences and those over its quota.
    auto reportCounts = [&](const std::string &want) {
        return WaitFor([&] {
            return Sqlite3(Db(),
                           "select daily_cnt || '|' || over_cnt from event_daily where "
                           "event_id = 908002004") == want + "\n";
        });
    };
    // The ready notice, four events and three reports.
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 8)) << daemon.Log();
    // The report for 901000001 is the first occurrence. The one for 901000002 is the second and
    // over the quota of 1, which raises a third that is over as well. That makes 3 occurrences, 2
    // of them over.
    ASSERT_TRUE(reportCounts("3|2")) << daemon.Log();
    // Reports that kept raising reports would recurse on this one thread until its stack ran out.
    EXPECT_TRUE(daemon.Running());

    // The next start of the day goes on from the same counts.
    daemon.Kill();
    // Start is called directly because the wait in StartDaemon is already met by the earlier
    // records; the wait for a ninth one below shows that the new run is ready.
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 9));  // the ready notice
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(node.Write(Record(901000005, now, "{}")));
    }
    // Nine so far, two events and one report.
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 12)) << daemon.Log();
    // The new report is the fourth occurrence and the third over quota. It raises no further
    // report, so the restart did not forget that the report's own quota had already been reported.
    ASSERT_TRUE(reportCounts("4|3")) << daemon.Log();
    EXPECT_TRUE(daemon.Running());
}

TEST_F(StorageE2eTest, BadRecordsAndDumpArgumentsLeaveTheDaemonAndItsRowsAlone)
{
    StartDaemon();
    NodeWriter node(daemon.Path("/dev/zuev"));
    // Text that would break a statement put together from strings, bytes that are not UTF-8, and a
    // long run of quotes that would each need escaping.
    const std::vector<std::string> params = {
        "{\"q\":\"'); drop table event_info; --\"}",
        "\xc3\x28\xff\xfe not utf-8",
        "x' or '1'='1",
        std::string(4000, '\''),
    };
    for (size_t i = 0; i < params.size(); i++) {
        ASSERT_TRUE(node.Write(Record(901400000 + i, now, params[i])));
    }
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", params.size() + 1));
    // Without this the updates below would end at "not support cmd" before their arguments are
    // looked at.
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    const std::vector<std::vector<std::string>> bad = {
        {"query", "event_info; drop table event_daily"},
        {"query", "event_info", "1 or 1=1", "-1"},
        {"query", "event_info", "901400000", "x"},
        {"update", "event_daily"},
        {"update", "version", "0", "version"},
        {"update", "event_info", "901400001", "visible", "1) or (1=1"},
        {"update", "event_info", "0", "bogus", "1", "event_id"},
        {"update", "sqlite_master", "0"},
        {"quota", "-5"},
        {"quota", "901000001 or 1=1"},
    };
    for (const auto &args : bad) {
        // Refused arguments still give status 0, so whether they did any harm shows only in the
        // rows checked below.
        EXPECT_EQ(Dump(args).status, 0);
    }
    ASSERT_TRUE(WaitFor([&] {
        return Sqlite3(Db(), "select count(*) from event_info") ==
               std::to_string(params.size()) + "\n";
    }));
    EXPECT_EQ(Sqlite3(Db(), "pragma integrity_check"), "ok\n");
    // Four ids give four daily rows; a smaller number would mean that one of the bad updates had
    // deleted something.
    EXPECT_EQ(Sqlite3(Db(), "select count(*) from event_daily"),
              std::to_string(params.size()) + "\n");
    auto rows = vantrix_test::ReadRows(Db(), "select param_list from event_info order by id");
    ASSERT_EQ(rows.size(), params.size());
    for (size_t i = 0; i < params.size(); i++) {
        // Ids follow the order of writing, so row i belongs to params[i] and has to match it byte
        // for byte.
        EXPECT_EQ(rows[i]["param_list"], params[i]) << i;
    }
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(Dump({"query", "version"}).status, 0);
}

TEST_F(StorageE2eTest, ACorruptFileOrADirectoryIsLoggedKeptAndTheDaemonRuns)
{
    for (bool directory : {false, true}) {
        // A fixture of its own for each round, so that the damaged file of the first does not
        // carry over to the second. The member `daemon` is not started in this test.
        DaemonFixture other;
        other.MakeDeviceNodes();
        other.WritePluginConfig(kConfig);
        const std::string db = other.WorkDir() + "event.db";
        const std::string garbage(10000, 'z');
        if (directory) {
            // A directory in the place of the database cannot be opened at all, while the garbage
            // file opens but is no database; SQLite has a different message for each.
            vantrix_test::MakeDirs(db);
        } else {
            other.WriteFile("/data/orbalog/vantrix/event.db", garbage);
        }
        ASSERT_TRUE(other.Start()) << other.Log();
        ASSERT_EQ(other.Ctl({"inject-event", "901000001", std::to_string(now), "{}"}).status, 0);
        // The ready notice and the event: storage passes the event on even though it has no usable
        // database.
        ASSERT_TRUE(other.WaitForRecords("EventRecorder", 2));
        CtlResult dump = other.Ctl({"dump", "plugin", "EventStorageManager", "query"});
        EXPECT_EQ(dump.status, 0);
        // The dump still prints the table's heading instead of failing.
        EXPECT_NE(dump.out.find("dump table event_info cmd num=2:"), std::string::npos);
        EXPECT_TRUE(other.Running());
        EXPECT_NE(
            other.Log().find(directory ? "unable to open database file" : "file is not a database"),
            std::string::npos);
        if (!directory) {
            // The unreadable file has to stay byte for byte as it was, neither replaced nor
            // emptied.
            EXPECT_EQ(vantrix_test::ReadFileText(db), garbage);
        }
    }
}

}  // namespace
