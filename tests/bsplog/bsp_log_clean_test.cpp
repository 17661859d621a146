// Cleaning of real log folders in a temporary root: count, size and age limits, reports,
// compression, the reuse partition, ramdump names, links and large folders.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "bsplog/bsp_test_fixture.h"
#include "bsplog/log_mgr_callback.h"
#include "fixtures/file_size_limit.h"
#include "utils/file_util.h"
#include "utils/zip_reader.h"

namespace vantrix_test {
namespace {

using android::Vantrix::BSPLogConfig;
using android::Vantrix::CompareTimeStrExpired;
using android::Vantrix::FileUtil;
using android::Vantrix::getZipFileList;
using android::Vantrix::TimeUtil;
using android::Vantrix::ZipReader;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;
// A name's date and hour are joined with "-", while minutes and seconds must follow a ":". A text
// that ends early leaves the remaining fields unread, so "2024-1-31-10" stands for ten o'clock
// sharp.
constexpr const char *kFormat = "%d-%d-%d-%d:%d:%d";

// The bytes of one archive entry, or "<missing>".
std::string ZipEntry(const std::string &zip, const std::string &entry)
{
    // An archive that does not open gives "<no archive>", which keeps a failed compression apart
    // from an entry that was not packed.
    android::sp<ZipReader> reader(new ZipReader());
    if (!reader->Open(zip)) {
        return "<no archive>";
    }
    std::string content;
    bool found = false;
    char buffer[8192];
    // ExtractFile also returns true when no entry has the name, so the answer comes from whether
    // the callback ran. It runs once more with 0 bytes at the end of an entry, which makes an
    // empty entry "" and not "<missing>". Returning 0 keeps the reading going, so content longer
    // than the 8192-byte buffer is gathered over several calls.
    reader->ExtractFile(entry, buffer, sizeof(buffer), [&](char *data, size_t, size_t got) {
        found = true;
        content.append(data, got);
        return 0;
    });
    reader->Close();
    return found ? content : "<missing>";
}

class BspCleanTest : public BspLogTest {
  protected:
    // One rule "modem" with the given members, e.g. R"("maxLogNumber": 3)".
    void StartModem(const std::string &members)
    {
        // The text is pasted behind a comma, so at least one member has to be given:
        // "maxLogNumber": 3 becomes [{"folderName": "modem", "maxLogNumber": 3}]. The tests look
        // at the folder right after this call, since starting already runs a cleaning pass.
        Start(R"([{"folderName": "modem", )" + members + "}]");
    }
};

// Names are dates, so the lowest name is the oldest entry. Of five folders the limit of 3 removes
// days 5 and 4; of the three left, days 3 and 2 become archives and day 1, the newest, stays a
// folder because it may still be written to.
TEST_F(BspCleanTest, CountLimitRemovesTheLowestNamesAndCompressesAllButTheNewest)
{
    for (int day = 5; day >= 1; --day) {
        // Each day gets its own size, so that the content of an archive tells which folder went
        // into it: 1003 bytes can only be day 3.
        MakeEntry(Folder("modem"), DateName(day), 1000 + day);
    }
    StartModem(R"("maxLogNumber": 3, "compress": true)");

    EXPECT_EQ(Entries(Folder("modem")),
              (std::vector<std::string>{DateName(3) + ".zip", DateName(2) + ".zip", DateName(1)}));
    // The archive holds the folder's file under its full path; the folder itself is gone.
    std::string day3 = Folder("modem") + "/" + DateName(3);
    // Entry names carry no leading "/", so the full path is looked up without its first character.
    EXPECT_EQ(ZipEntry(day3 + ".zip", (day3 + "/log.txt").substr(1)), std::string(1003, 'x'));
    struct stat st {};
    ASSERT_EQ(stat((day3 + ".zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    // Only the size limit is reported.
    EXPECT_TRUE(ctx.Reports().empty());

    // A later pass finds the folder within its limits and leaves the archives alone.
    EXPECT_TRUE(manager->CheckAndClean(Folder("modem")));
    // An archive counts as one entry like a folder does, so two archives and one folder are
    // exactly the 3 allowed.
    EXPECT_EQ(Entries(Folder("modem")).size(), 3u);
}

// An archive is written under a name of its own and renamed when whole; the folder goes only
// after that. A kill in the middle leaves the folder and the unfinished archive, which the
// next pass removes; a full disk leaves the folders as they were, with one line for the
// cause however often it repeats, and one when the space comes back.
TEST_F(BspCleanTest, InterruptedOrFailedCompressionKeepsTheFolder)
{
    for (int day = 3; day >= 1; --day) {
        MakeEntry(Folder("modem"), DateName(day), 64 * kKiB);
    }
    const std::string part = Folder("modem") + "/" + DateName(3) + ".zip.part";
    // Put there before the manager starts, as a run killed while writing would leave it. It must
    // be gone later even though the new attempts fail as well.
    ASSERT_TRUE(FileUtil::SaveStringToFile(part, "PK half an archive", true));
    {
        // The limit holds for this block alone. Starting runs one pass and two more follow, so the
        // same write failure happens in three passes while a single line about it is expected.
        ScopedFileSizeLimit full(100);
        StartModem(R"("compress": true)");
        EXPECT_FALSE(manager->CheckAndClean(Folder("modem")));
        EXPECT_FALSE(manager->CheckAndClean(Folder("modem")));
    }
    // Neither the planted part nor one from the failed attempts is left, and no folder was given
    // up for an archive that was never finished.
    EXPECT_EQ(Entries(Folder("modem")),
              (std::vector<std::string>{DateName(3), DateName(2), DateName(1)}));
    EXPECT_EQ(log.Count("the folder is kept"), 1u);

    // With the limit lifted the same manager compresses days 3 and 2. It has to be the same
    // object, because the line about working again depends on its memory of the earlier failure.
    EXPECT_TRUE(manager->CheckAndClean(Folder("modem")));
    EXPECT_EQ(Entries(Folder("modem")),
              (std::vector<std::string>{DateName(3) + ".zip", DateName(2) + ".zip", DateName(1)}));
    std::string day3 = Folder("modem") + "/" + DateName(3);
    EXPECT_EQ(ZipEntry(day3 + ".zip", (day3 + "/log.txt").substr(1)), std::string(64 * kKiB, 'x'));
    EXPECT_EQ(log.Count("compress board-support logs works again"), 1u);
}

// maxSize counts KiB. Three entries of 1000 KiB are over 1024; without day 3 there are still 2000,
// and without day 2 the remaining 1000 fit, so the pass stops at day 1. Two removals lead to one
// report for the whole pass.
TEST_F(BspCleanTest, SizeLimitRemovesOldestFirstAndSendsOneReport)
{
    uint64_t before = 0;
    for (int day = 3; day >= 1; --day) {
        MakeEntry(Folder("modem"), DateName(day), 1000 * kKiB);
        // The expected sizes are measured with GetDirectorySize and not added up from the file
        // sizes, so that they include whatever that function counts for a folder. They have to be
        // taken before the start, which deletes two of the folders.
        before += FileUtil::GetDirectorySize(Folder("modem") + "/" + DateName(day));
    }
    ASSERT_GT(before, 2 * kMiB);
    // Taken before the start, so that it is a lower bound for the time in the event.
    uint64_t startTime = static_cast<uint64_t>(TimeUtil::GetCurrentTime());
    StartModem(R"("maxSize": 1024)");

    EXPECT_EQ(Entries(Folder("modem")), std::vector<std::string>{DateName(1)});
    uint64_t after = FileUtil::GetDirectorySize(Folder("modem") + "/" + DateName(1));
    ASSERT_EQ(ctx.Inserted().size(), 1u);
    const auto inserted = ctx.Inserted()[0];
    EXPECT_EQ(inserted.pipeline, "dftFaultEvent");
    EXPECT_EQ(inserted.event->eventId, 908002003u);
    EXPECT_EQ(inserted.event->type, 3u);
    EXPECT_EQ(inserted.event->sender, "LogManager");
    EXPECT_GE(inserted.event->happenTime, startTime);
    Json::Value report = ctx.Reports()[0];
    EXPECT_EQ(report["DirFullPath"].asString(), Folder("modem"));
    EXPECT_EQ(report["DirSizeBefore"].asUInt64(), before);
    EXPECT_EQ(report["DirSizeAfter"].asUInt64(), after);
    EXPECT_LE(after, 1024 * kKiB);
    EXPECT_FALSE(report["IsReuseOpen"].asBool());
    EXPECT_EQ(report["ReuseClearSize"].asInt64(), 0);
    EXPECT_EQ(report["ReuseMoveSize"].asInt64(), 0);
    // Together with the six members checked above, this makes sure that the report has no others.
    EXPECT_EQ(report.size(), 6u);
}

// Two limits act in one pass. Day 4 with its 2 MiB breaks the limit of 1024 KiB and goes first;
// the 30 bytes left are well within it, but three entries are more than the one allowed, so days 3
// and 2 follow by count. The report must still come, with the size from before the first removal.
TEST_F(BspCleanTest, SizeCausedCleaningIsReportedEvenWhenTheCountLimitEndsIt)
{
    MakeEntry(Folder("modem"), DateName(4), 2 * kMiB);
    for (int day = 3; day >= 1; --day) {
        MakeEntry(Folder("modem"), DateName(day), 10);
    }
    StartModem(R"("maxSize": 1024, "maxLogNumber": 1)");
    EXPECT_EQ(Entries(Folder("modem")), std::vector<std::string>{DateName(1)});
    ASSERT_EQ(ctx.Reports().size(), 1u);
    EXPECT_GT(ctx.Reports()[0]["DirSizeBefore"].asUInt64(), 2 * kMiB);
}

// Only the entry of 8 days ago is past the 7 days. No count or size limit is set, so its removal
// can have no other cause.
TEST_F(BspCleanTest, AgeLimitRemovesEntriesOlderThanTheLimit)
{
    for (int day : {8, 1, 0}) {
        MakeEntry(Folder("modem"), DateName(day), 10);
    }
    StartModem(R"("maxValidDay": 7)");
    EXPECT_EQ(Entries(Folder("modem")), (std::vector<std::string>{DateName(1), DateName(0)}));
}

// With pushEventOnly the size limit decides about the report alone: 2 MiB are over 1024 KiB but
// under 4096. The count limit of 1 would remove one of the two entries in an ordinary rule, and
// here both must stay.
TEST_F(BspCleanTest, PushEventOnlyReportsWithoutDeleting)
{
    struct Case {
        const char *members;
        size_t bytes;
        bool reported;
    } cases[] = {
        {R"("maxSize": 1024, "pushEventOnly": true, "maxLogNumber": 1)", 2 * kMiB, true},
        {R"("maxSize": 4096, "pushEventOnly": true, "maxLogNumber": 1)", 2 * kMiB, false},
        {R"("pushEventOnly": true)", 1, true},  // no size limit: every pass reports
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.members);
        // One manager and one context serve every case, so the folder is built anew for each.
        RemoveTree(Folder("modem"));
        MakeEntry(Folder("modem"), DateName(2), c.bytes);
        MakeEntry(Folder("modem"), DateName(1), 0);
        uint64_t size = FileUtil::GetDirectorySize(Folder("modem") + "/" + DateName(2)) +
                        FileUtil::GetDirectorySize(Folder("modem") + "/" + DateName(1));
        WriteConfig(R"([{"folderName": "modem", )" + std::string(c.members) + "}]");
        // Reports of earlier cases stay in the context, so only the increase counts.
        size_t reportsBefore = ctx.Reports().size();
        // Initialising again makes the manager take up the configuration just written and run a
        // pass with it.
        manager->DelayInit();
        EXPECT_EQ(Entries(Folder("modem")).size(), 2u);
        auto reports = ctx.Reports();
        ASSERT_EQ(reports.size(), reportsBefore + (c.reported ? 1 : 0));
        if (c.reported) {
            EXPECT_EQ(reports.back()["DirSizeBefore"].asUInt64(), size);
            // Nothing was deleted, so the size after cleaning equals the size before.
            EXPECT_EQ(reports.back()["DirSizeAfter"].asUInt64(), size);
            EXPECT_FALSE(reports.back()["IsReuseOpen"].asBool());
        }
    }
}

// The reuse partition holds 800 + 800 KiB and may hold 2048. The incoming 1024 KiB would make
// 2624, so the lowest name there goes first, and 800 + 1024 = 1824 fit. In the log folder 2048 KiB
// are over 1500, and moving day 2 away leaves 1024.
TEST_F(BspCleanTest, ReusePartitionTakesTheEntryAfterMakingRoom)
{
    ctx.Set("persist.sys.abreuse.abstatus", "yes");
    MakeEntry(ReuseFolder("modem"), "2020-01-01", 800 * kKiB);
    MakeEntry(ReuseFolder("modem"), "2020-01-02", 800 * kKiB);
    // Measured now, because this is the folder that the pass deletes to make room.
    uint64_t cleared = FileUtil::GetDirectorySize(ReuseFolder("modem") + "/2020-01-01");
    MakeEntry(Folder("modem"), DateName(2), kMiB);
    MakeEntry(Folder("modem"), DateName(1), kMiB);
    StartModem(R"("maxSize": 1500, "reuseMaxSize": 2048)");

    EXPECT_EQ(Entries(Folder("modem")), std::vector<std::string>{DateName(1)});
    EXPECT_EQ(Entries(ReuseFolder("modem")), (std::vector<std::string>{"2020-01-02", DateName(2)}));
    EXPECT_EQ(FileUtil::GetFileSize(ReuseFolder("modem") + "/" + DateName(2) + "/log.txt"), kMiB);
    ASSERT_EQ(ctx.Reports().size(), 1u);
    Json::Value report = ctx.Reports()[0];
    EXPECT_TRUE(report["IsReuseOpen"].asBool());
    EXPECT_EQ(report["ReuseClearSize"].asInt64(), static_cast<int64_t>(cleared));
    // The moved size is that of the file alone, exactly 1 MiB, while the cleared size above is
    // what GetDirectorySize gave for the folder.
    EXPECT_EQ(report["ReuseMoveSize"].asInt64(), static_cast<int64_t>(kMiB));
}

// At 3 MiB the oldest entry could not fit into 2048 KiB even if the reuse folder were emptied, so
// no copy is tried.
TEST_F(BspCleanTest, EntryLargerThanTheReuseLimitIsRemovedWithoutCopyAndEndsThePass)
{
    ctx.Set("persist.sys.abreuse.abstatus", "yes");
    MakeEntry(Folder("modem"), DateName(3), 3 * kMiB);
    MakeEntry(Folder("modem"), DateName(2), 10);
    MakeEntry(Folder("modem"), DateName(1), 10);
    StartModem(R"("maxLogNumber": 1, "reuseMaxSize": 2048)");
    // The pass ended with the large entry: the count limit waits for the next pass.
    EXPECT_EQ(Entries(Folder("modem")), (std::vector<std::string>{DateName(2), DateName(1)}));
    EXPECT_TRUE(Entries(ReuseFolder("modem")).empty());

    // The next pass takes up the count limit again. Day 2 has 10 bytes, fits, and is therefore
    // copied before it is removed.
    ASSERT_TRUE(manager->CheckAndClean(Folder("modem")));
    EXPECT_EQ(Entries(Folder("modem")), std::vector<std::string>{DateName(1)});
    EXPECT_EQ(Entries(ReuseFolder("modem")), std::vector<std::string>{DateName(2)});
}

// The property that opens the partition is not set here, so reuseMaxSize has no effect and not
// even an empty folder is made there.
TEST_F(BspCleanTest, ClosedReusePartitionOnlyDeletes)
{
    MakeEntry(Folder("modem"), DateName(2), 10);
    MakeEntry(Folder("modem"), DateName(1), 10);
    StartModem(R"("maxLogNumber": 1, "reuseMaxSize": 2048)");
    EXPECT_EQ(Entries(Folder("modem")), std::vector<std::string>{DateName(1)});
    EXPECT_FALSE(Exists(ReuseFolder("modem")));
}

// A rule given by path has no folder of its own on the reuse partition: making room there
// would delete other folders' copies, so its entries are only deleted.
TEST_F(BspCleanTest, RuleGivenByPathNeverTouchesTheReusePartition)
{
    // The partition is open, and the camera rule has a reuse limit and one entry too many, so
    // nothing but the way its folder is given keeps it from copying.
    ctx.Set("persist.sys.abreuse.abstatus", "yes");
    MakeEntry(ReuseFolder("modem"), "2020-01-01", 95 * kKiB);
    const std::string camera = root.path() + "/sdcard/orba/camera";
    MakeEntry(camera, DateName(2), 10);
    MakeEntry(camera, DateName(1), 10);
    Start(R"([{"folderPath": "/sdcard/orba/camera", "maxLogNumber": 1, "reuseMaxSize": 100},
              {"folderName": "modem"}])");
    ASSERT_TRUE(manager->CheckAndClean(camera));
    EXPECT_EQ(Entries(camera), std::vector<std::string>{DateName(1)});
    // Checked one level up, so that a copy stored under any other folder name would show as well.
    EXPECT_EQ(Entries(root.path() + "/mnt/reuse/orbalog/bsp"), std::vector<std::string>{"modem"});
    EXPECT_EQ(Entries(ReuseFolder("modem")), std::vector<std::string>{"2020-01-01"});
}

TEST_F(BspCleanTest, ChildRuleCleansItsOwnFolderAndCopiesUnderItsParent)
{
    ctx.Set("persist.sys.abreuse.abstatus", "yes");
    MakeEntry(Folder("wifi/fw"), DateName(2), 10);
    MakeEntry(Folder("wifi/fw"), DateName(1), 10);
    // The parent has a count limit of 1 and holds two entries, this one and "fw". Applied to it,
    // the limit would delete this old date, which is why the entry must still be there at the end.
    MakeEntry(Folder("wifi"), "2000-01-01", 10);  // the parent itself is never cleaned
    Start(R"([{"folderName": "wifi", "maxLogNumber": 1, "children": [
                {"folderName": "fw", "maxLogNumber": 1, "reuseMaxSize": 100}]}])");
    EXPECT_EQ(Entries(Folder("wifi/fw")), std::vector<std::string>{DateName(1)});
    EXPECT_EQ(Entries(ReuseFolder("wifi/fw")), std::vector<std::string>{DateName(2)});
    EXPECT_TRUE(Exists(Folder("wifi/2000-01-01")));
    EXPECT_TRUE(log.Contains("CheckAndClean found children items, ignore master folder clean"));
}

// A name counts as expired when its time is not later than the given one. Each pair of checks uses
// this to fix the time read from a name to the second: true at that time and false one second
// before it.
TEST_F(BspCleanTest, RamdumpTimeComesFromTheDateAndHourOfTheName)
{
    // If minutes and seconds were read, the name would stand for 10:20:30, which is 1230 seconds
    // later, and the first check would fail.
    const int64_t tenOClock = TimeUtil::DateStrToTime("2024-1-31-10", kFormat);
    // The minutes and seconds are separated by "-" and are not read.
    EXPECT_TRUE(CompareTimeStrExpired("ramdump_modem_2024-01-31_10-20-30.bin", tenOClock, true));
    EXPECT_FALSE(
        CompareTimeStrExpired("ramdump_modem_2024-01-31_10-20-30.bin", tenOClock - 1, true));
    // A time piece with a further "_" gives way to the next "_" piece.
    EXPECT_TRUE(CompareTimeStrExpired("ramdump_modem_2024-01-31_10-20-30_x.bin", tenOClock, true));
    EXPECT_FALSE(
        CompareTimeStrExpired("ramdump_modem_2024-01-31_10-20-30_x.bin", tenOClock - 1, true));
    // Outside ramdump mode the whole name is the date: a missing time is midnight.
    const int64_t midnight = TimeUtil::DateStrToTime("2024-1-31", kFormat);
    EXPECT_TRUE(CompareTimeStrExpired("2024-01-31", midnight, false));
    EXPECT_FALSE(CompareTimeStrExpired("2024-01-31", midnight - 1, false));
    // The ending of an archive does not disturb the date, so a compressed folder ages like the
    // folder it was made from.
    EXPECT_TRUE(CompareTimeStrExpired("2024-01-31.zip", midnight, false));
    // Date and time are cut to 19 characters: here the hour becomes "00000000".
    EXPECT_TRUE(CompareTimeStrExpired("ramdump_m_2024-01-31_000000000000000000000000000009.b",
                                      midnight, true));
    // Ten characters of date, the joining "-" and eight of the time make up the 19, so the 9 at
    // the end of the digits is not reached.
    EXPECT_FALSE(CompareTimeStrExpired("ramdump_m_2024-01-31_000000000000000000000000000009.b",
                                       midnight - 1, true));
}

// Covers missing pieces, pieces far longer than a date, numbers that do not fit an int, and the
// lowest int, from which nothing can be subtracted without overflow. The last name has a zero byte
// inside, and its length of 11 is given because the literal would otherwise end after "2024".
TEST_F(BspCleanTest, OddNamesNeitherOverflowNorStop)
{
    const std::string longPiece(5000, '9');
    const std::vector<std::string> names = {
        "",
        "_",
        "____",
        "ramdump",
        "ramdump_x",
        "ramdump_x_2024-01-31",
        "ramdump_x_2024-01-31_",
        "ramdump_x_" + longPiece + "_" + longPiece + "." + longPiece,
        "ramdump_x_2024-01-31_" + longPiece,
        "ramdump_x_" + longPiece + "-1-1_1-1-1.bin",
        "ramdump_x_-2147483648-1-1_1-1-1.bin",
        "ramdump_x_2024--2147483648-1_1-1-1.bin",
        "-2147483648-1-1",
        "99999999999999999999-1-1",
        "not a date",
        std::string("2024\0-01-01", 11),
    };
    // The results are ignored on purpose: these calls only have to return, in both modes.
    for (const auto &name : names) {
        for (bool ramdump : {false, true}) {
            CompareTimeStrExpired(name, 0, ramdump);
        }
    }
    // Text that is no date at all reads as the earliest time: such an entry is expired.
    EXPECT_TRUE(CompareTimeStrExpired("not a date", 0, false));
    // Any date after 1970 is later than time 0, so a readable name is kept where an unreadable one
    // is not.
    EXPECT_FALSE(CompareTimeStrExpired("2024-01-31", 0, false));
}

// The names sit on both sides of each part of the pattern. "10-20-3x" and "1-2-345" match, because
// anything may stand between the seconds and a dot; a five-digit year, a three-digit month, a
// missing dot or a capital "R" do not.
TEST_F(BspCleanTest, RamdumpModeListsOnlyRamdumpNames)
{
    const std::vector<std::string> names = {
        "ramdump_modem_2024-01-31_10-20-30.bin",
        "ramdump__2024-1-1_1-1-1.x",
        "ramdump_2024-01-31_10-20-30.bin",
        "ramdump_a_2024-01-31_10-20-30",
        "ramdump_a_2024-01-31_10-20-30.",
        "ramdump_a_2024-01-31_10-20-3x.bin",
        "ramdump_a_12024-01-31_1-2-3.b",
        "ramdump_a_b_2024-01-31_10-20-30.bin",
        "ramdump_x_2024-01-31_10-20-30_extra.log",
        "Ramdump_a_2024-01-31_10-20-30.bin",
        "ramdump_a\n_2024-01-31_10-20-30.bin",
        "ramdump_a_2024-001-31_1-2-3.bin",
        "ramdump_a_2024-01-31_1-2-345.bin",
        "ramdump_a_2024-1-31_1-2-3.bin.gz",
        "notes.txt",
    };
    ASSERT_TRUE(MakeDirs(Folder("ramdump")));
    std::set<std::string> expected;
    // The expectation is worked out by the standard library's regex, where "." does not match a
    // line break, so the name with "\n" is out. Eight of the fifteen names match.
    const std::regex pattern(R"(ramdump_.*_\d{4}-\d{1,2}-\d{1,2}_\d{1,2}-\d{1,2}-\d{1,2}.*\..*)");
    for (const auto &name : names) {
        WriteBytes(Folder("ramdump") + "/" + name, 7);
        if (std::regex_match(name, pattern)) {
            expected.insert(name);
        }
    }
    // Keeps the comparison below from passing on a set that is empty or nearly so.
    ASSERT_GE(expected.size(), 5u);
    android::sp<BSPLogConfig> rule(
        new BSPLogConfig("ramdump", "", {}, false, false, false, true, false, 0, 0, 0, 0));
    std::deque<std::string> listed;
    // Every file has 7 bytes, so the eight listed ones add up to 56; a file left off the list must
    // not count in the size either.
    EXPECT_EQ(manager->getDirTotalSize(Folder("ramdump"), listed, rule), 7 * expected.size());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

// The notes file sorts before the dumps, and as a plain name it would read as the earliest time
// and be expired. It stays because in this mode names that are not ramdumps are not considered at
// all.
TEST_F(BspCleanTest, RamdumpAgeLimitLeavesOtherFilesAlone)
{
    auto ramdump = [](int days) { return "ramdump_modem_" + DateName(days) + "_01-02-03.bin"; };
    ASSERT_TRUE(MakeDirs(Folder("ramdump")));
    for (const auto &name : {ramdump(10), ramdump(1), std::string("0-old-notes.txt")}) {
        WriteBytes(Folder("ramdump") + "/" + name, 10);
    }
    Start(R"([{"folderName": "ramdump", "watchSSRRamdumpHack": true, "maxValidDay": 7}])");
    EXPECT_EQ(Entries(Folder("ramdump")),
              (std::vector<std::string>{"0-old-notes.txt", ramdump(1)}));
}

TEST_F(BspCleanTest, LinksInsideLogFoldersAreNeverFollowed)
{
    // Outside the log folders: a folder and a file that links point at.
    TempDir outside;
    outside.WriteFile("keep/a.txt", std::string(300 * kKiB, 'k'));
    outside.WriteFile("secret.txt", "secret");
    ASSERT_TRUE(MakeDirs(Folder("modem")));
    // Named like a very old date, so that the count limit picks the link first. With days 3 to 1
    // there are four entries for a limit of 2: the link and day 3 go, day 2 is compressed and day
    // 1 stays.
    ASSERT_EQ(symlink(outside.Sub("keep").c_str(), (Folder("modem") + "/2000-01-01").c_str()), 0);
    for (int day = 3; day >= 1; --day) {
        MakeEntry(Folder("modem"), DateName(day), 10);
    }
    // This one lies inside the folder that gets compressed. Following it would put the outside
    // file's text into the archive.
    ASSERT_EQ(symlink(outside.Sub("secret.txt").c_str(),
                      (Folder("modem") + "/" + DateName(2) + "/escape").c_str()),
              0);
    StartModem(R"("maxLogNumber": 2, "compress": true)");

    // The link was the oldest entry and went as a link; the folder it named is whole.
    EXPECT_EQ(Entries(Folder("modem")),
              (std::vector<std::string>{DateName(2) + ".zip", DateName(1)}));
    EXPECT_EQ(FileUtil::GetFileSize(outside.Sub("keep/a.txt")), 300 * kKiB);
    EXPECT_EQ(ReadFileText(outside.Sub("secret.txt")), "secret");
    // The link inside the compressed folder was not packed.
    std::string day2 = Folder("modem") + "/" + DateName(2);
    EXPECT_EQ(ZipEntry(day2 + ".zip", (day2 + "/escape").substr(1)), "<missing>");
    EXPECT_EQ(ZipEntry(day2 + ".zip", (day2 + "/log.txt").substr(1)), std::string(10, 'x'));

    std::vector<std::string> files;
    EXPECT_EQ(getZipFileList(Folder("modem"), files), 0);
    // A folder that does not exist gives 1, different from the 0 for one that was listed.
    EXPECT_EQ(getZipFileList(Folder("missing"), files), 1);
}

TEST_F(BspCleanTest, WatchedFolderThatIsALinkIsNotCleaned)
{
    TempDir outside;
    for (int day = 5; day >= 1; --day) {
        // Five entries against a limit of 1: if the link were followed, four of them would be
        // gone.
        MakeEntry(outside.path(), DateName(day), 10);
    }
    ASSERT_TRUE(MakeDirs(LogRoot()));
    ASSERT_EQ(symlink(outside.path().c_str(), Folder("modem").c_str()), 0);
    ctx.Set("ro.debuggable", "1");  // a debug build keeps what is in a folder's place
    StartModem(R"("maxLogNumber": 1)");
    EXPECT_EQ(Entries(outside.path()).size(), 5u);
    // A direct call is refused as well, so the protection does not depend on what happens at the
    // start.
    EXPECT_FALSE(manager->CheckAndClean(Folder("modem")));
    EXPECT_EQ(Entries(outside.path()).size(), 5u);
}

TEST_F(BspCleanTest, EntryThatCannotBeRemovedIsSkippedAndOpenedForTheNextPass)
{
    // Root may unlink files in a folder without write permission, so the failure this test needs
    // would not happen.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    MakeEntry(Folder("modem"), DateName(3), 10);
    MakeEntry(Folder("modem"), DateName(2), 10);
    MakeEntry(Folder("modem"), DateName(1), 10);
    const std::string stuck = Folder("modem") + "/" + DateName(3);
    // Unlinking a file needs write permission on the folder that holds it, and 0500 takes that
    // away from the owner too.
    ASSERT_EQ(chmod(stuck.c_str(), 0500), 0);  // its file cannot be unlinked
    StartModem(R"("maxLogNumber": 1)");
    // Day 3 could not go, yet the pass went on to day 2 and did not stop at the first failure,
    // although this leaves two entries for a limit of 1.
    EXPECT_EQ(Entries(Folder("modem")), (std::vector<std::string>{DateName(3), DateName(1)}));
    struct stat st {};
    ASSERT_EQ(stat(stuck.c_str(), &st), 0);
    // The failed removal opened the permissions of the folder, which is what lets the next pass
    // delete it.
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    ASSERT_TRUE(manager->CheckAndClean(Folder("modem")));
    EXPECT_EQ(Entries(Folder("modem")), std::vector<std::string>{DateName(1)});
}

TEST_F(BspCleanTest, TenThousandEntriesCleanedToTheCountLimit)
{
    ASSERT_TRUE(MakeDirs(Folder("modem")));
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        // Padded to five digits, so that the order of the names is the order of the numbers: 00000
        // to 09899 are removed and the last hundred stay.
        snprintf(name, sizeof(name), "2024-01-01-%05d", i);
        WriteBytes(Folder("modem") + "/" + name, 0);
    }
    StartModem(R"("maxLogNumber": 100)");
    auto left = Entries(Folder("modem"));
    ASSERT_EQ(left.size(), 100u);
    EXPECT_EQ(left.front(), "2024-01-01-09900");
    EXPECT_EQ(left.back(), "2024-01-01-09999");
}

TEST_F(BspCleanTest, VendorCallbackReportsTheVendorsCleaning)
{
    // No folder has a rule, so both reports below can only come from the callback.
    Start("[]");
    auto callback = manager->GetLogMgrCallback();
    ASSERT_NE(callback, nullptr);
    // The vendor's own report, sent as it is.
    EXPECT_TRUE(
        callback->onCleanProcessDone(R"({"DirFullPath":"/data/vendor/bsplog/x","N":1})", 0).isOk());
    // A folder path with its size after cleaning.
    EXPECT_TRUE(callback->onCleanProcessDone("/data/vendor/bsplog/y", 4096).isOk());
    auto reports = ctx.Reports();
    ASSERT_EQ(reports.size(), 2u);
    // Comparing the whole text shows that nothing was added to the vendor's report, not even the
    // size passed beside it.
    EXPECT_EQ(android::Vantrix::JsonUtil::ConvertJsonToStr(reports[0]),
              R"({"DirFullPath":"/data/vendor/bsplog/x","N":1})");
    EXPECT_EQ(reports[1]["DirFullPath"].asString(), "/data/vendor/bsplog/y");
    // The largest 64-bit value is -1 stored unsigned. The vendor gives only the size after
    // cleaning, so the size before is marked as unknown, like the two reuse sizes below.
    EXPECT_EQ(reports[1]["DirSizeBefore"].asUInt64(), 18446744073709551615ULL);
    EXPECT_EQ(reports[1]["DirSizeAfter"].asUInt64(), 4096u);
    EXPECT_FALSE(reports[1]["IsReuseOpen"].asBool());
    EXPECT_EQ(reports[1]["ReuseClearSize"].asInt64(), -1);
    EXPECT_EQ(reports[1]["ReuseMoveSize"].asInt64(), -1);
    EXPECT_TRUE(
        log.Contains("Convert dfxJsonStr to json obj failed, treat it as standard "
                     "dirFullPath"));
    // Both kinds of vendor report go out with the same event number and pipeline as the manager's
    // own size reports.
    for (const auto &item : ctx.Inserted()) {
        EXPECT_EQ(item.event->eventId, 908002003u);
        EXPECT_EQ(item.pipeline, "dftFaultEvent");
    }
}

}  // namespace
}  // namespace vantrix_test
