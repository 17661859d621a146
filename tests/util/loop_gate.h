// Holding an event loop still while a test queues items behind it, and waiting until what
// was queued has run. Test threads only.
#ifndef VANTRIX_TESTS_UTIL_LOOP_GATE_H
#define VANTRIX_TESTS_UTIL_LOOP_GATE_H

#include <future>

#include "core/event_loop.h"

namespace vantrix_test {

// Runs on the loop until released, so that events queue up behind it.
class LoopGate {
  public:
    explicit LoopGate(const android::sp<android::Vantrix::EventLoop> &loop)
    {
        auto opened = open.get_future().share();
        loop->AddTask([opened] { opened.wait(); }, 0, false);
    }
    ~LoopGate()
    {
        if (!released) {
            Release();
        }
    }
    LoopGate(const LoopGate &) = delete;
    LoopGate &operator=(const LoopGate &) = delete;

    void Release()
    {
        released = true;
        open.set_value();
    }

  private:
    std::promise<void> open;
    bool released = false;
};

// Waits until every item queued on the loop before this call has run, and then the items
// those queued in turn (the commit or write task behind a burst).
inline void Drain(const android::sp<android::Vantrix::EventLoop> &loop)
{
    for (int pass = 0; pass < 2; pass++) {
        std::promise<void> done;
        loop->AddTask([&done] { done.set_value(); }, 0, false);
        done.get_future().wait();
    }
}

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_LOOP_GATE_H
