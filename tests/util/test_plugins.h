// Tiny plugins for tests of the event core: they record what reaches them and where.
// Never linked into the daemon.
#ifndef VANTRIX_TESTS_UTIL_TEST_PLUGINS_H
#define VANTRIX_TESTS_UTIL_TEST_PLUGINS_H

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_listener.h"
#include "core/plugin.h"

namespace vantrix_test {

// One delivery: who saw which event, on which thread.
struct Visit {
    std::string plugin;
    uint32_t eventId;
    std::string thread;
};

// A shared, thread-safe journal of visits.
class VisitLog {
  public:
    void Add(const Visit &visit)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mVisits.push_back(visit);
        mCond.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, limit, [&] { return mVisits.size() >= count; });
    }
    std::vector<Visit> Visits()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mVisits;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto &v : Visits()) {
            names.push_back(v.plugin);
        }
        return names;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<Visit> mVisits;
};

inline std::string ThreadName()
{
    char name[16] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// Records every event and answers with a fixed result.
class RecordingPlugin : public android::Vantrix::Plugin {
  public:
    RecordingPlugin(const std::string &name, VisitLog &log,
                    android::Vantrix::EVENT_RET result = android::Vantrix::RET_CONTINUE,
                    bool accepts = true)
        : mLog(log), mResult(result), mAccepts(accepts)
    {
        SetName(name);
    }
    android::Vantrix::EVENT_RET OnEvent(android::sp<android::Vantrix::Event> &event) override
    {
        mLog.Add({GetName(), event->eventId, ThreadName()});
        return mResult;
    }
    bool CanProcessEvent(android::sp<android::Vantrix::Event>) override { return mAccepts; }

  private:
    VisitLog &mLog;
    android::Vantrix::EVENT_RET mResult;
    bool mAccepts;
};

// A plugin that listens to broadcasts.
class RecordingListener : public android::Vantrix::Plugin, public android::Vantrix::EventListener {
  public:
    RecordingListener(const std::string &name, VisitLog &log) : mLog(log) { SetName(name); }
    void OnUnorderedEvent(android::sp<android::Vantrix::Event> event) override
    {
        mLog.Add({GetName(), event->eventId, ThreadName()});
    }
    std::string GetListenerName() override { return GetName(); }

  private:
    VisitLog &mLog;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_TEST_PLUGINS_H
