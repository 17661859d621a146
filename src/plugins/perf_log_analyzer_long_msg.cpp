// The classification of one long message of an app's main thread: its own code on the CPU,
// the system keeping the thread from running, a lock, or a binder call whose server was
// slow, busy or waiting for a lock. Runs under the analyzer's mutex.
#define LOG_TAG "vantrix_perf"

#include <initializer_list>

#include "os/log.h"
#include "plugins/perf_log_analyzer.h"
#include "plugins/perf_record.h"

namespace android {
namespace Vantrix {
namespace {

using R = PerfRecord;

// The text of a key steers the summary in perfEventAttribution. This exact key gives module
// "system", package "normal" and the default threshold of 30. Conclusions with different numbers
// share its one sum: 20 runnable and 11 block-io ones within a window make 31, which exceeds 30
// and raises one summary naming both numbers.
constexpr const char *kSystemKey = "system";
// Holds "binder", which is tested before the plain system key, so the lower threshold of 5
// applies. Without "app" in it the module is "system", and the package comes from the record
// passed along.
constexpr const char *kSystemBinderKey = "system:binder";
// A process or package name is appended, so each name has its own window and sum. "app" and
// "binder" in the prefix select module "app", submodule "binder" and threshold 5: five occurrences
// in a window are only counted, the sixth raises the summary.
constexpr const char *kAppBinderPrefix = "app:binder ";
constexpr const char *kJank = "jank";
// Only a full thread pool of the system server itself is raised as an event.
constexpr const char *kSystemServer = "system_server";

// The message's members that every payload carries.
constexpr std::initializer_list<const char *> kMsgMembers = {"MsgPlanTime", "Latency",  "MsgSeq",
                                                             "TargetName",  "Callback", "MsgWhat"};

// Copies the members as JSON values, so that their types carry over.
void CopyMembers(Json::Value &to, const Json::Value &from, std::initializer_list<const char *> keys)
{
    // A member absent from the source is still written, as null, because Member hands back the
    // null value; one already in the target is overwritten.
    for (const char *key : keys) {
        to[key] = R::Member(from, key);
    }
}

}  // namespace

// The first cause that fits wins. When running time dominates, isLongMsgCPURunning has the last
// word even if it returns false. Otherwise system delays, lock waits and binder calls are tried in
// that order, so a message that fits both a lock wait and a binder call counts as a lock wait. The
// result of the last test is dropped: if no binder call matches either, nothing is recorded.
void PerfLogAnalyzer::analyzeLongMsg(const Json::Value &msg)
{
    int64_t wallTime = R::GetInt64(msg, "MsgWallTime");
    if (dominates(wallTime, R::GetInt64(msg, "RunningTime"))) {
        isLongMsgCPURunning(msg);
        return;
    }
    if (isLongMsgSystemJank(msg)) {
        return;
    }
    if (isLongMsgLockJank(msg)) {
        // isLongMsgLockJank has already saved a line with the waiter and the owner. This second
        // one, under kPerfCommonMethod, adds the message's time breakdown, which the first does
        // not hold.
        saveCommonMsgInfoToDump(msg, kPerfCommonMethod);
        return;
    }
    isLongMsgBinderJank(msg);
}

// Expects a message whose running time dominates and splits it by user and kernel time. User time
// is tested first; kernel time counts as reclaim only if ReclaimTime dominates as well. When
// neither fits, a kPerfCommonMethod line is saved, no event is sent, nothing is counted and the
// result is false.
bool PerfLogAnalyzer::isLongMsgCPURunning(const Json::Value &msg)
{
    int64_t wallTime = R::GetInt64(msg, "MsgWallTime");
    if (dominates(wallTime, R::GetInt64(msg, "CpuUTime"))) {
        ALOGE("%s [%d, %s, %d, long running]", "", kPerfLongMsgRunning,
              R::GetString(msg, "PackageName").c_str(), R::GetInt(msg, "PID"));
        saveCommonMsgInfoToDump(msg, kPerfLongMsgRunning);
        sendWrapped(msg, kPerfLongMsgRunning);
        perfEventAttribution(msg, kPerfLongMsgRunning, kSystemKey, kJank);
        return true;
    }
    if (dominates(wallTime, R::GetInt64(msg, "CpuSTime")) &&
        dominates(wallTime, R::GetInt64(msg, "ReclaimTime"))) {
        ALOGE("%s [%d, sytem, %d, long swapin]", "", kPerfSystemReclaim, R::GetInt(msg, "PID"));
        saveCommonMsgInfoToDump(msg, kPerfSystemReclaim);
        sendWrapped(msg, kPerfSystemReclaim);
        perfEventAttribution(msg, kPerfSystemReclaim, kSystemKey, kJank);
        return true;
    }
    saveCommonMsgInfoToDump(msg, kPerfCommonMethod);
    return false;
}

// Names the delay that kept the thread from running. If more than one time dominates, the order
// runnable, block io, swapin decides and only the first is reported, so a message yields one
// number here. A false result has saved and sent nothing, which lets the caller go on to the
// locks.
bool PerfLogAnalyzer::isLongMsgSystemJank(const Json::Value &msg)
{
    int64_t wallTime = R::GetInt64(msg, "MsgWallTime");
    // Deliberately without a value: each branch that reaches the sends below assigns it, and the
    // last one returns first. A new branch has to do one or the other.
    int32_t number;
    if (dominates(wallTime, R::GetInt64(msg, "RunnableTime"))) {
        number = kPerfSystemRunnable;
        ALOGE("%s [%d, system, long runnable]", "", number);
    } else if (dominates(wallTime, R::GetInt64(msg, "IOTime"))) {
        number = kPerfSystemBlockIo;
        ALOGE("%s [%d, system, long blockio]", "", number);
    } else if (dominates(wallTime, R::GetInt64(msg, "SwapinTime"))) {
        number = kPerfSystemSwapin;
        ALOGE("%s [%d, system, long swapin]", "", number);
    } else {
        return false;
    }
    sendWrapped(msg, number);
    saveCommonMsgInfoToDump(msg, number);
    perfEventAttribution(msg, number, kSystemKey, kJank);
    return true;
}

// Looks in the lock history for a wait of the same process that began while the message ran and is
// long enough to dominate it. On a match it sends, saves and counts the lock's record; without one
// it leaves no trace.
bool PerfLogAnalyzer::isLongMsgLockJank(const Json::Value &msg)
{
    int64_t wallTime = R::GetInt64(msg, "MsgWallTime");
    // The message began to run at its planned time plus its latency. With PlanTimeER 1000, Latency
    // 200 and MsgWallTime 500 the window is 1200 to 1700.
    int64_t begin = addTimes(R::GetInt64(msg, "PlanTimeER"), R::GetInt64(msg, "Latency"));
    int64_t end = addTimes(begin, wallTime);
    int32_t pid = R::GetInt(msg, "PID");
    // Goes from the newest entry back, so the latest matching wait is taken. The comparison uses
    // the count before it is decremented, so an empty ring ends the loop before At is reached.
    for (size_t n = lockWaits.Count(); n-- > 1;) {
        const HeldRecord &held = lockWaits.At(n);
        // Only the start of the wait has to lie in the window, both ends included; where the wait
        // ended is not checked.
        if (held.dispatchTime < begin || end < held.dispatchTime || held.pid != pid ||
            !dominates(wallTime, held.latency)) {
            continue;
        }
        // A reference into the ring's storage, valid only as long as nothing is appended to
        // lockWaits.
        const Json::Value &lock = held.value;
        std::string processName = R::GetString(lock, "ProcessName");
        ALOGE("%s [%d, %s, %d, lock waiting]", "", kPerfLongMsgLock, processName.c_str(),
              R::GetInt(lock, "PID"));
        sendLongLockMsgEventToPipline(lock, msg, kPerfLongMsgLock);
        saveLongLockMsgInfoToDump(lock, msg, kPerfLongMsgLock);
        // The bare process name is the key, so an ordinary name gives module "app", that name as
        // the package and threshold 30. A name containing "binder" or "starts" would take one of
        // the earlier branches of perfEventAttribution.
        perfEventAttribution(lock, kPerfLongMsgLock, processName, kJank);
        return true;
    }
    return false;
}

// Picks the latest fitting binder call and then looks for what held its server up: a full thread
// pool first, then the server's times, and last a lock. The server's times are weighed against the
// message's wall time, not the call's duration. The result is false only when no call fits; with a
// call found it is true even if the cause stays open.
bool PerfLogAnalyzer::isLongMsgBinderJank(const Json::Value &msg)
{
    int64_t wallTime = R::GetInt64(msg, "MsgWallTime");
    int64_t begin = addTimes(R::GetInt64(msg, "PlanTimeER"), R::GetInt64(msg, "Latency"));
    int64_t end = addTimes(begin, wallTime);
    int32_t pid = R::GetInt(msg, "PID");
    const Json::Value *found = nullptr;
    for (size_t n = binderCalls.Count(); n-- > 1;) {
        const HeldRecord &call = binderCalls.At(n);
        // Unlike a lock wait, the call must lie in the window as a whole. For a window of 1200 to
        // 1700, a call sent at 1300 that took 300 ends at 1600 and passes; one that took 450 ends
        // at 1750 and is left out.
        if (call.dispatchTime >= begin && end >= addTimes(call.dispatchTime, call.duration) &&
            dominates(wallTime, call.duration) && call.pid == pid) {
            // Points into the ring, so nothing may be appended to binderCalls while the record is
            // in use below.
            found = &call.value;
            break;
        }
    }
    if (found == nullptr) {
        return false;
    }
    const Json::Value &binder = *found;

    // A set flag settles the cause before the server's times are looked at. The report line is
    // saved for any package, and this conclusion is not counted by perfEventAttribution.
    if (R::GetInt(binder, "BinderTargetThreadFull") != 0) {
        std::string packageName = R::GetString(msg, "PackageName");
        ALOGE("%s [%d, %s, %d, binder server thread full]", "", kPerfBinderThreadFull,
              packageName.c_str(), pid);
        saveCommonMsgBinderInfoToDump(msg, binder, kPerfBinderThreadFull);
        if (packageName == kSystemServer) {
            sendLongMsgBinderEventToPipline(msg, binder, kPerfBinderThreadFull);
        }
        return true;
    }

    // The server's waits are examined only if its running time does not dominate, its CPU times
    // only if it does. Either half returns once it finds a cause; otherwise control falls through
    // to the lock search at the end.
    if (!dominates(wallTime, R::GetInt64(binder, "BinderTargetRunning"))) {
        if (dominates(wallTime, R::GetInt64(binder, "BinderTargetRunnable"))) {
            ALOGE("%s [%d, system, binder server long runnable]", "", kPerfBinderServerRunnable);
            // Works on a copy because the message is const and the report line below still needs
            // its original members.
            Json::Value payload = msg;
            payload["BinderTargetTime"] = R::Member(binder, "BinderTargetBlkio");
            sendEventToPipline(payload, kPerfBinderServerRunnable);
            saveCommonMsgBinderInfoToDump(msg, binder, kPerfBinderServerRunnable);
            // The call's record is passed instead of the message's, so the package and PID of a
            // summary are read from the binder record.
            perfEventAttribution(binder, kPerfBinderServerRunnable, kSystemBinderKey, kJank);
            return true;
        }
        if (dominates(wallTime, R::GetInt64(binder, "BinderTargetBlkio"))) {
            ALOGE("%s [%d, system, binder server long blockio]", "", kPerfBinderServerBlockIo);
            sendLongBinderTargetEventToPipline(msg, binder, kPerfBinderServerBlockIo);
            saveCommonMsgBinderInfoToDump(msg, binder, kPerfBinderServerBlockIo);
            perfEventAttribution(binder, kPerfBinderServerBlockIo, kSystemBinderKey, kJank);
            return true;
        }
        if (dominates(wallTime, R::GetInt64(binder, "BinderTargetSwapin"))) {
            ALOGE("%s [%d, system, binder server long swapin]", "", kPerfBinderServerSwapin);
            sendLongMsgBinderEventToPipline(msg, binder, kPerfBinderServerSwapin);
            saveCommonMsgBinderInfoToDump(msg, binder, kPerfBinderServerSwapin);
            perfEventAttribution(binder, kPerfBinderServerSwapin, kSystemBinderKey, kJank);
            return true;
        }
    } else if (dominates(wallTime, R::GetInt64(binder, "BinderTargetUTime"))) {
        // The time went into the server's own code, so its name goes into the key: calls from
        // different apps to one slow server add up in one count.
        std::string serverName = R::GetString(binder, "PackageName");
        ALOGE("%s [%d, %s, %d, binder server long running]", "", kPerfBinderServerRunning,
              serverName.c_str(), R::GetInt(binder, "BinderTargetPid"));
        saveCommonMsgBinderInfoToDump(msg, binder, kPerfBinderServerRunning);
        sendLongBinderTargetEventToPipline(msg, binder, kPerfBinderServerRunning);
        perfEventAttribution(binder, kPerfBinderServerRunning, kAppBinderPrefix + serverName,
                             kJank);
        return true;
    } else if (dominates(wallTime, R::GetInt64(binder, "BinderTargetSTime")) &&
               dominates(wallTime, R::GetInt64(binder, "BinderTargetFreepages"))) {
        ALOGE("%s [%d, system, binder server long reclaim]", "", kPerfBinderServerReclaim);
        sendLongMsgBinderEventToPipline(msg, binder, kPerfBinderServerReclaim);
        saveCommonMsgBinderInfoToDump(msg, binder, kPerfBinderServerReclaim);
        perfEventAttribution(binder, kPerfBinderServerReclaim, kSystemBinderKey, kJank);
        return true;
    } else {
        saveCommonMsgBinderInfoToDump(msg, binder, kPerfCommonMethod);
    }

    // Reached when the server's times gave no cause. A lock that is found has its own line and
    // event, so the common line here is only for a failed search.
    if (!isLongMsgBinderLockJank(msg, binder)) {
        saveCommonMsgBinderInfoToDump(msg, binder, kPerfCommonMethod);
    }
    return true;
}

// Searches the same lock history as isLongMsgLockJank, but the window is the binder call and the
// id is that of the server's thread. For a call sent at 1300 that took 300, waits that began from
// 1300 to 1600 qualify. Their latency must still dominate the message's wall time, not just the
// call.
bool PerfLogAnalyzer::isLongMsgBinderLockJank(const Json::Value &msg, const Json::Value &binder)
{
    int64_t wallTime = R::GetInt64(msg, "MsgWallTime");
    int64_t begin = R::GetInt64(binder, "DispatchTime");
    int64_t end = addTimes(begin, R::GetInt64(binder, "Duration"));
    int32_t serverTid = R::GetInt(binder, "BinderTargetTid");
    for (size_t n = lockWaits.Count(); n-- > 1;) {
        const HeldRecord &held = lockWaits.At(n);
        if (held.dispatchTime < begin || end < held.dispatchTime || held.pid != serverTid ||
            !dominates(wallTime, held.latency)) {
            continue;
        }
        const Json::Value &lock = held.value;
        std::string processName = R::GetString(lock, "ProcessName");
        ALOGE("%s [%d, %s, %d, binder server lock waiting]", "", kPerfBinderServerLock,
              processName.c_str(), R::GetInt(lock, "PID"));
        sendLongLockMsgBinderEventToPipline(lock, msg, binder, kPerfBinderServerLock);
        saveLongLockBinderInfoToDump(lock, msg, binder, kPerfBinderServerLock);
        // The key carries the process name of the lock's record, while the package in a summary is
        // read from the binder record.
        perfEventAttribution(binder, kPerfBinderServerLock, kAppBinderPrefix + processName, kJank);
        return true;
    }
    return false;
}

// The arguments must keep the order and types of the format, as in the other report lines. The
// temporary strings behind c_str() live until the call returns. MsgPlanTime is read as a number
// here, so a text in its place prints as 0.
void PerfLogAnalyzer::saveCommonMsgInfoToDump(const Json::Value &msg, int32_t number)
{
    saveReportLine(
        "%s: EventId = %d Err in %s pid:%d msg wallTime=%ldms, runningTime=%ldms, "
        "runnableTime=%ldms, cpuUTime=%ldms, cpuSTime=%ldms, ioTime=%ldms, swapinTime=%ldms, "
        "reclaimTime=%ldms, msg planTime:%ldms latency:%ldms seq:%d targetName:%s callback:%s "
        "msgWhat:%d",
        reportTime().c_str(), number, R::GetString(msg, "PackageName").c_str(),
        R::GetInt(msg, "PID"), R::GetInt64(msg, "MsgWallTime"), R::GetInt64(msg, "RunningTime"),
        R::GetInt64(msg, "RunnableTime"), R::GetInt64(msg, "CpuUTime"),
        R::GetInt64(msg, "CpuSTime"), R::GetInt64(msg, "IOTime"), R::GetInt64(msg, "SwapinTime"),
        R::GetInt64(msg, "ReclaimTime"), R::GetInt64(msg, "MsgPlanTime"),
        R::GetInt64(msg, "Latency"), R::GetInt(msg, "MsgSeq"),
        R::GetString(msg, "TargetName").c_str(), R::GetString(msg, "Callback").c_str(),
        R::GetInt(msg, "MsgWhat"));
}

// Ties the message to its binder call: the duration, interface and code come from the call, the
// rest from the message. MsgPlanTime is read as text here, so numbers and texts both print.
void PerfLogAnalyzer::saveCommonMsgBinderInfoToDump(const Json::Value &msg,
                                                    const Json::Value &binder, int32_t number)
{
    saveReportLine(
        "%s: EventId= %d Err in %s pid:%d msg took %ldms, binder time=%ldms, interface=%s, "
        "code=%d,msg planTime:%s latency:%ldms seq:%d targetName:%s callback:%s msgWhat:%d",
        reportTime().c_str(), number, R::GetString(msg, "PackageName").c_str(),
        R::GetInt(msg, "PID"), R::GetInt64(msg, "MsgWallTime"), R::GetInt64(binder, "Duration"),
        R::GetString(binder, "BinderInterface").c_str(), R::GetInt(binder, "BinderCode"),
        R::GetString(msg, "MsgPlanTime").c_str(), R::GetInt64(msg, "Latency"),
        R::GetInt(msg, "MsgSeq"), R::GetString(msg, "TargetName").c_str(),
        R::GetString(msg, "Callback").c_str(), R::GetInt(msg, "MsgWhat"));
}

// The first name printed is the process of the lock's record, the second the message's package.
// The pid and wall time belong to the message; waiter and owner details come from the lock,
// including a waiter_time taken from the lock's own Latency.
void PerfLogAnalyzer::saveLongLockMsgInfoToDump(const Json::Value &lock, const Json::Value &msg,
                                                int32_t number)
{
    saveReportLine(
        "%s:EventId= %d Err in %s lock contention cause %s pid:%d msg took %ldms, "
        "waiter_thread:%s, waiter_time:%ldms, waiter_fileName:%s, waiter_lineNumber:%d, "
        "waiter_methodName:%s,ownerFileName:%s, ownerLineNumber:%d, ownerMethodName:%s, msg "
        "planTime:%s latency:%ldms seq:%d targetName:%s callback:%s msgWhat:%d",
        reportTime().c_str(), number, R::GetString(lock, "ProcessName").c_str(),
        R::GetString(msg, "PackageName").c_str(), R::GetInt(msg, "PID"),
        R::GetInt64(msg, "MsgWallTime"), R::GetString(lock, "ThreadName").c_str(),
        R::GetInt64(lock, "Latency"), R::GetString(lock, "FileName").c_str(),
        R::GetInt(lock, "LineNumber"), R::GetString(lock, "FunctionName").c_str(),
        R::GetString(lock, "HoldLockFileName").c_str(), R::GetInt(lock, "HoldLockLine"),
        R::GetString(lock, "HoldLockFunction").c_str(), R::GetString(msg, "MsgPlanTime").c_str(),
        R::GetInt64(msg, "Latency"), R::GetInt(msg, "MsgSeq"),
        R::GetString(msg, "TargetName").c_str(), R::GetString(msg, "Callback").c_str(),
        R::GetInt(msg, "MsgWhat"));
}

// Joins three records: waiter and owner from the lock, interface and duration from the binder
// call, and the pid, wall time and message details from the message.
void PerfLogAnalyzer::saveLongLockBinderInfoToDump(const Json::Value &lock, const Json::Value &msg,
                                                   const Json::Value &binder, int32_t number)
{
    // The binder call's duration stands in the code's place of this line.
    saveReportLine(
        "%s:EventId= %d Err in %s lock contention in binder cause %s pid:%d msg took "
        "%ldms,binder interface=%s, code=%ld, lock waiter_thread:%s,waiter_time:%ldms, "
        "waiter_fileName:%s, waiter_lineNumber:%d, waiter_methodName:%s,ownerFileName:%s, "
        "ownerLineNumber:%d, ownerMethodName:%smsg planTime:%s latency:%ldms seq:%d "
        "targetName:%s callback:%s msgWhat:%d",
        reportTime().c_str(), number, R::GetString(lock, "ProcessName").c_str(),
        R::GetString(msg, "PackageName").c_str(), R::GetInt(msg, "PID"),
        R::GetInt64(msg, "MsgWallTime"), R::GetString(binder, "BinderInterface").c_str(),
        R::GetInt64(binder, "Duration"), R::GetString(lock, "ThreadName").c_str(),
        R::GetInt64(lock, "Latency"), R::GetString(lock, "FileName").c_str(),
        R::GetInt(lock, "LineNumber"), R::GetString(lock, "FunctionName").c_str(),
        R::GetString(lock, "HoldLockFileName").c_str(), R::GetInt(lock, "HoldLockLine"),
        R::GetString(lock, "HoldLockFunction").c_str(), R::GetString(msg, "MsgPlanTime").c_str(),
        R::GetInt64(msg, "Latency"), R::GetInt(msg, "MsgSeq"),
        R::GetString(msg, "TargetName").c_str(), R::GetString(msg, "Callback").c_str(),
        R::GetInt(msg, "MsgWhat"));
}

// Starts from a copy of the lock's record, so its own PID stays and the message's goes into
// MsgPid. "Latency" occurs in both records; the copy at the end leaves the message's value in the
// payload.
void PerfLogAnalyzer::sendLongLockMsgEventToPipline(const Json::Value &lock, const Json::Value &msg,
                                                    int32_t number)
{
    Json::Value payload = lock;
    payload["PackageName"] = R::Member(msg, "PackageName");
    payload["MsgPid"] = R::Member(msg, "PID");
    payload["MsgWallTime"] = R::Member(msg, "MsgWallTime");
    CopyMembers(payload, msg, kMsgMembers);
    sendEventToPipline(payload, number);
}

// As three processes can be involved, the names are kept apart: PackageName is taken from the
// binder record, MsgName from the message, and ProcessName stays as the lock's record has it.
void PerfLogAnalyzer::sendLongLockMsgBinderEventToPipline(const Json::Value &lock,
                                                          const Json::Value &msg,
                                                          const Json::Value &binder, int32_t number)
{
    Json::Value payload = lock;
    payload["PackageName"] = R::Member(binder, "PackageName");
    payload["MsgName"] = R::Member(msg, "PackageName");
    payload["MsgPid"] = R::Member(msg, "PID");
    payload["MsgWallTime"] = R::Member(msg, "MsgWallTime");
    payload["Code"] = R::Member(binder, "Duration");
    payload["Interface"] = R::Member(binder, "BinderInterface");
    CopyMembers(payload, msg, kMsgMembers);
    sendEventToPipline(payload, number);
}

// Built from an empty object, so only the members named here go out and the message's CPU time
// breakdown is left behind.
void PerfLogAnalyzer::sendLongMsgBinderEventToPipline(const Json::Value &msg,
                                                      const Json::Value &binder, int32_t number)
{
    Json::Value payload(Json::objectValue);
    CopyMembers(payload, msg, {"PackageName", "PID", "MsgWallTime"});
    payload["SystenBinderCostTime"] = R::Member(binder, "BinderTargetSwapin");
    payload["Interface"] = R::Member(binder, "BinderInterface");
    payload["Code"] = R::Member(binder, "Duration");
    CopyMembers(payload, msg, kMsgMembers);
    sendWrapped(payload, number);
}

// Starts from a copy of the whole message, so its common members are already there and need no
// CopyMembers; the binder record's values are added under names of their own.
void PerfLogAnalyzer::sendLongBinderTargetEventToPipline(const Json::Value &msg,
                                                         const Json::Value &binder, int32_t number)
{
    Json::Value payload = msg;
    payload["BinderName"] = R::Member(binder, "PackageName");
    payload["BinderPid"] = R::Member(binder, "BinderTargetPid");
    payload["BinderTargetCost"] = R::Member(binder, "BinderTargetBlkio");
    payload["Interface"] = R::Member(binder, "BinderInterface");
    payload["Code"] = R::Member(binder, "Duration");
    sendWrapped(payload, number);
}

}  // namespace Vantrix
}  // namespace android
