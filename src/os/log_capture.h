// Collects log lines in memory while it lives, whatever the tag's log level, so tests can
// assert exact messages. Any thread may log while a capture is active.
#ifndef VANTRIX_OS_LOG_CAPTURE_H
#define VANTRIX_OS_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "os/mutex.h"

namespace android {

struct LogLine {
    int priority;
    std::string tag;
    std::string message;
};

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogLine> Lines() const;
    // True when some captured line's message equals `message` exactly.
    bool Contains(const std::string &message) const;
    // True when some captured line of this priority equals `message` exactly.
    bool Contains(int priority, const std::string &message) const;
    // Number of captured lines whose message contains `fragment`.
    size_t Count(const std::string &fragment) const;
    void Clear();

    // Called by the logger for every line while any capture exists.
    static bool Active();
    static void Deliver(int priority, const char *tag, const std::string &message);

  private:
    mutable Mutex mMutex;
    std::vector<LogLine> mLines GUARDED_BY(mMutex);
};

}  // namespace android

#endif  // VANTRIX_OS_LOG_CAPTURE_H
