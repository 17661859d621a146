/*
 * Runs a FUSE harness as a child process on behalf of a test. Mount forks and executes it, then
 * reads its standard output until it reports that the mount is in place. From then on Command
 * hands it orders as an extended attribute set on the mount point, so Cut and Sync need a
 * successful Mount first. mPid tells whether a harness is left to wait for: a failed Mount and
 * Unmount both reset it to -1, and a further Unmount, such as the destructor's, then does nothing.
 */
#include "powercut/powercut_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "fixtures/temp_dir.h"

namespace vantrix_test {
namespace {

// The harness's exit status when the machine refuses to mount FUSE.
constexpr int kRefusedStatus = 3;

}  // namespace

PowercutMount::PowercutMount(std::string backing, std::string mountpoint, std::string report)
    : mBacking(std::move(backing)),
      mMountpoint(std::move(mountpoint)),
      mReport(std::move(report)),
      mErrorPath(mReport + ".stderr")
{
}

PowercutMount::~PowercutMount()
{
    Unmount();
}

std::string PowercutMount::CannotMountReason()
{
    if (geteuid() != 0) {
        return "mounting FUSE needs root";
    }
    // Opening the device finds a missing node or driver, which the check for root alone would let
    // through.
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::string("/dev/fuse cannot be opened: ") + strerror(errno);
    }
    close(fd);
    return "";
}

bool PowercutMount::Mount()
{
    mRefused = false;
    mError.clear();
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        mError = "pipe failed";
        return false;
    }
    mPid = fork();
    if (mPid == 0) {
        // Appending keeps the messages of earlier mounts with the same report path, so the error
        // text can include them.
        int err = open(mErrorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(ready[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(POWERCUT_FS_BIN, POWERCUT_FS_BIN, "--report", mReport.c_str(), mBacking.c_str(),
              mMountpoint.c_str(), static_cast<char *>(nullptr));
        // Reached only when the exec failed. 127 differs from kRefusedStatus, so this counts as a
        // fault of the harness.
        _exit(127);
    }
    // While the parent held its own write end, the loop below would never see end of file.
    close(ready[1]);
    // "mounted" arrives once the mount is in place; end of file when the harness gave up.
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(ready[0]);
    if (line == "mounted") {
        return true;
    }
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    mRefused = WIFEXITED(status) && WEXITSTATUS(status) == kRefusedStatus;
    mError = ReadFileText(mErrorPath);
    return false;
}

bool PowercutMount::Command(const std::string &command)
{
    if (setxattr(mMountpoint.c_str(), "user.powercut", command.data(), command.size(), 0) != 0) {
        mError = "setxattr " + command + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool PowercutMount::Cut()
{
    return Command("cut");
}

bool PowercutMount::Sync()
{
    return Command("sync");
}

bool PowercutMount::Unmount()
{
    if (mPid <= 0) {
        return true;
    }
    bool ok = true;
    // A plain unmount ends the harness's loop. A mount still in use is detached instead and
    // the harness told to stop, so that its remaining users get errors rather than a wait.
    if (umount2(mMountpoint.c_str(), 0) != 0) {
        ok = false;
        mError = std::string("umount: ") + strerror(errno);
        umount2(mMountpoint.c_str(), MNT_DETACH);
        kill(mPid, SIGTERM);
    }
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    // A harness killed by a signal fails WIFEXITED and makes the result false. The message shows
    // the raw wait status, so exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ok = false;
        mError += " harness ended with status " + std::to_string(status) + ": " +
                  ReadFileText(mErrorPath);
    }
    return ok;
}

std::vector<std::string> PowercutMount::Lost() const
{
    // Reads the report afresh on each call; empty text gives an empty vector.
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(mReport));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace vantrix_test
