/*
 * Exercises the parser that turns event_quota.xml into limits for an event number and counts log
 * packs against them. The tests start with a folder holding kQuota and a new parser, then ask by
 * folder, event number and version; the version, or a beta device, decides between the Dev and the
 * Stable section. The parser keeps its last successful read and its counters between calls, so the
 * order of calls inside a test matters: a file rewritten in place goes unnoticed, while naming
 * another folder forces a read. Captured log messages show which branch gave an answer.
 */
#include "config/event_quota_xml_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_context.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::EventQuotaXmlParser;
using vantrix_test::TempDir;
using DomainQuota = EventQuotaXmlParser::DomainQuota;

// Lookups with this version are answered from the Stable section, except while a BetaDevice is
// alive.
constexpr const char *kStableVersion = "V14.0.3.0.ABCD";
constexpr const char *kInnerVersion = "";

// Limits are inherited downwards: a sub-domain takes what it lacks from its domain, and a domain
// from the Summary of its section. logSame counts as set for "true" but not for "TRUE", so a_app
// reports same=0 while its first sub-domain reports same=1. The a_app in the second Stable section
// does not replace the first one. Changing a number here means changing the expected strings in
// the tests below.
const char *kQuota = R"(<?xml version="1.0" encoding="utf-8"?>
<QuotaConfig>
  <Dev>
    <Summary defDailyCnt="1000" defLogCnt="50" defLogSpace="60" LogStatic="60"/>
    <Domain name="dev" eventMin="901000000" eventMax="901999999" dailyCnt="900"/>
  </Dev>
  <Stable>
    <Summary defDailyCnt="150" defLogCnt="8" defLogSpace="600" UploadExpireYear="2"
             Level1Month="3" Level1Max="20" Level2Month="6" Level2Max="10"
             Level3Month="12" Level3Max="5" LogStatic="480"/>
    <Domain name="a_app" eventMin="901000000" eventMax="901999999" dailyCnt="100"
            maxLogCnt="0" logSpace="120" logSame="TRUE">
      <SubDomain eventMin="901001000" eventMax="901001999" maxLogCnt="2" logSame="true"/>
      <SubDomain eventMin="901002000" eventMax="901002999" dailyCnt="-5" logSpace="abc"/>
    </Domain>
    <Domain name="b_overlap" eventMin="901000000" eventMax="901000010" dailyCnt="7"/>
    <Domain name="c_kernel" eventMin="903000000" eventMax="903999999" maxLogCnt="3"
            logSpace="4294967296" logSame="true"/>
    <Domain eventMin="904000000" eventMax="904999999" dailyCnt="1"/>
    <SubDomain eventMin="1" eventMax="2"/>
    <Event eventId="901000005" dailyCnt="3"/>
    <Event eventId="901001005" dailyCnt="4"/>
    <Event eventId="0" dailyCnt="4"/>
    <Event eventId="903000001"/>
  </Stable>
  <Stable>
    <Domain name="a_app" eventMin="1" eventMax="2"/>
  </Stable>
</QuotaConfig>
)";

// Flattens a quota into one line, so that a single comparison covers the range, the limits, both
// flags and the counter, and a mismatch prints them all together.
std::string Describe(const DomainQuota &q)
{
    return std::to_string(q.eventMin) + "-" + std::to_string(q.eventMax) +
           " daily=" + std::to_string(q.dailyCnt) + " log=" + std::to_string(q.maxLogCnt) +
           " space=" + std::to_string(q.logSpace) + " same=" + std::to_string(q.logSame) +
           " sub=" + std::to_string(q.inSub) + " real=" + std::to_string(q.realLogCnt);
}

class EventQuotaXmlParserTest : public testing::Test {
  protected:
    // The trailing slash of configDir is needed: the parser names its file as folder +
    // "event_quota.xml" and puts no separator between them, as the warning checked in the bad-file
    // test shows.
    void SetUp() override
    {
        configDir = dir.MakeDir("etc") + "/";
        dir.WriteFile("etc/event_quota.xml", kQuota);
        parser = new EventQuotaXmlParser();
    }

    TempDir dir;
    std::string configDir;
    sp<EventQuotaXmlParser> parser;
    // A member, so it is already in place when SetUp creates the parser, and it gathers messages
    // over the whole test; checks that concern one call must Clear it first.
    LogCapture capture;
};

// Follows each value to the level that supplies it. For 901001005 the daily limit 4 comes from its
// Event, the log count 2 from the sub-domain, and the space 120 from a_app, since the sub-domain
// sets none. No packs are counted here, so real stays 0 throughout.
TEST_F(EventQuotaXmlParserTest, LimitsOfOneEvent)
{
    struct Case {
        uint32_t id;
        const char *version;
        std::string want;
    } cases[] = {
        // Inside a domain but in none of its sub-domains; maxLogCnt 0 takes the Summary's.
        {901000500, kStableVersion,
         "901000000-901999999 daily=100 log=8 space=120 same=0 sub=0 real=0"},
        // Two domains hold it: the name that sorts first wins; the event's own daily limit.
        {901000005, kStableVersion,
         "901000000-901999999 daily=3 log=8 space=120 same=0 sub=0 real=0"},
        {901001005, kStableVersion,
         "901001000-901001999 daily=4 log=2 space=120 same=1 sub=1 real=0"},
        // Negative and non-numeric values keep the enclosing domain's.
        {901002500, kStableVersion,
         "901002000-901002999 daily=100 log=8 space=120 same=0 sub=1 real=0"},
        // A value that wraps to 0 keeps the Summary's; an Event without dailyCnt is ignored.
        {903000001, kStableVersion,
         "903000000-903999999 daily=150 log=3 space=600 same=1 sub=0 real=0"},
        // A Domain without a name is ignored; no domain: the Summary's values.
        {904000001, kStableVersion, "0-0 daily=150 log=8 space=600 same=0 sub=0 real=0"},
        {905000001, kStableVersion, "0-0 daily=150 log=8 space=600 same=0 sub=0 real=0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Describe(parser->GetEventQuota(configDir, c.id, c.version)), c.want) << c.id;
    }
    // The SubDomain that stands directly below Stable has no domain to belong to; the parser logs
    // this and goes on, as the Events after it still take effect.
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG, "SaveSubDomainQuota not find domain"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "GetEventQuota parser retrun sub domain 901001005 in "
                                 "[901001000,901001999]"));
    // The file says maxLogCnt="0", yet the message has logcnt=8: the Summary's value has been
    // filled in by the time the domain is saved. That works because the Summary stands before the
    // domains.
    EXPECT_TRUE(capture.Contains(
        android::ANDROID_LOG_DEBUG,
        "SaveDomainQuota domain a_app:dailycnt=100,max=901999999,min=901000000,logcnt=8,"
        "space=120,same=0,sub=0"));
}

// The Dev domain sets just dailyCnt, so 900 is its own value while log=50 and space=60 come from
// the Dev Summary. Had the Stable section been read, the same number would give 100, 8 and 120.
TEST_F(EventQuotaXmlParserTest, InnerVersionReadsTheDevSection)
{
    EXPECT_EQ(Describe(parser->GetEventQuota(configDir, 901000001, kInnerVersion)),
              "901000000-901999999 daily=900 log=50 space=60 same=0 sub=0 real=0");
    EXPECT_EQ(parser->GetSummaryQuota(configDir, kInnerVersion).logStatic, 60u);
}

TEST_F(EventQuotaXmlParserTest, BetaDeviceReadsTheDevSection)
{
    // Must stay alive during the lookup: while it exists, even the stable version gets the Dev
    // limit of 900 instead of 100.
    vantrix_test::BetaDevice beta;
    EXPECT_EQ(parser->GetEventQuota(configDir, 901000001, kStableVersion).dailyCnt, 900u);
}

TEST_F(EventQuotaXmlParserTest, SummaryValues)
{
    auto s = parser->GetSummaryQuota(configDir, kStableVersion);
    std::vector<uint32_t> got = {s.defDailyCnt, s.defLogCnt, s.defLogSpace, s.uploadExpireYear,
                                 s.level1Month, s.level1Max, s.level2Month, s.level2Max,
                                 s.level3Month, s.level3Max, s.logStatic};
    EXPECT_EQ(got, (std::vector<uint32_t>{150, 8, 600, 2, 3, 20, 6, 10, 12, 5, 480}));

    // A Summary without values gives the three defaults and zeros; no Summary gives zeros.
    std::string bare = dir.MakeDir("bare") + "/";
    // The section is found without a QuotaConfig around it. The negative defLogCnt is rejected,
    // not wrapped to a huge unsigned number, so the default 10 applies.
    dir.WriteFile("bare/event_quota.xml", "<Stable><Summary defLogCnt=\"-1\"/></Stable>");
    s = parser->GetSummaryQuota(bare, kStableVersion);
    EXPECT_EQ(s.defDailyCnt, 200u);
    EXPECT_EQ(s.defLogCnt, 10u);
    EXPECT_EQ(s.defLogSpace, 300u);
    EXPECT_EQ(s.logStatic, 0u);
    std::string none = dir.MakeDir("none") + "/";
    dir.WriteFile("none/event_quota.xml", "<Stable/>");
    s = parser->GetSummaryQuota(none, kStableVersion);
    // Here zeros mean that the file has no Summary. GetEventQuota treats the same situation
    // differently and gives usable defaults, as DomainWithoutSummaryHasUsableLimits shows.
    EXPECT_EQ(s.defDailyCnt + s.defLogCnt + s.defLogSpace + s.logStatic, 0u);
}

TEST_F(EventQuotaXmlParserTest, FileIsReadAgainOnlyForAnotherFolder)
{
    // Loads the first file explicitly; 0 means success. The rewrite that follows must come after
    // this call, or the parser would read the new content at once.
    EXPECT_EQ(parser->StartParserXml(configDir, kStableVersion), 0);
    dir.WriteFile("etc/event_quota.xml", "<Stable><Summary defDailyCnt=\"5\"/></Stable>");
    // 905000001 lies in no domain, so its daily limit is the Summary's and tells which file was
    // read: 150 from the remembered kQuota, 5 from the rewritten one.
    EXPECT_EQ(parser->GetEventQuota(configDir, 905000001, kStableVersion).dailyCnt, 150u);
    std::string cloud = dir.MakeDir("cloud") + "/";
    dir.WriteFile("cloud/event_quota.xml", "<Stable><Summary defDailyCnt=\"5\"/></Stable>");
    EXPECT_EQ(parser->GetEventQuota(cloud, 905000001, kStableVersion).dailyCnt, 5u);
}

// A file that cannot be parsed to its end must yield defaults instead of an error, and must not
// stop the parser from reading a good file later. The daily limit is left out of the loop because
// the truncated file supplies 77 where the others have no Summary to read.
TEST_F(EventQuotaXmlParserTest, BadFilesFallBackAndALaterGoodFileIsRead)
{
    // A thousand unclosed elements test the parser against deep nesting; the input also ends
    // before any of them is closed.
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        deep += "<Domain>";
    }
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"missing", ""},
        {"truncated", "<QuotaConfig><Stable><Summary defDailyCnt=\"77\"/><Domain name=\"x\""},
        {"deep", "<Stable>" + deep},
        {"binary", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\xff')},
    };
    for (const auto &c : cases) {
        std::string folder = dir.MakeDir(c.name) + "/";
        // A case without content gets a folder but no file, which is how "missing" is set up.
        if (!c.content.empty()) {
            dir.WriteFile(std::string(c.name) + "/event_quota.xml", c.content);
        }
        capture.Clear();
        DomainQuota q = parser->GetEventQuota(folder, 901000500, kStableVersion);
        EXPECT_TRUE(
            capture.Contains(android::ANDROID_LOG_WARN,
                             "StartParserXml parse xml file failed " + folder + "event_quota.xml"))
            << c.name;
        EXPECT_EQ(q.maxLogCnt, 10u) << c.name;
        EXPECT_EQ(q.logSpace, 300u) << c.name;
        EXPECT_EQ(q.eventMin, 0u) << c.name;
        // Each lookup tries the broken folder again.
        capture.Clear();
        parser->GetEventQuota(folder, 901000500, kStableVersion);
        // The capture was cleared just before, so a count of 1 belongs to this second lookup. A
        // count of 0 would mean that the failed folder had been remembered as loaded.
        EXPECT_EQ(capture.Count("StartParserXml parse xml file failed"), 1u) << c.name;
    }
    // The Summary read before the error counts; the missing domain does not.
    EXPECT_EQ(parser->GetEventQuota(dir.Sub("truncated/"), 1, kStableVersion).dailyCnt, 77u);
    // The same parser object, after all those failures, reads the good folder and finds its
    // domains again.
    EXPECT_EQ(Describe(parser->GetEventQuota(configDir, 901000500, kStableVersion)),
              "901000000-901999999 daily=100 log=8 space=120 same=0 sub=0 real=0");
}

TEST_F(EventQuotaXmlParserTest, FailedReadOfAnotherFolderIsNotRememberedForTheFirst)
{
    EXPECT_EQ(parser->GetEventQuota(configDir, 901000500, kStableVersion).dailyCnt, 100u);
    std::string broken = dir.MakeDir("broken") + "/";
    dir.WriteFile("broken/event_quota.xml", "<Stable><Summary defDailyCnt=\"77\"/><Domain");
    // GetEventQuota does use the Summary that was complete before the break, in contrast to
    // GetSummaryQuota below, which answers with zeros for the same folder.
    EXPECT_EQ(parser->GetEventQuota(broken, 901000500, kStableVersion).dailyCnt, 77u);
    // The half-read Summary is never given out as one.
    auto summary = parser->GetSummaryQuota(broken, kStableVersion);
    EXPECT_EQ(summary.defDailyCnt + summary.defLogCnt + summary.defLogSpace, 0u);
    // The first folder is read again, not answered from what the failure left.
    capture.Clear();
    EXPECT_EQ(Describe(parser->GetEventQuota(configDir, 901000500, kStableVersion)),
              "901000000-901999999 daily=100 log=8 space=120 same=0 sub=0 real=0");
    EXPECT_EQ(parser->GetSummaryQuota(configDir, kStableVersion).logStatic, 480u);
}

// With no Summary to inherit from, the domain gets 200, 10 and 300. If the log limit were left at
// 0, a count of 0 would already have reached it and this first check would return true.
TEST_F(EventQuotaXmlParserTest, DomainWithoutSummaryHasUsableLimits)
{
    std::string folder = dir.MakeDir("nosummary") + "/";
    dir.WriteFile("nosummary/event_quota.xml",
                  "<Stable><Domain name=\"d\" eventMin=\"901000000\" eventMax=\"901999999\"/>"
                  "</Stable>");
    DomainQuota out;
    EXPECT_FALSE(parser->CheckLogCntLimitAfterIncr(folder, kStableVersion, 901000001, 0, &out));
    EXPECT_EQ(out.maxLogCnt, 10u);
    EXPECT_EQ(out.dailyCnt, 200u);
    EXPECT_EQ(out.logSpace, 300u);
}

// The result is true once the count, after adding the increment, is no longer below the limit.
// With a limit of 8, the first seven packs return false and the eighth returns true.
TEST_F(EventQuotaXmlParserTest, LogCountsOfADomain)
{
    DomainQuota out;
    EXPECT_FALSE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901000500, 0, &out));
    EXPECT_EQ(Describe(out), "901000000-901999999 daily=100 log=8 space=120 same=0 sub=0 real=0");
    for (int i = 1; i < 8; ++i) {
        EXPECT_FALSE(
            parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901000500, 1, nullptr));
    }
    EXPECT_TRUE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901000500, 1, &out));
    EXPECT_EQ(out.realLogCnt, 8u);
    // Another number of the same domain sees the same count, since the counter belongs to the
    // domain and not to the event.
    EXPECT_EQ(parser->GetEventQuota(configDir, 901000600, kStableVersion).realLogCnt, 8u);
    // Increment 0 reports without counting.
    EXPECT_TRUE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901000500, 0, &out));
    EXPECT_EQ(out.realLogCnt, 8u);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "CheckLogCntLimitAfterIncr domain log, 901000500 in "
                                 "[901000000,901999999] 8 < 8 by incr 0"));
    // A decrement larger than the count stops at 0.
    EXPECT_FALSE(
        parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901000500, -100, &out));
    EXPECT_EQ(out.realLogCnt, 0u);
}

// The limits are 2 for the sub-domain and 8 for its domain. The second pack makes 2 < 2 false and
// the call returns true, although the domain still has room for six more.
TEST_F(EventQuotaXmlParserTest, SubDomainReachesItsLimitFirst)
{
    DomainQuota out;
    EXPECT_FALSE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901001005, 1, &out));
    EXPECT_EQ(Describe(out), "901001000-901001999 daily=100 log=2 space=120 same=1 sub=1 real=1");
    EXPECT_TRUE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901001005, 1, &out));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "CheckLogCntLimitAfterIncr sub domain log, 901001005 in "
                                 "[901001000,901001999] 2 < 2 by incr 1"));
    // The domain counted both packs too.
    EXPECT_EQ(parser->GetEventQuota(configDir, 901000500, kStableVersion).realLogCnt, 2u);
}

// Numbers without a domain are counted by their millions: 905000001 to 905600001 all fall into
// group 905. The limit is the Summary's 8, so seven packs pass and the one for 905999999 reaches
// it, while 906000000 belongs to a group that is still at 0.
TEST_F(EventQuotaXmlParserTest, IdsOutsideEveryDomainShareTheirGroupCounter)
{
    DomainQuota out;
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion,
                                                       905000001 + i * 100000, 1, &out));
    }
    EXPECT_EQ(out.maxLogCnt, 8u);
    EXPECT_TRUE(parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 905999999, 1, &out));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "CheckLogCntLimitAfterIncr parser retrun 905, rel=8, max=8"));
    EXPECT_EQ(parser->GetEventQuota(configDir, 905123456, kStableVersion).realLogCnt, 8u);
    EXPECT_EQ(parser->GetEventQuota(configDir, 906000000, kStableVersion).realLogCnt, 0u);

    // A re-read from another folder restarts the domain counters but keeps the groups.
    parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 901000500, 3, nullptr);
    std::string cloud = dir.MakeDir("cloud") + "/";
    dir.WriteFile("cloud/event_quota.xml", kQuota);
    // The 3 packs counted just before are gone, as the domains were built anew from the cloud
    // folder.
    EXPECT_EQ(parser->GetEventQuota(cloud, 901000500, kStableVersion).realLogCnt, 0u);
    EXPECT_EQ(parser->GetEventQuota(cloud, 905000001, kStableVersion).realLogCnt, 8u);
}

// Four threads add 50 packs each, mixed with lookups, and the total must be exactly 200; a lost
// update would make it smaller. Counting goes on past the domain's limit of 3, so the limit does
// not hide a loss.
TEST_F(EventQuotaXmlParserTest, ConcurrentCountingLosesNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                parser->CheckLogCntLimitAfterIncr(configDir, kStableVersion, 903000001, 1, nullptr);
                parser->GetEventQuota(configDir, 903000001, kStableVersion);
            }
        });
    }
    // All threads must have ended before the total is read and before the locals they hold by
    // reference go away.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(parser->GetEventQuota(configDir, 903000002, kStableVersion).realLogCnt, 200u);
}

}  // namespace
