// Waits for a condition that another thread or process brings about, looking every 5 ms up
// to a generous limit, so that tests never sleep for a fixed time. Test threads only.
#ifndef VANTRIX_TESTS_UTIL_WAIT_FOR_H
#define VANTRIX_TESTS_UTIL_WAIT_FOR_H

#include <chrono>
#include <functional>
#include <thread>

namespace vantrix_test {

// True as soon as the condition holds; false when it still does not at the limit.
inline bool WaitFor(const std::function<bool()> &condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_WAIT_FOR_H
