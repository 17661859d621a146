// The sample phone of etc/ in a DaemonFixture root, busy the way a phone is: a driver writing
// fault records, the framework writing performance records, the companion app asking for
// packs and board-support logs growing, all at once; and the checks that the files the
// daemon keeps are whole, which a kill or a full disk must never break. Test threads only.
#ifndef VANTRIX_TESTS_E2E_SAMPLE_PHONE_H
#define VANTRIX_TESTS_E2E_SAMPLE_PHONE_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"

namespace vantrix_test {

// The local date daysAgo days back, as "YYYY-MM-DD" (board-support folders are named so).
std::string DayText(int daysAgo);

// The lines, each indented and on a line of its own, for failure messages.
std::string Join(const std::vector<std::string> &lines);

// A pack's whole name, as the upload step finds it.
inline constexpr const char *kPackNamePattern = R"(EventId_\S+_\d{14}_\d{9}\.zip)";

// Copies the rule files of etc/ into the root, sets the properties of a release build for
// China with uploading on, and puts crash reports, board-support log folders and a
// stand-in logcat (in scratch/bin, which the caller puts first on PATH) in place.
// With frequentPacks the quotas let every event of the same number have a pack each second
// (the sample waits minutes between two), so that packs are written all the time.
void PrepareSamplePhone(const DaemonFixture &daemon, const TempDir &scratch, bool frequentPacks);

// Where the companion app of the load keeps what it took from the "uploading" folders: below
// the work folder's file system, so that taking is a rename that needs no space.
inline constexpr const char *kTakenFolder = "/data/orbalog/taken";

// The mixed load, on threads of its own from Start until Stop. Its app takes what a pack-log
// request handed over before it asks again, so that no request of the load discards packs or
// information files that an earlier one handed over.
class PhoneLoad {
  public:
    explicit PhoneLoad(DaemonFixture &daemon) : mDaemon(daemon) {}
    ~PhoneLoad() { Stop(); }
    PhoneLoad(const PhoneLoad &) = delete;
    PhoneLoad &operator=(const PhoneLoad &) = delete;

    // firstFolder numbers the board-support folders this load adds, so that every load of
    // a test adds new ones.
    void Start(int firstFolder);
    // Stops and joins the threads; a write into a node whose reader died ends at once.
    void Stop();
    // Fault records the daemon took off its node.
    int FaultsWritten() const { return mFaults.load(); }

  private:
    void WriteFaults();
    void WritePerf();
    void ActAsAppAndDrivers(int firstFolder);
    // Asks for a pack-log and waits until the daemon has handed over what it moves for it
    // (or the load stops); false when the daemon refused.
    bool AskForPacks();
    // Moves everything in the "uploading" folders into kTakenFolder.
    void TakeHandedOver();

    DaemonFixture &mDaemon;
    std::atomic<bool> mStop{false};
    std::atomic<int> mFaults{0};
    size_t mUploadsEnded = 0;  // requests that the daemon finished later, as its log says
    std::vector<std::thread> mThreads;
};

// Every way in which a file the daemon keeps is not whole, one line each; empty when all is
// well: the database fails its integrity check, a pack or a board-support archive fails
// `unzip -t`, an information file or the subscription history holds something other than
// whole JSON lines, or a pack is in a domain folder and in its "uploading" folder at once.
std::vector<std::string> FindBrokenFiles(const DaemonFixture &daemon);

// The start-up recount of the packs, as the daemon's log of this start reports it, compared
// with the packs on disk: one line per domain that differs or keeps a leftover next to its
// packs. `log` is the log of the start.
std::vector<std::string> CompareRecount(const DaemonFixture &daemon, const std::string &log);

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_E2E_SAMPLE_PHONE_H
