// What a task queued on an event loop holds instead of the object that queued it, so that a
// task due later does not keep the object (and with it the loop that holds the task) alive:
// the object's destructor clears the anchor, and a task that runs after that finds nothing.
// Any thread.
#ifndef VANTRIX_CORE_WEAK_ANCHOR_H
#define VANTRIX_CORE_WEAK_ANCHOR_H

#include <memory>

#include "os/mutex.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

template <typename T>
class WeakAnchor {
    struct State {
        Mutex mutex;
        T *object GUARDED_BY(mutex) = nullptr;
    };

  public:
    explicit WeakAnchor(T *object) : state(std::make_shared<State>()) { state->object = object; }
    WeakAnchor(const WeakAnchor &) = delete;
    WeakAnchor &operator=(const WeakAnchor &) = delete;

    // Called first thing by the object's destructor.
    void Clear()
    {
        MutexLock lock(state->mutex);
        state->object = nullptr;
    }

    // What a task keeps: the object while it lives, null once it is gone or going.
    class Handle {
      public:
        sp<T> Resolve() const
        {
            MutexLock lock(state->mutex);
            T *object = state->object;
            if (object == nullptr || !object->tryIncStrong(state.get())) {
                return nullptr;  // gone, or being destroyed right now
            }
            sp<T> strong(object);
            object->decStrong(state.get());
            return strong;
        }

      private:
        friend class WeakAnchor;
        explicit Handle(std::shared_ptr<State> held) : state(std::move(held)) {}
        std::shared_ptr<State> state;
    };

    Handle Get() const { return Handle(state); }

  private:
    const std::shared_ptr<State> state;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_WEAK_ANCHOR_H
