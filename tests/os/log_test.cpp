/*
 * Checks the log macros from both ends: the text that reaches standard error and the records that
 * LogCapture sees. The stderr tests run a body under CaptureStderr and inspect the returned text.
 * The level comes from the property log.tag.vantrix in the store below a ScopedRoot, and it is
 * reread only periodically, so a test that changes it must wait before logging again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "os/property_store.h"

namespace {

using android::LogCapture;
using vantrix_test::ScopedRoot;

// Runs `body` with standard error sent to a pipe and returns what was written.
template <typename F>
std::string CaptureStderr(F body)
{
    // Pushes out anything buffered earlier, so it goes to the real stderr and not into the
    // capture.
    fflush(stderr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // Leaves descriptor 2 as the only write end. Once that is restored below, no writer remains
    // and the read loop ends at end of file.
    close(fds[1]);
    // Nothing reads the pipe until the body returns, so its output has to fit in the pipe.
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    return out;
}

TEST(LogTest, LinesUseThreadtimeFormat)
{
    ScopedRoot root;
    std::string out = CaptureStderr([] { ALOGI("%s hello %d", "Probe", 42); });
    std::regex format(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ I vantrix: Probe hello 42\n$)");
    EXPECT_TRUE(std::regex_match(out, format)) << out;
}

TEST(LogTest, DefaultLevelIsInfoAndPropertyChangesIt)
{
    ScopedRoot root;
    std::string out = CaptureStderr([] {
        ALOGD("hidden debug");
        ALOGW("shown warning");
    });
    EXPECT_EQ(out.find("hidden debug"), std::string::npos);
    EXPECT_NE(out.find(" W vantrix: shown warning"), std::string::npos);

    ASSERT_TRUE(android::PropertyStore::Instance().Set("log.tag.vantrix", "D"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // level refresh period
    out = CaptureStderr([] { ALOGD("now visible"); });
    EXPECT_NE(out.find(" D vantrix: now visible"), std::string::npos);

    ASSERT_TRUE(android::PropertyStore::Instance().Set("log.tag.vantrix", "S"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out = CaptureStderr([] { ALOGE("silenced"); });
    EXPECT_EQ(out, "");
    // Returns to the info level and waits for it to take effect, so later tests are not silenced.
    ASSERT_TRUE(android::PropertyStore::Instance().Set("log.tag.vantrix", "I"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(LogTest, CaptureSeesEveryPriorityAndTag)
{
    LogCapture capture;
    ALOGD("%s debug line", "Fn");
#undef LOG_TAG
// The macro picks up LOG_TAG where it is used, so redefining it changes the tag of the next line
// only.
#define LOG_TAG "vantrix_perf"
    ALOGE("perf line");
#undef LOG_TAG
#define LOG_TAG "vantrix"
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Debug is below the default level, yet the capture still records it.
    EXPECT_EQ(lines[0].priority, android::ANDROID_LOG_DEBUG);
    EXPECT_EQ(lines[0].message, "Fn debug line");
    EXPECT_EQ(lines[1].tag, "vantrix_perf");
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR, "perf line"));
}

TEST(LogTest, OverlongMessageIsCut)
{
    LogCapture capture;
    std::string huge(10000, 'z');
    ALOGI("%s", huge.c_str());
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].message.size(), static_cast<size_t>(android::kLogMessageMax));
}

}  // namespace
