// Runs the power-cut file system (powercut_fs) for a test: mounts a backing folder at a mount
// point, cuts the power, unmounts, and says why when this machine cannot mount FUSE at all.
// Test threads only; the destructor unmounts.
#ifndef VANTRIX_TESTS_POWERCUT_POWERCUT_MOUNT_H
#define VANTRIX_TESTS_POWERCUT_POWERCUT_MOUNT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrix_test {

class PowercutMount {
  public:
    // `report` (outside the mount) receives, at each cut, the lines of what it threw away.
    PowercutMount(std::string backing, std::string mountpoint, std::string report);
    ~PowercutMount();
    PowercutMount(const PowercutMount &) = delete;
    PowercutMount &operator=(const PowercutMount &) = delete;

    // Empty when this process may mount FUSE; otherwise why not (no /dev/fuse, not root).
    static std::string CannotMountReason();

    // Mounts the backing folder's present contents, all of them durable. False when it did
    // not mount; `Error()` says why, and `MountRefused()` whether it was the machine's refusal
    // to mount FUSE rather than a fault of the harness.
    bool Mount();
    // The power cut: from now on the mount fails every request, and the backing folder holds
    // what had been made durable. The lines of what was thrown away are in `Lost()`.
    bool Cut();
    // Makes everything durable.
    bool Sync();
    // Unmounts (the processes using the mount must be gone) and waits for the harness to end.
    bool Unmount();

    bool MountRefused() const { return mRefused; }
    const std::string &Error() const { return mError; }
    std::vector<std::string> Lost() const;
    const std::string &mountpoint() const { return mMountpoint; }

  private:
    bool Command(const std::string &command);

    std::string mBacking;
    std::string mMountpoint;
    std::string mReport;
    std::string mErrorPath;  // the harness's standard error
    pid_t mPid = -1;
    bool mRefused = false;
    std::string mError;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_POWERCUT_POWERCUT_MOUNT_H
