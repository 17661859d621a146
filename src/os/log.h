// The system log of the host: one threadtime line per message on standard error, a lowest
// priority per tag from the property "log.tag.<TAG>", and capture for tests. Any thread.
//
// A source file that logs under another tag defines LOG_TAG before including this header.
#ifndef VANTRIX_OS_LOG_H
#define VANTRIX_OS_LOG_H

#ifndef LOG_TAG
#define LOG_TAG "vantrix"
#endif

namespace android {

enum LogPriority {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_SILENT = 8,
};

// The longest message kept; longer messages are cut, as the phone's logger does.
inline constexpr int kLogMessageMax = 4068;

// True when a line of this priority and tag would be written or captured.
bool IsLoggable(int priority, const char *tag);
// Drops lines below `priority` for every tag, whatever the tag's property says: a tool run
// of the daemon that prints its own report (the configuration check) raises it to keep the
// readers' log lines off the terminal. Log captures still see every line.
void SetLogFloor(int priority);
// Formats and writes one line; the caller has checked IsLoggable.
void LogPrint(int priority, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace android

#define VANTRIX_LOG_PRI(pri, tag, ...)                      \
    do {                                                    \
        if (::android::IsLoggable((pri), (tag))) {          \
            ::android::LogPrint((pri), (tag), __VA_ARGS__); \
        }                                                   \
    } while (0)

#define ALOGV(...) VANTRIX_LOG_PRI(::android::ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__)
#define ALOGD(...) VANTRIX_LOG_PRI(::android::ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define ALOGI(...) VANTRIX_LOG_PRI(::android::ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)
#define ALOGW(...) VANTRIX_LOG_PRI(::android::ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__)
#define ALOGE(...) VANTRIX_LOG_PRI(::android::ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

#endif  // VANTRIX_OS_LOG_H
