/*
 * Checks how DevInfo classifies a build, keeps the run mode and upload switch in system
 * properties, and derives a device identifier. A FakeContext plays the platform: tests set
 * properties on it, call DevInfo, then inspect stored values, the list of writes and the number of
 * reads. Most calls take the context as an argument, while IsBetaVersion and GetSerinalNo use the
 * one published through PlatCtxGbl, so the fixture publishes its fake. DevInfo also keeps values
 * process-wide, which is why the cache is reset around each fixture test and again wherever a test
 * needs another first read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/event_listener.h"
#include "core/event_loop.h"
#include "core/plat_ctx_gbl.h"
#include "core/plugin.h"
#include "core/plugin_context.h"
#include "fixtures/fake_context.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/aes_util.h"
#include "utils/dev_info.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::AesUtil;
using android::Vantrix::DevInfo;
using android::Vantrix::Event;
using android::Vantrix::EventListener;
using android::Vantrix::EventLoop;
using android::Vantrix::PlatCtxGbl;
using android::Vantrix::Plugin;
using android::Vantrix::PluginContext;
using android::Vantrix::StringUtil;
using android::Vantrix::TimeUtil;
using vantrix_test::FakeContext;
using vantrix_test::TempDir;

// Publishes a fresh fake as the process-wide context and forgets DevInfo's kept values.
class DevInfoTest : public ::testing::Test {
  protected:
    // Resets before publishing, so that nothing kept by an earlier test can answer for the new
    // fake.
    void SetUp() override
    {
        DevInfo::ResetCacheForTesting();
        PlatCtxGbl::ReplaceContextForTesting(&ctx);
    }
    void TearDown() override
    {
        // Withdraws the pointer while ctx still exists. Members are destroyed only after TearDown,
        // and the global context would otherwise point at a dead object.
        PlatCtxGbl::ReplaceContextForTesting(nullptr);
        DevInfo::ResetCacheForTesting();
    }

    FakeContext ctx;
};

// Needs no fixture, since the three classifiers judge the text alone. The rows pin the forms: a
// stable name ends in four or more capitals, a development name in DEV, both with V and
// dot-separated numbers in front. V14.0.3.0.ABCD is stable, V14.0.3.0.ABC has one letter too few,
// and a trailing space or newline spoils the match because the whole text must fit.
TEST(DevInfoVersionTest, VersionRulesClassifyTheWholeText)
{
    struct Case {
        std::string version;
        bool stable;
        bool dev;
    } cases[] = {
        {"V14.0.3.0.ABCD", true, false},
        {"V14.0.3.0.ABCDEFG", true, false},
        {"V9.ABCD", true, false},
        {"V14.0.3.0.ABC", false, false},  // three letters only
        {"V14.0.3.0.AbCD", false, false},
        {"V14.0.23.DEV", false, true},
        {"V14.DEV", false, true},
        {"V14.0.23.dev", false, false},
        {"V14.0.23.DEV.ABCD", false, false},
        {"V14", false, false},
        {"14.0.3.0.ABCD", false, false},  // no leading V
        {"xV14.0.3.0.ABCD", false, false},
        {"V14.0.3.0.ABCD ", false, false},
        {"V14.0.3.0.ABCD\n", false, false},
        {"V.0.ABCD", false, false},
        {"V14..0.ABCD", false, false},
        {"", false, false},
        {"V1" + std::string(5000, '1') + ".ABCD", false, false},  // no version is that long
    };
    // Messages show only the first 40 characters, because the last row is 5007 characters long and
    // would flood the output.
    for (const auto &c : cases) {
        EXPECT_EQ(DevInfo::IsOrbaStableVersion(c.version), c.stable) << c.version.substr(0, 40);
        EXPECT_EQ(DevInfo::IsOrbaDevVersion(c.version), c.dev) << c.version.substr(0, 40);
        // Inner has no column of its own: it is expected exactly when both other answers are
        // false, as for the empty text.
        EXPECT_EQ(DevInfo::IsInnerVersion(c.version), !c.stable && !c.dev)
            << c.version.substr(0, 40);
    }
}

// The type is decided in two steps. A version that is neither stable nor development is inner
// whatever the flags say; otherwise a value of exactly "true" in either property makes it beta.
// V14.0.23.DEV with development "false" and trial user "true" is therefore beta with run mode
// InnerUser, while "TRUE" leaves it a development build.
TEST_F(DevInfoTest, VersionTypeAndDefaultRunModeFollowBuildAndBetaFlag)
{
    struct Case {
        std::string version;
        std::string development;  // ro.zu.development, "" unset
        std::string trialUser;    // persist.sys.internal_trial_user, "" unset
        int32_t type;
        std::string runMode;
    } cases[] = {
        {"V14.0.3.0.ABCD", "", "", DevInfo::kVersionStable, "Commerical"},
        {"V14.0.23.DEV", "", "", DevInfo::kVersionDev, "Commerical"},
        {"V14", "", "", DevInfo::kVersionInner, "InnerDev"},
        {"", "", "", DevInfo::kVersionInner, "InnerDev"},
        {"V14.0.3.0.ABCD", "true", "", DevInfo::kVersionBeta, "InnerUser"},
        {"V14.0.23.DEV", "false", "true", DevInfo::kVersionBeta, "InnerUser"},
        {"V14.0.23.DEV", "TRUE", "", DevInfo::kVersionDev, "Commerical"},  // exactly "true"
        {"V14.0.3.0.ABC", "true", "true", DevInfo::kVersionInner, "InnerDev"},
    };
    for (const auto &c : cases) {
        FakeContext local;
        // The version comes from the context passed in, but the beta flag is read from the
        // published one, so both must be the same fake.
        PlatCtxGbl::ReplaceContextForTesting(&local);
        // Without this reset the values kept for the first row would answer for the later ones.
        DevInfo::ResetCacheForTesting();
        local.Set("ro.build.version.incremental", c.version);
        local.Set("ro.zu.development", c.development);
        local.Set("persist.sys.internal_trial_user", c.trialUser);
        EXPECT_EQ(DevInfo::GetOrbaVersionType(&local), c.type) << c.version;
        EXPECT_EQ(DevInfo::GetDefaultRunMode(&local), c.runMode) << c.version;
        if (c.type == DevInfo::kVersionInner) {
            // The beta flag matters only for stable and development builds.
            EXPECT_EQ(local.ReadsOf("ro.zu.development"), 0u) << c.version;
        }
        // local ends with this pass of the loop, so the global pointer goes back to the fixture's
        // fake first.
        PlatCtxGbl::ReplaceContextForTesting(&ctx);
    }
}

// Shows that later property changes go unnoticed until the cache is reset. The version is kept at
// the first call with a real context, the beta flag at the first call with a published one.
TEST_F(DevInfoTest, VersionAndBetaFlagAreKeptFromTheFirstRead)
{
    EXPECT_EQ(DevInfo::GetOrbaVersion(nullptr), "");
    ctx.Set("ro.build.version.incremental", "V1.DEV");
    EXPECT_EQ(DevInfo::GetOrbaVersion(nullptr), "");  // a null context kept nothing
    EXPECT_EQ(DevInfo::GetOrbaVersion(&ctx), "V1.DEV");
    ctx.Set("ro.build.version.incremental", "V2.ABCD");
    EXPECT_EQ(DevInfo::GetOrbaVersion(&ctx), "V1.DEV");
    // A null context gives the empty text even though "V1.DEV" is already kept.
    EXPECT_EQ(DevInfo::GetOrbaVersion(nullptr), "");

    EXPECT_FALSE(DevInfo::IsBetaVersion());
    ctx.Set("ro.zu.development", "true");
    EXPECT_FALSE(DevInfo::IsBetaVersion());
    // Two calls but one read: an answer of false is kept just like true.
    EXPECT_EQ(ctx.ReadsOf("ro.zu.development"), 1u);

    DevInfo::ResetCacheForTesting();
    EXPECT_EQ(DevInfo::GetOrbaVersion(&ctx), "V2.ABCD");
    EXPECT_TRUE(DevInfo::IsBetaVersion());
}

TEST_F(DevInfoTest, BetaFlagIsNotKeptBeforeAContextIsPublished)
{
    // SetUp has published ctx, so it is withdrawn to get the state before start-up. If the false
    // answered here were kept, the last check would fail.
    PlatCtxGbl::ReplaceContextForTesting(nullptr);
    EXPECT_FALSE(DevInfo::IsBetaVersion());
    ctx.Set("persist.sys.internal_trial_user", "true");
    PlatCtxGbl::ReplaceContextForTesting(&ctx);
    EXPECT_TRUE(DevInfo::IsBetaVersion());
}

// The mode and extension share one property, joined by a bar, and an empty extension adds no bar.
// ctx has no version set, which makes the build internal, so an empty mode is stored as InnerDev.
TEST_F(DevInfoTest, SetRunMode_StoresModeAndExtensionWithTheKeepFlag)
{
    struct Case {
        std::string mode;
        std::string extension;
        std::string stored;
    } cases[] = {
        {"X", "", "X"},
        {"X", "Y", "X|Y"},
        {"", "Y", "InnerDev"},  // default mode of an internal build, extension dropped
        {"Dev", "/data/filter.xml", "Dev|/data/filter.xml"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        DevInfo::SetRunMode(&ctx, c.mode, c.extension);
        EXPECT_EQ(ctx.Stored("persist.sys.vantrix.testmode"), c.stored);
        // Writes pile up over the rows, so only the last entry belongs to this one.
        EXPECT_EQ(ctx.Writes().back(), "persist.sys.vantrix.testmode=" + c.stored + " (keep)");
        EXPECT_TRUE(
            capture.Contains(android::ANDROID_LOG_INFO, "SetRunMode set run mode " + c.stored));
    }

    // A refused write is still remembered by the platform and read back.
    ctx.SetRefuseWrites(true);
    // The last accepted value was "Dev|/data/filter.xml", so reading back "Kept" and "ext" proves
    // that the refused write is the one being used.
    DevInfo::SetRunMode(&ctx, "Kept", "ext");
    std::string mode;
    std::string extension;
    EXPECT_TRUE(DevInfo::GetRunMode(&ctx, mode, extension));
    EXPECT_EQ(mode, "Kept");
    EXPECT_EQ(extension, "ext");

    LogCapture capture;
    DevInfo::SetRunMode(nullptr, "X", "Y");
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR, "SetRunMode it's null"));
    // A single line means the call stopped after the error and did not go on to report a run mode
    // as set.
    EXPECT_EQ(capture.Lines().size(), 1u);
}

// The extension is replaced only when the value splits into exactly two pieces. "|Y" gives an
// empty mode and the extension Y, while "|" gives one empty piece: the mode becomes empty rather
// than the default, which is used only when nothing is stored.
TEST_F(DevInfoTest, GetRunMode_SplitsTheStoredValueAtTheBar)
{
    struct Case {
        std::string stored;  // "" unset
        std::string mode;
        std::string extension;  // "pre" is what the caller passed in
    } cases[] = {
        {"X", "X", "pre"},     {"X|Y", "X", "Y"},
        {"X|Y|Z", "X", "pre"},                      // three pieces: extension left alone
        {"|Y", "", "Y"},       {"X|", "X", "pre"},  // a trailing bar adds no piece
        {"|", "", "pre"},      {"", "InnerDev", "pre"},
    };
    for (const auto &c : cases) {
        ctx.Set("persist.sys.vantrix.testmode", c.stored);
        // Both outputs start with marker texts, so an output that was left alone can be told from
        // one that was written.
        std::string mode = "old";
        std::string extension = "pre";
        EXPECT_TRUE(DevInfo::GetRunMode(&ctx, mode, extension));
        EXPECT_EQ(mode, c.mode) << c.stored;
        EXPECT_EQ(extension, c.extension) << c.stored;
    }

    // Without a context: the default mode of an unknown (internal) build.
    std::string mode;
    std::string extension = "pre";
    EXPECT_TRUE(DevInfo::GetRunMode(nullptr, mode, extension));
    EXPECT_EQ(mode, "InnerDev");
    EXPECT_EQ(extension, "pre");

    // The default mode follows the build.
    DevInfo::ResetCacheForTesting();
    ctx.Set("ro.build.version.incremental", "V14.0.3.0.ABCD");
    ctx.Set("persist.sys.vantrix.testmode", "");
    EXPECT_TRUE(DevInfo::GetRunMode(&ctx, mode, extension));
    EXPECT_EQ(mode, "Commerical");
}

// Only 1 and 2 have words of their own; every other number tried, including 0 and -1, turns the
// switch off.
TEST_F(DevInfoTest, SetUploadSwitch_MapsNumbersToWords)
{
    struct Case {
        int32_t number;
        std::string stored;
    } cases[] = {{1, "on"}, {2, "onctrl"}, {3, "off"}, {0, "off"}, {-1, "off"}};
    for (const auto &c : cases) {
        DevInfo::SetUploadSwitch(&ctx, c.number);
        EXPECT_EQ(ctx.Writes().back(), "persist.sys.vantrix.ue_mode=" + c.stored + " (keep)");
        EXPECT_EQ(DevInfo::GetUploadSwitch(&ctx), c.stored);
    }
    // Remembers the count so that a write made despite the null context would show.
    size_t writes = ctx.Writes().size();
    DevInfo::SetUploadSwitch(nullptr, 1);
    EXPECT_EQ(ctx.Writes().size(), writes);
    EXPECT_EQ(DevInfo::GetUploadSwitch(nullptr), "off");
}

// A stand-in "settings" command first on PATH: prints the value the test chose for each
// secure setting and records how it was called.
class UploadSwitchTest : public DevInfoTest {
  protected:
    // Child processes inherit PATH and search it from left to right, so the script in bin is found
    // before a real command of the same name. The old value is saved because the environment
    // belongs to the whole process and outlives this test.
    void SetUp() override
    {
        DevInfoTest::SetUp();
        const char *path = getenv("PATH");
        oldPath = path == nullptr ? "" : path;
        setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        // Restored before bin is destroyed, so PATH does not go on naming a deleted directory.
        setenv("PATH", oldPath.c_str(), 1);
        DevInfoTest::TearDown();
    }
    // Values are printed as given by printf, so "" prints nothing at all.
    void Settings(const std::string &logPref, const std::string &debugLogPref)
    {
        // The script appends its arguments to the calls file, then picks the answer by the third
        // one, as in "get secure upload_log_pref". The chosen values become printf formats, so the
        // two characters \n in a value come out as a line break.
        std::string script =
            "#!/bin/sh\n"
            "echo \"$*\" >> '" +
            bin.Sub("calls") +
            "'\n"
            "case \"$3\" in\n"
            "  upload_log_pref) printf '" +
            logPref +
            "' ;;\n"
            "  upload_debug_log_pref) printf '" +
            debugLogPref +
            "' ;;\n"
            "esac\n";
        std::string file = bin.WriteFile("settings", script);
        chmod(file.c_str(), 0755);
        // Clears the record, so Calls() covers only what happened since the latest Settings().
        unlink(bin.Sub("calls").c_str());
    }
    // One line per call of the command, in order; the empty text means it was not run.
    std::string Calls() { return vantrix_test::ReadFileText(bin.Sub("calls")); }

    TempDir bin;
    std::string oldPath;
};

// The switch becomes "on" only if both settings read as 1, with or without a line break. Each row
// uses a new fake, so the switch starts unset, and the decision must be written exactly once.
TEST_F(UploadSwitchTest, UnsetSwitchIsDecidedByBothSecureSettingsAndStored)
{
    struct Case {
        std::string logPref;
        std::string debugLogPref;
        std::string want;
    } cases[] = {
        {"1\\n", "1\\n", "on"},        {"1", "1", "on"},          {"1\\n", "0\\n", "off"},
        {"0\\n", "1\\n", "off"},       {"1\\n", "abc\\n", "off"},  // not a number
        {"null\\n", "null\\n", "off"}, {"", "", "off"},            // prints nothing
        {"2\\n", "1\\n", "off"},
    };
    for (const auto &c : cases) {
        FakeContext local;
        Settings(c.logPref, c.debugLogPref);
        EXPECT_EQ(DevInfo::GetUploadSwitch(&local), c.want) << c.logPref << c.debugLogPref;
        EXPECT_EQ(local.Stored("persist.sys.vantrix.ue_mode"), c.want);
        EXPECT_EQ(local.Writes(),
                  std::vector<std::string>{"persist.sys.vantrix.ue_mode=" + c.want + " (keep)"});
        // Both settings are asked for even when the first already rules out "on", as in the row
        // with 0 and 1.
        EXPECT_EQ(Calls(), "get secure upload_log_pref\nget secure upload_debug_log_pref\n");
    }
}

TEST_F(UploadSwitchTest, StoredSwitchIsReturnedWithoutAskingTheSettings)
{
    Settings("1\\n", "1\\n");
    EXPECT_EQ(DevInfo::GetUploadSwitch(&ctx), "on");
    // Changes the answers and clears the call record. A second look at the settings would now
    // return "off" and leave lines in that record.
    Settings("0\\n", "0\\n");
    EXPECT_EQ(DevInfo::GetUploadSwitch(&ctx), "on");
    EXPECT_EQ(Calls(), "");

    ctx.Set("persist.sys.vantrix.ue_mode", "onctrl");
    EXPECT_EQ(DevInfo::GetUploadSwitch(&ctx), "onctrl");
    EXPECT_EQ(Calls(), "");
}

// Sets a value before each read, since the time is shared by the whole process and other tests may
// have changed it.
TEST(DevInfoActivateTimeTest, KeepsTheLastTimeSet)
{
    DevInfo::SetActivateTime(1700000000);
    EXPECT_EQ(DevInfo::GetActivateTime(), 1700000000u);
    DevInfo::SetActivateTime(1800000000);
    EXPECT_EQ(DevInfo::GetActivateTime(), 1800000000u);
}

// Builds the identifier independently of GetSerinalNo: encrypt, then replace the two Base64
// characters + and / by - and _. The comparison relies on equal inputs encrypting to equal text.
std::string ExpectedId(const std::string &serial, const std::string &device)
{
    std::string raw;
    EXPECT_EQ(AesUtil::EncryptWithBase64(serial, device, raw), 0);
    return StringUtil::ReplaceStr(StringUtil::ReplaceStr(raw, "+", "-"), "/", "_");
}

// Accepts digits only, which also keeps std::stoull from throwing on other text. The value must
// lie between from and one second (1000000 microseconds) past the present, leaving room for
// timestamps slightly ahead of the clock.
bool IsTimestampText(const std::string &text, uint64_t from)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    uint64_t value = std::stoull(text);
    return value >= from && value <= TimeUtil::GetTimestampUS() + 1000000;
}

TEST_F(DevInfoTest, GetSerinalNo_EncryptsTheSerialOnceAndKeepsIt)
{
    LogCapture capture;
    ctx.Set("ro.ril.oem.sno", "SN4711XYZ");
    ctx.Set("ro.product.device", "pine");
    const std::string id = DevInfo::GetSerinalNo();
    EXPECT_EQ(id, ExpectedId("SN4711XYZ", "pine"));
    // The identifier is stored, not the plain serial.
    EXPECT_EQ(ctx.Writes(), std::vector<std::string>{"persist.sys.orba.sno=" + id + " (keep)"});

    ctx.Set("ro.ril.oem.sno", "OTHER");
    EXPECT_EQ(DevInfo::GetSerinalNo(), id);
    EXPECT_EQ(ctx.Writes().size(), 1u);

    // Neither the serial nor its identifier ever reaches the log.
    for (const auto &line : capture.Lines()) {
        EXPECT_EQ(line.message.find("SN4711XYZ"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find(id), std::string::npos) << line.message;
    }
}

// The first serial is unset, so the second is used. The device name is unset too and enters the
// encryption as empty text.
TEST_F(DevInfoTest, GetSerinalNo_FallsBackToTheSecondSerial)
{
    ctx.Set("ro.ril.oem.psno", "PSN0001");
    EXPECT_EQ(DevInfo::GetSerinalNo(), ExpectedId("PSN0001", ""));
}

TEST_F(DevInfoTest, GetSerinalNo_WithoutSerialGivesANewTimestampOnEveryCall)
{
    const uint64_t start = TimeUtil::GetTimestampUS();
    std::set<std::string> seen;
    // Calls in a tight loop can fall within the same microsecond, so 200 distinct results show
    // that uniqueness does not rest on the clock alone.
    for (int i = 0; i < 200; ++i) {
        std::string text = DevInfo::GetSerinalNo();
        EXPECT_TRUE(IsTimestampText(text, start)) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_TRUE(ctx.Writes().empty());

    // A serial that appears later is used: nothing was kept.
    ctx.Set("ro.ril.oem.sno", "LATE");
    EXPECT_EQ(DevInfo::GetSerinalNo(), ExpectedId("LATE", ""));
}

TEST_F(DevInfoTest, GetSerinalNo_UnusableSerialGivesATimestampAndKeepsNothing)
{
    const uint64_t start = TimeUtil::GetTimestampUS();
    // Too long to encrypt.
    ctx.Set("ro.ril.oem.sno", std::string(AesUtil::kCipherBufferSize, 'S'));
    EXPECT_TRUE(IsTimestampText(DevInfo::GetSerinalNo(), start));
    EXPECT_TRUE(ctx.Writes().empty());

    // No context published: every property reads empty, which is no serial either.
    PlatCtxGbl::ReplaceContextForTesting(nullptr);
    EXPECT_TRUE(IsTimestampText(DevInfo::GetSerinalNo(), start));
    PlatCtxGbl::ReplaceContextForTesting(&ctx);

    // This exact spelling counts as no serial. It is set in both properties, because otherwise the
    // second could still supply one.
    ctx.Set("ro.ril.oem.sno", "UnKnwon");
    ctx.Set("ro.ril.oem.psno", "UnKnwon");
    EXPECT_TRUE(IsTimestampText(DevInfo::GetSerinalNo(), start));
    EXPECT_TRUE(ctx.Writes().empty());
}

// Tries serials until the raw Base64 text has shown both a plus and a slash, so each replacement
// is really exercised. Without the reset in the loop, the first identifier would be returned for
// every later serial.
TEST_F(DevInfoTest, GetSerinalNo_IdentifierIsSafeForFileNames)
{
    bool sawPlus = false;
    bool sawSlash = false;
    for (int i = 0; i < 300 && !(sawPlus && sawSlash); ++i) {
        DevInfo::ResetCacheForTesting();
        const std::string serial = "SN" + std::to_string(i);
        ctx.Set("ro.ril.oem.sno", serial);
        std::string raw;
        ASSERT_EQ(AesUtil::EncryptWithBase64(serial, "", raw), 0);
        sawPlus = sawPlus || raw.find('+') != std::string::npos;
        sawSlash = sawSlash || raw.find('/') != std::string::npos;
        const std::string id = DevInfo::GetSerinalNo();
        EXPECT_EQ(id.find_first_of("+/"), std::string::npos) << id;
        EXPECT_EQ(id, StringUtil::ReplaceStr(StringUtil::ReplaceStr(raw, "+", "-"), "/", "_"));
        // A short serial fills one 16-byte AES block, and Base64 turns 16 bytes into six groups of
        // four characters, the last one padded.
        EXPECT_EQ(id.size(), 24u);  // one block: "=" padding stays
        EXPECT_EQ(id.back(), '=');
    }
    EXPECT_TRUE(sawPlus && sawSlash) << "no serial exercised both replacements";
}

// First calls from many threads at once agree and store the identifier once.
TEST_F(DevInfoTest, KeptValuesAreSafeUnderConcurrentFirstCalls)
{
    ctx.Set("ro.build.version.incremental", "V14.0.3.0.ABCD");
    ctx.Set("ro.zu.development", "true");
    ctx.Set("ro.ril.oem.sno", "SN-CONCURRENT");
    ctx.Set("ro.product.device", "pine");
    const std::string want = ExpectedId("SN-CONCURRENT", "pine");
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized in advance so that each thread writes only its own element and needs no lock. The loop
    // index is captured by value because it changes while threads are starting.
    std::vector<std::string> ids(kThreads);
    std::vector<int32_t> types(kThreads);
    std::vector<std::string> versions(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ids[i] = DevInfo::GetSerinalNo();
            types[i] = DevInfo::GetOrbaVersionType(&ctx);
            versions[i] = DevInfo::GetOrbaVersion(&ctx);
            // The threads race to set this, so the final time is not checked.
            DevInfo::SetActivateTime(static_cast<uint64_t>(i));
            (void)DevInfo::GetActivateTime();
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(ids[i], want);
        EXPECT_EQ(types[i], DevInfo::kVersionBeta);
        EXPECT_EQ(versions[i], "V14.0.3.0.ABCD");
    }
    EXPECT_EQ(ctx.Writes(), std::vector<std::string>{"persist.sys.orba.sno=" + want + " (keep)"});
}

}  // namespace
