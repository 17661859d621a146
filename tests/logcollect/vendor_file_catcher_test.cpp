// The vendor file catcher against the host's vendor service, on real folders below a
// temporary root's "/data/vendor".
#include "logcollect/vendor_file_catcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/halyx_service.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::HostHalyx;
using android::LogCapture;
using android::sp;
using android::Vantrix::FolderWalker;
using android::Vantrix::VendorFileCatcher;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedRoot;

// The host service, with the reads of some names failing.
class FailingHalyx : public HostHalyx {
  public:
    // The order of the two checks matters: a name in failNames is answered through the callback
    // with EIO even when transportFails is set. That is a service that was reached but could not
    // read, whereas a transport error returns without the callback having run.
    Return<void> ReadFromFile(const hidl_memory &block, const std::string &folder,
                              const std::string &name, Block_cb callback) override
    {
        if (failNames.count(name) != 0) {
            IBlockResult result;
            result.block = block;
            // EIO is 5 on Linux, which is the number the warning about kept.bin carries further
            // down.
            result.result = EIO;
            callback(result);
            return {};
        }
        if (transportFails) {
            return Return<void>::TransportError("dead");
        }
        return HostHalyx::ReadFromFile(block, folder, name, callback);
    }
    // Holds bare file names without a folder, so an entry fails that name in whatever folder it is
    // read from.
    std::set<std::string> failNames;
    // Only reads break; calls that are not overridden here still reach the real host service.
    bool transportFails = false;
};

// Gives each test its own temporary root and output folder. Tests name vendor files by their
// "/data/vendor/..." path and use Mapped() to look at the real file behind it.
class VendorFileCatcherTest : public testing::Test {
  protected:
    // Runs also when a failed ASSERT ended the test early, so a failing or absent service is not
    // left behind for the next test.
    void TearDown() override { android::RestoreHalyxServicesForTesting(); }

    // A vendor file below the root with the given modification time (seconds).
    std::string Vendor(const std::string &relative, const std::string &content, time_t mtime = 0)
    {
        std::string path = root.dir().WriteFile("data/vendor/" + relative, content);
        // Zero leaves the time of writing in place; only tests that depend on age pass a time.
        if (mtime != 0) {
            // utimensat takes the access time first and the modification time second; both get the
            // same value.
            struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return "/data/vendor/" + relative;
    }
    // The vendor path starts with a slash, so plain concatenation gives the real path.
    std::string Mapped(const std::string &absolute) { return root.path() + absolute; }
    // The copies go into "out" below the root, named "T_" + the vendor file's name.
    FolderWalker &Out()
    {
        // Opened on first use and then kept, so all catches of one test share a folder and a
        // second copy under the same name meets the first.
        if (!out.ok()) {
            out = FolderWalker::Open(root.dir().MakeDir("out"));
        }
        return out;
    }
    static std::string Prefix() { return "T_"; }
    static std::vector<std::string> Paths(const std::vector<VendorFileCatcher::Copy> &copies)
    {
        std::vector<std::string> paths;
        for (const auto &copy : copies) {
            paths.push_back(copy.path);
        }
        return paths;
    }
    void UseFailing()
    {
        // The test keeps its own reference, so it can change failNames and transportFails after
        // the service has been installed.
        failing = new FailingHalyx();
        android::ReplaceHalyxServicesForTesting(failing, failing);
    }

    // Members are destroyed in reverse order, so the walker on "out" goes before the root that
    // contains it.
    ScopedRoot root;
    FolderWalker out;
    sp<FailingHalyx> failing;
};

TEST_F(VendorFileCatcherTest, PathsSplitAndBlockSizes)
{
    struct Split {
        const char *path;
        bool ok;
        const char *folder;
        const char *name;
    } splits[] = {
        {"/data/vendor/x.log", true, "/data/vendor", "x.log"},
        {"/data/vendor/a/b/x.log", true, "/data/vendor/a/b", "x.log"},
        {"x.log", false, "", ""},
        {"/x", false, "", ""},
        {"/data/vendor/", false, "", ""},
    };
    // The refused paths are one with no slash, one whose folder part would be empty, and one whose
    // name part would be empty.
    for (const auto &s : splits) {
        std::string folder;
        std::string name;
        EXPECT_EQ(VendorFileCatcher::GetFileDirAndName(s.path, folder, name), s.ok) << s.path;
        // The two outputs are compared only after a successful split; what they hold after a
        // refusal is not part of the contract tested here.
        if (s.ok) {
            EXPECT_EQ(folder, s.folder);
            EXPECT_EQ(name, s.name);
        }
    }
    // A multiple of 4096 is its own block size. Other sizes are rounded up to the next multiple
    // and get 8192 more: 4097 rounds to 8192 and becomes 16384, and 1 rounds to 4096 and becomes
    // 12288.
    struct Block {
        uint64_t size;
        uint64_t block;
    } blocks[] = {{1, 12288}, {4095, 12288}, {4096, 4096}, {4097, 16384}, {8192, 8192}};
    for (const auto &b : blocks) {
        EXPECT_EQ(VendorFileCatcher::BlockSizeFor(b.size), b.block) << b.size;
    }
}

TEST_F(VendorFileCatcherTest, CatchFileCopiesAndDeletesOnlyAfterACopy)
{
    std::string content(10000, 'v');
    // Makes 10003 bytes, which is no multiple of 4096, so a copy that wrote the whole block or
    // lost its tail would differ from the content.
    content += "end";
    std::string path = Vendor("sensors/crash.bin", content);
    VendorFileCatcher::Copy copy;
    ASSERT_TRUE(VendorFileCatcher::CatchFile(path, Out(), Prefix(), copy, false));
    EXPECT_EQ(copy.path, root.path() + "/out/T_crash.bin");
    EXPECT_EQ(copy.name, "T_crash.bin");
    EXPECT_EQ(ReadFileText(copy.path), content);
    EXPECT_EQ(static_cast<size_t>(copy.st.st_size), content.size());
    // Without the delete flag the vendor file must still be there, and the following calls need it
    // as their source.
    EXPECT_EQ(access(Mapped(path).c_str(), F_OK), 0);
    // A copy is made exclusively: a name that is taken is never written through.
    EXPECT_FALSE(VendorFileCatcher::CatchFile(path, Out(), Prefix(), copy, false));

    // With the delete flag the vendor file goes once copied...
    ASSERT_TRUE(VendorFileCatcher::CatchFile(path, Out(), Prefix() + "2_", copy, true));
    EXPECT_EQ(ReadFileText(copy.path), content);
    // access() returns 0 for a file that exists, so EXPECT_NE here means the file is gone.
    EXPECT_NE(access(Mapped(path).c_str(), F_OK), 0);

    // ...and stays when the copy failed; a failed copy leaves no file behind.
    std::string kept = Vendor("sensors/kept.bin", "keep me");
    UseFailing();
    failing->failNames.insert("kept.bin");
    LogCapture capture;
    EXPECT_FALSE(VendorFileCatcher::CatchFile(kept, Out(), Prefix(), copy, true));
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_WARN,
                         "CopyToFile  ReadFromFile failed 5, file=/data/vendor/sensors/kept.bin"));
    EXPECT_EQ(access(Mapped(kept).c_str(), F_OK), 0);
    // T_2_crash.bin from the earlier catch still exists, so this also shows that the failed call
    // did not leave that path in the reused copy.
    EXPECT_NE(access(copy.path.c_str(), F_OK), 0);

    // A file of 0 bytes is no copy either.
    std::string empty = Vendor("sensors/empty.bin", "");
    capture.Clear();
    EXPECT_FALSE(VendorFileCatcher::CatchFile(empty, Out(), Prefix(), copy, true));
    // An empty file is reported at info level, unlike the failed read above, which is a warning.
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "CopyToFile file /data/vendor/sensors/empty.bin size is 0"));
    EXPECT_NE(access(copy.path.c_str(), F_OK), 0);
    // The delete flag was set, yet the empty file stays because nothing was copied.
    EXPECT_EQ(access(Mapped(empty).c_str(), F_OK), 0);
}

// Five matching files and a count of 3: the three newest are copied, and when the newest
// copy fails the next ones are tried until three copies succeeded.
TEST_F(VendorFileCatcherTest, CatchFilesByPatternTakesTheNewest)
{
    // The times are set 100 seconds apart, so file 5 is the newest and file 1 the oldest no matter
    // how fast the files are written.
    for (int i = 1; i <= 5; ++i) {
        Vendor("modem/ramdump_" + std::to_string(i) + ".txt", "dump " + std::to_string(i),
               1700000000 + i * 100);
    }
    // Newer than every dump, so it would come first if files were picked by age before the pattern
    // was applied.
    Vendor("modem/other.txt", "not matched", 1700001000);
    std::vector<VendorFileCatcher::Copy> copies;
    // The folder is given here without a leading slash and with a trailing one, and below the
    // other way round; both forms must reach the same folder.
    ASSERT_TRUE(VendorFileCatcher::CatchFilesByPattern("data/vendor/modem/", "ramdump_\\d\\.txt", 3,
                                                       Out(), Prefix(), copies, false));
    std::string base = root.path() + "/out/T_";
    // The order counts too: the copies are listed from the newest to the oldest.
    EXPECT_EQ(Paths(copies),
              (std::vector<std::string>{base + "ramdump_5.txt", base + "ramdump_4.txt",
                                        base + "ramdump_3.txt"}));
    EXPECT_EQ(ReadFileText(copies[0].path), "dump 5");

    UseFailing();
    failing->failNames.insert("ramdump_5.txt");
    // Emptied so that the list compared next can hold only the copies of the second call.
    copies.clear();
    // The longer prefix keeps the new names apart from the first round's copies, since
    // T_ramdump_4.txt and T_ramdump_3.txt are taken. The fixture's delete flag is on this time, so
    // each success also removes its source.
    ASSERT_TRUE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/modem", "ramdump_\\d\\.txt", 3,
                                                       Out(), Prefix() + "b_", copies, true));
    EXPECT_EQ(Paths(copies),
              (std::vector<std::string>{base + "b_ramdump_4.txt", base + "b_ramdump_3.txt",
                                        base + "b_ramdump_2.txt"}));
    // File 5 stays because its copy failed, file 4 went after its copy, and file 1 was not needed:
    // files 4, 3 and 2 already made up the three.
    EXPECT_EQ(access(Mapped("/data/vendor/modem/ramdump_5.txt").c_str(), F_OK), 0);
    EXPECT_NE(access(Mapped("/data/vendor/modem/ramdump_4.txt").c_str(), F_OK), 0);
    EXPECT_EQ(access(Mapped("/data/vendor/modem/ramdump_1.txt").c_str(), F_OK), 0);

    // Every copy failing (of the two files left), nothing matching, a pattern that does not
    // compile: false.
    LogCapture capture;
    // Files 2, 3 and 4 were deleted by the previous call, so these two names cover everything that
    // still matches and the log reports cnt=2, all=2.
    failing->failNames = {"ramdump_5.txt", "ramdump_1.txt"};
    copies.clear();
    EXPECT_FALSE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/modem", "ramdump_\\d\\.txt",
                                                        3, Out(), Prefix() + "c_", copies, false));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "CatchFilesByPattern catch file all failed /data/vendor/modem/:"
                                 "ramdump_\\d\\.txt cnt=2, all=2"));
    EXPECT_FALSE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/modem", "nothing_.*", 3,
                                                        Out(), Prefix(), copies, false));
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_INFO,
                         "CatchFilesByPattern match file num is zero, /data/vendor/modem/"));
    // The open parenthesis is never closed, so this is not a valid regular expression.
    EXPECT_FALSE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/modem", "ramdump_(", 3, Out(),
                                                        Prefix(), copies, false));
    // The list was last cleared before the three failing calls, so none of them may have added an
    // entry.
    EXPECT_TRUE(copies.empty());
}

// Names from rules never reach outside the vendor tree: "..", links (absolute or not) and
// folders that only begin like it are refused, and nothing is copied from outside.
TEST_F(VendorFileCatcherTest, NamesNeverLeaveTheVendorTree)
{
    root.dir().WriteFile("secret.txt", "outside");
    Vendor("logs/ok.log", "inside");
    // The link leads to the real "/", so appending the root's own path after it would name the
    // real secret.txt if links were followed.
    ASSERT_EQ(symlink("/", Mapped("/data/vendor/rootlink").c_str()), 0);
    ASSERT_EQ(symlink((root.path() + "/secret.txt").c_str(),
                      Mapped("/data/vendor/logs/secret.log").c_str()),
              0);
    // Three steps up from data/vendor/logs is the root itself, so this relative link does resolve
    // to secret.txt.
    ASSERT_EQ(symlink("../../../secret.txt", Mapped("/data/vendor/logs/rel.log").c_str()), 0);
    // Shares the first characters of "/data/vendor" without being below it, which a bare prefix
    // comparison would let through.
    root.dir().WriteFile("data/vendorx/f.log", "beside");
    const std::string refused[] = {
        "/data/vendor/../../secret.txt",
        "/data/vendor/logs/../../../secret.txt",
        "/data/vendor/rootlink" + root.path() + "/secret.txt",
        "/data/vendor/logs/secret.log",
        "/data/vendor/logs/rel.log",
        "/data/vendorx/f.log",
        "/data/vendor/logs/..",
    };
    for (const auto &path : refused) {
        VendorFileCatcher::Copy copy;
        // The delete flag is set on purpose: a path that got through would cost the outside file
        // as well as copy it, and the read after the loop would notice.
        EXPECT_FALSE(VendorFileCatcher::CatchFile(path, Out(), Prefix(), copy, true)) << path;
    }
    EXPECT_EQ(ReadFileText(root.path() + "/secret.txt"), "outside");
    std::vector<VendorFileCatcher::Copy> copies;
    EXPECT_FALSE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/rootlink" + root.path(), ".*",
                                                        5, Out(), Prefix(), copies, false));
    // The links of a folder are not listed, so a pattern that matches them copies the rest.
    ASSERT_TRUE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/logs", ".*", 5, Out(),
                                                       Prefix(), copies, false));
    // The folder holds ok.log and two links, and the limit of 5 has room for all three, so a
    // single copy means the links were left out rather than cut off by the count.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFileText(copies[0].path), "inside");

    // The service itself refuses the same names when asked directly.
    EXPECT_LT(HostHalyx::OpenVendorFolder("/data/vendor/.."), 0);
    EXPECT_LT(HostHalyx::OpenVendorFolder("/data/vendor/rootlink"), 0);
    // A parent of the vendor tree is refused as well, not only paths that leave it sideways.
    EXPECT_LT(HostHalyx::OpenVendorFolder("/data"), 0);
    // A trailing slash is accepted. The caller owns the returned descriptor and has to close it.
    int fd = HostHalyx::OpenVendorFolder("/data/vendor/logs/");
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(VendorFileCatcherTest, AbsentServiceHugeFilesAndDeadTransport)
{
    std::string path = Vendor("big/huge.bin", "");
    // Extending the empty file by truncate() makes it sparse: its size is one byte over the limit
    // while hardly any disk space is used.
    ASSERT_EQ(truncate(Mapped(path).c_str(), VendorFileCatcher::kMaxFileBytes + 1), 0);
    VendorFileCatcher::Copy copy;
    LogCapture capture;
    EXPECT_FALSE(VendorFileCatcher::CatchFile(path, Out(), Prefix(), copy, false));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN,
                                 "CatchFileInner file /data/vendor/big/huge.bin of " +
                                     std::to_string(VendorFileCatcher::kMaxFileBytes + 1) +
                                     " bytes is too large to copy"));

    std::string small = Vendor("big/small.bin", "small");
    UseFailing();
    failing->transportFails = true;
    EXPECT_FALSE(VendorFileCatcher::CatchFile(small, Out(), Prefix(), copy, false));
    // The transport error comes from the read, and no output file may remain from the attempt.
    EXPECT_NE(access((root.path() + "/out/T_small.bin").c_str(), F_OK), 0);

    // Null for both services stands for a device without the service; small.bin is still there, so
    // the missing service is the only reason left to fail.
    android::ReplaceHalyxServicesForTesting(nullptr, nullptr);
    capture.Clear();
    EXPECT_FALSE(VendorFileCatcher::CatchFile(small, Out(), Prefix(), copy, false));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "InitHalyx Unable to initialize halyx HIDL, version 3.0"));
    // Both files in the folder match ".*", so false here comes from the absent service and not
    // from an empty match.
    std::vector<VendorFileCatcher::Copy> many;
    EXPECT_FALSE(VendorFileCatcher::CatchFilesByPattern("/data/vendor/big", ".*", 1, Out(),
                                                        Prefix(), many, false));
}

}  // namespace
