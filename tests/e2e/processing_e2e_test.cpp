// Fault records through the real daemon's privacy compliance and information writer, and the
// run-log report through the fault pipeline: what the recording plugin at the end of the
// pipeline sees, and the information and subscription lines read back by Python's json.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/daemon_fixture.h"
#include "fixtures/release_phone.h"
#include "utils/time_util.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedPathPrefix;
using vantrix_test::Sqlite3;
using vantrix_test::TempDir;

// The number after each heading must equal the lines that follow it: seven plugins, two pipelines,
// one trigger. Both pipelines run the same privacy, storage and information plugins but end in
// recorders of their own, so injected faults and the run-log report can be counted apart.
const char kConfig[] =
    "plugins:7\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "EventPrivacyCompliance[thread:privacy]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "EventInfoPack[thread:infopack]:0 static\n"
    "EventRecorder[thread:recorder]:0 static\n"
    "ReportRecorder[thread:recorder]:0 static\n"
    "RunLogManager[thread:runlog]:0 static\n"
    "pipelines:2\n"
    "faultPipeline:EventPrivacyCompliance EventStorageManager EventInfoPack EventRecorder\n"
    "dftFaultEvent:EventPrivacyCompliance EventStorageManager EventInfoPack ReportRecorder\n"
    "pipelinetriggers:1\n"
    "EventRadiator:faultPipeline\n";

// Event 901000001 has a parameter of each type the tests check, with limits short enough to be
// hit: len="16" cuts "com.example.a.very.long.name" to "com.example.a.ve". Class parameters take
// their fields from the event named by classID, so the 999 entries must stay. S:1 and E:30 in
// Extend come out as the values "subscribe" and "expire".
const char kEvents[] = R"(<?xml version="1.0" encoding="utf-8"?>
<EventConfig>
  <Event id="901000001" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1" Extend="S:1|E:30|V:1">
    <Param id="1" name="PackageName" type="string" len="16"/>
    <Param id="2" name="PID" type="int"/>
    <Param id="3" name="Foreground" type="bool"/>
    <Param id="4" name="Signal" type="short"/>
    <Param id="5" name="CpuUsage" type="float"/>
    <Param id="6" name="UptimeMs" type="long"/>
    <Param id="7" name="Threads" type="string" len="8" arrLen="2"/>
    <Param id="8" name="Top" type="class" classID="999000001"/>
    <Param id="9" name="Account" type="string" PrivacyLevel="L3"/>
    <Param id="10" name="Retry" type="int" defVal="3"/>
  </Event>
  <Event id="901000002" FaultType="STATICS" FaultLevel="INFORMATIVE" PrivacyLevel="L1">
    <Param id="1" name="a" type="int"/>
  </Event>
  <Event id="908002001" FaultType="STATICS" FaultLevel="IMPORTANT" PrivacyLevel="L1">
    <Param id="1" name="FilterSecond" type="int"/>
    <Param id="2" name="FilterLine" type="int"/>
    <Param id="3" name="Detail" type="class" arrLen="100" classID="999900001"/>
  </Event>
  <Event id="999000001" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="Name" type="string" len="4"/>
    <Param id="2" name="Mah" type="float"/>
  </Event>
  <Event id="999900001" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="PID" type="int"/>
    <Param id="2" name="UID" type="int"/>
    <Param id="3" name="ProcessName" type="string" len="128"/>
    <Param id="4" name="TotalFilterLog" type="int"/>
    <Param id="5" name="TotalFilterCnt" type="int"/>
    <Param id="6" name="MaxFilterCnt" type="int"/>
    <Param id="7" name="MaxHappenTime" type="string" len="20"/>
  </Event>
</EventConfig>
)";

// The locale must match the ro.product.locale that SetUp sets. Under this policy the CRITICAL and
// IMPORTANT events pass, the INFORMATIVE 901000002 is turned away, and the L3 parameter Account is
// removed from an event that itself passes.
const char kPolicy[] = R"(<?xml version="1.0" encoding="utf-8"?>
<PrivacyPolicy>
  <Region name="United States" locale="en-US" allowEvent="GENERAL-IMPORTANT" allowPrv="L2-L1"/>
</PrivacyPolicy>
)";

const char kQuota[] = R"(<EventQuota>
  <Stable><Summary LogStatic="60"/></Stable>
  <Dev><Summary LogStatic="60"/></Dev>
</EventQuota>
)";

// Prints each line of a file of JSON lines as Python reads it: the listed members, and the
// object "event_info" in sorted compact form.
const char kReadBack[] = R"(
import json, sys
for text in open(sys.argv[1]):
    prefix = ''
    if sys.argv[2] == 'history':
        prefix, text = text.split(':', 1)
        prefix += ' '
    line = json.loads(text)
    info = json.dumps(line.get('event_info'), sort_keys=True, separators=(',', ':'))
    print(prefix + ' '.join(str(line.get(k)) for k in sys.argv[3:]) + ' ' + info)
)";

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Returns one string for each line of the file, without its newline. With the kind "history" the
// script first splits off the text before the first colon, because only the rest is JSON. The
// members are left unquoted so that the shell splits them into separate arguments; one that a line
// lacks prints as None.
std::vector<std::string> ReadBack(const TempDir &scratch, const std::string &path,
                                  const std::string &kind, const std::string &members)
{
    std::string script = scratch.WriteFile("read_back.py", kReadBack);
    std::string command =
        "python3 " + Quote(script) + " " + Quote(path) + " " + kind + " " + members;
    std::vector<std::string> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    // An output line of up to 8191 bytes, newline included, arrives in one piece; a longer one
    // would be returned as several entries.
    char buffer[8192];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // pclose waits for Python and gives its exit status, so a missing file or a line that is not
    // valid JSON fails here, with the command shown.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

class ProcessingE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Stands in for the real logcat, found first through the path prefix. Its single data row
        // is the source of every number in the run-log report, so a change here must be repeated
        // in the expected report. It has to exist before the daemon starts.
        vantrix_test::WriteExecutable(
            scratch, "bin/logcat",
            "#!/bin/sh\n"
            "echo 'Log Filter Top PIDs:'\n"
            "echo '  PID/UID   COMMAND LINE  TotalFilterLog TotalFilterCnt MaxFilterCnt Time'\n"
            "echo ' 1234/1000 system_server 500 20 7 1700000000'\n");
        daemon.MakeDeviceNodes();
        daemon.WritePluginConfig(kConfig);
        daemon.WriteFile("/system/etc/vantrix/event.xml", kEvents);
        daemon.WriteFile("/system/etc/vantrix/privacy.xml", kPolicy);
        daemon.WriteFile("/system/etc/vantrix/event_quota.xml", kQuota);
        vantrix_test::SetReleasePhone(daemon, {{"ro.product.locale", "en-US"}});
        daemon.SetProperty("persist.sys.log_filter_flag", "1");
        // This value and the next come back in the report as FilterSecond 60 and FilterLine 200.
        daemon.SetProperty("persist.sys.log_time_gap_sec", "60");
        daemon.SetProperty("persist.sys.log_max_line", "200");
        daemon.SetProperty("debug.vantrix.runlog_delay", "1");
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        // The recorder's first record is not an event, so the tests wait for one record more than
        // the events they expect.
        ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 1));
    }
    // Status 0 means only that the command was taken, not that the record passed the checks:
    // malformed parameters get it too. A failed assertion leaves this helper, not the calling
    // test.
    void Inject(uint32_t id, uint64_t time, const std::string &params)
    {
        auto result =
            daemon.Ctl({"inject-event", std::to_string(id), std::to_string(time), params});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // The order of these members matters: path needs the folder in scratch, and destruction runs
    // backwards, so the daemon goes first, then the path prefix, then the folder.
    TempDir scratch;
    ScopedPathPrefix path{scratch.Sub("bin")};
    DaemonFixture daemon;
};

TEST_F(ProcessingE2eTest, FaultRecordLeavesItsCheckedParametersAndOneInformationLine)
{
    const uint64_t time = 1700000000;
    // PID comes as text and must turn into a number, and true into 1. "RenderThread" is cut to
    // eight characters, "camera" to four, and "binder" is one element more than arrLen="2" allows.
    // X and Undeclared are not declared, and Retry is left out to bring in its default of 3.
    Inject(901000001, time,
           R"({"PackageName":"com.example.a.very.long.name","PID":"1234","Foreground":true,)"
           R"("Signal":6,"CpuUsage":12.5,"UptimeMs":123456789012,)"
           R"("Threads":["main","RenderThread","binder"],"Top":{"Name":"camera","Mah":1.5,"X":1},)"
           R"("Account":"secret","Undeclared":"x"})");
    // Keys are in alphabetical order without spaces, the form that Python's sorted dump also
    // gives, so one string serves for the recorder, both files and the database.
    const std::string checked =
        R"({"CpuUsage":12.5,"Foreground":1,"PID":1234,"PackageName":"com.example.a.ve",)"
        R"("Retry":3,"Signal":6,"Threads":["main","RenderTh"],"Top":{"Mah":1.5,"Name":"came"},)"
        R"("UptimeMs":123456789012})";
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2)) << daemon.Log();
    auto events = daemon.RecordedEvents("EventRecorder");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["values"]["param_list"].asString(), checked);
    EXPECT_EQ(events[0]["type"].asUInt(), 2u);
    EXPECT_EQ(events[0]["values"]["subscribe"].asString(), "1");
    EXPECT_EQ(events[0]["values"]["expire"].asString(), "30");

    // Formatted by the daemon's own time helper, so the expectation does not depend on the time
    // zone.
    std::string when = android::Vantrix::TimeUtil::GetTimeDateStr(time, "%Y%m%d%H%M%S");
    // The two spaces before the parameters come from an empty event_log. "Commerical" is spelled
    // as the daemon writes it.
    EXPECT_EQ(ReadBack(scratch, daemon.WorkDir() + "0/eventinfo.901", "info",
                       "event_id event_time user_type event_log"),
              (std::vector<std::string>{"901000001 " + when + " Commerical  " + checked}));
    // The leading 1 is the prefix before the colon, and here the time stays in plain seconds.
    EXPECT_EQ(ReadBack(scratch, daemon.WorkDir() + "1/eventinfo", "history", "event_id event_time"),
              (std::vector<std::string>{"1 901000001 1700000000 " + checked}));
    // The stored row holds exactly the checked parameters.
    EXPECT_EQ(Sqlite3(daemon.WorkDir() + "event.db",
                      "select event_id, occured_cnt, param_list from event_info "
                      "where event_id = 901000001"),
              "901000001|1|" + checked + "\n");
}

TEST_F(ProcessingE2eTest, RejectedRecordsNeverReachTheEndOfThePipeline)
{
    Inject(901000002, 5, R"({"a":1})");    // below the policy's fault level
    Inject(901000001, 5, "not json");      // no parameters to check
    Inject(901000001, 5, R"({"Y":1})");    // only undeclared parameters: the default remains
    Inject(901000099, 5, R"({"a":1})");    // not defined
    Inject(901000099, 5, R"({"a":1})");    // not defined, remembered
    // Goes in last, so that waiting for it gives the records before it their chance to turn up.
    Inject(901000001, 6, R"({"PID":7})");  // accepted
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 3)) << daemon.Log();
    auto events = daemon.RecordedEvents("EventRecorder");
    // Two of the six pass: the third, left with only its default, and the last.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["values"]["param_list"].asString(), R"({"Retry":3})");
    EXPECT_EQ(events[1]["values"]["param_list"].asString(), R"({"PID":7,"Retry":3})");
    EXPECT_TRUE(daemon.WaitForLog("ProcessEvent eventId=901000002,faultLevel=2,cfg=1"));
    // The file suffix is the first three digits of the event id, so 901000002 and 901000099 would
    // add lines here if they got through.
    EXPECT_EQ(ReadBack(scratch, daemon.WorkDir() + "0/eventinfo.901", "info", "event_id").size(),
              2u);
    EXPECT_EQ(ReadFileText(daemon.WorkDir() + "0/eventinfo.902"), "");
    // Only what passed the check was stored: nothing below the policy's fault level.
    EXPECT_EQ(Sqlite3(daemon.WorkDir() + "event.db",
                      "select event_id, sum(occured_cnt) from event_info "
                      "where event_id between 901000000 and 901999999 group by event_id"),
              "901000001|2\n");
    EXPECT_TRUE(daemon.Running());
}

// Nothing is injected: the daemon produces this report by itself from the logcat row and the
// properties set in SetUp.
TEST_F(ProcessingE2eTest, RunLogReportPassesTheFaultPipeline)
{
    ASSERT_TRUE(daemon.WaitForRecords("ReportRecorder", 2)) << daemon.Log();
    auto reports = daemon.RecordedEvents("ReportRecorder");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["eventId"].asUInt(), 908002001u);
    EXPECT_EQ(reports[0]["sender"].asString(), "LogFilter");
    EXPECT_EQ(reports[0]["type"].asUInt(), 3u);
    std::string maxTime =
        android::Vantrix::TimeUtil::GetTimeDateStr(1700000000, "%Y-%m-%d %H:%M:%S");
    // The row "1234/1000 system_server 500 20 7 1700000000" gives PID, UID, ProcessName,
    // TotalFilterLog, TotalFilterCnt, MaxFilterCnt and MaxHappenTime in that order. The time, 19
    // characters once formatted, fits its len="20" uncut.
    const std::string report =
        R"({"Detail":[{"MaxFilterCnt":7,"MaxHappenTime":")" + maxTime +
        R"(","PID":1234,"ProcessName":"system_server","TotalFilterCnt":20,"TotalFilterLog":500,)"
        R"("UID":1000}],"FilterLine":200,"FilterSecond":60})";
    EXPECT_EQ(reports[0]["values"]["param_list"].asString(), report);
    EXPECT_EQ(ReadBack(scratch, daemon.WorkDir() + "0/eventinfo.908", "info", "event_id"),
              (std::vector<std::string>{"908002001 " + report}));
}

}  // namespace
