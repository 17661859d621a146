/*
 * Checks how event definitions written as XML become EventInfoConfig objects and how long the
 * parser remembers them. The first tests call the static word and attribute converters directly.
 * The fixture tests write event.xml into a temporary folder, look numbers up through
 * GetEventInfoConfig and inspect the result. Hits go into a cache and misses into a separate list
 * of undefined numbers, so a lookup's outcome depends on earlier lookups with the same parser, and
 * a fresh parser per test keeps tests apart. The last test compares file lookups with
 * ReadEventInfoConfig, which works on text already in memory.
 */
#include "config/event_xml_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "config/event_util.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::EventInfoConfig;
using android::Vantrix::EventUtil;
using android::Vantrix::EventXmlParser;
using android::Vantrix::ParamType;
using android::Vantrix::XmlParser;
using vantrix_test::TempDir;

// Both converters get the same words, because their vocabularies overlap without being equal: "L2"
// is privacy level 2 but no fault level, and "GENERAL" is fault level 2 but no privacy level.
TEST(EventUtilTest, LevelWords)
{
    // Unrecognised text gives 0 for a fault level but 5 for a privacy level. Matching is exact:
    // lower case, a leading space, an empty string and out-of-range digits all take that fallback.
    struct Case {
        const char *text;
        int fault;
        int privacy;
    } cases[] = {
        {"INFORMATIVE", 1, 5}, {"GENERAL", 2, 5}, {"IMPORTANT", 3, 5}, {"CRITICAL", 4, 5},
        {"1", 1, 1},           {"2", 2, 2},       {"3", 3, 3},         {"4", 4, 4},
        {"L1", 0, 1},          {"L2", 0, 2},      {"L3", 0, 3},        {"L4", 0, 4},
        {"critical", 0, 5},    {"l1", 0, 5},      {"", 0, 5},          {"5", 0, 5},
        {" 1", 0, 5},          {"0", 0, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EventUtil::GetFaultLevel(c.text), c.fault) << c.text;
        EXPECT_EQ(EventUtil::GetPrivacyLevel(c.text), c.privacy) << c.text;
    }
}

// Type words are case-sensitive, so "String" is unknown while "string" is not; a plausible but
// unsupported word such as "double" is unknown too.
TEST(EventXmlParserTest, ParamTypeWords)
{
    struct Case {
        const char *text;
        ParamType type;
    } cases[] = {
        {"string", android::Vantrix::PARAM_TYPE_STRING},
        {"bool", android::Vantrix::PARAM_TYPE_BOOL},
        {"short", android::Vantrix::PARAM_TYPE_SHORT},
        {"int", android::Vantrix::PARAM_TYPE_INT},
        {"float", android::Vantrix::PARAM_TYPE_FLOAT},
        {"long", android::Vantrix::PARAM_TYPE_LONG},
        {"class", android::Vantrix::PARAM_TYPE_CLASS},
        {"String", android::Vantrix::PARAM_TYPE_UNKNOWN},
        {"", android::Vantrix::PARAM_TYPE_UNKNOWN},
        {"double", android::Vantrix::PARAM_TYPE_UNKNOWN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EventXmlParser::GetParamType(c.text), c.type) << c.text;
    }
}

// The attribute reader must find exactly what the pattern (\S+)="(.+?)" finds, match after
// match, on ordinary and odd lines alike.
TEST(EventXmlParserTest, AttributesMatchThePattern)
{
    // The odd lines pin down greedy and lazy matching. In a="x"b="y" the greedy name runs on to
    // a="x"b with value y, giving one attribute and not two. In a="" b="c" the value needs at
    // least one character, so it swallows the second quote and becomes the text up to the next
    // one: a quote, a space, b and the equals sign.
    const char *lines[] = {
        "<Event id=\"901001001\" FaultType=\"FAULT\" FaultLevel=\"CRITICAL\">",
        "<Param id=\"1\" name=\"pkg\" type=\"string\" len=\"64\"/>",
        "a=\"x\"b=\"y\"",
        "a=\"\" b=\"c\"",
        "a=\"\"\" z",
        "name=\"two words\" next=\"v\"",
        "x=\"1\"\ty=\"2\"",
        "broken=\"no end",
        "=\"v\"",
        "a==\"v\"",
        "k=\"v\r\" m=\"w\"",
        "k=\"a\"=\"b\" c=\"d\"",
        "no attributes here",
        "",
        "\"\"=\"\"\"",
        "p:q=\"1\" p:q=\"2\"",
        "\xd0\xb6=\"\xd1\x83\"",
    };
    // In this regex dialect a dot does not match a carriage return, so a value cannot span one: on
    // the line with k and m, k is dropped and m is still found.
    const std::regex pattern("(\\S+)=\"(.+?)\"");
    for (const char *line : lines) {
        XmlParser::Attributes want;
        std::string text(line);
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
            // Assignment lets a later match replace an earlier one with the same name, so p:q ends
            // as 2. The reader has to resolve duplicates the same way.
            want[(*it)[1].str()] = (*it)[2].str();
        }
        XmlParser::Attributes got;
        EventXmlParser::CollectAttributes(text, &got);
        EXPECT_EQ(got, want) << line;
    }
}

// Short random lines over the characters that matter agree with the pattern too.
TEST(EventXmlParserTest, RandomLinesMatchThePattern)
{
    const std::regex pattern("(\\S+)=\"(.+?)\"");
    const char alphabet[] = {'a', 'b', '=', '"', ' ', '\t', '\r'};
    // The fixed seed makes each run produce the same lines, so a failure can be reproduced.
    std::mt19937 gen(7);
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        // Lengths run from 0 to 13, which includes the empty line and is short enough for quotes
        // and equals signs to collide often.
        size_t length = gen() % 14;
        for (size_t i = 0; i < length; ++i) {
            // The alphabet is an array of single characters, not a string literal, so sizeof gives
            // exactly 7 and no terminating zero can be picked.
            line += alphabet[gen() % sizeof(alphabet)];
        }
        XmlParser::Attributes want;
        for (std::sregex_iterator it(line.begin(), line.end(), pattern), end; it != end; ++it) {
            want[(*it)[1].str()] = (*it)[2].str();
        }
        XmlParser::Attributes got;
        EventXmlParser::CollectAttributes(line, &got);
        // An assertion stops at the first disagreement instead of reporting thousands; the
        // brackets make leading and trailing blanks in the line visible.
        ASSERT_EQ(got, want) << "[" << line << "]";
    }
}

// An "event.xml" written the way the reader expects it, with room for odd cases.
std::string EventXml(const std::string &extra = "")
{
    // Event 123 stands before 12 on purpose for the lookup tests: a reader that compared only the
    // start of the id would return the parameter called "wrong" when asked for 12. The extra text
    // goes in after the last event, so offsets of the earlier elements stay the same whatever is
    // passed.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<EventConfig>\n"
           "  <Event id=\"123\" FaultType=\"FAULT\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\">\n"
           "    <Param id=\"1\" name=\"wrong\" type=\"int\"/>\n"
           "  </Event>\n"
           "  <Event id=\"12\" FaultType=\"STATICS\" FaultLevel=\"4\" Extend=\"S:1|E:30|V:0\">\n"
           "    <Param id=\"1\" name=\"inherit\" type=\"string\" len=\"64\" defVal=\"none\"/>\n"
           "\n"
           "        <Param id=\"2\" name=\"own\" type=\"int\" PrivacyLevel=\"L2\"/>\n"
           "    <Param id=\"3\" name=\"odd\" type=\"double\" len=\"abc\" arrLen=\"-4\"/>\n"
           "    <Param id=\"4\" name=\"obj\" type=\"class\" classID=\"999000001\" arrLen=\"10\"/>\n"
           "    <Param without any quoted attribute/>\n"
           "  </Event>\n"
           "  <Event id=\"13\" FaultType=\"fault\" FaultLevel=\"critical\" PrivacyLevel=\"L9\" "
           "Extend=\"\">\n"
           "    <Param id=\"1\" name=\"p\" type=\"bool\" PrivacyLevel=\"\"/>\n"
           "  </Event>\n"
           "  <Event id=\"14\" FaultType=\"FAULT\" Extend=\"V:2|S:7E:3\">\n"
           "  </Event>\n" +
           extra + "</EventConfig>\n";
}

// Gives each test its own folder, event.xml, parser and log capture. The members are built before
// SetUp runs, so the folder exists by the time the file is written.
class EventXmlParserFileTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // Folder arguments in these tests end with a slash, and the expected warning text further
        // down includes it.
        configDir = dir.MakeDir("etc") + "/";
        Write(EventXml());
        // A new parser starts with nothing cached and no undefined numbers; the strong pointer
        // owns it and releases it with the fixture.
        parser = new EventXmlParser();
    }
    // Replaces the whole file, so a test can swap the definitions while the parser lives on.
    void Write(const std::string &text) { dir.WriteFile("etc/event.xml", text); }

    TempDir dir;
    std::string configDir;
    sp<EventXmlParser> parser;
    LogCapture capture;
};

TEST_F(EventXmlParserFileTest, DefinitionIsReadWithItsParameters)
{
    sp<EventInfoConfig> info = parser->GetEventInfoConfig(configDir, 12);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->id, 12u);
    // STATICS maps to 3 here, while the tests below expect 2 for FAULT and 0 for the lower-case
    // word.
    EXPECT_EQ(info->faultType, 3);
    EXPECT_EQ(info->faultLevel, EventUtil::FAULT_LEVEL_CRITICAL);
    // Event 12 has no PrivacyLevel attribute, which yields the unknown level, numerically 5.
    EXPECT_EQ(info->privacyLevel, EventUtil::PRIVACY_LEVEL_UNKNOWN);
    // The three values come from the single attribute S:1|E:30|V:0, where S feeds subscribe, E
    // feeds expire and V feeds visible.
    EXPECT_EQ(info->subscribe, 1);
    EXPECT_EQ(info->expire, 30);
    EXPECT_EQ(info->visible, 0);
    // The element holds five Param lines, but the one without a quoted attribute adds no entry.
    // The blank line and the deeper indentation before the second parameter do not end the list.
    // Asserting the size first also guards the indexing below.
    ASSERT_EQ(info->params.size(), 4u);

    const auto &inherit = info->params[0];
    EXPECT_EQ(inherit.id, 1u);
    EXPECT_EQ(inherit.name, "inherit");
    EXPECT_EQ(inherit.type, android::Vantrix::PARAM_TYPE_STRING);
    EXPECT_EQ(inherit.len, 64u);
    EXPECT_EQ(inherit.defVal, "none");
    // With no level of its own a parameter takes the event's, here 5; the next parameter states L2
    // and keeps 2.
    EXPECT_EQ(inherit.privacyLevel, 5);

    EXPECT_EQ(info->params[1].name, "own");
    EXPECT_EQ(info->params[1].privacyLevel, 2);

    const auto &odd = info->params[2];
    EXPECT_EQ(odd.type, android::Vantrix::PARAM_TYPE_UNKNOWN);
    // Text that is not a number and a negative number both become 0, and the parameter itself is
    // still kept.
    EXPECT_EQ(odd.len, 0u);
    EXPECT_EQ(odd.arrLen, 0u);

    EXPECT_EQ(info->params[3].type, android::Vantrix::PARAM_TYPE_CLASS);
    EXPECT_EQ(info->params[3].classID, 999000001u);
    EXPECT_EQ(info->params[3].arrLen, 10u);
}

TEST_F(EventXmlParserFileTest, IdMatchesExactlyAndWordsFallBack)
{
    sp<EventInfoConfig> info123 = parser->GetEventInfoConfig(configDir, 123);
    ASSERT_NE(info123, nullptr);
    ASSERT_EQ(info123->params.size(), 1u);
    EXPECT_EQ(info123->params[0].name, "wrong");
    EXPECT_EQ(info123->faultType, 2);
    // The parameter has no PrivacyLevel, so the 1 comes from the event's L1. This separates
    // inheriting from the fallback value 5.
    EXPECT_EQ(info123->params[0].privacyLevel, 1);
    // Neither a prefix of an existing id (1) nor an extension of one (1234) may match.
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 1), nullptr);
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 1234), nullptr);

    sp<EventInfoConfig> info13 = parser->GetEventInfoConfig(configDir, 13);
    ASSERT_NE(info13, nullptr);
    EXPECT_EQ(info13->faultType, 0);
    // Fault words are case-sensitive, so "fault" and "critical" both give 0, yet the event is
    // still returned: bad attribute words do not make a definition invalid.
    EXPECT_EQ(info13->faultLevel, 0);
    EXPECT_EQ(info13->privacyLevel, 5);
    // An empty Extend attribute leaves the three values adding up to zero.
    EXPECT_EQ(info13->subscribe + info13->expire + info13->visible, 0);
    ASSERT_EQ(info13->params.size(), 1u);
    // The event's L9 and the parameter's empty level both end at 5.
    EXPECT_EQ(info13->params[0].privacyLevel, 5);

    // Markers in any order; a piece holding two markers sets both.
    sp<EventInfoConfig> info14 = parser->GetEventInfoConfig(configDir, 14);
    ASSERT_NE(info14, nullptr);
    // V:2|S:7E:3 splits into V:2 and S:7E:3. In the second piece the number after S stops at the
    // E, giving 7, and E then gives 3.
    EXPECT_EQ(info14->visible, 2);
    EXPECT_EQ(info14->subscribe, 7);
    EXPECT_EQ(info14->expire, 3);
    // An element without Param lines is a valid definition with an empty list, not a miss.
    EXPECT_TRUE(info14->params.empty());
}

TEST_F(EventXmlParserFileTest, ElementAcrossABlockBoundaryIsFound)
{
    // Pad so that the element starts 100 bytes before the end of the first block.
    std::string head = "<EventConfig>\n";
    std::string element =
        "<Event id=\"901000001\" FaultType=\"FAULT\" FaultLevel=\"3\">\n"
        "  <Param id=\"1\" name=\"a\" type=\"int\"/>\n"
        "  <Param id=\"2\" name=\"b\" type=\"string\"/>\n"
        "  <Param id=\"3\" name=\"c\" type=\"long\"/>\n"
        "</Event>\n";
    // The head and the 100 bytes are subtracted from the block size, so the element's position
    // follows kChunkSize if that constant changes.
    std::string pad(XmlParser::kChunkSize - head.size() - 100, ' ');
    Write(head + pad + element + "</EventConfig>\n");
    sp<EventInfoConfig> info = parser->GetEventInfoConfig(configDir, 901000001);
    ASSERT_NE(info, nullptr);
    // Losing or repeating text at the boundary would change this count; the name check then shows
    // that the parameter after the cut is intact.
    EXPECT_EQ(info->params.size(), 3u);
    EXPECT_EQ(info->params[2].name, "c");
}

TEST_F(EventXmlParserFileTest, ElementLongerThanTheWindowIsNotFound)
{
    std::string element = "<Event id=\"902000001\" FaultType=\"FAULT\">\n";
    for (int i = 0; i < 200; ++i) {
        element += "  <Param id=\"" + std::to_string(i) + "\" name=\"param_" + std::to_string(i) +
                   "\" type=\"string\" len=\"32\"/>\n";
    }
    element += "</Event>\n";
    // Guards the premise of the test: if kChunkSize grew enough for the element to fit, this fails
    // here instead of giving a misleading result below.
    ASSERT_GT(element.size(), 2 * XmlParser::kChunkSize);
    Write("<EventConfig>\n" + element +
          "<Event id=\"902000002\" FaultType=\"FAULT\">\n</Event>\n</EventConfig>\n");
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 902000001), nullptr);
    // Giving up on the overlong element must not end the scan, so the event after it is still
    // found.
    EXPECT_NE(parser->GetEventInfoConfig(configDir, 902000002), nullptr);
}

TEST_F(EventXmlParserFileTest, CrLfLinesAndBinaryNoiseAreTolerated)
{
    std::string noise;
    for (int i = 0; i < 9000; ++i) {
        // Since 131 is odd, multiples of it run through all 256 byte values before repeating. The
        // noise therefore contains zeros, angle brackets, quotes and line ends, and its first byte
        // is zero, so a reader that stopped at a zero byte would miss the event.
        noise += static_cast<char>((i * 131) & 0xff);
    }
    Write(noise +
          "\r\n<Event id=\"905000001\" FaultType=\"FAULT\" PrivacyLevel=\"L3\">\r\n"
          "  <Param id=\"1\" name=\"x\" type=\"int\" len=\"99999999999\"/>\r\n"
          "  <Param id=\"2\" name=\"y\" type=\"int\" len=\"-5\"/>\r\n</Event>\r\n" +
          noise);
    sp<EventInfoConfig> info = parser->GetEventInfoConfig(configDir, 905000001);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->privacyLevel, 3);
    ASSERT_EQ(info->params.size(), 2u);
    // A number too large for 32 bits keeps its low 32 bits: 99999999999 becomes 1215752191. A
    // negative one does not wrap but becomes 0, as the next line shows.
    EXPECT_EQ(info->params[0].len, static_cast<uint32_t>(99999999999ULL));
    EXPECT_EQ(info->params[1].len, 0u);
}

TEST_F(EventXmlParserFileTest, CachedDefinitionsAreNotReadAgainButMissesAre)
{
    // Puts 12 into the cache before the file changes, while the next lookup records 77 as
    // undefined.
    sp<EventInfoConfig> first = parser->GetEventInfoConfig(configDir, 12);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 77), nullptr);
    // Undefined ids notice a change of the file at their next check, here at once.
    parser->SetUndefinedRecheckIntervalForTesting(0);
    // The file changes: the cached id keeps its definition, the missing id is found now.
    Write(EventXml("<Event id=\"77\" FaultType=\"FAULT\">\n</Event>\n")
              .replace(EventXml().find("name=\"inherit\""), 14, "name=\"changed\""));
    // Comparing raw pointers proves that the cached object itself came back; a fresh read of the
    // changed file would give another object with the name "changed".
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 12).get(), first.get());
    EXPECT_EQ(first->params[0].name, "inherit");
    EXPECT_NE(parser->GetEventInfoConfig(configDir, 77), nullptr);
    EXPECT_EQ(parser->CachedIds(), (std::vector<uint32_t>{12, 77}));
}

TEST_F(EventXmlParserFileTest, CacheKeepsFiftyAndDropsTheCheapest)
{
    std::string events;
    for (uint32_t id = 1; id <= 51; ++id) {
        // Adding 1000 before converting keeps the ids at nine digits: id 1 gives 901001001 and id
        // 51 gives 901001051.
        events += "<Event id=\"90100" + std::to_string(1000 + id) + "\" FaultType=\"FAULT\">\n" +
                  "  <Param id=\"1\" name=\"p\" type=\"int\"/>\n</Event>\n";
    }
    Write("<EventConfig>\n" + events + "</EventConfig>\n");
    std::vector<sp<EventInfoConfig>> kept;
    for (uint32_t id = 1; id <= 50; ++id) {
        // Fifty lookups fill the cache exactly. The kept pointers refer to the cached objects,
        // which is what lets the test change their load times from outside.
        kept.push_back(parser->GetEventInfoConfig(configDir, 901001000 + id));
        ASSERT_NE(kept.back(), nullptr);
    }
    // Make the load times distinct and known: the definition of id 901001007 is the cheapest.
    for (size_t i = 0; i < kept.size(); ++i) {
        kept[i]->loadTimeUs = 1000 + static_cast<int32_t>(i);
    }
    // Index 6 holds id 901001007, because the ids start at 1 and the indexes at 0.
    kept[6]->loadTimeUs = 1;
    // The fifty-first definition forces one out, and the one that took the least time to load goes
    // because it costs least to read again.
    ASSERT_NE(parser->GetEventInfoConfig(configDir, 901001051), nullptr);
    std::vector<uint32_t> ids = parser->CachedIds();
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 901001007u), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 901001051u), 1);

    // Among equal load times the lowest id goes.
    for (auto &info : kept) {
        // This also touches the evicted definition of 901001007, which is still alive because the
        // vector holds a strong pointer to it.
        info->loadTimeUs = 5;
    }
    // The definition of 901001051 is not in the vector, so it is fetched from the cache to get the
    // same load time. Without this the tie would not cover all fifty entries.
    parser->GetEventInfoConfig(configDir, 901001051)->loadTimeUs = 5;
    // 901001007 was evicted, so this reads it from the file again and pushes out 901001001,
    // leaving 901001002 at the front.
    ASSERT_NE(parser->GetEventInfoConfig(configDir, 901001007), nullptr);
    ids = parser->CachedIds();
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids.front(), 901001002u);
}

TEST_F(EventXmlParserFileTest, MissingFileWarnsAndALaterGoodFileIsRead)
{
    std::string empty = dir.MakeDir("empty") + "/";
    EXPECT_EQ(parser->GetEventInfoConfig(empty, 12), nullptr);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN,
                                 "GetEventInfoConfig upload failed, " + empty + ", event.xml"));
    // A directory named event.xml, an empty file and a binary file give no definition.
    dir.MakeDir("dir/event.xml");
    EXPECT_EQ(parser->GetEventInfoConfig(dir.Sub("dir/"), 12), nullptr);
    dir.WriteFile("zero/event.xml", "");
    EXPECT_EQ(parser->GetEventInfoConfig(dir.Sub("zero/"), 12), nullptr);
    // Twenty thousand zero bytes: there is content to read but no element in it.
    dir.WriteFile("bin/event.xml", std::string(20000, '\0'));
    EXPECT_EQ(parser->GetEventInfoConfig(dir.Sub("bin/"), 12), nullptr);
    // None of the failed lookups may leave a cache entry, or the same parser could not find 12 in
    // the good folder on the next line.
    EXPECT_TRUE(parser->CachedIds().empty());
    EXPECT_NE(parser->GetEventInfoConfig(configDir, 12), nullptr);
}

}  // namespace

namespace {

// Lines built to make a pattern matcher work hard finish, and match what they should.
TEST(EventXmlParserTest, HostileLinesFinish)
{
    // Repeating the three characters 2700 times gives 8100 bytes without a blank. A matcher that
    // retries from many positions and quotes does work that grows much faster than the length.
    std::string quotes;
    for (int i = 0; i < 2700; ++i) {
        quotes += "a=\"";
    }
    std::string noSpace(8000, 'x');
    std::string noClose = "k=\"" + std::string(8000, 'v');
    struct Case {
        std::string line;
        // The first line yields one attribute: the greedy name runs to the last but one equals
        // sign and the value is the a= before the final quote. The second has no equals sign and
        // the third no closing quote, so they yield none.
        size_t attributes;
    } cases[] = {{quotes, 1}, {noSpace, 0}, {noClose, 0}, {noSpace + "=\"v\"", 1}};
    for (const auto &c : cases) {
        android::Vantrix::XmlParser::Attributes got;
        android::Vantrix::EventXmlParser::CollectAttributes(c.line, &got);
        EXPECT_EQ(got.size(), c.attributes) << c.line.substr(0, 20);
    }
}

}  // namespace

namespace {

// Reuses the file fixture but makes the recheck interval very long, so an answer about an
// undefined number cannot change merely because time passed during the test.
class EventXmlUndefinedTest : public EventXmlParserFileTest {
  protected:
    void SetUp() override
    {
        // The base version has to run first, because it creates the parser whose interval is set
        // next.
        EventXmlParserFileTest::SetUp();
        // Long enough that only a new folder or an explicit check makes the reader look.
        parser->SetUndefinedRecheckIntervalForTesting(3600ULL * 1000000000ULL);
    }
    std::string WithEvent77() const
    {
        return EventXml("<Event id=\"77\" FaultType=\"FAULT\">\n</Event>\n");
    }
};

TEST_F(EventXmlUndefinedTest, RepeatedUndefinedIdIsAnsweredWithoutReadingTheFile)
{
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 77), nullptr);
    EXPECT_EQ(parser->UndefinedIds(), (std::vector<uint32_t>{77}));
    // Gone or changed, the file is not looked at again before the next check.
    Write(WithEvent77());
    // The file now defines 77, so a null answer here can only come from the remembered miss.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parser->GetEventInfoConfig(configDir, 77), nullptr);
    }
    // At the next check the change is seen, everything remembered is forgotten, and the
    // number is found.
    parser->SetUndefinedRecheckIntervalForTesting(0);
    sp<EventInfoConfig> info = parser->GetEventInfoConfig(configDir, 77);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->faultType, 2);
    // A number that has been found must leave the undefined list, or later lookups could be
    // answered from two contradicting records.
    EXPECT_TRUE(parser->UndefinedIds().empty());
}

TEST_F(EventXmlUndefinedTest, AnotherFolderOrAChangedFileSeenByAScanForgetsAtOnce)
{
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 77), nullptr);
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 78), nullptr);
    // A new cloud folder that defines 77.
    std::string cloud = dir.MakeDir("cloud") + "/";
    dir.WriteFile("cloud/event.xml", WithEvent77());
    EXPECT_NE(parser->GetEventInfoConfig(cloud, 77), nullptr);
    // The list is empty although 78 was not looked up in the new folder: misses belong to one
    // folder and are dropped together when it changes.
    EXPECT_TRUE(parser->UndefinedIds().empty());

    // Back in the first folder: 78 is undefined again; the file then changes, and the scan
    // for another number that is not cached sees it and forgets 78.
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 78), nullptr);
    EXPECT_EQ(parser->UndefinedIds(), (std::vector<uint32_t>{78}));
    Write(EventXml("<Event id=\"78\" FaultType=\"STATICS\">\n</Event>\n"));
    // 79 is neither cached nor remembered, so it needs a scan despite the long interval. The scan
    // notices the changed file, drops 78 and records 79.
    EXPECT_EQ(parser->GetEventInfoConfig(configDir, 79), nullptr);
    EXPECT_EQ(parser->UndefinedIds(), (std::vector<uint32_t>{79}));
    // Because 78 was forgotten, it is looked up afresh and found without waiting for the interval.
    ASSERT_NE(parser->GetEventInfoConfig(configDir, 78), nullptr);
}

TEST_F(EventXmlUndefinedTest, RememberedNumbersAreBoundedOldestFirst)
{
    // Ten more than the limit, so exactly the first ten, 500000 to 500009, have to be dropped and
    // 500010 becomes the oldest.
    const uint32_t count = EventXmlParser::kMaxUndefinedEvents + 10;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(parser->GetEventInfoConfig(configDir, 500000 + i), nullptr);
    }
    std::vector<uint32_t> ids = parser->UndefinedIds();
    // Must hold before front and back are used, as those are undefined on an empty vector.
    ASSERT_EQ(ids.size(), EventXmlParser::kMaxUndefinedEvents);
    EXPECT_EQ(ids.front(), 500010u);
    EXPECT_EQ(ids.back(), 500000u + count - 1);
    // A missing file is not an answer to remember.
    std::string empty = dir.MakeDir("none") + "/";
    EXPECT_EQ(parser->GetEventInfoConfig(empty, 1), nullptr);
    EXPECT_EQ(parser->GetEventInfoConfig(empty, 1), nullptr);
    // Two warnings for two identical lookups show that the second one tried the file again instead
    // of being answered from the undefined list.
    EXPECT_EQ(capture.Count("GetEventInfoConfig upload failed"), 2u);
}

}  // namespace

// A tool that holds the file reads a definition from the block of its first mention on; the
// answer is the one a lookup in the file gives, for elements across block boundaries, too
// long to be found, or repeated after one too long.
TEST(EventXmlParserTextTest, TextFromTheFirstMentionsBlockAnswersAsTheFile)
{
    auto element = [](uint32_t id, int params) {
        // The fault level varies with the id, for example 2 for id 1 and 4 for id 3, so mixing up
        // neighbouring elements shows in the comparison.
        std::string text = "<Event id=\"" + std::to_string(id) + "\" FaultType=\"FAULT\" " +
                           "FaultLevel=\"" + std::to_string(1 + id % 4) + "\">\n";
        for (int i = 0; i < params; ++i) {
            text += "  <Param id=\"" + std::to_string(i) + "\" name=\"p" + std::to_string(i) +
                    "\" type=\"string\" len=\"32\"/>\n";
        }
        return text + "</Event>\n";
    };
    std::string text = "<EventConfig>\n";
    // Element 1 starts 60 bytes before the end of the first block. Its opening line takes 48, so
    // the boundary falls inside its first parameter.
    text += std::string(XmlParser::kChunkSize - text.size() - 60, ' ') + element(1, 3);
    text += element(2, 110);  // about 5500 bytes: found in the window of the next block
    text += element(3, 200);  // longer than any window
    // The second, short element 3 comes after the overlong one, so a reader has to skip the first
    // and keep looking for the same id.
    text += element(4, 2) + element(3, 1) + element(5, 0);
    text += "</EventConfig>\n";
    TempDir dir;
    const std::string folder = dir.MakeDir("etc") + "/";
    dir.WriteFile("etc/event.xml", text);
    // Separate parsers keep the definitions cached by the file lookups from influencing the
    // answers read from text.
    sp<EventXmlParser> fromFile = new EventXmlParser();
    sp<EventXmlParser> fromText = new EventXmlParser();
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u}) {
        // The closing quote is part of the needle, so an id is not mistaken for the start of a
        // longer one.
        std::string needle = "<Event id=\"" + std::to_string(id) + "\"";
        size_t first = text.find(needle);
        // Integer division rounds the position down to the start of its block: element 1, 60 bytes
        // before the first boundary, gives 0. Cutting at a block start keeps the boundaries in the
        // remaining text where the file has them. Number 6 is not mentioned, so it gets the whole
        // text.
        size_t block =
            first == std::string::npos ? 0 : first / XmlParser::kChunkSize * XmlParser::kChunkSize;
        sp<EventInfoConfig> want = fromFile->GetEventInfoConfig(folder, id);
        sp<EventInfoConfig> got =
            fromText->ReadEventInfoConfig(std::string_view(text).substr(block), id);
        // Both sides must agree on whether the event exists; id 6 is the case where both answers
        // are null.
        ASSERT_EQ(got == nullptr, want == nullptr) << id;
        if (want != nullptr) {
            EXPECT_EQ(got->params.size(), want->params.size()) << id;
            EXPECT_EQ(got->faultLevel, want->faultLevel) << id;
        }
    }
    // Everything is found but the missing one; of the two elements of 3, the short second.
    for (uint32_t id : {1u, 2u, 4u, 5u}) {
        EXPECT_NE(fromText->ReadEventInfoConfig(text, id), nullptr) << id;
    }
    ASSERT_NE(fromText->ReadEventInfoConfig(text, 3), nullptr);
    // One parameter identifies the short second element, as the first has 200.
    EXPECT_EQ(fromText->ReadEventInfoConfig(text, 3)->params.size(), 1u);
    EXPECT_EQ(fromText->ReadEventInfoConfig(text, 6), nullptr);
    // Reading from text returns a definition without storing it, even after repeated calls for the
    // same id.
    EXPECT_TRUE(fromText->CachedIds().empty());
}
