// The record that travels through the whole daemon: a numbered occurrence with a type,
// times, its creator's name and two maps of named values. An event has no lock: it is
// built on one thread and then handed along, one holder at a time (broadcast listeners
// only read it).
#ifndef VANTRIX_CORE_EVENT_H
#define VANTRIX_CORE_EVENT_H

#include <cstdint>
#include <map>
#include <string>

#include "core/event_range.h"
#include "os/ref_base.h"
#include "os/strong_pointer.h"

namespace android {
namespace Vantrix {

// Result of handling an event.
enum EVENT_RET : int32_t {
    RET_FAIL = -1,     // rejected or failed: a pipeline stops and tells no listener
    RET_CONTINUE = 0,  // handled: the pipeline goes on
    RET_STOP = 1,      // handled: no further plugin, but a last plugin still tells listeners
};

// Event types.
enum : uint32_t {
    EVENT_TYPE_NONE = 0,
    EVENT_TYPE_MESSAGE = 1,
    EVENT_TYPE_FAULT = 2,
    EVENT_TYPE_STATICS = 3,
    EVENT_TYPE_RAW = 4,
};

// Dispatch kinds; unordered broadcast is the only one in use.
inline constexpr uint32_t EVENT_MANAGE_UNORDERED = 1;

// Event numbers that several units rely on.
enum : uint32_t {
    EVENT_ID_PLATFORM_READY = 0,
    EVENT_ID_PACK_LOG = 101,
    EVENT_ID_UPLOAD_SWITCH = 103,
    EVENT_ID_CONFIG_UPDATE = 104,
    EVENT_ID_USER_ACTIVATED = 105,
    EVENT_ID_RAW_BEGIN = 100000,
    EVENT_ID_RAW_END = 199999,
    EVENT_ID_LOGTURBO = 902902,
    EVENT_ID_RUN_LOG_REPORT = 908002001,
    EVENT_ID_BSP_LOG_REPORT = 908002003,
    EVENT_ID_QUOTA_EXCEEDED = 908002004,
};

// The numbers of fault and statistics events: two ranges. Storage counts them against their
// quotas, the log decision and the information files take only them, and where events are
// grouped (one information file per domain) the first range folds onto the domains of the
// second.
inline constexpr EventRange kFaultIdsLow{800000000, 888888888};
inline constexpr EventRange kFaultIdsHigh{900000000, 999999999};

inline constexpr bool IsFaultEventId(uint32_t id)
{
    return kFaultIdsLow.Contains(id) || kFaultIdsHigh.Contains(id);
}

// Event numbers fall into domains of a million: the quota domains, the pack folders "9NN"
// and the information files are named after an event's domain.
inline constexpr uint32_t kEventDomainSize = 1000000;

inline constexpr uint32_t EventDomain(uint32_t id)
{
    return id / kEventDomainSize;
}

// The pipeline that takes every report the daemon raises itself (run-log statistics,
// board-support cleaning, over-quota, jank conclusions).
inline constexpr const char *kFaultReportPipeline = "dftFaultEvent";

// Value keys shared between units.
inline const std::string EVENT_KEY_PARAM_LIST = "param_list";
inline const std::string EVENT_KEY_SAVE_PARAM_LIST = "save_param_list";
inline const std::string EVENT_KEY_RAW_EVENT_DB_ID = "rawEventDbID";
inline const std::string EVENT_KEY_DROP_REASON = "dropReason";
inline const std::string EVENT_KEY_NO_CATCH_LOG = "noCatchLog";
inline const std::string EVENT_KEY_ZIP_LOG_NAME = "zipLogName";
inline const std::string EVENT_KEY_SUBSCRIBE = "subscribe";
inline const std::string EVENT_KEY_EXPIRE = "expire";
inline const std::string EVENT_KEY_VISIBLE = "visible";
inline const std::string EVENT_SERVICE_UPLOAD_RET = "EVENT_SERVICE_UPLOAD_RET";
inline const std::string EVENT_UE_UPDATE = "EVENT_UE_UPDATE";
inline const std::string EVENT_LOG_ZIP_NAME = "EVENT_LOG_ZIP_NAME";
inline const std::string EVENT_PARAM_EVENT_ID = "eventId";  // in params
inline const std::string EVENT_PARAM_MAX_CNT = "maxCnt";    // in params
inline const std::string NO_CATCH_LOG_WAIT_LOG_CATCH = "WAIT_LOG_CATCH";
inline const std::string NO_CATCH_LOG_NO_LOG_CONFIG = "NO_LOG_CONFIG";

// Field markers of a kernel event line.
inline const std::string KERNEL_EVENT_ID = "EventId";
inline const std::string KERNEL_EVENT_TIME = "-t";
inline const std::string KERNEL_EVENT_PARA_LIST = "-paraList";

inline const std::string STR_ZERO = "0";
inline const std::string STR_ONE = "1";

class Event : public virtual RefBase {
  public:
    explicit Event(const std::string &sender);
    ~Event() override;

    // The flag selects the map: false `values`, true `params`. An empty key is ignored.
    void SetValue(const std::string &key, std::string value, bool isParam = false);
    void SetValue(const std::string &key, int32_t value, bool isParam = false);
    // Empty text when the key is absent.
    std::string GetValue(const std::string &key, bool isParam = false) const;
    // -1 when the key is absent, else the text converted (0 for empty or non-numeric).
    int32_t GetIntValue(const std::string &key, bool isParam = false) const;
    std::map<std::string, std::string> GetKeyValuePairs(bool isParam = false) const;
    // Sets `timestamp` to the wall clock in microseconds.
    void ResetTimestamp();

    uint32_t type = EVENT_TYPE_NONE;
    uint32_t manageType = EVENT_MANAGE_UNORDERED;
    uint32_t eventId = 0;
    uint64_t happenTime = 0;  // seconds since the epoch
    uint64_t timestamp = 0;   // microseconds since the epoch
    // Seconds since the epoch at which storage decided to collect the event's logs (0: it
    // did not). The pack is named after this second: storage spaces two collections of one
    // event at least a second apart, so their packs never share a name, however long the
    // commit between the decision and the packing takes.
    uint64_t logTime = 0;
    std::string sender;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> params;
    // The event this one was raised for, kept alive for as long as this one is: a report
    // holds the record it concludes from, so that the source of the record counts the
    // report against its limit of events in flight until the report is gone.
    sp<Event> cause;

  private:
    const std::map<std::string, std::string> &Select(bool isParam) const
    {
        return isParam ? params : values;
    }
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_H
