// The platform thread of an event loop: calls its body once per threadLoop() until asked
// to exit.
#ifndef VANTRIX_CORE_THREAD_IMPL_H
#define VANTRIX_CORE_THREAD_IMPL_H

#include <functional>
#include <string>

#include "os/thread.h"

namespace android {
namespace Vantrix {

class ThreadImpl : public Thread {
  public:
    ThreadImpl(const std::string &name, std::function<void()> body)
        : mName(name), mBody(std::move(body))
    {
    }
    const std::string &GetName() const { return mName; }

  protected:
    bool threadLoop() override
    {
        mBody();
        return true;
    }

  private:
    const std::string mName;
    const std::function<void()> mBody;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_THREAD_IMPL_H
