// Intrusive reference counting for every object shared between threads: events, plugins,
// loops, pipelines and readers. Any thread may take or drop references.
#ifndef VANTRIX_OS_REF_BASE_H
#define VANTRIX_OS_REF_BASE_H

#include <atomic>
#include <cstdint>

namespace android {

// Shared classes derive from RefBase virtually, so that a plugin that is also a listener
// and a descriptor handler carries one count. The object is deleted when the last strong
// reference goes away.
class RefBase {
  public:
    void incStrong(const void *id) const;
    void decStrong(const void *id) const;
    int32_t getStrongCount() const;
    // Takes a reference only while the object is not already being destroyed.
    bool tryIncStrong(const void *id) const;
    // Drops a reference; true when it was the last one and the object is gone.
    bool decStrongWasLast(const void *id) const;

  protected:
    RefBase() = default;
    virtual ~RefBase();

    RefBase(const RefBase &) = delete;
    RefBase &operator=(const RefBase &) = delete;

  private:
    mutable std::atomic<int32_t> mStrong{0};
};

}  // namespace android

// Users of RefBase always hold objects through sp.
#include "os/strong_pointer.h"  // IWYU pragma: export

#endif  // VANTRIX_OS_REF_BASE_H
