// A platform context for tests of single plugins: the fake context's properties, with the
// work and configuration folders in a temporary directory, and every event that a plugin
// inserts into a pipeline kept for the test. Any thread may insert.
#ifndef VANTRIX_TESTS_UTIL_PLUGIN_TEST_CONTEXT_H
#define VANTRIX_TESTS_UTIL_PLUGIN_TEST_CONTEXT_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/fake_context.h"

namespace vantrix_test {

class PluginTestContext : public FakeContext {
  public:
    // Folders below `root`: "etc/" for every configuration file, "work/" as work folder.
    explicit PluginTestContext(const std::string &root)
        : configDir(root + "/etc/"), workDir(root + "/work/")
    {
    }

    std::string GetWorkDir() override { return workDir; }
    std::string GetSystemConfigDir() override { return configDir; }
    std::string GetConfigDir(std::string) override { return configDir; }
    void InsertEventToPipeline(const std::string &pipeline, sp<Event> event) override
    {
        std::lock_guard<std::mutex> lock(insertedMutex);
        inserted.emplace_back(pipeline, event);
    }
    std::vector<std::pair<std::string, sp<Event>>> Inserted()
    {
        std::lock_guard<std::mutex> lock(insertedMutex);
        return inserted;
    }

    std::string configDir;
    std::string workDir;

  private:
    std::mutex insertedMutex;
    std::vector<std::pair<std::string, sp<Event>>> inserted;  // guarded by insertedMutex
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_PLUGIN_TEST_CONTEXT_H
