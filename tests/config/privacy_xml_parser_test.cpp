/*
 * Asks a privacy policy reader which fault and privacy level a locale may send, for events and for
 * logs, on release and internal builds. The fixture writes one policy file and makes one reader
 * per test, and Ask turns each answer into a text such as "2/2". The reader remembers its last
 * reading and keeps levels between readings, so the order of the Ask calls within a test is part
 * of what is tested. Captured log lines show whether the file was really parsed.
 */
#include "config/privacy_xml_parser.h"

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
using android::Vantrix::EventUtil;
using android::Vantrix::PrivacyXmlParser;
using vantrix_test::TempDir;

constexpr const char *kStable = "V14.0.3.0.ABCD";
constexpr const char *kInner = "";

// The first piece of an attribute is for events and the last for logs. "3-2-1" therefore gives 3
// and 1, and the single "3" serves both, which makes en-US 3/3 for events and 3/1 for logs.
// Locales match by exact case, so "zh-cn" gets its own 4/1. Of the two "zh-CN" regions the first
// one counts, or the event answer would be 4/1 instead of 2/2.
const char *kPolicy = R"(<?xml version="1.0" encoding="utf-8"?>
<PrivacyPolicy>
  <Region name="China" code="CN" isoLang="zh" isoCountry="CN" mcc="460" locale="zh-CN"
          allowEvent="GENERAL-IMPORTANT" allowPrv="L2-L1"
          allowDevEvent="INFORMATIVE" allowDevPrv="L4-L3"/>
  <Region name="United States" locale="en-US" allowEvent="3" allowPrv="3-2-1"/>
  <Region name="Lower case" locale="zh-cn" allowEvent="CRITICAL" allowPrv="L1"/>
  <Region name="Odd" locale="xx-XX" allowEvent="-IMPORTANT" allowPrv="L9"
          allowDevEvent="GENERAL-" allowDevPrv="L3-"/>
  <Region name="China again" locale="zh-CN" allowEvent="CRITICAL-CRITICAL" allowPrv="L1"/>
</PrivacyPolicy>
)";

class PrivacyXmlParserTest : public testing::Test {
  protected:
    void SetUp() override
    {
        configDir = dir.MakeDir("etc") + "/";
        dir.WriteFile("etc/privacy.xml", kPolicy);
        parser = new PrivacyXmlParser();
    }
    // "fault/privacy" of a request, or "false" with the presets 9/9 left alone.
    std::string Ask(const std::string &locale, const std::string &version, bool forLogs,
                    const std::string &folder = "")
    {
        // 9 is no level that a case expects, so an output the reader did not write can be
        // recognized in the text.
        EventUtil::FaultLevel fault = static_cast<EventUtil::FaultLevel>(9);
        EventUtil::PrivacyLevel privacy = static_cast<EventUtil::PrivacyLevel>(9);
        bool ok = parser->GetPolicyByLocale(folder.empty() ? configDir : folder, version, locale,
                                            forLogs, fault, privacy);
        if (!ok) {
            return "false " + std::to_string(fault) + "/" + std::to_string(privacy);
        }
        return std::to_string(fault) + "/" + std::to_string(privacy);
    }

    // Declared first and therefore destroyed last, after the reader that uses its files.
    TempDir dir;
    std::string configDir;
    sp<PrivacyXmlParser> parser;
    LogCapture capture;
};

TEST_F(PrivacyXmlParserTest, LevelsOfALocale)
{
    struct Case {
        const char *locale;
        const char *version;
        bool forLogs;
        const char *want;
    } cases[] = {
        {"zh-CN", kStable, false, "2/2"},
        {"zh-CN", kStable, true, "3/1"},
        {"en-US", kStable, false, "3/3"},
        {"en-US", kStable, true, "3/1"},
        {"zh-CN", kInner, false, "1/4"},
        {"zh-CN", kInner, true, "1/3"},
        {"zh-cn", kStable, false, "4/1"},
        // A leading "-" gives an empty first piece; unknown words map to 0 and 5.
        {"xx-XX", kStable, false, "0/5"},
        {"xx-XX", kStable, true, "3/5"},
        // A trailing "-" adds no piece.
        {"xx-XX", kInner, true, "2/3"},
        {"fr-FR", kStable, false, "false 9/9"},
        {"", kStable, false, "false 9/9"},
    };
    // One reader answers all cases, so a region without the attribute asked for would show levels
    // of the case before. The table avoids that: en-US and zh-cn, which have no internal-build
    // attributes, are asked with kStable alone.
    for (const auto &c : cases) {
        EXPECT_EQ(Ask(c.locale, c.version, c.forLogs), c.want)
            << c.locale << " " << c.version << " " << c.forLogs;
    }
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "GetPolicyByLocale can't find fr-FR privacy policy"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "GetPolicyByLocale locale is null"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "OnStartElement fault=GENERAL-IMPORTANT,privacy=L2-L1, "
                                 "fault=2-3,prv=2-1"));
}

TEST_F(PrivacyXmlParserTest, AbsentAttributesKeepEarlierLevels)
{
    // A fresh reader: en-US has no internal-build attributes, so the initial levels hold.
    EXPECT_EQ(Ask("en-US", kInner, false), "2/1");
    EXPECT_EQ(Ask("en-US", kInner, true), "2/1");
    // After another locale was read, its levels stay for en-US.
    EXPECT_EQ(Ask("zh-CN", kInner, false), "1/4");
    // The en-US region has nothing to overwrite the 1 and 4 with.
    EXPECT_EQ(Ask("en-US", kInner, false), "1/4");
}

TEST_F(PrivacyXmlParserTest, BetaDeviceUsesTheInternalLevels)
{
    // Must live across the request below; without it the same version gives 2/2.
    vantrix_test::BetaDevice beta;
    EXPECT_EQ(Ask("zh-CN", kStable, false), "1/4");
}

TEST_F(PrivacyXmlParserTest, RepeatedRequestsAreAnsweredFromMemory)
{
    EXPECT_EQ(Ask("zh-CN", kStable, false), "2/2");
    dir.WriteFile("etc/privacy.xml",
                  "<P><Region locale=\"zh-CN\" allowEvent=\"4\" allowPrv=\"4\"/>"
                  "<Region locale=\"en-US\" allowEvent=\"1\" allowPrv=\"4\"/></P>");
    capture.Clear();
    // The file now says 4 for both levels, so 3/1 comes from the first reading. That request was
    // for events, which shows that the log levels are remembered along with them.
    EXPECT_EQ(Ask("zh-CN", kStable, true), "3/1");
    EXPECT_EQ(capture.Count("OnStartElement"), 0u);
    // Another locale, another version or another folder reads the file again.
    EXPECT_EQ(Ask("en-US", kStable, false), "1/4");
    // Just the last locale is remembered: after en-US, zh-CN is read anew and gives the 4/4 of the
    // changed file.
    EXPECT_EQ(Ask("zh-CN", kStable, false), "4/4");
    dir.WriteFile("etc/privacy.xml", kPolicy);
    EXPECT_EQ(Ask("zh-CN", "V14.0.4.0.ABCD", false), "2/2");
    std::string other = dir.MakeDir("other") + "/";
    dir.WriteFile("other/privacy.xml", "<P><Region locale=\"zh-CN\" allowEvent=\"1\"/></P>");
    // This region has no allowPrv, so the privacy level 2 is left over from the reading before.
    EXPECT_EQ(Ask("zh-CN", "V14.0.4.0.ABCD", false, other), "1/2");
}

TEST_F(PrivacyXmlParserTest, BadFilesFailAndALaterGoodFileIsRead)
{
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"missing", ""},
        {"garbage", std::string(9000, '<')},
        {"truncated", "<P><Region locale=\"zh-CN\" allowEvent=\"CRITICAL\""},
    };
    for (const auto &c : cases) {
        std::string folder = dir.MakeDir(c.name) + "/";
        if (!c.content.empty()) {
            dir.WriteFile(std::string(c.name) + "/privacy.xml", c.content);
        }
        capture.Clear();
        EXPECT_EQ(Ask("zh-CN", kStable, false, folder), "false 9/9") << c.name;
        EXPECT_TRUE(
            capture.Contains(android::ANDROID_LOG_INFO, "GetPolicyByLocale parse xml file failed"))
            << c.name;
    }
    // The same reader that failed three times; no failure is remembered.
    EXPECT_EQ(Ask("zh-CN", kStable, false), "2/2");
}

TEST_F(PrivacyXmlParserTest, ConcurrentCallers)
{
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock. They are compared after the joins.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                // Switching the locale at each step makes the threads keep replacing the
                // remembered reading. An answer mixed from two locales, such as 2/3, would not be
                // counted.
                std::string want = (i % 2 == 0) ? "2/2" : "3/3";
                good[t] += Ask(i % 2 == 0 ? "zh-CN" : "en-US", kStable, false) == want ? 1 : 0;
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (int g : good) {
        EXPECT_EQ(g, 30);
    }
}

}  // namespace
