/*
 * Writes configuration text to temporary files, parses it with Config and checks the result, the
 * plugin and pipeline lists and the log. ParseText does the writing and parsing for nearly all
 * cases and returns the Config even after a failure, so entries read before a rejection can be
 * inspected. Sections are read in file order, so a name must be defined above the line that uses
 * it. A LogCapture has to exist before the parse whose messages it checks.
 */
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "platform/config.h"

namespace {

using android::LogCapture;
using android::Vantrix::Config;
using vantrix_test::TempDir;

struct Parsed {
    bool ok;
    Config config;
};

Parsed ParseText(const TempDir &dir, const std::string &text)
{
    // The file name is the same on each call, but the text is parsed before returning, so the
    // cases of a loop can share one TempDir.
    Config config(dir.WriteFile("plugin_config", text));
    bool ok = config.Parse();
    return {ok, config};
}

TEST(ConfigTest, WellFormedFileGivesPluginsPipelinesAndSources)
{
    TempDir dir;
    auto parsed = ParseText(dir,
                            "plugins:3\n"
                            "EventRadiator[thread:radiator]:0 static\n"
                            "\n"
                            "  EventPrivacyCompliance[]:0 static  \n"
                            "EventStorageManager[thread:storage]:12 static\n"
                            "pipelines:1\n"
                            "faultPipeline:EventPrivacyCompliance EventStorageManager\n"
                            "pipelinetriggers:1\n"
                            "EventRadiator:faultPipeline\n");
    ASSERT_TRUE(parsed.ok);
    const auto &plugins = parsed.config.GetPluginInfoList();
    ASSERT_EQ(plugins.size(), 3u);
    // The list keeps the order of the file, so the iterator steps through the three entries as
    // written.
    auto it = plugins.begin();
    EXPECT_EQ(it->name, "EventRadiator");
    EXPECT_EQ(it->threadType, "thread");
    EXPECT_EQ(it->threadName, "radiator");
    EXPECT_TRUE(it->isStatic);
    // The plugin line does not say this; the entry under pipelinetriggers makes EventRadiator a
    // source and attaches faultPipeline to it.
    EXPECT_TRUE(it->isEventSource);
    EXPECT_EQ(it->pipelines, std::list<std::string>{"faultPipeline"});
    ++it;
    EXPECT_EQ(it->name, "EventPrivacyCompliance");
    EXPECT_EQ(it->threadType, "");
    EXPECT_FALSE(it->isEventSource);
    ++it;
    // The number after the colon in the entry, 12 for EventStorageManager.
    EXPECT_EQ(it->loadDelay, 12);
    const auto &pipelines = parsed.config.GetPipelineInfoList();
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(pipelines.front().plugins,
              (std::list<std::string>{"EventPrivacyCompliance", "EventStorageManager"}));
}

TEST(ConfigTest, HeaderForms)
{
    TempDir dir;
    // A header may stand anywhere in its line, so "# the plugins:1 section" opens a section. The
    // count decides how many entries follow: after plugins:1 and one entry, "stray line" is taken
    // for a header and fails.
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"plugins : 1\nA[]:0 static\n", true},
        {"# the plugins:1 section\nA[]:0 static\n", true},
        {"pipelines:0\nplugins:1\nA[]:0 static\n", true},
        {"plugin:1\nA[]:0 static\n", false},
        {"plugins:1\nA[]:0 static\nstray line\n", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ParseText(dir, c.text).ok, c.ok) << c.text;
    }
}

TEST(ConfigTest, PluginEntryRules)
{
    TempDir dir;
    // The brackets hold either nothing or both a type and a name. "thread" lacks the name; "loop1"
    // lacks it too but is reported for its type. No blank may stand between the colon and the
    // delay, so ": 0" does not match.
    struct Case {
        const char *entry;
        bool ok;
        // Null where the entry is accepted and no message is expected.
        const char *message;
    } cases[] = {
        {"A[thread]:0 static", false, "ParsePlugin plugin A thread type thread or name  invalid"},
        {"A[loop1]:0 static", false, "ParsePlugin plugin A thread type loop1 invalid"},
        {"A[]:0 static", true, nullptr},
        {"A[]: 0 static", false, "ParsePlugin no match plugin expression found"},
        {"A[thread:x]:0 dynamic", true, nullptr},
        {"A []:0 static", true, nullptr},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so a message logged by an earlier one cannot satisfy the
        // check.
        LogCapture capture;
        auto parsed = ParseText(dir, std::string("plugins:1\n") + c.entry + "\n");
        EXPECT_EQ(parsed.ok, c.ok) << c.entry;
        if (c.message != nullptr) {
            EXPECT_TRUE(capture.Contains(c.message)) << c.entry;
        }
    }
    auto dynamic = ParseText(dir, "plugins:1\nA[thread:x]:0 dynamic\n");
    EXPECT_FALSE(dynamic.config.GetPluginInfoList().front().isStatic);
    auto blank = ParseText(dir, "plugins:1\nA []:0 static\n");
    // The name is all the text before the bracket, so the blank inside the entry stays part of it.
    EXPECT_EQ(blank.config.GetPluginInfoList().front().name, "A ");
}

TEST(ConfigTest, RejectionsKeepWhatWasReadBefore)
{
    TempDir dir;
    // The two sizes show that the failing entry is not stored but earlier ones are: a second A
    // leaves one plugin, and the unknown trigger Z leaves pipeline p in place. In "p: A B" and
    // "p:A  A" the extra blank yields an empty plugin name, which is why that message ends after
    // "plugin ". "A:later" fails although the pipeline is defined further down.
    struct Case {
        const char *text;
        const char *message;
        size_t plugins;
        size_t pipelines;
    } cases[] = {
        {"plugins:2\nA[]:0 static\nA[]:0 static\n", "ParsePlugin redefine plugin A", 1, 0},
        {"plugins:2\nA[]:0 static\nB[]:0 static\npipelines:1\np: A B\n",
         "ParsePipeline pipeline p include undefine plugin ", 2, 0},
        {"plugins:1\nA[]:0 static\npipelines:1\np:A  A\n",
         "ParsePipeline pipeline p include undefine plugin ", 1, 0},
        {"plugins:1\nA[]:0 static\npipelinetriggers:1\nA:later\npipelines:1\nlater:A\n",
         "ParsePipelineTrigger pipelinetriggers A include undefine pipeline later", 1, 0},
        {"plugins:1\nA[]:0 static\npipelines:1\np:A\npipelinetriggers:1\nZ:p\n",
         "ParsePipelineTrigger Z not define in plugins", 1, 1},
        {"plugins:1\nA[]:0 static\npipelines:1\n:\n",
         "ParsePipeline Fail to match pipeline expression", 1, 0},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        auto parsed = ParseText(dir, c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_TRUE(capture.Contains(c.message)) << c.text;
        EXPECT_EQ(parsed.config.GetPluginInfoList().size(), c.plugins) << c.text;
        EXPECT_EQ(parsed.config.GetPipelineInfoList().size(), c.pipelines) << c.text;
    }
}

TEST(ConfigTest, ShortSectionAtEndOfFileIsAccepted)
{
    TempDir dir;
    LogCapture capture;
    // The count is an upper limit: 5 are announced, the file ends after 2, and both are kept.
    auto parsed = ParseText(dir, "plugins:5\nA[]:0 static\nB[]:0 static\n");
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.config.GetPluginInfoList().size(), 2u);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "Parse find field:plugins 5"));
    EXPECT_TRUE(capture.Contains("Parse prase config ok"));
}

TEST(ConfigTest, DuplicatePipelineNamesAreBothKept)
{
    TempDir dir;
    // Unlike plugins, pipelines are not checked for a repeated name, and one pipeline may list the
    // same plugin twice.
    auto parsed = ParseText(dir, "plugins:1\nA[]:0 static\npipelines:2\np:A\np:A A\n");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.config.GetPipelineInfoList().size(), 2u);
}

TEST(ConfigTest, BadFilesAreRejectedWithoutCrashing)
{
    TempDir dir;
    {
        LogCapture capture;
        Config missing(dir.Sub("nope"));
        // A file that cannot be opened is an error, whereas the empty one below parses.
        EXPECT_FALSE(missing.Parse());
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                     "Parse fail to open config file. " + dir.Sub("nope")));
    }
    EXPECT_TRUE(ParseText(dir, "").ok);  // an empty file is a file with no sections
    std::string binary;
    for (int i = 0; i < 4096; i++) {
        // 131 is odd, so every 256 steps yield each byte value once, zero and line feed included;
        // 4096 bytes make 16 rounds.
        binary.push_back(static_cast<char>((i * 131) & 0xff));
    }
    EXPECT_FALSE(ParseText(dir, binary).ok);
    {
        LogCapture capture;
        // The line starts with a valid header and text after the number is otherwise allowed, so
        // it is the length that makes it fail.
        std::string hugeHeader = "plugins:1" + std::string(100 * 1024, 'x') + "\n";
        EXPECT_FALSE(ParseText(dir, hugeHeader).ok);
        EXPECT_TRUE(capture.Contains("Parse match field failed"));
    }
    {
        LogCapture capture;
        std::string hugeEntry = "plugins:1\n" + std::string(100 * 1024, 'A') + "[]:0 static\n";
        EXPECT_FALSE(ParseText(dir, hugeEntry).ok);
        EXPECT_TRUE(capture.Contains("ParsePlugin no match plugin expression found"));
    }
    // A count beyond the int range is clamped, not wrapped into a negative number.
    auto huge = ParseText(dir, "plugins:99999999999999999999\nA[]:0 static\n");
    EXPECT_TRUE(huge.ok);
    EXPECT_EQ(huge.config.GetPluginInfoList().size(), 1u);
}

}  // namespace
