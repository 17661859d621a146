// The board-support log manager in a temporary root: its configuration file in the root's
// system folder, a context that keeps the reports it inserts, and helpers that build dated
// log folders of a given size. The manager's operations are called on the test thread, as
// its loop would call them.
#ifndef VANTRIX_TESTS_BSPLOG_BSP_TEST_FIXTURE_H
#define VANTRIX_TESTS_BSPLOG_BSP_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bsplog/bsp_log_manager.h"
#include "fixtures/capturing_context.h"
#include "fixtures/temp_dir.h"
#include "os/log_capture.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace vantrix_test {

// Keeps what the manager inserts into pipelines; reads its rules from `configDir`.
class BspContext : public CapturingContext {
  public:
    explicit BspContext(const std::string &configDir) : mConfigDir(configDir) {}
    std::string GetConfigDir(std::string) override { return mConfigDir; }
    // The "param_list" objects of the reports, in order.
    std::vector<Json::Value> Reports()
    {
        std::vector<Json::Value> reports;
        for (const auto &item : Inserted()) {
            Json::Value value;
            android::Vantrix::JsonUtil::ConvertStrToJson(
                item.event->GetValue(android::Vantrix::EVENT_KEY_PARAM_LIST), value);
            reports.push_back(value);
        }
        return reports;
    }

  private:
    std::string mConfigDir;
};

class BspLogTest : public ::testing::Test {
  protected:
    using BSPLogManager = android::Vantrix::BSPLogManager;

    BspLogTest() : ctx(root.path() + "/system/etc/vantrix/")
    {
        MakeDirs(root.path() + "/system/etc/vantrix");
        manager = new BSPLogManager();
        manager->SetPluginContext(&ctx);
    }

    // Writes the configuration, loads the plugin (no loop: nothing is scheduled) and runs
    // the delayed start: rules read, everything cleaned once, folders created and watched.
    void Start(const std::string &config)
    {
        WriteConfig(config);
        manager->OnLoad();
        ASSERT_GT(manager->GetPollFd(), 0);
        manager->DelayInit();
    }
    void WriteConfig(const std::string &config) const
    {
        root.dir().WriteFile("system/etc/vantrix/bsp_log_config.json", config);
    }

    std::string LogRoot() const { return root.path() + "/data/orbalog/bsp"; }
    std::string Folder(const std::string &name) const { return LogRoot() + "/" + name; }
    std::string ReuseFolder(const std::string &name) const
    {
        return root.path() + "/mnt/reuse/orbalog/bsp/" + name;
    }

    // The local date `days` days ago, as log folders are named.
    static std::string DateName(int days)
    {
        int64_t now = android::Vantrix::TimeUtil::GetCurrentTime();
        return android::Vantrix::TimeUtil::GetTimeDateStr(now - days * 86400LL, "%Y-%m-%d");
    }
    // A dated entry folder holding one file of `bytes` bytes.
    static void MakeEntry(const std::string &folder, const std::string &name, size_t bytes)
    {
        ASSERT_TRUE(MakeDirs(folder + "/" + name));
        WriteBytes(folder + "/" + name + "/log.txt", bytes);
    }
    static void WriteBytes(const std::string &path, size_t bytes)
    {
        FILE *file = fopen(path.c_str(), "we");
        ASSERT_NE(file, nullptr) << path;
        std::string block(4096, 'x');
        for (size_t left = bytes; left > 0;) {
            size_t n = std::min(left, block.size());
            fwrite(block.data(), 1, n, file);
            left -= n;
        }
        fclose(file);
    }
    // The names in a folder, sorted; empty when it cannot be read.
    static std::vector<std::string> Entries(const std::string &folder)
    {
        return vantrix_test::FolderNames(folder);
    }
    static bool Exists(const std::string &path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    android::LogCapture log;
    ScopedRoot root;
    BspContext ctx;
    android::sp<BSPLogManager> manager;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_BSPLOG_BSP_TEST_FIXTURE_H
