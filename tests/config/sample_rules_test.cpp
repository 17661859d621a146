// The rule files shipped in etc/ must be well-formed, follow the layout that the readers
// rely on, and hold what the plugins will look for.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/cmd_allow_list.h"
#include "config/event_quota_xml_parser.h"
#include "config/event_upload_xml_parser.h"
#include "config/event_xml_parser.h"
#include "config/filter_xml_parser.h"
#include "config/log_root_list.h"
#include "config/privacy_xml_parser.h"
#include "fixtures/sample_rules.h"
#include "fixtures/temp_dir.h"

namespace {

using android::sp;
using android::Vantrix::CmdAllowList;
using android::Vantrix::EventInfoConfig;
using android::Vantrix::EventQuotaXmlParser;
using android::Vantrix::EventUploadXmlParser;
using android::Vantrix::EventUtil;
using android::Vantrix::EventXmlParser;
using android::Vantrix::FilterXmlParser;
using android::Vantrix::LogCollectInfo;
using android::Vantrix::LogRootList;
using android::Vantrix::PrivacyXmlParser;
using android::Vantrix::XmlParser;

// File names are appended directly, so the folder must end with a slash.
const std::string kEtc = vantrix_test::SampleRulesDir();
constexpr const char *kStable = "V14.0.3.0.ABCD";
constexpr const char *kInner = "";

const char *kRuleFiles[] = {"event.xml", "event_quota.xml", "event_upload.xml", "privacy.xml",
                            "event_filter.xml"};

// Accepts the root element and so sees every element of a file.
class WholeFileReader : public XmlParser {
  public:
    WholeFileReader() : XmlParser("") {}
    bool IsMatch(const std::string &) override
    {
        SetStart();
        return true;
    }
    // Both vectors grow together, so elements[i] and attributes[i] describe the same start tag.
    // Tags arrive in document order, which the tests below use to tell what belongs to what.
    void OnStartElement(const std::string &name, const Attributes &attributes) override
    {
        elements.push_back(name);
        // The parameter hides the member of the same name, hence "this".
        this->attributes.push_back(attributes);
    }
    // End tags leave no record, so nesting can be told just from the order of the start tags.
    void OnEndElement(const std::string &) override {}
    std::vector<std::string> elements;
    std::vector<Attributes> attributes;
};

TEST(SampleRulesTest, FilesAreWellFormed)
{
    for (const char *name : kRuleFiles) {
        sp<WholeFileReader> reader = new WholeFileReader();
        EXPECT_EQ(reader->ParserXmlFile(kEtc + name, true), 0) << name;
        // A parse that succeeds without delivering a single tag would make the tests that walk the
        // elements pass without checking anything.
        EXPECT_FALSE(reader->elements.empty()) << name;
    }
    // Asked after the loop above, so the check with the project's own reader runs even where the
    // tool is missing.
    if (system("command -v xmllint >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint missing";
    }
    for (const char *name : kRuleFiles) {
        // The single quotes keep a path with blanks together as one argument of the shell.
        std::string cmd = "xmllint --noout '" + kEtc + name + "' 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << name;
    }
}

// One definition: its id and its raw text from the start tag through the end tag.
struct Element {
    uint32_t id;
    std::string text;
};

// Every Event element of event.xml as text, found the way a person reads the file.
std::vector<Element> EventElements()
{
    std::string text = vantrix_test::ReadFileText(kEtc + "event.xml");
    std::vector<Element> out;
    size_t pos = 0;
    while ((pos = text.find("<Event id=\"", pos)) != std::string::npos) {
        size_t end = text.find("</Event>", pos);
        if (end == std::string::npos) {
            break;
        }
        Element e;
        // 11 is the length of the searched text, so the number starts right there, and stoul stops
        // at the closing quote.
        e.id = static_cast<uint32_t>(std::stoul(text.substr(pos + 11)));
        // 8 is the length of "</Event>", which keeps the end tag in the text.
        e.text = text.substr(pos, end + 8 - pos);
        out.push_back(e);
        pos = end;
    }
    return out;
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The text counted here, "<Param", cannot overlap itself.
size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

TEST(SampleRulesTest, EveryEventDefinitionIsReadWhole)
{
    std::vector<Element> elements = EventElements();
    // A floor for the scan: if it found nothing, the loop below would pass without checking
    // anything.
    ASSERT_GE(elements.size(), 40u);
    sp<EventXmlParser> parser = new EventXmlParser();
    std::set<uint32_t> ids;
    std::set<uint32_t> classIds;
    for (const auto &e : elements) {
        EXPECT_TRUE(ids.insert(e.id).second) << "duplicate " << e.id;
        EXPECT_LT(e.text.size(), XmlParser::kChunkSize) << e.id;
        // The start tag is one line and every parameter one line of its own.
        std::string startTag = e.text.substr(0, e.text.find('\n'));
        // If the text has no line break, find returns npos and substr takes the whole text, so a
        // definition on one line passes as well.
        EXPECT_NE(startTag.find('>'), std::string::npos) << e.id;
        sp<EventInfoConfig> info = parser->GetEventInfoConfig(kEtc, e.id);
        ASSERT_NE(info, nullptr) << e.id;
        // The count in the raw text is independent of the reader, so a parameter lost while
        // reading shows up as a difference.
        EXPECT_EQ(info->params.size(), CountOf(e.text, "<Param")) << e.id;
        EXPECT_NE(info->faultType, 0) << e.id;
        EXPECT_NE(info->faultLevel, 0) << e.id;
        // 4 is the highest real level. The policy reader, for one, turns an unknown privacy word
        // into 5, and this limit rejects that value.
        EXPECT_LE(info->privacyLevel, 4) << e.id;
        std::set<std::string> names;
        for (const auto &param : info->params) {
            EXPECT_NE(param.type, 0) << e.id << " " << param.name;
            EXPECT_TRUE(names.insert(param.name).second) << e.id << " " << param.name;
            EXPECT_LE(param.privacyLevel, 4) << e.id << " " << param.name;
            if (param.type == android::Vantrix::PARAM_TYPE_CLASS) {
                // Gathered here and checked after the loop, because a class may be defined further
                // down than the event that uses it.
                classIds.insert(param.classID);
            }
        }
    }
    // Class members are defined, and their definitions pass every region's event limits.
    for (uint32_t classId : classIds) {
        ASSERT_EQ(ids.count(classId), 1u) << classId;
        sp<EventInfoConfig> info = parser->GetEventInfoConfig(kEtc, classId);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->faultLevel, EventUtil::FAULT_LEVEL_CRITICAL) << classId;
        EXPECT_EQ(info->privacyLevel, EventUtil::PRIVACY_LEVEL_L1) << classId;
    }
}

// Keeps the order of declaration, which the comparison in the next test relies on. The info must
// not be null.
std::vector<std::string> ParamNames(const sp<EventInfoConfig> &info)
{
    std::vector<std::string> names;
    for (const auto &p : info->params) {
        names.push_back(p.name);
    }
    return names;
}

TEST(SampleRulesTest, ReportsOfTheSystemAreDefined)
{
    sp<EventXmlParser> parser = new EventXmlParser();
    struct Case {
        uint32_t id;
        std::vector<std::string> params;
    } cases[] = {
        {908002001, {"FilterSecond", "FilterLine", "Detail"}},
        {908002003,
         {"DirFullPath", "DirSizeBefore", "DirSizeAfter", "IsReuseOpen", "ReuseClearSize",
          "ReuseMoveSize"}},
        {908002004, {"eventId", "maxCnt"}},
        {902005000, {"EventTime", "Type", "Module", "SubModule", "PackageName", "Pid", "Reason"}},
        {999900001,
         {"PID", "UID", "ProcessName", "TotalFilterLog", "TotalFilterCnt", "MaxFilterCnt",
          "MaxHappenTime"}},
    };
    for (const auto &c : cases) {
        sp<EventInfoConfig> info = parser->GetEventInfoConfig(kEtc, c.id);
        ASSERT_NE(info, nullptr) << c.id;
        // Compares the order as well as the names: a parameter moved within its definition fails
        // here.
        EXPECT_EQ(ParamNames(info), c.params) << c.id;
        // The reports pass the release limits of every region (IMPORTANT, L1).
        if (c.id / 1000000 == 908) {
            // The integer division leaves the first three digits: 908002004 gives 908 and is
            // checked, while 902005000 gives 902 and is not.
            EXPECT_EQ(info->faultType, 3) << c.id;
            EXPECT_GE(info->faultLevel, EventUtil::FAULT_LEVEL_IMPORTANT) << c.id;
            EXPECT_EQ(info->privacyLevel, EventUtil::PRIVACY_LEVEL_L1) << c.id;
        }
    }
    // Index 2 is "Detail" in the order listed above. It is an array of up to 100 entries of class
    // 999900001, whose own definition is the last case of the table.
    sp<EventInfoConfig> statistics = parser->GetEventInfoConfig(kEtc, 908002001);
    EXPECT_EQ(statistics->params[2].arrLen, 100u);
    EXPECT_EQ(statistics->params[2].classID, 999900001u);

    // Every conclusion of the performance analyzer; the wrapped ones carry "ParaClass".
    const uint32_t perf[] = {902001001, 902001002, 902001003, 902001004, 902001005, 902001006,
                             902001050, 902001101, 902001102, 902001103, 902001104, 902001200,
                             902001201, 902001202, 902001203, 902001204, 902001205, 902001206,
                             902001300, 902001301, 902001302, 902001303, 902002001, 902002002,
                             902002003, 902003001, 902005000, 902049099};
    const std::set<uint32_t> wrapped = {902001001, 902001002, 902001003, 902001101,
                                        902001102, 902001103, 902001104, 902001200,
                                        902001203, 902001204, 902001205, 902001206};
    for (uint32_t id : perf) {
        sp<EventInfoConfig> info = parser->GetEventInfoConfig(kEtc, id);
        ASSERT_NE(info, nullptr) << id;
        if (wrapped.count(id) != 0) {
            // Stops the test on a wrong count, because the next lines read element 0.
            ASSERT_EQ(info->params.size(), 1u) << id;
            EXPECT_EQ(info->params[0].name, "ParaClass") << id;
            EXPECT_EQ(info->params[0].type, android::Vantrix::PARAM_TYPE_CLASS) << id;
        } else {
            // An event that is not wrapped declares its parameters directly, at least two of them.
            EXPECT_GT(info->params.size(), 1u) << id;
        }
    }
}

TEST(SampleRulesTest, QuotasOfBothSections)
{
    sp<EventQuotaXmlParser> stable = new EventQuotaXmlParser();
    auto crash = stable->GetEventQuota(kEtc, 901001001, kStable);
    EXPECT_TRUE(crash.inSub);
    EXPECT_EQ(crash.dailyCnt, 60u);
    EXPECT_EQ(crash.maxLogCnt, 10u);
    auto perf = stable->GetEventQuota(kEtc, 902001003, kStable);
    EXPECT_TRUE(perf.logSame);
    // The lower end of the domain that 902001003 falls in, not a value of the event itself.
    EXPECT_EQ(perf.eventMin, 902000000u);
    auto summary = stable->GetSummaryQuota(kEtc, kStable);
    EXPECT_EQ(summary.logStatic, 480u);
    EXPECT_EQ(summary.uploadExpireYear, 3u);
    EXPECT_EQ(summary.level3Max, 5u);

    // The internal section gets a reader of its own, so nothing kept from the release section can
    // answer for it.
    sp<EventQuotaXmlParser> dev = new EventQuotaXmlParser();
    EXPECT_EQ(dev->GetSummaryQuota(kEtc, kInner).logStatic, 120u);
    // Both upload schedules run for years in stages that follow each other, with shares of
    // devices in tenths.
    for (const auto &schedule : {summary, dev->GetSummaryQuota(kEtc, kInner)}) {
        EXPECT_GT(schedule.uploadExpireYear, 0u);
        EXPECT_GT(schedule.level1Month, 0u);
        EXPECT_LE(schedule.level1Month, schedule.level2Month);
        EXPECT_LE(schedule.level2Month, schedule.level3Month);
        // Compares both in days, with months of 30 and years of 365. Three years are 1095 days, so
        // the last stage may start at month 36 (1080) but not at month 37 (1110).
        EXPECT_LE(schedule.level3Month * 30, schedule.uploadExpireYear * 365);
        for (uint32_t share : {schedule.level1Max, schedule.level2Max, schedule.level3Max}) {
            EXPECT_GT(share, 0u);
            // 10 tenths are all devices; the release value of 5 checked above is half of them.
            EXPECT_LE(share, 10u);
        }
    }
    EXPECT_EQ(dev->GetEventQuota(kEtc, 903001001, kInner).dailyCnt, 20u);
    // Every defined event falls in a domain of both sections.
    for (const auto &e : EventElements()) {
        if (e.id >= 999000000) {
            continue;  // classes are never raised
        }
        // A lower end of 0 is taken as a sign that no domain was found. Both readers are asked
        // because a domain may be present in one section and absent from the other.
        EXPECT_NE(stable->GetEventQuota(kEtc, e.id, kStable).eventMin, 0u) << e.id;
        EXPECT_NE(dev->GetEventQuota(kEtc, e.id, kInner).eventMin, 0u) << e.id;
    }
}

TEST(SampleRulesTest, UploadRulesAreCollectable)
{
    sp<EventUploadXmlParser> parser = new EventUploadXmlParser();
    size_t withRules = 0;
    for (const auto &e : EventElements()) {
        // A new list for each event, so the rules checked below belong to this id alone.
        EventUploadXmlParser::RuleList rules;
        parser->GetEventLogCollectInfo(kEtc, e.id, rules);
        // Counts events that have rules, not the rules themselves; the floor after the loop refers
        // to this count.
        withRules += rules.empty() ? 0 : 1;
        for (const auto &rule : rules) {
            // Rules without levels would never pass the policy.
            EXPECT_NE(rule->GetFaultLevel(), 0) << e.id;
            EXPECT_LE(rule->GetPrivacyLevel(), 4) << e.id;
            // Each kind keeps its target under another key, so a rule is checked for the keys of
            // its own kind.
            switch (rule->GetCollectType()) {
                case LogCollectInfo::LOG_COLLECT_DYNAMIC:
                    EXPECT_FALSE(rule->GetValue("dir").empty()) << e.id;
                    // The constructor throws on a malformed pattern, so a mistake is found here
                    // and not when logs are collected.
                    EXPECT_NO_THROW(std::regex(rule->GetValue("pattern"))) << e.id;
                    break;
                case LogCollectInfo::LOG_COLLECT_STATIC:
                    // substr(0, 1) of an empty value gives an empty text and does not throw, so a
                    // rule without a path fails the comparison in the normal way.
                    EXPECT_EQ(rule->GetValue("path").substr(0, 1), "/") << e.id;
                    break;
                case LogCollectInfo::LOG_COLLECT_CMD:
                    EXPECT_FALSE(rule->GetValue("run").empty()) << e.id;
                    break;
                default:
                    ADD_FAILURE() << "rule of no kind in " << e.id;
            }
        }
        // The daemon's reports and the classes collect nothing.
        if (e.id / 1000000 == 908 || e.id >= 999000000) {
            EXPECT_TRUE(rules.empty()) << e.id;
        }
    }
    EXPECT_GE(withRules, 30u);

    EventUploadXmlParser::RuleList crash;
    parser->GetEventLogCollectInfo(kEtc, 901001001, crash);
    // Ends the test before elements 0 and 1 are read if the number of rules differs.
    ASSERT_EQ(crash.size(), 6u);
    // The number passed in differs from the one expected, here 5 against 2 and below 10 against
    // 15, so the value must come from the file.
    EXPECT_EQ(crash[0]->GetOptionByName("latest", 5), 2);
    EXPECT_EQ(crash[1]->GetOptionByName("block", 10), 15);
    EventUploadXmlParser::RuleList modem;
    parser->GetEventLogCollectInfo(kEtc, 904001001, modem);
    ASSERT_FALSE(modem.empty());
    EXPECT_TRUE(modem[0]->IsDeleteLog());
}

// A cloud copy of the sample rules runs every command the system copy runs, and every file
// the sample collects lies below a log root, the vendor folders and the folders it deletes
// in below roots that allow it.
TEST(SampleRulesTest, AllowListAndLogRootsCoverTheUploadRules)
{
    CmdAllowList commands;
    std::vector<CmdAllowList::Problem> commandProblems;
    ASSERT_TRUE(commands.Load(kEtc + CmdAllowList::kFileName, &commandProblems));
    EXPECT_TRUE(commandProblems.empty());
    LogRootList roots;
    std::vector<LogRootList::Problem> rootProblems;
    ASSERT_TRUE(roots.Load(kEtc + LogRootList::kFileName, &rootProblems));
    EXPECT_TRUE(rootProblems.empty());

    // Walks the raw elements rather than asking by event id, so a rule is seen no matter which
    // event it stands under.
    sp<WholeFileReader> reader = new WholeFileReader();
    ASSERT_EQ(reader->ParserXmlFile(kEtc + "event_upload.xml", true), 0);
    size_t commandsSeen = 0;
    size_t pathsSeen = 0;
    for (size_t i = 0; i < reader->elements.size(); ++i) {
        const std::string &name = reader->elements[i];
        // Built for each element, even for those that are no rules; the name checks below drop
        // these.
        sp<LogCollectInfo> rule = new LogCollectInfo(EventUploadXmlParser::GetLogCollectType(name),
                                                     reader->attributes[i]);
        if (name == "Cmd") {
            ++commandsSeen;
            EXPECT_TRUE(commands.Admits(rule->GetValue("run"))) << rule->GetValue("run");
            continue;
        }
        if (name != "Path" && name != "DynamicPath") {
            continue;
        }
        ++pathsSeen;
        // A fixed path is checked as a whole. For a dynamic one just the folder can be checked, as
        // the file names are matched by pattern.
        std::string path = name == "Path" ? rule->GetValue("path") : rule->GetValue("dir");
        std::vector<std::string> names;
        std::string why;
        const LogRootList::Root *root = roots.Find(path, names, why);
        ASSERT_NE(root, nullptr) << path << ": " << why;
        // A read-only root is enough for collecting; deleting afterwards needs one that is not.
        if (rule->IsDeleteLog()) {
            EXPECT_FALSE(root->readOnly) << path;
        }
    }
    // The two floors catch a renamed element, which would otherwise skip the checks above
    // unnoticed.
    EXPECT_GE(commandsSeen, 10u);
    EXPECT_GE(pathsSeen, 5u);
}

TEST(SampleRulesTest, PrivacyRegions)
{
    sp<WholeFileReader> reader = new WholeFileReader();
    ASSERT_EQ(reader->ParserXmlFile(kEtc + "privacy.xml", true), 0);
    size_t regions = 0;
    for (size_t i = 0; i < reader->elements.size(); ++i) {
        if (reader->elements[i] != "Region") {
            continue;
        }
        ++regions;
        std::string locale = reader->attributes[i]["locale"];
        for (const char *version : {kStable, kInner}) {
            for (bool forLogs : {false, true}) {
                // A new reader for each question, since a reader keeps earlier levels when an
                // attribute is absent and could answer with those of another region.
                sp<PrivacyXmlParser> parser = new PrivacyXmlParser();
                // Both start as unknown, so an output that was never written fails the checks
                // below.
                EventUtil::FaultLevel fault = EventUtil::FAULT_LEVEL_UNKNOWN;
                EventUtil::PrivacyLevel privacy = EventUtil::PRIVACY_LEVEL_UNKNOWN;
                ASSERT_TRUE(
                    parser->GetPolicyByLocale(kEtc, version, locale, forLogs, fault, privacy))
                    << locale;
                EXPECT_NE(fault, 0) << locale;
                EXPECT_LE(privacy, 4) << locale;
            }
        }
    }
    EXPECT_GE(regions, 10u);
    sp<PrivacyXmlParser> parser = new PrivacyXmlParser();
    EventUtil::FaultLevel fault;
    EventUtil::PrivacyLevel privacy;
    // Ends the test if the locale is not found, before the two variables, which start without a
    // value, are compared.
    ASSERT_TRUE(parser->GetPolicyByLocale(kEtc, kStable, "de-DE", false, fault, privacy));
    EXPECT_EQ(fault, EventUtil::FAULT_LEVEL_IMPORTANT);
    EXPECT_EQ(privacy, EventUtil::PRIVACY_LEVEL_L1);
}

// Every locale of the policy with its log limits, for release and for internal builds.
struct LogPolicy {
    std::string locale;
    // Points to kStable or kInner themselves, so comparing the pointer is enough to tell the
    // builds apart.
    const char *build;
    EventUtil::FaultLevel fault;
    EventUtil::PrivacyLevel privacy;
};

// Gives two entries per region, one for each build. If the file cannot be read the result is
// empty, and the caller refuses fewer than 20, which is 10 regions with two builds each.
std::vector<LogPolicy> LogPolicies()
{
    std::vector<LogPolicy> policies;
    sp<WholeFileReader> reader = new WholeFileReader();
    if (reader->ParserXmlFile(kEtc + "privacy.xml", true) != 0) {
        return policies;
    }
    for (size_t i = 0; i < reader->elements.size(); ++i) {
        if (reader->elements[i] != "Region") {
            continue;
        }
        for (const char *build : {kStable, kInner}) {
            LogPolicy policy{reader->attributes[i]["locale"], build, EventUtil::FAULT_LEVEL_GENERAL,
                             EventUtil::PRIVACY_LEVEL_L1};
            sp<PrivacyXmlParser> parser = new PrivacyXmlParser();
            // The "true" asks for the log limits. That each of these lookups succeeds is checked
            // in PrivacyRegions; here the presets would simply stay.
            parser->GetPolicyByLocale(kEtc, build, policy.locale, true, policy.fault,
                                      policy.privacy);
            policies.push_back(policy);
        }
    }
    return policies;
}

// The rule files fit together: fault levels never keep a rule from any region (what a
// region receives is decided by privacy alone), every event that collects logs gets a pack
// in every region, and no rule is dead everywhere.
TEST(SampleRulesTest, EveryRuleIsCollectableWhereThePolicyCollects)
{
    std::vector<LogPolicy> policies = LogPolicies();
    ASSERT_GE(policies.size(), 20u);
    sp<EventUploadXmlParser> parser = new EventUploadXmlParser();
    for (const auto &e : EventElements()) {
        EventUploadXmlParser::RuleList rules;
        parser->GetEventLogCollectInfo(kEtc, e.id, rules);
        if (rules.empty()) {
            continue;
        }
        // Gathers over all policies, while "any" below starts again for each one. The first finds
        // rules that no region uses, the second regions where an event gets no log.
        std::vector<bool> ruleCollected(rules.size(), false);
        for (const auto &policy : policies) {
            std::string where = std::to_string(e.id) + " in " + policy.locale + " " +
                                (policy.build == kInner ? "internal" : "release");
            bool any = false;
            for (size_t r = 0; r < rules.size(); ++r) {
                EXPECT_GE(rules[r]->GetFaultLevel(), policy.fault) << where << " rule " << r;
                // The two limits run in opposite directions: a rule needs at least the fault level
                // of the policy and at most its privacy level. Under 3/1 a rule of 3/1 is
                // collected and one of 3/2 is not.
                bool allowed = policy.privacy >= rules[r]->GetPrivacyLevel() &&
                               rules[r]->GetFaultLevel() >= policy.fault;
                any = any || allowed;
                ruleCollected[r] = ruleCollected[r] || allowed;
            }
            EXPECT_TRUE(any) << "no log is collected for " << where;
        }
        for (size_t r = 0; r < rules.size(); ++r) {
            EXPECT_TRUE(ruleCollected[r]) << e.id << " rule " << r << " is collected nowhere";
        }
    }
}

// A white list keeps an event only for a listed value of a parameter, so every event of the
// range must have that parameter; a black list naming a parameter no event has does nothing.
TEST(SampleRulesTest, FiltersNameParametersTheirEventsHave)
{
    // Ordered by id, which the range search further down needs.
    std::map<uint32_t, std::set<std::string>> declared;
    sp<EventXmlParser> events = new EventXmlParser();
    for (const auto &e : EventElements()) {
        sp<EventInfoConfig> info = events->GetEventInfoConfig(kEtc, e.id);
        ASSERT_NE(info, nullptr) << e.id;
        for (const auto &param : info->params) {
            declared[e.id].insert(param.name);
        }
    }
    sp<WholeFileReader> reader = new WholeFileReader();
    ASSERT_EQ(reader->ParserXmlFile(kEtc + "event_filter.xml", true), 0);
    // These three carry over from one element to the next: a FilterName belongs to the list and
    // the Event that were opened last before it.
    std::string section;
    uint32_t min = 0;
    uint32_t max = 0;
    size_t checked = 0;
    for (size_t i = 0; i < reader->elements.size(); ++i) {
        const std::string &name = reader->elements[i];
        auto &attributes = reader->attributes[i];
        if (name == "WhiteList" || name == "BlackList") {
            section = name;
        } else if (name == "Event") {
            // stoul throws if the text is no number, so in the sample file each Event of the
            // filter must have both bounds.
            min = static_cast<uint32_t>(std::stoul(attributes["min"]));
            max = static_cast<uint32_t>(std::stoul(attributes["max"]));
        } else if (name == "FilterName") {
            const std::string param = attributes["paraName"];
            size_t inRange = 0;
            size_t having = 0;
            // lower_bound gives the first id that is not below min, and the loop includes max, so
            // both ends belong to the range.
            for (auto it = declared.lower_bound(min); it != declared.end() && it->first <= max;
                 ++it) {
                ++inRange;
                bool has = it->second.count(param) != 0;
                having += has ? 1 : 0;
                if (section == "WhiteList") {
                    EXPECT_TRUE(has) << it->first << " lacks " << param
                                     << ", so the white list drops every one of them";
                }
            }
            // Holds for both lists: a name that no event of the range declares is a mistake in a
            // black list too.
            EXPECT_GT(having, 0u) << param << " in " << min << "-" << max;
            // Adds up pairs of event and parameter, so a sum of 0 at the end means that nothing
            // was compared.
            checked += inRange;
        }
    }
    EXPECT_GT(checked, 0u);
}

// The demo feeds the daemon what a driver would: parameters its definition declares.
TEST(SampleRulesTest, DemoSendsOnlyDeclaredParameters)
{
    std::string demo =
        vantrix_test::ReadFileText(std::string(VANTRIX_SOURCE_DIR) + "/scripts/demo");
    // Group 1 is the id and group 2 the JSON object inside single quotes. Between them no quote
    // and no line break may occur, while the object itself may run over several lines, as it
    // excludes just the quote.
    std::regex inject(R"(inject-event (\d+) [^'\n]* '(\{[^']*\})')");
    sp<EventXmlParser> events = new EventXmlParser();
    size_t records = 0;
    // The default "end" marks the end of the matches. The iterator points into "demo", which must
    // stay unchanged during the loop.
    for (std::sregex_iterator it(demo.begin(), demo.end(), inject), end; it != end; ++it) {
        ++records;
        uint32_t id = static_cast<uint32_t>(std::stoul((*it)[1].str()));
        sp<EventInfoConfig> info = events->GetEventInfoConfig(kEtc, id);
        ASSERT_NE(info, nullptr) << id;
        std::vector<std::string> names = ParamNames(info);
        Json::Value params;
        std::string errors;
        std::istringstream text((*it)[2].str());
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &params, &errors))
            << (*it)[2].str();
        // Checks one direction: the demo may leave out declared parameters but may not send
        // others. Just the names at the top level of the object are compared.
        for (const auto &key : params.getMemberNames()) {
            EXPECT_NE(std::find(names.begin(), names.end(), key), names.end())
                << id << " does not declare " << key;
        }
    }
    // Fails if the command in the script changes its form and the pattern no longer finds it.
    EXPECT_GT(records, 0u);
}

TEST(SampleRulesTest, EventFilterSections)
{
    struct Case {
        const char *mode;
        uint32_t id;
        bool found;
        bool white;
        std::string list;  // "name=values" of the list in effect
    } cases[] = {
        {"MonkeyTest", 901001001, true, true,
         "PackageName=com.orba.gallery,com.orba.camera,com.orba.notes"},
        {"MonkeyTest", 903001001, true, true, ""},
        {"MonkeyTest", 902001001, true, false, ""},
        {"PerfTest", 901002001, true, false, "StartType=hot"},
        {"PerfTest", 902001003, true, true, ""},
        {"InnerDev", 903002001, true, false, "Reason=cached,empty"},
        {"InnerDev", 901001001, false, false, ""},
        {"Commerical", 901001001, false, false, ""},
    };
    for (const auto &c : cases) {
        sp<FilterXmlParser> parser = new FilterXmlParser();
        auto info = parser->GetFilterConfig(c.mode, kEtc + "event_filter.xml", c.id);
        // Compares presence with the expectation, so a null answer is right for some cases; those
        // have nothing more to compare and are left just below.
        ASSERT_EQ(info != nullptr, c.found) << c.mode << " " << c.id;
        if (!info) {
            continue;
        }
        EXPECT_EQ(info->isWhite, c.white) << c.mode << " " << c.id;
        // The flags must be opposite: an answer that is both white and black, or neither, fails
        // one of the two checks.
        EXPECT_EQ(info->isBlack, !c.white) << c.mode << " " << c.id;
        const auto &list = c.white ? info->whiteList : info->blackList;
        std::string text;
        for (const auto &entry : list) {
            // Entries are joined without a separator, which is clear enough while a case expects
            // one name at most. Several values of a name are already joined by commas in the
            // entry.
            text += entry.first + "=" + entry.second;
        }
        EXPECT_EQ(text, c.list) << c.mode << " " << c.id;
    }
}

}  // namespace
