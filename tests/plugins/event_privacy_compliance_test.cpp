/*
 * Feeds EventPrivacyCompliance with event definitions, a region policy and filter lists written to
 * a temporary directory, and checks what it passes, what it strips and what it logs. The tests
 * enter at different depths: OnEvent takes a whole event with its parameter text, ProcessEvent
 * takes parsed JSON, and CheckParamValid and IsInFilterList try a single rule. When OnEvent
 * returns RET_CONTINUE, param_list holds the checked object; after RET_FAIL the tests expect the
 * old text. Some tests change device properties between events, so locale and run mode must take
 * effect without loading the plugin again.
 */
#include "plugins/event_privacy_compliance.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/event_xml_parser.h"
#include "core/plat_ctx_gbl.h"
#include "fixtures/plugin_test_context.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/dev_info.h"
#include "utils/json_util.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::DevInfo;
using android::Vantrix::Event;
using android::Vantrix::EventPrivacyCompliance;
using android::Vantrix::EventXmlParser;
using android::Vantrix::JsonUtil;
using android::Vantrix::ParamType;
using android::Vantrix::PlatCtxGbl;
using android::Vantrix::RET_CONTINUE;
using android::Vantrix::RET_FAIL;
using vantrix_test::PluginTestContext;
using vantrix_test::TempDir;
using Param = EventPrivacyCompliance::ParamInfoConfig;

// The log level is part of what Contains is asked for, so moving a message in the plugin from info
// to debug needs a change here too.
constexpr int kInfo = android::ANDROID_LOG_INFO;
constexpr int kDebug = android::ANDROID_LOG_DEBUG;

// Definitions of every parameter rule, of classes that refer to themselves directly, in a
// ring and twice over, and of events below and above the policy's limits.
const char *kEvents = R"(<?xml version="1.0" encoding="utf-8"?>
<EventConfig>
  <Event id="901000001" FaultType="FAULT" FaultLevel="GENERAL" PrivacyLevel="L1" Extend="S:1|E:30|V:0">
    <Param id="1" name="s" type="string" len="10"/>
    <Param id="2" name="b" type="bool"/>
    <Param id="3" name="sh" type="short"/>
    <Param id="4" name="i" type="int"/>
    <Param id="5" name="f" type="float"/>
    <Param id="6" name="l" type="long"/>
    <Param id="7" name="arr" type="int" arrLen="2"/>
    <Param id="8" name="cls" type="class" classID="999000001"/>
    <Param id="9" name="secret" type="string" PrivacyLevel="L3"/>
    <Param id="10" type="int"/>
    <Param id="11" name="odd" type="double"/>
    <Param id="12" name="start" type="string" defVal="cold"/>
    <Param id="13" name="noClass" type="class" classID="999000099"/>
    <Param id="14" name="zeroClass" type="class"/>
  </Event>
  <Event id="901000002" FaultType="STATICS" FaultLevel="INFORMATIVE" PrivacyLevel="L1">
    <Param id="1" name="a" type="int"/>
  </Event>
  <Event id="901000003" FaultType="FAULT" FaultLevel="GENERAL" PrivacyLevel="L3">
    <Param id="1" name="a" type="int"/>
  </Event>
  <Event id="901000004" FaultType="FAULT" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="a" type="int"/>
    <Param id="2" name="ring" type="class" classID="999000002"/>
    <Param id="3" name="twice" type="class" classID="999000004"/>
  </Event>
  <Event id="999000001" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="x" type="int"/>
    <Param id="2" name="inner" type="class" classID="999000001"/>
  </Event>
  <Event id="999000002" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="next" type="class" classID="999000003"/>
  </Event>
  <Event id="999000003" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="next" type="class" classID="999000002"/>
  </Event>
  <Event id="999000004" FaultType="STATICS" FaultLevel="CRITICAL" PrivacyLevel="L1">
    <Param id="1" name="n" type="class" classID="999000004"/>
    <Param id="2" name="n" type="class" classID="999000004"/>
  </Event>
</EventConfig>
)";

// Release limits: fault GENERAL, privacy L2 in "en-US"; everything in "xx-XX".
const char *kPolicy = R"(<?xml version="1.0" encoding="utf-8"?>
<PrivacyPolicy>
  <Region name="United States" locale="en-US" allowEvent="GENERAL-IMPORTANT" allowPrv="L2-L1"/>
  <Region name="Open" locale="xx-XX" allowEvent="INFORMATIVE" allowPrv="L4"/>
</PrivacyPolicy>
)";

// White admits a single event id, and either of its two FilterName entries is enough. Black has a
// range of ids without any FilterName, so it hits those events whatever their parameters are.
const char *kFilter = R"(<?xml version="1.0" encoding="utf-8"?>
<EventFilter>
  <TestName-White>
    <WhiteList>
      <Event min="901000001" max="901000001">
        <FilterName paraName="s" value="keep"/>
        <FilterName paraName="i" value="5"/>
      </Event>
    </WhiteList>
  </TestName-White>
  <TestName-Black>
    <BlackList>
      <Event min="901000000" max="901999999"/>
    </BlackList>
  </TestName-Black>
</EventFilter>
)";

// GoogleTest builds a new fixture for each test, so files, properties and captured logs start
// afresh. What outlives a test is the global context and the caches behind static calls, and SetUp
// and TearDown deal with those.
class PrivacyComplianceTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // Files and properties are in place before the plugin is created, so nothing it looks up
        // in OnLoad or later can miss them.
        dir.WriteFile("etc/event.xml", kEvents);
        dir.WriteFile("etc/privacy.xml", kPolicy);
        // With these properties the limits in force are the parts before the dash in kPolicy:
        // GENERAL out of GENERAL-IMPORTANT and L2 out of L2-L1.
        ctx.Set("ro.build.version.incremental", "V14.0.3.0.ABCD");
        ctx.Set("ro.product.locale", "en-US");
        // Code that asks PlatCtxGbl instead of the plugin's own context must see the same
        // properties and directory, so both are given the same ctx.
        PlatCtxGbl::ReplaceContextForTesting(&ctx);
        DevInfo::ResetCacheForTesting();
        // The parser is a singleton while dir is new for each test. Without this, definitions kept
        // from an earlier test could be used in place of the file just written.
        EventXmlParser::getInstance()->ClearCacheForTesting();
        plugin = new EventPrivacyCompliance();
        plugin->SetPluginContext(&ctx);
        plugin->OnLoad();
    }
    void TearDown() override
    {
        // ctx is a member of the fixture and dies with it, so the global pointer must be dropped
        // first or it would dangle into the next test.
        PlatCtxGbl::ReplaceContextForTesting(nullptr);
        DevInfo::ResetCacheForTesting();
    }
    // Sets only the id and the parameter text. Everything else the tests read back from the event
    // is left for OnEvent to fill in.
    sp<Event> MakeEvent(uint32_t id, const std::string &params)
    {
        sp<Event> event(new Event("EventRadiator"));
        event->eventId = id;
        event->SetValue("param_list", params);
        return event;
    }

    // The order of these members matters: ctx is built from dir.path(), and since members are
    // destroyed in reverse order, the plugin goes before the context it points to and the
    // directory goes last.
    TempDir dir;
    PluginTestContext ctx{dir.path()};
    LogCapture capture;
    sp<EventPrivacyCompliance> plugin;
};

TEST_F(PrivacyComplianceTest, LoadSetsNameAndVersion)
{
    EXPECT_EQ(plugin->GetName(), "EventPrivacyCompliance");
    EXPECT_EQ(plugin->GetVersion(), "EventPrivacyCompliance-1.0");
}

// One parameter checked on its own: {"p": value} in, what was written out.
TEST_F(PrivacyComplianceTest, ParameterRules)
{
    struct Case {
        // Conversion from text keeps the low 32 bits: 99999999999 less 23 times 4294967296 is
        // 1215752191, the value expected below. A number that is already JSON is not narrowed,
        // which is why the long 12345678901 and even 3.5 for an int come out as they went in.
        ParamType type;
        // Counts bytes of UTF-8, not characters. The euro sign takes three bytes, so "ab" plus
        // that sign needs 5; with 4 the cut would fall inside the sign, and all of it is dropped.
        uint32_t len;
        // Zero means a plain value, and an array given for it is removed. Otherwise it limits the
        // elements kept, not the elements read: with 2, ["x",{},5,true] skips the object, keeps
        // "x" and 5, and stops before true.
        uint32_t arrLen;
        const char *defVal;
        std::string input;  // the input object, as JSON text
        // True does not promise that something was written. An absent parameter whose default
        // cannot be used, such as "7" for an array, still counts as valid and leaves the output
        // null.
        bool result;
        // A null pointer stands for the one expectation built in the loop, a string of 128
        // characters. The text "null" means the output was never turned into an object.
        const char *output;  // the output object, as compact text
    } cases[] = {
        // Numbers and booleans: text becomes a 32-bit integer, booleans 1 or 0.
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":"42"})", true, R"({"p":42})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":true})", true, R"({"p":1})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":-7})", true, R"({"p":-7})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":3.5})", true, R"({"p":3.5})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":"abc"})", true, R"({"p":0})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":"99999999999"})", true,
         R"({"p":1215752191})"},
        {android::Vantrix::PARAM_TYPE_BOOL, 0, 0, "", R"({"p":5})", true, R"({"p":1})"},
        {android::Vantrix::PARAM_TYPE_BOOL, 0, 0, "", R"({"p":0})", true, R"({"p":0})"},
        {android::Vantrix::PARAM_TYPE_BOOL, 0, 0, "", R"({"p":"true"})", true, R"({"p":0})"},
        {android::Vantrix::PARAM_TYPE_FLOAT, 0, 0, "", R"({"p":"2.5"})", true, R"({"p":2})"},
        {android::Vantrix::PARAM_TYPE_LONG, 0, 0, "", R"({"p":12345678901})", true,
         R"({"p":12345678901})"},
        {android::Vantrix::PARAM_TYPE_SHORT, 0, 0, "", R"({"p":[1]})", false, "null"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":null})", false, "null"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", R"({"p":{"a":1}})", false, "null"},
        // Strings: cut to len, 128 without one, never inside a character.
        {android::Vantrix::PARAM_TYPE_STRING, 10, 0, "", R"({"p":"abcdefghijklmnop"})", true,
         R"({"p":"abcdefghij"})"},
        {android::Vantrix::PARAM_TYPE_STRING, 0, 0, "",
         R"({"p":")" + std::string(200, 'x') + R"("})", true, nullptr},
        {android::Vantrix::PARAM_TYPE_STRING, 4, 0, "", "{\"p\":\"ab\xe2\x82\xac\"}", true,
         R"({"p":"ab"})"},
        {android::Vantrix::PARAM_TYPE_STRING, 5, 0, "", "{\"p\":\"ab\xe2\x82\xac\"}", true,
         R"({"p":"ab\u20ac"})"},
        // A cut inside the first character leaves nothing of it.
        {android::Vantrix::PARAM_TYPE_STRING, 1, 0, "", "{\"p\":\"\xc3\xa9\xe2\x80\xa6\"}", true,
         R"({"p":""})"},
        {android::Vantrix::PARAM_TYPE_STRING, 2, 0, "", "{\"p\":\"\xe4\xb8\xad\xe6\x96\x87\"}",
         true, R"({"p":""})"},
        {android::Vantrix::PARAM_TYPE_STRING, 3, 0, "", "{\"p\":\"\xf0\x9f\x98\x80\"}", true,
         R"({"p":""})"},
        {android::Vantrix::PARAM_TYPE_STRING, 0, 0, "", R"({"p":5})", false, "null"},
        // Unknown types and classes given something else than an object.
        {android::Vantrix::PARAM_TYPE_UNKNOWN, 0, 0, "", R"({"p":1})", false, "null"},
        {android::Vantrix::PARAM_TYPE_CLASS, 0, 0, "", R"({"p":"x"})", false, "null"},
        // Arrays: bounded, elements checked in order, appended unchanged.
        {android::Vantrix::PARAM_TYPE_INT, 0, 2, "", R"({"p":[1,2,3]})", true, R"({"p":[1,2]})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 2, "", R"({"p":["x",{},5,true]})", true,
         R"({"p":["x",5]})"},
        {android::Vantrix::PARAM_TYPE_STRING, 3, 2, "", R"({"p":["abcd",1,"xy","z"]})", true,
         R"({"p":["abc","xy"]})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 2, "", R"({"p":[{},[]]})", false, "null"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 2, "", R"({"p":[]})", false, "null"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 2, "", R"({"p":5})", false, "null"},
        // Defaults of absent parameters.
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "7", "{}", true, R"({"p":7})"},
        {android::Vantrix::PARAM_TYPE_SHORT, 0, 0, "9", "{}", true, R"({"p":9})"},
        {android::Vantrix::PARAM_TYPE_BOOL, 0, 0, "true", "{}", true, R"({"p":1})"},
        {android::Vantrix::PARAM_TYPE_BOOL, 0, 0, "false", "{}", true, R"({"p":0})"},
        {android::Vantrix::PARAM_TYPE_BOOL, 0, 0, "x", "{}", true, R"({"p":0})"},
        {android::Vantrix::PARAM_TYPE_FLOAT, 0, 0, "1.5", "{}", true, R"({"p":1.5})"},
        {android::Vantrix::PARAM_TYPE_STRING, 2, 0, "cold", "{}", true, R"({"p":"co"})"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 2, "7", "{}", true, "null"},
        {android::Vantrix::PARAM_TYPE_CLASS, 0, 0, "1", "{}", true, "null"},
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "", "{}", true, "null"},
        // Input that is no object.
        {android::Vantrix::PARAM_TYPE_INT, 0, 0, "7", "[1]", false, "null"},
    };
    for (const auto &c : cases) {
        // The rule is built by hand, so these cases depend neither on the XML definitions nor on
        // the policy's levels.
        Param param;
        param.name = "p";
        param.type = c.type;
        param.len = c.len;
        param.arrLen = c.arrLen;
        param.defVal = c.defVal;
        Json::Value input;
        // An assertion, because a typing error in the table would otherwise look like a rejection
        // by the plugin.
        ASSERT_TRUE(JsonUtil::ConvertStrToJson(c.input, input)) << c.input;
        Json::Value output;
        EXPECT_EQ(plugin->CheckParamValid(param, input, output), c.result) << c.input;
        std::string expected =
            c.output != nullptr ? c.output : "{\"p\":\"" + std::string(128, 'x') + "\"}";
        EXPECT_EQ(JsonUtil::ConvertJsonToStr(output), expected) << c.input;
    }
    // The messages are checked after the loop, since capture gathers the output of all the cases.
    // They tell apart rejections that look alike in the table, where each one gives false and
    // "null".
    EXPECT_TRUE(capture.Contains(kInfo, "IsParamValid remove p, not support type 0"));
    EXPECT_TRUE(capture.Contains(kInfo, "CheckParamValid remove p, expect an array"));
    EXPECT_TRUE(capture.Contains(kInfo, "CheckParamValid remove p, arrLen=0"));
    EXPECT_TRUE(capture.Contains(kDebug, "CheckStringParamValid remove p, expect string type"));
    EXPECT_TRUE(capture.Contains(kInfo, "GetDefJsonValue not include p, def not support array"));
    EXPECT_TRUE(capture.Contains(kInfo, "GetDefJsonValue not include p, def not support type 7"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN, "CheckParamValid paramJson not valid"));
}

TEST_F(PrivacyComplianceTest, EventKeepsExactlyItsCheckedParameters)
{
    // Covers each way a member can be lost: not declared, declared without a name, above the
    // privacy limit, of an unsupported type, or of a class whose id is zero or has no definition.
    sp<Event> event =
        MakeEvent(901000001,
                  R"({"s":"a string that is too long","b":true,"sh":"12","i":7,"f":2.25,"l":-5,)"
                  R"("arr":[1,"2",{},3],"cls":{"x":"4","y":1,"inner":{"x":5,"inner":{}}},)"
                  R"("secret":"no","undeclared":1,"odd":2,"noClass":{"a":1},"zeroClass":{"a":1}})");
    ASSERT_EQ(plugin->OnEvent(event), RET_CONTINUE);
    // JsonCpp keeps object members sorted by name, so the order here is alphabetical and not that
    // of the input or the definition. "start" was not sent and comes from its default. The
    // innermost "inner" was an empty object; nothing in it survived the check, and its key stays
    // with null.
    EXPECT_EQ(event->GetValue("param_list"),
              R"({"arr":[1,"2"],"b":1,"cls":{"inner":{"inner":null,"x":5},"x":4},"f":2.25,)"
              R"("i":7,"l":-5,"s":"a string t","sh":12,"start":"cold"})");
    EXPECT_EQ(event->type, 2u);
    // These three values come from the Extend text of the definition, S:1|E:30|V:0, and not from
    // the event's parameters.
    EXPECT_EQ(event->GetValue("subscribe"), "1");
    EXPECT_EQ(event->GetValue("expire"), "30");
    EXPECT_EQ(event->GetValue("visible"), "0");
    EXPECT_TRUE(capture.Contains(
        kDebug, "ProcessEvent eventId=901000001, para level is not compliance,9:secret"));
    EXPECT_TRUE(
        capture.Contains(kDebug, "ProcessEvent eventId=901000001, get para name is null,10"));
    // A class is looked up by its id through ProcessEvent, just like an event, so an unknown class
    // is reported with the message for an unknown event.
    EXPECT_TRUE(capture.Contains(kDebug, "ProcessEvent eventId=999000099 not found in config"));
    EXPECT_TRUE(capture.Contains(kDebug, "CheckClassParamValid class zeroClass id must not 0"));
}

TEST_F(PrivacyComplianceTest, KeyValueParametersAreCheckedWhenThereIsNoList)
{
    sp<Event> event(new Event("LogFilter"));
    event->eventId = 901000001;
    // With the third argument true the value is stored as a parameter of its own. OnEvent gathers
    // such values into an object when there is no param_list, so "41" is checked as an int and
    // becomes 41.
    event->SetValue("i", "41", true);
    event->SetValue("other", "x", true);
    ASSERT_EQ(plugin->OnEvent(event), RET_CONTINUE);
    EXPECT_EQ(event->GetValue("param_list"), R"({"i":41,"start":"cold"})");
    // An undeclared parameter is kept out of param_list, but its entry on the event is not erased.
    EXPECT_EQ(event->GetValue("other", true), "x");

    sp<Event> bare(new Event("LogFilter"));
    bare->eventId = 901000001;
    // An event without any parameter is refused before defaults are considered, although this
    // definition has one for "start".
    EXPECT_EQ(plugin->OnEvent(bare), RET_FAIL);
    EXPECT_TRUE(capture.Contains(kInfo, "OnEvent event 901000001 have no param"));
}

TEST_F(PrivacyComplianceTest, RejectedEventsAndTheirMessages)
{
    // 10,000 open brackets that are never closed, to show that hostile nesting ends in an ordinary
    // failure.
    std::string deep(10000, '[');
    std::string huge = R"({"s":")" + std::string(1 << 20, 'h') + R"("})";
    struct Case {
        uint32_t id;
        std::string params;
        // Null where only the rejection matters and the wording of the log is left open.
        const char *message;
    } cases[] = {
        {799999999, "{}", "OnEvent check pipeline config 799999999"},
        {1000000000, "{}", "OnEvent check pipeline config 1000000000"},
        {901000001, "not json", "OnEvent event 901000001 param not json string, not json"},
        {901000001, deep, nullptr},
        {901000001, "[1,2]", "OnEvent event 901000001 param is null after compliance, [1,2]"},
        {901000001, "42", "OnEvent event 901000001 param is null after compliance, 42"},
        {901000004, "{}", "OnEvent event 901000004 param is null after compliance, {}"},
        {901000099, R"({"a":1})", "OnEvent event 901000099 param compliance process failed"},
        // Below the fault level, above the privacy level of the policy.
        {901000002, R"({"a":1})", "ProcessEvent eventId=901000002,faultLevel=2,cfg=1"},
        {901000003, R"({"a":1})", "ProcessEvent eventId=901000003,privacy=2,cfg=3"},
    };
    for (const auto &c : cases) {
        sp<Event> event = MakeEvent(c.id, c.params);
        EXPECT_EQ(plugin->OnEvent(event), RET_FAIL) << c.id << " " << c.params.substr(0, 20);
        // A rejected event must keep its text exactly, so the checked object may be stored only
        // once all checks have passed.
        EXPECT_EQ(event->GetValue("param_list"), c.params);
        if (c.message != nullptr) {
            // Exactly one occurrence, so that a rejection is not logged twice. In the two messages
            // on levels the first number is the policy's limit and cfg is the event's own level:
            // privacy=2,cfg=3 is an L3 event under an L2 limit.
            EXPECT_EQ(capture.Count(c.message), 1u) << c.message;
        }
    }
    EXPECT_TRUE(capture.Contains(kDebug, "ProcessEvent eventId=901000099 not found in config"));
    // A huge value is cut, duplicate keys keep the last value.
    sp<Event> big = MakeEvent(901000001, huge);
    ASSERT_EQ(plugin->OnEvent(big), RET_CONTINUE);
    EXPECT_EQ(big->GetValue("param_list"), R"({"s":"hhhhhhhhhh","start":"cold"})");
    sp<Event> twice = MakeEvent(901000001, R"({"i":1,"i":2})");
    ASSERT_EQ(plugin->OnEvent(twice), RET_CONTINUE);
    EXPECT_EQ(twice->GetValue("param_list"), R"({"i":2,"start":"cold"})");
}

TEST_F(PrivacyComplianceTest, PolicyOfTheLocaleDecidesTheLevels)
{
    struct Case {
        const char *locale;
        uint32_t id;
        bool passes;
    } cases[] = {
        {"en-US", 901000002, false},  // INFORMATIVE below GENERAL
        {"en-US", 901000003, false},  // L3 above L2
        {"xx-XX", 901000002, true},  {"xx-XX", 901000003, true},
        {"", 901000002, false},       // no locale: fault GENERAL, privacy L1
        {"zz-ZZ", 901000003, false},  // no Region: the same presets
        {"zz-ZZ", 901000001, true},
    };
    for (const auto &c : cases) {
        // Changed while the plugin is loaded and without resetting DevInfo. If the locale were
        // remembered from the first event, the xx-XX cases would fail.
        ctx.Set("ro.product.locale", c.locale);
        // One text serves all three definitions: 901000002 and 901000003 declare "a", 901000001
        // declares "i", and the undeclared one is dropped.
        sp<Event> event = MakeEvent(c.id, R"({"a":1,"i":1})");
        EXPECT_EQ(plugin->OnEvent(event), c.passes ? RET_CONTINUE : RET_FAIL)
            << c.locale << " " << c.id;
    }
    // Parameters above the limit go, the rest of the event stays.
    ctx.Set("ro.product.locale", "xx-XX");
    // "secret" is L3, so it is removed under the L2 limit of en-US but fits the L4 limit set here.
    sp<Event> event = MakeEvent(901000001, R"({"secret":"yes","i":1})");
    ASSERT_EQ(plugin->OnEvent(event), RET_CONTINUE);
    EXPECT_EQ(event->GetValue("param_list"), R"({"i":1,"secret":"yes","start":"cold"})");
}

// A class that names itself, in a ring or twice over, with input nested 10,000 levels deep:
// the check ends, keeps the levels it may, and nothing overflows.
TEST_F(PrivacyComplianceTest, SelfReferringClassesDoNotRecurseWithoutBound)
{
    const int kLevels = 10000;
    Json::Value self(Json::objectValue);
    Json::Value ring(Json::objectValue);
    Json::Value twice(Json::objectValue);
    // Builds from the inside out: each round wraps what exists in one more object. Swapping moves
    // the nested value; assigning would copy the whole chain in every round, and the cost would
    // grow with the square of the depth.
    for (int i = 0; i < kLevels; ++i) {
        Json::Value nextSelf(Json::objectValue);
        nextSelf["x"] = i;
        nextSelf["inner"].swap(self);
        self.swap(nextSelf);
        Json::Value nextRing(Json::objectValue);
        nextRing["next"].swap(ring);
        ring.swap(nextRing);
        Json::Value nextTwice(Json::objectValue);
        nextTwice["n"].swap(twice);
        twice.swap(nextTwice);
    }
    // Both events get the same input, as each reads only the members its definition declares:
    // "cls" for 901000001, and "a", "ring" and "twice" for 901000004.
    Json::Value input(Json::objectValue);
    input["cls"].swap(self);
    input["ring"].swap(ring);
    input["twice"].swap(twice);
    input["a"] = 1;

    sp<Event> event(new Event("test"));
    event->eventId = 901000001;
    Json::Value output;
    // Called directly with a parsed value, because the JSON reader would refuse text this deep and
    // the plugin's own limits would never be reached.
    ASSERT_TRUE(plugin->ProcessEvent(event, input, output));
    uint32_t levels = 0;
    for (const Json::Value *v = output.find("cls", "cls" + 3); v != nullptr && v->isObject();
         v = v->find("inner", "inner" + 5)) {
        ++levels;
    }
    // Levels are kept from the outside inwards and the rest is cut off. The outermost object was
    // added last, so its "x" is 9999.
    EXPECT_EQ(levels, EventPrivacyCompliance::kMaxClassDepth);
    EXPECT_EQ(output["cls"]["x"].asInt(), kLevels - 1);

    sp<Event> other(new Event("test"));
    other->eventId = 901000004;
    Json::Value otherOutput;
    ASSERT_TRUE(plugin->ProcessEvent(other, input, otherOutput));
    EXPECT_EQ(otherOutput["a"].asInt(), 1);
    EXPECT_TRUE(otherOutput["ring"].isObject());
    // The ring alternates between two classes, so a check for a class that names itself directly
    // would miss it; only a count of the depth ends it.
    EXPECT_TRUE(capture.Contains(kInfo, "CheckClassParamValid class next nested deeper than 16"));
    // Depth alone is not enough here. The class declares "n" twice, so the work doubles at each
    // level: 2 to the power of 14 is already 16384, which passes 10000 before the depth limit of
    // 16 is reached.
    EXPECT_TRUE(capture.Contains(kInfo, "IsParamValid remove n, more than 10000 values"));

    // The same depth as text is refused by the JSON reader.
    std::string text;
    for (int i = 0; i < kLevels; ++i) {
        text += R"({"inner":)";
    }
    // The braces are balanced, so this is valid JSON and its depth is the only reason to refuse
    // it.
    text += "{}" + std::string(kLevels, '}');
    sp<Event> deep = MakeEvent(901000001, R"({"cls":)" + text + "}");
    EXPECT_EQ(plugin->OnEvent(deep), RET_FAIL);
}

TEST_F(PrivacyComplianceTest, RunModeFilterWhiteAndBlackLists)
{
    std::string filter = dir.WriteFile("filters/event_filter.xml", kFilter);
    // Ends before its elements are closed, so it exists but cannot be parsed.
    dir.WriteFile("broken.xml", "<EventFilter><TestName-Black><BlackList>");
    dir.MakeDir("folder.xml");
    struct Case {
        // A section name and a file path joined by a bar: "White" selects TestName-White in that
        // file. A white list passes only what matches, a black list passes only what does not.
        std::string runMode;
        std::string params;
        bool passes;
    } cases[] = {
        {"", R"({"s":"drop"})", true},
        {"White|" + filter, R"({"s":"keep"})", true},
        {"White|" + filter, R"({"i":5})", true},
        {"White|" + filter, R"({"i":"5"})", true},
        {"White|" + filter, R"({"s":"drop","i":6})", false},
        {"White|" + filter, R"({"s":["keep"]})", false},
        {"Black|" + filter, R"({"s":"keep"})", false},
        {"Other|" + filter, R"({"s":"keep"})", true},  // no section: not filtered
        {"Black|" + dir.Sub("missing.xml"), R"({"s":"x"})", true},
        {"Black|" + dir.Sub("broken.xml"), R"({"s":"x"})", true},
        {"Black|" + dir.Sub("folder.xml"), R"({"s":"x"})", true},
    };
    // Both the property and the file differ from case to case under one loaded plugin, so the run
    // mode has to be looked up for each event. A filter that is missing, broken or a directory
    // lets the event pass.
    for (const auto &c : cases) {
        ctx.Set("persist.sys.vantrix.testmode", c.runMode);
        sp<Event> event = MakeEvent(901000001, c.params);
        EXPECT_EQ(plugin->OnEvent(event), c.passes ? RET_CONTINUE : RET_FAIL)
            << c.runMode << " " << c.params;
    }
    EXPECT_TRUE(capture.Contains(
        kDebug, "IsFilterEvent filepath " + dir.Sub("missing.xml") + " not exist"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR, "IsFilterEvent filepath " + filter +
                                                                 " event 901000001 not exist"));
}

TEST_F(PrivacyComplianceTest, FilterListMatchesTheTextOfScalarMembers)
{
    // Each value is a list split at commas, so "a" accepts the text 1 or x. One matching member is
    // enough.
    std::map<std::string, std::string> list = {{"a", "1,x"}, {"b", "true"}, {"c", ",z"}};
    struct Case {
        const char *input;
        // Values are compared as text, so true and "true" are equal, while 1.0 does not match "1".
        // Arrays and objects inside the input never match, but an input that is itself no object
        // counts as a match.
        bool match;
    } cases[] = {
        {R"({"a":1})", true},    {R"({"a":"x"})", true},    {R"({"a":2})", false},
        {R"({"b":true})", true}, {R"({"b":"true"})", true}, {R"({"a":[1]})", false},
        {R"({"a":{}})", false},  {R"({"c":""})", true},     {R"({"d":1})", false},
        {"[1]", true},           {R"({"a":1.0})", false},   {"{}", false},
    };
    for (const auto &c : cases) {
        Json::Value input;
        ASSERT_TRUE(JsonUtil::ConvertStrToJson(c.input, input));
        EXPECT_EQ(plugin->IsInFilterList(list, input), c.match) << c.input;
    }
    Json::Value any;
    // An empty list matches any input, even null. This is what lets a filter entry without
    // FilterName cover its whole range of ids.
    EXPECT_TRUE(plugin->IsInFilterList({}, any));
}

}  // namespace
