/*
 * Checks how the rules for collecting an event's logs are looked up in event_upload.xml, and how
 * the rule objects behave. A lookup takes the first Event that covers the number, puts copies of
 * imported templates in place and returns a list of shared rule objects, which the parser caches
 * for the current folder. Naming another folder drops templates and answers, so tests that change
 * a file must either use a new folder or write it before the first lookup. Further tests bound the
 * cache and the number of rules a file can create, and the last two use rule objects without a
 * parser.
 */
#include "config/event_upload_xml_parser.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::EventUploadXmlParser;
using android::Vantrix::LogCollectInfo;
using vantrix_test::TempDir;
using RuleList = EventUploadXmlParser::RuleList;

// Templates are resolved in file order. "nested" imports "later" before that template is defined
// and so gets nothing from it, while "base" stands above it and is copied in. Of the two templates
// called "dup", the second definition is the one in force. The last two Events cover the same
// numbers, once by range and once by min and max, so that file order alone decides between them.
const char *kRules = R"(<?xml version="1.0" encoding="utf-8"?>
<UploadRules>
  <Event range="1-5"><Path path="/before-templates"/></Event>
  <TemplateGroup>
    <Template name="base">
      <Path path="/data/log/a.log" option="delete" FaultLevel="GENERAL" PrivacyLevel="L2"/>
    </Template>
    <Template name="dup"><Cmd run="first"/></Template>
    <Template name="dup"><Cmd run="second"/></Template>
    <Template name="nested">
      <Import template="base"/>
      <Import template="later"/>
      <DynamicPath dir="/data/x" pattern=".*\.log" option="latest=3"/>
    </Template>
    <Template name="later"><Path path="/later"/></Template>
  </TemplateGroup>
  <Event range="901000001-901000010">
    <Import template="base"/>
    <Cmd run="dumpsys activity" output="d.txt" option="block=30" extra="carried"/>
  </Event>
  <Event min="901000005" max="901000020">
    <Path path="/never"/>
  </Event>
  <Event range="901000100">
    <Import template="dup"/>
    <Import template="nested"/>
    <Import template="unknown"/>
    <Unknown foo="bar"/>
  </Event>
  <Event min="901000200"><Path path="/only-min"/></Event>
  <Event range="901000300-901000301-901000302"><Path path="/three-pieces"/></Event>
  <Event range="901000400-901000410" min="5" max="6"><Path path="/either"/></Event>
  <Event range="901000500-901000510"><Path path="/first-cover"/></Event><Event min="901000500" max="901000510"><Path path="/second-cover"/></Event>
</UploadRules>
)";

// Writes each rule as its collect type and its identifying attribute, for example "2:dumpsys
// activity". In these tests 0 is a DynamicPath, 1 a Path, 2 a Cmd and 3 an element of unknown
// name. A rule has just one of the four keys in kRules, so their order in the loop does not
// matter.
std::vector<std::string> Describe(const RuleList &rules)
{
    std::vector<std::string> out;
    for (const auto &rule : rules) {
        std::string text = std::to_string(rule->GetCollectType()) + ":";
        for (const char *key : {"path", "run", "dir", "foo"}) {
            if (!rule->GetValue(key).empty()) {
                text += rule->GetValue(key);
            }
        }
        out.push_back(text);
    }
    return out;
}

class EventUploadXmlParserTest : public testing::Test {
  protected:
    // Writes the rules but reads nothing yet. A test may therefore replace the file in this folder
    // as long as it does so before its first Lookup.
    void SetUp() override
    {
        configDir = dir.MakeDir("etc") + "/";
        dir.WriteFile("etc/event_upload.xml", kRules);
        parser = new EventUploadXmlParser();
    }
    // Starts with an empty list on each call, so the result holds just this lookup's rules.
    // Leaving out the folder means configDir; any other folder must end in a slash, because the
    // file name is appended directly.
    RuleList Lookup(uint32_t id, const std::string &folder = "")
    {
        RuleList rules;
        parser->GetEventLogCollectInfo(folder.empty() ? configDir : folder, id, rules);
        return rules;
    }

    TempDir dir;
    std::string configDir;
    sp<EventUploadXmlParser> parser;
    LogCapture capture;
};

// The first covering Event in file order answers alone, and later ones add nothing: 901000005 lies
// in both 901000001-901000010 and 901000005-901000020 but gets the first one's rules, while
// 901000011 is left to the second. The number 6 is covered by the min and max of an Event whose
// range is far away.
TEST_F(EventUploadXmlParserTest, RulesOfTheFirstCoveringEvent)
{
    struct Case {
        uint32_t id;
        std::vector<std::string> rules;
    } cases[] = {
        {901000005, {"1:/data/log/a.log", "2:dumpsys activity"}},
        {901000011, {"1:/never"}},
        // A single number covers exactly that number.
        {901000100, {"2:second", "1:/data/log/a.log", "0:/data/x", "3:bar"}},
        {901000101, {}},
        {901000099, {}},
        // Only one of min and max covers nothing; a range of three pieces is ignored.
        {901000200, {}},
        {901000301, {}},
        // With both forms, either covers.
        {901000405, {"1:/either"}},
        {6, {"1:/either"}},
        {901000505, {"1:/first-cover"}},
        // An Event before the template group is searched like any other.
        {3, {"1:/before-templates"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Describe(Lookup(c.id)), c.rules) << c.id;
    }
}

// The first rule comes from the template and keeps its attributes through the import: GENERAL
// reads as fault level 2 and L2 as privacy level 2. The second rule names neither level and gets 0
// and 5. Attributes the parser has no use for, such as "extra", can still be read by name.
TEST_F(EventUploadXmlParserTest, RuleAttributesAndLevels)
{
    RuleList rules = Lookup(901000001);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]->GetFaultLevel(), 2);
    EXPECT_EQ(rules[0]->GetPrivacyLevel(), 2);
    EXPECT_TRUE(rules[0]->IsDeleteLog());
    EXPECT_EQ(rules[1]->GetFaultLevel(), 0);
    EXPECT_EQ(rules[1]->GetPrivacyLevel(), 5);
    EXPECT_EQ(rules[1]->GetValue("output"), "d.txt");
    EXPECT_EQ(rules[1]->GetValue("extra"), "carried");
    EXPECT_EQ(rules[1]->GetValue("absent"), "");
    EXPECT_EQ(rules[1]->GetOptionByName("block", 10), 30);
    EXPECT_FALSE(rules[1]->IsDeleteLog());
}

TEST_F(EventUploadXmlParserTest, AnswersAreCachedAsTheSameObjects)
{
    RuleList first = Lookup(901000001);
    // No Event in kRules covers this number. The empty answer is looked up on purpose before the
    // file changes, since the new file would have a rule for it.
    RuleList empty = Lookup(901000999);
    EXPECT_TRUE(empty.empty());
    // The file changes but the folder does not: cached answers are kept, empty ones too.
    dir.WriteFile("etc/event_upload.xml",
                  "<r><TemplateGroup/><Event range=\"901000000-901000999\"><Path path=\"/new\"/>"
                  "</Event></r>");
    RuleList again = Lookup(901000001);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        // Compares addresses, not content: a cached answer hands out the same rule objects again,
        // so a change made through one list is seen through the other.
        EXPECT_EQ(again[i].get(), first[i].get());
    }
    EXPECT_TRUE(Lookup(901000999).empty());
    // 901000500 was not asked for before the rewrite, so it has to be read from the file and finds
    // the new rule. This shows that the file really changed and that the answers above came from
    // memory.
    EXPECT_EQ(Describe(Lookup(901000500)), (std::vector<std::string>{"1:/new"}));
    // Imports are copies: two events that import one template hold different objects.
    RuleList other = Lookup(901000002);
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other[0].get(), first[0].get());
}

// Asks for 150 numbers without rules, three times what the cache holds. They must all be
// remembered as empty outside that limit, or frequent events without rules would cause a read of
// the file each time.
TEST_F(EventUploadXmlParserTest, NumbersWithoutRulesAreNotReadAgainBeyondTheCache)
{
    // More numbers without rules than the cache keeps, and one with rules.
    for (uint32_t id = 901002000; id < 901002000 + 3 * EventUploadXmlParser::kMaxCachedEvents;
         ++id) {
        EXPECT_TRUE(Lookup(id).empty());
    }
    EXPECT_EQ(Describe(Lookup(901000001)).size(), 2u);
    EXPECT_EQ(parser->CachedEvents().size(), EventUploadXmlParser::kMaxCachedEvents);
    // With the file gone, a lookup that read it would fail and say so; these answer at once.
    ASSERT_EQ(unlink((configDir + "event_upload.xml").c_str()), 0);
    capture.Clear();
    for (uint32_t id = 901002000; id < 901002000 + 3 * EventUploadXmlParser::kMaxCachedEvents;
         ++id) {
        // The list goes in with a rule in it, so an empty list afterwards proves that the
        // remembered empty answer clears the caller's list and does not merely leave it alone.
        RuleList rules = {new LogCollectInfo(LogCollectInfo::LOG_COLLECT_STATIC, {})};
        parser->GetEventLogCollectInfo(configDir, id, rules);
        EXPECT_TRUE(rules.empty()) << id;
    }
    // Reading the deleted file would log a message with "failed", so a count of 0 means that none
    // of the 150 lookups went to the file.
    EXPECT_EQ(capture.Count("failed"), 0u);
    // Another folder starts over.
    std::string cloud = dir.MakeDir("cloud") + "/";
    dir.WriteFile("cloud/event_upload.xml",
                  "<r><TemplateGroup/><Event range=\"901002001\">"
                  "<Path path=\"/now\"/></Event></r>");
    // This number was remembered as having no rules in the first folder; that knowledge must not
    // carry over to a folder whose file does have one.
    EXPECT_EQ(Describe(Lookup(901002001, cloud)), (std::vector<std::string>{"1:/now"}));
}

// Both folders define a template "base" and an Event for the same number. Neither the old template
// nor the cached answer may survive the change, so the result is the cloud path alone.
TEST_F(EventUploadXmlParserTest, AnotherFolderReloadsTemplatesAndAnswers)
{
    Lookup(901000001);
    std::string cloud = dir.MakeDir("cloud") + "/";
    dir.WriteFile("cloud/event_upload.xml",
                  "<r><TemplateGroup><Template name=\"base\"><Path path=\"/cloud.log\"/>"
                  "</Template></TemplateGroup>"
                  "<Event range=\"901000001\"><Import template=\"base\"/></Event></r>");
    EXPECT_EQ(Describe(Lookup(901000001, cloud)), (std::vector<std::string>{"1:/cloud.log"}));
    EXPECT_EQ(parser->CachedEvents(), (std::vector<uint32_t>{901000001}));
}

// A file that breaks off must not give half an answer: several cases contain a complete /half rule
// before the error, and that rule must not reach the caller. The cases place the error in a
// template, in an Event, at the end of the input, and behind 5000 blanks, far from the template
// group.
TEST_F(EventUploadXmlParserTest, BadFilesLeaveTheListAloneAndALaterGoodFileIsRead)
{
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"missing", ""},
        {"empty", "\0"},
        {"binary", std::string(6000, '\x07')},
        {"broken-template", "<r><TemplateGroup><Template name=\"a\"><Path path=\"/x\"</r>"},
        {"broken-event", "<r><TemplateGroup/><Event range=\"7\"><Path path=\"/half\"/><Cmd <</r>"},
        {"truncated", "<r><TemplateGroup/><Event range=\"7\"><Path path=\"/half\"/>"},
        {"broken-late", "<r><TemplateGroup/>" + std::string(5000, ' ') +
                            "<Event range=\"7\"><Path path=\"/half\"/><Cmd <</Event></r>"},
    };
    for (const auto &c : cases) {
        std::string folder = dir.MakeDir(c.name) + "/";
        // Decides by name, not by empty content, because "missing" needs a folder without a file
        // while "empty" needs a file of zero length.
        if (std::string(c.name) != "missing") {
            dir.WriteFile(std::string(c.name) + "/event_upload.xml",
                          std::string(c.name) == "empty" ? std::string() : c.content);
        }
        capture.Clear();
        RuleList rules;
        parser->GetEventLogCollectInfo(folder, 7, rules);
        EXPECT_TRUE(rules.empty()) << c.name;
        EXPECT_TRUE(
            capture.Contains(android::ANDROID_LOG_WARN,
                             "GetEventLogCollectInfo upload " + folder + "event_upload.xml failed"))
            << c.name;
        // Nothing may be cached from a failed read, or the next lookup would take the empty list
        // for a valid answer and not try the file again.
        EXPECT_TRUE(parser->CachedEvents().empty()) << c.name;
    }
    EXPECT_EQ(Describe(Lookup(901000001)).size(), 2u);
    // A folder that failed is tried again on the next lookup.
    dir.WriteFile("missing/event_upload.xml",
                  "<r><TemplateGroup/><Event range=\"7\"><Path path=\"/fixed\"/></Event></r>");
    EXPECT_EQ(Describe(Lookup(7, dir.Sub("missing/"))), (std::vector<std::string>{"1:/fixed"}));
}

// Eviction goes by the time an entry took to read, not by its age: the cheapest one is dropped, as
// it costs least to read again. The first part fills the cache by 51 real lookups; the second sets
// the times by hand to make the choice predictable.
TEST_F(EventUploadXmlParserTest, CacheKeepsFiftyAnswersAndEvictsTheCheapest)
{
    for (uint32_t id = 901001000; id < 901001051; ++id) {
        Lookup(id);
    }
    EXPECT_EQ(parser->CachedEvents().size(), 50u);

    // Parse times chosen here: the entry that was cheapest to read makes room.
    sp<EventUploadXmlParser> fresh = new EventUploadXmlParser();
    for (uint32_t id = 1000; id < 1050; ++id) {
        // Each entry costs as many units as its number, 1000 to 1049, except 1017 with a cost of
        // 3, which makes it the one to go first.
        fresh->SaveLogInfoLru(id, id == 1017 ? 3 : static_cast<int32_t>(id));
    }
    auto has = [&fresh](uint32_t id) {
        std::vector<uint32_t> cached = fresh->CachedEvents();
        return std::find(cached.begin(), cached.end(), id) != cached.end();
    };
    // The new entry costs 50, less than all the others but 1017, and still stays: 1017 makes room
    // for it.
    fresh->SaveLogInfoLru(2000, 50);
    EXPECT_EQ(fresh->CachedEvents().size(), 50u);
    EXPECT_FALSE(has(1017));
    EXPECT_TRUE(has(2000));
    // Among equally cheap entries the lowest event number goes.
    fresh->SaveLogInfoLru(1030, 1);
    fresh->SaveLogInfoLru(1005, 1);
    fresh->SaveLogInfoLru(2001, 500);
    EXPECT_EQ(fresh->CachedEvents().size(), 50u);
    EXPECT_FALSE(has(1005));
    EXPECT_TRUE(has(1030));
    EXPECT_TRUE(has(2001));
}

// Ten numbers are each looked up twice per thread and have two rules, the template's path and the
// command, which makes 20 * 2 = 40 rules per thread.
TEST_F(EventUploadXmlParserTest, ConcurrentLookupsAgree)
{
    std::vector<std::thread> threads;
    std::vector<size_t> sizes(4);
    for (size_t t = 0; t < sizes.size(); ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 20; ++i) {
                RuleList rules;
                parser->GetEventLogCollectInfo(configDir, 901000001 + (i % 10), rules);
                // Each thread adds to its own element, and the vector is not resized while they
                // run, so the totals need no lock.
                sizes[t] += rules.size();
                for (const auto &rule : rules) {
                    // Cached answers are shared objects, so the threads set and read files on the
                    // same rules at the same time. The values are not checked, since any thread
                    // may have written last; the calls just have to get along.
                    rule->SetFiles({"/tmp/x" + std::to_string(t)});
                    rule->GetFiles();
                    rule->IsDeleteLog();
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (size_t size : sizes) {
        EXPECT_EQ(size, 40u);
    }
}

// A cloud copy is written by user 1000. Templates that import the template before them
// twice double the rules at every level, so a file of a few hundred bytes per level would
// make the reader build 2^levels rule objects; forty lines are enough to exhaust a phone.
TEST_F(EventUploadXmlParserTest, NestedImportsDoNotMultiplyRulesBeyondTheFile)
{
    // Each level imports the one before it twice, so t1 asks for 2 rules, t2 for 4 and t14 for
    // 16384. That has to exceed kMaxRulesPerList for the test to mean anything.
    constexpr int kLevels = 14;  // 2^14 rules from a file of 1.3 KB
    std::string text = "<UploadRules><TemplateGroup>\n";
    text += "<Template name=\"t0\"><Path path=\"/data/log/a\"/></Template>\n";
    for (int level = 1; level <= kLevels; ++level) {
        std::string previous = "t" + std::to_string(level - 1);
        text += "<Template name=\"t" + std::to_string(level) + "\"><Import template=\"" + previous +
                "\"/><Import template=\"" + previous + "\"/></Template>\n";
    }
    text += "</TemplateGroup>\n<Event range=\"901000001\"><Import template=\"t" +
            std::to_string(kLevels) + "\"/></Event></UploadRules>\n";
    // Replaces the file from SetUp in the same folder, which works because this parser has not
    // read it yet.
    dir.WriteFile("etc/event_upload.xml", text);

    RuleList rules = Lookup(901000001);
    // The event keeps the rules that fit one list, all of them the template's one path.
    EXPECT_EQ(rules.size(), EventUploadXmlParser::kMaxRulesPerList)
        << "a " << text.size() << "-byte file gave " << rules.size() << " rules";
    // Leaving rules out must be visible in the log, but as a single message and not one for each
    // rule that was dropped.
    EXPECT_EQ(capture.Count("the rest is left out"), 1u);
}

// Only the first TemplateGroup holds templates, wherever the second one falls in the file:
// near the first (in the same block the reader pushes) as well as far from it.
TEST_F(EventUploadXmlParserTest, OnlyTheFirstTemplateGroupIsRead)
{
    const std::string padding(5000, ' ');
    for (const std::string &between : {std::string(), padding}) {
        dir.WriteFile("etc/event_upload.xml",
                      "<UploadRules><TemplateGroup><Template name=\"a\"><Path path=\"/first\"/>"
                      "</Template></TemplateGroup>" +
                          between +
                          "<TemplateGroup><Template name=\"b\"><Path path=\"/second\"/>"
                          "</Template></TemplateGroup>"
                          "<Event range=\"901000001\"><Import template=\"a\"/>"
                          "<Import template=\"b\"/></Event></UploadRules>\n");
        // A new parser is needed in each round: the folder stays the same, so the old one would
        // answer the second round from its cache without seeing the padded file.
        parser = new EventUploadXmlParser();
        // The Event imports from both groups. Template "b" stands in the second group and is
        // unknown to the parser, so its import adds nothing.
        EXPECT_EQ(Describe(Lookup(901000001)), (std::vector<std::string>{"1:/first"}))
            << between.size() << " bytes between the groups";
    }
}

// Many small templates that each import one full template: all templates together hold no
// more than their bound, whatever the number of templates the file names.
TEST_F(EventUploadXmlParserTest, AllTemplatesTogetherHoldABoundedNumberOfRules)
{
    // Each copy is as large as one list may be, so the limit per list does not stop them; only a
    // limit over all templates together can. The assertion at the end of the test keeps this
    // number large enough if either constant changes.
    constexpr size_t kCopies = 40;
    std::string text = "<UploadRules><TemplateGroup>\n<Template name=\"full\">";
    for (size_t i = 0; i < EventUploadXmlParser::kMaxRulesPerList; ++i) {
        text += "<Path path=\"/data/log/" + std::to_string(i) + "\"/>";
    }
    text += "</Template>\n";
    for (size_t copy = 0; copy < kCopies; ++copy) {
        text += "<Template name=\"c" + std::to_string(copy) +
                "\"><Import template=\"full\"/></Template>\n";
    }
    text +=
        "</TemplateGroup>\n"
        "<Event range=\"901000001\"><Import template=\"c0\"/></Event>\n"
        "<Event range=\"901000002\"><Import template=\"c" +
        std::to_string(kCopies - 1) + "\"/></Event></UploadRules>\n";
    dir.WriteFile("etc/event_upload.xml", text);

    // The first copies are whole; the last ones found the templates' room used up.
    EXPECT_EQ(Lookup(901000001).size(), EventUploadXmlParser::kMaxRulesPerList);
    // The last copy, c39, is still a known template but holds no rules at all, so the Event that
    // imports it comes out empty without failing.
    EXPECT_EQ(Lookup(901000002).size(), 0u);
    // Demands twice the bound, so the room is used up well before the last copy and not just at
    // it.
    static_assert(kCopies * EventUploadXmlParser::kMaxRulesPerList >
                      2 * EventUploadXmlParser::kMaxTemplateRules,
                  "the copies must overrun the bound");
}

// Option values must be positive and fit 32 signed bits: 0, -3 and 99999999999 give the default,
// 2147483647 is accepted. Names are found inside longer words too, so "xlatest=4" answers for
// "latest" and "undelete" counts as delete. An occurrence without digits is passed over, which is
// why "latest=,latest=8" gives 8. The name "a(" shows that a stray bracket in a name does no harm.
TEST(LogCollectInfoTest, Options)
{
    struct Case {
        const char *option;
        const char *name;
        int32_t def;
        int32_t want;
        bool deleteFlag;
    } cases[] = {
        {"latest=0 delete", "latest", 5, 5, true},
        {"block=30", "block", 10, 30, false},
        {"latest=3,block=7", "latest", 5, 3, false},
        {"latest=3,block=7", "block", 10, 7, false},
        {"xlatest=4", "latest", 5, 4, false},
        {"latest=,latest=8", "latest", 5, 8, false},
        {"latest=-3", "latest", 5, 5, false},
        {"latest=99999999999", "latest", 5, 5, false},
        {"latest=2147483647", "latest", 5, 2147483647, false},
        {"undelete", "latest", 5, 5, true},
        {"", "latest", 5, 5, false},
        {"l.test=6", "l.test", 5, 6, false},
        {"a=1", "a(", 9, 9, false},
    };
    for (const auto &c : cases) {
        std::map<std::string, std::string> attrs;
        // For the empty case the attribute is left out altogether, so it covers a rule that has no
        // option.
        if (c.option[0] != '\0') {
            attrs["option"] = c.option;
        }
        sp<LogCollectInfo> info = new LogCollectInfo(LogCollectInfo::LOG_COLLECT_STATIC, attrs);
        EXPECT_EQ(info->GetOptionByName(c.name, c.def), c.want) << c.option << " " << c.name;
        EXPECT_EQ(info->IsDeleteLog(), c.deleteFlag) << c.option;
    }
    // A long run of digits costs nothing special.
    std::map<std::string, std::string> attrs{{"option", "latest=" + std::string(200000, '7')}};
    sp<LogCollectInfo> info = new LogCollectInfo(LogCollectInfo::LOG_COLLECT_DYNAMIC, attrs);
    // The number is far too large for the result type, so it falls back to the default like the
    // shorter overflow above.
    EXPECT_EQ(info->GetOptionByName("latest", 5), 5);
}

TEST(LogCollectInfoTest, DeleteLogFileAndClone)
{
    TempDir dir;
    LogCapture capture;
    sp<LogCollectInfo> info = new LogCollectInfo(LogCollectInfo::LOG_COLLECT_CMD, {});
    // Without files the call is harmless and just logs a size of 0.
    info->DeleteLogFile();
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "DeleteLogFile log file size = 0"));
    std::string a = dir.WriteFile("a.txt", "a");
    std::string b = dir.WriteFile("b.txt", "b");
    info->SetFiles({a, b});
    info->SetDeleteFlag(true);
    // The clone takes over the paths, the delete flag and the type, but not the files themselves:
    // both objects name the same two files on disk. It is made and checked before the original
    // deletes them.
    sp<LogCollectInfo> copy = info->Clone();
    EXPECT_EQ(copy->GetFiles(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(copy->GetDeleteFlag());
    EXPECT_EQ(copy->GetCollectType(), LogCollectInfo::LOG_COLLECT_CMD);
    info->DeleteLogFile();
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG, "DeleteLogFile delete file = " + a));
    // access with F_OK fails once the file is gone, so the test looks at the disk and does not
    // rely on the log message.
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
}

}  // namespace
