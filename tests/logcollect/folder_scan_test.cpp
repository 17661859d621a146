// The folder scan on a real folder: patterns, order by modification time, counts, what a
// regular-only scan leaves out, and the event number at the end of a pack's name.
#include "logcollect/folder_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::Vantrix::FolderScan;
using vantrix_test::TempDir;

void SetMtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(FolderScanTest, NewestFirstWithCountsAndFilters)
{
    TempDir temp;
    const std::string folder = temp.MakeDir("scan");
    for (int i = 0; i < 10; ++i) {
        std::string file = temp.WriteFile("scan/app_" + std::to_string(i) + ".log", "x");
        SetMtime(file, 1700000000 + (i * 7) % 10 * 60);  // times out of name order
    }
    temp.WriteFile("scan/.app_99.log", "hidden");
    temp.MakeDir("scan/app_50.log");
    ASSERT_EQ(symlink("/etc/hostname", (folder + "/app_60.log").c_str()), 0);
    SetMtime(folder + "/app_60.log", 1800000000);

    std::vector<std::string> out;
    FolderScan::GetFileInDirByPattern(folder, "app_\\d+\\.log", true, true, 3, out);
    // Times: app_i has minute (i*7)%10, so the newest are app_7 (9), app_4 (8), app_1 (7)...
    // after the folder and the link, which the plain scan keeps.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], folder + "/app_50.log");  // made just now
    auto regular = FolderScan::ScanFolder(folder, "app_\\d+\\.log", true, true, 3, true);
    ASSERT_EQ(regular.size(), 3u);
    EXPECT_EQ(regular[0].name, folder + "/app_7.log");
    EXPECT_EQ(regular[1].name, folder + "/app_4.log");
    EXPECT_EQ(regular[2].name, folder + "/app_1.log");

    FolderScan::GetFileInDirByPattern(folder, "app_\\d+\\.log", false, false, 2, out);
    EXPECT_EQ(out.size(), 2u);
    FolderScan::GetFileInDirByPattern(folder, "app_\\d+\\.log", false, false, 0, out);
    EXPECT_TRUE(out.empty());
    FolderScan::GetFileInDirByPattern(folder, "app_\\d+\\.log", false, false, -1, out);
    EXPECT_EQ(out.size(), 12u);  // not the hidden one
    FolderScan::GetFileInDirByPattern(folder, "", false, false, -1, out);
    EXPECT_EQ(out.size(), 15u);  // every entry, "." and ".." included
    LogCapture capture;
    FolderScan::GetFileInDirByPattern(folder, "app_(", true, true, -1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(capture.Count("GetFileInDirByPattern pattern app_( invalid"), 1u);
    FolderScan::GetFileInDirByPattern(folder + "/absent", ".*", true, true, -1, out);
    EXPECT_TRUE(out.empty());
    if (geteuid() != 0) {  // root reads every folder
        ASSERT_EQ(chmod(folder.c_str(), 0), 0);
        FolderScan::GetFileInDirByPattern(folder, "app_\\d+\\.log", true, true, 3, out);
        EXPECT_TRUE(out.empty());
        chmod(folder.c_str(), 0755);
    }
}

TEST(FolderScanTest, PackEventIdIsTheNumberBeforeZip)
{
    const std::string pack = "EventId_orba_cassini_SERIAL_20240101120000_901001001.zip";
    EXPECT_EQ(FolderScan::GetPackEventId(pack), 901001001u);
    EXPECT_EQ(FolderScan::GetPackEventId(
                  "/w/901/EventId_orba_cassini_SERIAL_20240101120000_900000000.zip"),
              900000000u);
    EXPECT_EQ(FolderScan::GetPackEventId("x.zip"), 0u);
    EXPECT_EQ(FolderScan::GetPackEventId("EventId_a_b_20240101000000_abcdefghi.zip"), 0u);
}

}  // namespace
