// Crafted performance records of one app (pid 100) for the analyzer's tests: a long message,
// a binder call and a lock wait that explain nothing by themselves, and a frame they made
// late. Tests change single members to build each case.
#ifndef VANTRIX_TESTS_UTIL_PERF_RECORDS_H
#define VANTRIX_TESTS_UTIL_PERF_RECORDS_H

#include <string>
#include <vector>

namespace vantrix_test {

// A long message planned at 1000, 20 ms late, running 100 ms: its window is [1000, 1120] and
// it ran from 1020 to 1120. No time of its own dominates.
inline constexpr char kPerfMsg[] =
    R"({"EventID":1001,"PackageName":"com.app","PID":100,"MsgWallTime":100,"RunningTime":10,)"
    R"("RunnableTime":10,"CpuUTime":10,"CpuSTime":10,"IOTime":10,"SwapinTime":10,)"
    R"("ReclaimTime":10,"MsgPlanTime":1000,"Latency":20,"MsgSeq":7,"TargetName":"Handler",)"
    R"("Callback":"Cb","MsgWhat":3,"PlanTimeER":1000,"PlanTimeUP":1000})";
// A binder call from 1020 for 60 ms to pid 200 (thread 201); no server cause.
inline constexpr char kPerfBinder[] =
    R"({"EventID":1013,"DispatchTime":1020,"Duration":60,"PID":100,"PackageName":"com.server",)"
    R"("BinderInterface":"IFoo","BinderCode":5,"BinderTargetPid":200,"BinderTargetTid":201,)"
    R"("BinderTargetThreadFull":0,"BinderTargetRunning":10,"BinderTargetRunnable":10,)"
    R"("BinderTargetBlkio":10,"BinderTargetSwapin":10,"BinderTargetUTime":10,)"
    R"("BinderTargetSTime":10,"BinderTargetFreepages":10})";
// A lock wait of 51 ms at 1050, more than half of the message.
inline constexpr char kPerfLock[] =
    R"({"EventID":1014,"DispatchTime":1050,"Latency":51,"PID":100,"ProcessName":"com.locker",)"
    R"("ThreadName":"main","FileName":"A.java","LineNumber":12,"FunctionName":"load",)"
    R"("HoldLockFileName":"B.java","HoldLockLine":34,"HoldLockFunction":"save"})";
// A frame planned at 1050, inside the message's window.
inline constexpr char kPerfFrame[] =
    R"({"EventID":902001003,"PackageName":"com.app","PID":100,"PlanTimeER":1050})";

// The oldest record of each history is never examined; these take that place.
inline const std::vector<std::string> kPerfFillers = {
    R"({"EventID":1001,"PID":1})", R"({"EventID":1013,"PID":1})", R"({"EventID":1014,"PID":1})"};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_PERF_RECORDS_H
