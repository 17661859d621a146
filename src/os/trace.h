// Trace sections of the system tracer (always-on tag). They reach the kernel's trace
// marker only while "debug.vantrix.trace" is "1" and the marker is writable; otherwise a
// section costs one relaxed atomic read. Any thread.
#ifndef VANTRIX_OS_TRACE_H
#define VANTRIX_OS_TRACE_H

#include <string>

namespace android {

// The property that switches tracing on.
inline constexpr const char *kTraceProperty = "debug.vantrix.trace";

bool TraceEnabled();
void TraceBegin(const std::string &label);
void TraceEnd();

// Opens a section for its lifetime when tracing is on.
class ScopedTrace {
  public:
    explicit ScopedTrace(const std::string &label)
    {
        if (TraceEnabled()) {
            TraceBegin(label);
            mOpen = true;
        }
    }
    ~ScopedTrace()
    {
        if (mOpen) {
            TraceEnd();
        }
    }
    ScopedTrace(const ScopedTrace &) = delete;
    ScopedTrace &operator=(const ScopedTrace &) = delete;

  private:
    bool mOpen = false;
};

}  // namespace android

#endif  // VANTRIX_OS_TRACE_H
