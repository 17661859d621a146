// The folder GetConfigDir names for a rule file: the system folder unless the chosen cloud
// folder holds a newer, non-empty copy, with the answer kept for a short while.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "fixtures/temp_dir.h"
#include "platform/plugin_platform.h"

namespace {

using android::Vantrix::kConfigDirRecheckNs;
using android::Vantrix::PluginPlatform;
using vantrix_test::TempDir;

constexpr const char *kFile = "event_quota.xml";

class ConfigDirTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        system = dir.MakeDir("system") + "/";
        cloud = dir.MakeDir("cloud") + "/";
        // Kept for the call: argv points into it.
        const std::string work = dir.MakeDir("work");
        const char *argv[] = {"vantrix",     "-configDir", system.c_str(), "-cloudCfgDir",
                              cloud.c_str(), "-workDir",   work.c_str()};
        ASSERT_EQ(platform.ParseArgs(7, argv), 0);
        platform.ForceCreateDirs();
        platform.SetCloudConfigFolder("update0");
        dir.WriteFile("system/" + std::string(kFile), "<system/>");
    }
    // Gives the file a modification time `age` seconds in the past.
    void Age(const std::string &path, long age)
    {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        struct timeval times[2] = {{now.tv_sec - age, 0}, {now.tv_sec - age, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }

    TempDir dir;
    std::string system;
    std::string cloud;
    PluginPlatform platform;
};

TEST_F(ConfigDirTest, ANewerCloudCopyWinsAsSoonAsTheFolderIsChosen)
{
    EXPECT_EQ(platform.GetConfigDir(kFile), system);
    Age(system + kFile, 100);
    dir.WriteFile("cloud/update0/" + std::string(kFile), "<cloud/>");
    // Choosing the folder, as a configuration update does, drops what was kept.
    platform.SetCloudConfigFolder("update0");
    EXPECT_EQ(platform.GetConfigDir(kFile), cloud + "update0/");
    EXPECT_EQ(platform.GetConfigDir("event.xml"), system);

    // A system copy at least as new wins again.
    Age(cloud + "update0/" + kFile, 200);
    platform.SetCloudConfigFolder("update0");
    EXPECT_EQ(platform.GetConfigDir(kFile), system);
}

TEST_F(ConfigDirTest, ACloudCopyThatAppearsOrGoesIsSeenWithinTheRecheckTime)
{
    Age(system + kFile, 100);
    EXPECT_EQ(platform.GetConfigDir(kFile), system);
    const std::string copy = dir.WriteFile("cloud/update0/" + std::string(kFile), "<cloud/>");
    auto seenWithin = [&](const std::string &want) {
        auto limit = std::chrono::steady_clock::now() +
                     std::chrono::nanoseconds(kConfigDirRecheckNs) + std::chrono::seconds(2);
        while (platform.GetConfigDir(kFile) != want) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    EXPECT_TRUE(seenWithin(cloud + "update0/"));
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    EXPECT_TRUE(seenWithin(system));
    // An empty copy does not count.
    dir.WriteFile("cloud/update0/" + std::string(kFile), "");
    platform.SetCloudConfigFolder("update0");
    EXPECT_EQ(platform.GetConfigDir(kFile), system);
}

}  // namespace
