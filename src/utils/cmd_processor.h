// Runs outside commands for the daemon: a one-line query through the shell, and a guarded
// run whose standard output goes into a caller's file, terminated and then killed when it
// outlasts its timeout. Also names a process by its id. Stateless; any thread, and guarded
// runs on several threads may overlap: each waits for its own child only.
#ifndef VANTRIX_UTILS_CMD_PROCESSOR_H
#define VANTRIX_UTILS_CMD_PROCESSOR_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace android {
namespace Vantrix {

class CmdProcessor {
  public:
    // The process's command line (arguments still separated by NUL bytes) without trailing
    // white space; empty when the process cannot be read.
    static std::string GetProcNameByPid(int32_t pid);
    // Reaps the child `pid`, waiting at most `timeoutSec` seconds. True when it was reaped;
    // on a timeout false with errno ETIMEDOUT. The wait does not depend on which thread the
    // child-exit signal reaches.
    static bool WaitPidWithTimeout(pid_t pid, int32_t timeoutSec, int *status = nullptr);
    // Runs the command (split at every blank, no shell, looked up on PATH) with its standard
    // output on `fd`, which stays the caller's. A command still running after `timeoutSec`
    // is sent SIGTERM and, 5 seconds later, SIGKILL. With `maxFileBytes` above 0 the
    // command may not make any file larger than that (the file size limit of the process):
    // a write beyond it fails, or ends the command with SIGXFSZ, so a command that prints
    // without end cannot fill the disk before its timeout. True when the child was started.
    static bool WriteCommandResultToFileWithTimeout(int fd, const std::string &command,
                                                    int32_t timeoutSec, uint64_t maxFileBytes = 0);
    // Runs the command through the shell and keeps the first line of its output (with its
    // line end) in `output`; `output` is unchanged when the command prints nothing. Callers
    // pass fixed command texts only. True when the shell could be started.
    static bool GetCommandResult(const std::string &command, std::string &output);
    // Runs the command as the guarded run does (split at blanks, no shell, looked up on PATH)
    // and collects at most `maxBytes` of its standard output in `output`. A command that
    // outlasts `timeoutSec` is stopped as the guarded run stops it; one that writes more
    // than `maxBytes` loses its pipe. True when the child was started.
    static bool ReadCommandOutputWithTimeout(const std::string &command, int32_t timeoutSec,
                                             size_t maxBytes, std::string &output);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_CMD_PROCESSOR_H
