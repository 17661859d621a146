/*
 * Reads one filter text for several modes and event ids, then a row of bad files, and compares the
 * reader's answers with fixed texts. Describe turns a result object into a short string that a
 * table can hold. The files lie in a TempDir, and their path goes to GetFilterConfig with the mode
 * and the id. Table cases take a fresh reader so that none sees what an earlier one left, while
 * the end of the bad file test reuses one reader on purpose. The last test fills a result object
 * by hand, without a file.
 */
#include "config/filter_xml_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::EventFilterInfo;
using android::Vantrix::FilterXmlParser;
using vantrix_test::TempDir;

// The ranges overlap so that order decides. 900000001 also lies in the black range
// 900000000-999999999 but is answered from the white entry before it, and 902000001 gets "pkg"
// rather than "late". 903000001 fits no earlier range and so reaches "late". The outermost
// WhiteList covers these ids too, yet a mode without an element of its own gets null.
const char *kFilter = R"(<?xml version="1.0" encoding="utf-8"?>
<EventFilter>
  <WhiteList><Event min="0" max="999999999"/></WhiteList>
  <TestName-Other>
    <WhiteList><Event min="900000000" max="999999999"/></WhiteList>
  </TestName-Other>
  <TestName-InnerDev>
    <WhiteList>
      <Event min="900000000" max="900999999">
        <FilterName paraName="p" value="a"/>
        <FilterName paraName="p" value="b"/>
        <FilterName paraName="q" value=""/>
        <FilterName paraName="" value="x"/>
      </Event>
      <Event min="901000000" max="901999999"/>
    </WhiteList>
    <BlackList>
      <Event min="902000000" max="902999999"><FilterName paraName="pkg" value="com.x"/></Event>
      <Event min="900000000" max="999999999"><FilterName paraName="late" value="z"/></Event>
    </BlackList>
    <Event><FilterName paraName="zero" value="0"/></Event>
  </TestName-InnerDev>
  <TestName-InnerDev>
    <BlackList><Event min="800000000" max="888888888"/></BlackList>
  </TestName-InnerDev>
</EventFilter>
)";

std::string Describe(const sp<EventFilterInfo> &info)
{
    if (!info) {
        return "null";
    }
    // The flags are printed apart from the entries because a list can match without naming a
    // parameter: 901000001 gives plain "white". Entries follow in the key order of the map, not in
    // file order.
    std::string text = std::string(info->isWhite ? "white" : "") + (info->isBlack ? "black" : "");
    for (const auto &e : info->whiteList) {
        text += " w:" + e.first + "=" + e.second;
    }
    for (const auto &e : info->blackList) {
        text += " b:" + e.first + "=" + e.second;
    }
    return text;
}

TEST(FilterXmlParserTest, FilterOfOneEvent)
{
    TempDir dir;
    std::string path = dir.WriteFile("filter.xml", kFilter);
    struct Case {
        const char *mode;
        uint32_t id;
        const char *want;
    } cases[] = {
        {"InnerDev", 900000001, "white w:p=a,b"},
        {"InnerDev", 901000001, "white"},
        {"InnerDev", 902000001, "black b:pkg=com.x"},
        {"InnerDev", 903000001, "black b:late=z"},
        // Only the first element of the mode is read.
        {"InnerDev", 800000001, "null"},
        // An Event without bounds matches only id 0; the list section last opened still
        // counts after its end tag.
        {"InnerDev", 0, "black b:zero=0"},
        {"Other", 900000001, "white"},
        {"Other", 800000001, "null"},
        {"Commerical", 900000001, "null"},
    };
    for (const auto &c : cases) {
        sp<FilterXmlParser> parser = new FilterXmlParser();
        EXPECT_EQ(Describe(parser->GetFilterConfig(c.mode, path, c.id)), c.want)
            << c.mode << " " << c.id;
    }
}

TEST(FilterXmlParserTest, BadFilesGiveNullWithAWarning)
{
    TempDir dir;
    LogCapture capture;
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"missing.xml", ""},
        {"broken.xml", "<F><TestName-InnerDev><WhiteList><Event min=\"1\" max=\"2\"></F>"},
        {"binary.xml", std::string(100, '\0')},
    };
    for (const auto &c : cases) {
        std::string path = dir.Sub(c.name);
        // A case without content writes nothing, so its path names no file.
        if (!c.content.empty()) {
            dir.WriteFile(c.name, c.content);
        }
        // Emptied so that the warning found below was logged by this case.
        capture.Clear();
        sp<FilterXmlParser> parser = new FilterXmlParser();
        EXPECT_EQ(parser->GetFilterConfig("InnerDev", path, 1), nullptr) << c.name;
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN,
                                     "GetFilterConfig filter config file " + path + " failed"))
            << c.name;
    }
    // The same reader object reads a good file afterwards.
    sp<FilterXmlParser> parser = new FilterXmlParser();
    EXPECT_EQ(parser->GetFilterConfig("InnerDev", dir.Sub("missing.xml"), 1), nullptr);
    std::string good = dir.WriteFile("good.xml", kFilter);
    EXPECT_EQ(Describe(parser->GetFilterConfig("InnerDev", good, 902000001)), "black b:pkg=com.x");
}

TEST(EventFilterInfoTest, ListsJoinValuesAndIgnoreEmptyTexts)
{
    sp<EventFilterInfo> info = new EventFilterInfo(7);
    info->AddWhiteList("p", "a");
    info->AddWhiteList("p", "b");
    // An empty name and an empty value are both dropped without a trace: neither leaves a key in
    // the map.
    info->AddWhiteList("", "c");
    info->AddWhiteList("q", "");
    info->AddBlackList("p", "z");
    EXPECT_EQ(info->whiteList, (std::map<std::string, std::string>{{"p", "a,b"}}));
    EXPECT_EQ(info->blackList, (std::map<std::string, std::string>{{"p", "z"}}));
    EXPECT_EQ(info->eventId, 7u);
}

}  // namespace
