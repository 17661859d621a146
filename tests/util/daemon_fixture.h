// Starts the real daemon in a temporary root and talks to it only through its real
// interfaces: device nodes, the control socket (through vantrixctl), files and its log.
// Test threads only; the destructor kills the daemon.
#ifndef VANTRIX_TESTS_UTIL_DAEMON_FIXTURE_H
#define VANTRIX_TESTS_UTIL_DAEMON_FIXTURE_H

#include <json/json.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "util/temp_dir.h"

namespace vantrix_test {

// What a run of vantrixctl (or of a daemon command that ends by itself) printed and how it
// ended.
struct CtlResult {
    int status = -1;
    std::string out;
    std::string err;
};

class DaemonFixture {
  public:
    // The test build of the daemon carries the recording plugins; the production binary
    // does not.
    enum class Binary { TestBuild, Production };

    DaemonFixture();
    ~DaemonFixture();
    DaemonFixture(const DaemonFixture &) = delete;
    DaemonFixture &operator=(const DaemonFixture &) = delete;

    const std::string &root() const { return mRoot.path(); }
    // Paths below the root.
    std::string Path(const std::string &absolute) const { return root() + absolute; }
    std::string WorkDir() const { return Path("/data/orbalog/vantrix/"); }
    std::string ConfigDir() const { return Path("/system/etc/vantrix/"); }

    // Writes a file below the root ("/system/etc/vantrix/plugin_config", ...).
    void WriteFile(const std::string &absolute, const std::string &content) const;
    void WritePluginConfig(const std::string &content) const;
    void SetProperty(const std::string &key, const std::string &value) const;
    // Makes the two device nodes as FIFOs.
    void MakeDeviceNodes() const;

    // Starts the daemon and waits until its control socket answers. False when it exited
    // or did not become ready in time.
    bool Start(const std::vector<std::string> &args = {}, Binary binary = Binary::TestBuild);
    // Runs the daemon to its end (for runs that must fail) and returns its exit status.
    int RunToExit(const std::vector<std::string> &args, Binary binary = Binary::TestBuild,
                  std::chrono::seconds limit = std::chrono::seconds(30));
    // Starts one more daemon of the same root without waiting for it; the caller reaps it.
    pid_t SpawnDaemon(const std::vector<std::string> &args = {}, Binary binary = Binary::TestBuild)
    {
        return Spawn(args, binary);
    }
    pid_t pid() const { return mPid; }
    bool Running();
    // Waits until the daemon holds the file `absolute` (below the root) open, as its sources
    // hold their device nodes: they open them on their own loops, which may be after the
    // control socket answers. False when there is no such file or daemon, or at the limit.
    bool WaitForOpen(const std::string &absolute,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    void Kill();
    // CPU time the daemon has used so far (user and system), in clock ticks.
    long CpuTicks() const;

    // Runs vantrixctl with the root set; inject-event and inject-perf first wait until the
    // daemon reads the node (WaitForOpen). argv0 and uid (when >= 0) change how the client
    // presents itself to the daemon. A client run under another user runs a copy inside the
    // root, since the build folder may lie where that user cannot enter (a 0700 home).
    CtlResult Ctl(const std::vector<std::string> &args, const std::string &argv0 = "vantrixctl",
                  int uid = -1) const;

    // Runs the daemon with the root set to its end, its output captured: for commands that
    // end by themselves, such as --check-config.
    CtlResult RunDaemonCaptured(const std::vector<std::string> &args,
                                Binary binary = Binary::Production) const;

    // Waits until the condition holds for as long as the daemon keeps working: false when
    // its counts of what became of its records and events (dump stats) stood still for
    // `idle`, or at `limit` in all, which stays within the test's time in ctest. A backlog
    // that a slow build works through is waited for; a daemon that stopped is not.
    bool WaitWhileWorking(const std::function<bool()> &condition,
                          std::chrono::milliseconds idle = std::chrono::seconds(30),
                          std::chrono::milliseconds limit = std::chrono::minutes(3)) const;

    // Everything the daemon wrote to its log so far.
    std::string Log() const;
    bool WaitForLog(const std::string &fragment,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Lines a recording plugin wrote ("EventRecorder" ...).
    std::vector<Json::Value> Recorded(const std::string &recorder) const;
    bool WaitForRecords(const std::string &recorder, size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The lines of the recorder for events that reached it through a pipeline or a post
    // (not broadcasts), in order.
    std::vector<Json::Value> RecordedEvents(const std::string &recorder) const;

    // Whether a program running as uid can reach the root (and so the client's copy there);
    // false when the root lies below a folder that user cannot enter, such as a 0700 TMPDIR.
    bool ReachableBy(int uid) const;

    static std::string DaemonPath(Binary binary);
    static std::string CtlPath();

  private:
    pid_t Spawn(const std::vector<std::string> &args, Binary binary);
    // Runs `path` with argv `storage` (as user `uid` when >= 0) and collects its output.
    static CtlResult RunCaptured(const std::string &path, std::vector<std::string> storage,
                                 int uid);
    // The client's path for uid: the build's own, or a copy in the root for other users.
    std::string CtlPathFor(int uid) const;

    ScopedRoot mRoot;
    pid_t mPid = -1;
    int mLogCount = 0;
};

// Everything read from fd up to its end (or, on a descriptor that does not wait, up to what
// is there now).
std::string ReadAllFd(int fd);

// What the sqlite3 tool prints for `sql` on the database file, or "<failed>" and its
// message when it fails.
std::string Sqlite3(const std::string &db, const std::string &sql);

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_DAEMON_FIXTURE_H
