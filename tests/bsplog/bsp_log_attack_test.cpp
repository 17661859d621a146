// Board-support log folders are writable by anyone: an attacker who swaps an entry for a
// link, plants one or takes a file away between the manager's check and its use, and the
// faults that an interrupted run leaves. Races are staged at the walker's steps, so each one
// happens exactly when it hurts most; the folder outside stands for a root-only one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "bsplog/bsp_test_fixture.h"
#include "fixtures/walker_pause.h"
#include "fixtures/zip_entries.h"

namespace vantrix_test {
namespace {

using Step = android::Vantrix::FolderWalker::Step;

constexpr const char *kSecret = "SECRET";

class BspAttackTest : public BspLogTest {
  protected:
    BspAttackTest()
    {
        outside = root.dir().MakeDir("private");
        chmod(outside.c_str(), 0700);
    }

    // One rule "modem" with the given members, e.g. R"("compress": true)".
    void StartModem(const std::string &members)
    {
        Start(R"([{"folderName": "modem", )" + members + "}]");
    }
    std::string Modem(const std::string &entry = "") const
    {
        return entry.empty() ? Folder("modem") : Folder("modem") + "/" + entry;
    }
    // Every entry of every archive in the folder, by archive and entry name.
    std::map<std::string, std::string> ArchivedFiles(const std::string &folder) const
    {
        std::map<std::string, std::string> all;
        for (const auto &name : Entries(folder)) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) {
                std::map<std::string, std::string> entries;
                EXPECT_TRUE(ReadZipEntries(folder + "/" + name, entries)) << name;
                for (const auto &entry : entries) {
                    all[name + ":" + entry.first] = entry.second;
                }
            }
        }
        return all;
    }
    // The outside folder's files and contents, for comparing before and after.
    std::map<std::string, std::string> OutsideFiles() const
    {
        std::map<std::string, std::string> files;
        for (const auto &name : Entries(outside)) {
            struct stat st {};
            const std::string path = outside + "/" + name;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                for (const auto &inner : Entries(path)) {
                    files[name + "/" + inner] = ReadFileText(path + "/" + inner);
                }
            } else {
                files[name] = ReadFileText(path);
            }
        }
        return files;
    }

    std::string outside;
};

// Seen: the subfolders of a dated folder swapped for links to a root-only folder while it
// was compressed put the root-only file into an archive that everyone may read.
TEST_F(BspAttackTest, SubfolderSwappedForALinkWhileCompressedPacksNothingFromOutside)
{
    root.dir().WriteFile("private/x", kSecret);
    const std::string day3 = DateName(3);
    root.dir().WriteFile("data/orbalog/bsp/modem/" + day3 + "/log.txt", "log");
    root.dir().WriteFile("data/orbalog/bsp/modem/" + day3 + "/sub/x", "inside");
    MakeEntry(Modem(), DateName(2), 10);
    MakeEntry(Modem(), DateName(1), 10);
    const auto before = OutsideFiles();

    // Once the folder has been looked at and its archive is about to be written.
    bool attacked = false;
    ScopedWalkerPause pause([&](Step step, int, const std::string &name) {
        if (!attacked && step == Step::kCreate && name == day3 + ".zip.part") {
            attacked = true;
            const std::string folder = Modem(day3);
            ASSERT_EQ(symlink(outside.c_str(), (folder + "/lnk").c_str()), 0);
            ASSERT_EQ(renameat2(AT_FDCWD, (folder + "/sub").c_str(), AT_FDCWD,
                                (folder + "/lnk").c_str(), RENAME_EXCHANGE),
                      0);
        }
    });
    StartModem(R"("compress": true)");
    ASSERT_TRUE(attacked);

    auto archived = ArchivedFiles(Modem());
    EXPECT_FALSE(archived.empty());
    for (const auto &entry : archived) {
        EXPECT_NE(entry.second, kSecret) << entry.first;
    }
    EXPECT_EQ(OutsideFiles(), before);
}

// Seen: "<entry>.zip.part" made again as a link between its removal and the archive's
// creation: a root-owned file elsewhere was truncated and overwritten.
TEST_F(BspAttackTest, UnfinishedArchiveMadeALinkIsNeverWrittenThrough)
{
    root.dir().WriteFile("private/secret", kSecret);
    const std::string day2 = DateName(2);
    MakeEntry(Modem(), day2, 1000);
    MakeEntry(Modem(), DateName(1), 10);
    // A part left by an earlier run, removed before the new one is made.
    root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + ".zip.part", "PK half");
    bool attacked = false;
    {
        ScopedWalkerPause pause([&](Step step, int, const std::string &name) {
            if (!attacked && step == Step::kCreate && name == day2 + ".zip.part") {
                attacked = true;
                ASSERT_EQ(symlink((outside + "/secret").c_str(), Modem(day2 + ".zip.part").c_str()),
                          0);
            }
        });
        StartModem(R"("compress": true)");
    }
    ASSERT_TRUE(attacked);
    EXPECT_EQ(ReadFileText(outside + "/secret"), kSecret);
    EXPECT_EQ(Entries(Modem()), (std::vector<std::string>{day2, day2 + ".zip.part", DateName(1)}));
    EXPECT_EQ(log.Count("CheckAndClean Create new zip failed!!"), 1u);

    // The next pass takes the planted link for an unfinished archive and removes it as a link.
    EXPECT_TRUE(manager->CheckAndClean(Modem()));
    EXPECT_EQ(Entries(Modem()), (std::vector<std::string>{day2 + ".zip", DateName(1)}));
    EXPECT_EQ(ReadFileText(outside + "/secret"), kSecret);
}

// Seen: a child rule's folder swapped for a link during a pass: a root-only folder elsewhere
// was emptied.
TEST_F(BspAttackTest, ChildFolderSwappedForALinkDuringAPassEmptiesNothingOutside)
{
    for (int day = 3; day >= 1; --day) {
        MakeEntry(Folder("wifi/fw"), DateName(day), 10);
        root.dir().WriteFile("private/" + DateName(day) + "/log.txt", kSecret);
    }
    const auto before = OutsideFiles();
    bool attacked = false;
    ScopedWalkerPause pause([&](Step step, int, const std::string &name) {
        if (!attacked && step == Step::kRemove && name == DateName(3)) {
            attacked = true;
            ASSERT_EQ(symlink(outside.c_str(), Folder("wifi/fwlink").c_str()), 0);
            ASSERT_EQ(renameat2(AT_FDCWD, Folder("wifi/fw").c_str(), AT_FDCWD,
                                Folder("wifi/fwlink").c_str(), RENAME_EXCHANGE),
                      0);
        }
    });
    Start(R"([{"folderName": "wifi", "children": [{"folderName": "fw", "maxLogNumber": 1}]}])");
    ASSERT_TRUE(attacked);
    EXPECT_EQ(OutsideFiles(), before);
    // The pass went on in the folder it held, now under the other name.
    EXPECT_EQ(Entries(Folder("wifi/fwlink")), std::vector<std::string>{DateName(1)});
}

// Seen: a file the daemon could not read was packed as an empty entry, the archive taken
// for whole and the folder removed. Whatever keeps a listed file from being read whole, the
// folder stays with its files, no archive is left, and one line says why.
TEST_F(BspAttackTest, FileNotReadWholeKeepsItsFolderAndGetsNoArchive)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &file)> spoil;
        bool atOpen;  // done between the listing and the open, else before the pass
        bool rootReads;
    } cases[] = {
        {"vanished", [](const std::string &file) { unlink(file.c_str()); }, true, true},
        {"became a folder",
         [](const std::string &file) {
             unlink(file.c_str());
             mkdir(file.c_str(), 0755);
         },
         true, true},
        {"became a pipe",
         [](const std::string &file) {
             unlink(file.c_str());
             mkfifo(file.c_str(), 0644);
         },
         true, true},
        {"cannot be read", [](const std::string &file) { chmod(file.c_str(), 0); }, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.rootReads && geteuid() == 0) {
            continue;  // permissions do not bind root
        }
        // A manager of its own: a cause already reported is not reported again.
        manager = new BSPLogManager();
        manager->SetPluginContext(&ctx);
        Start(R"([{"folderName": "modem", "compress": true}])");
        RemoveTree(Modem());
        const std::string day2 = DateName(2);
        root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/a.log", "a");
        root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/log.txt", "log");
        MakeEntry(Modem(), DateName(1), 10);
        const std::string file = Modem(day2 + "/log.txt");
        if (!c.atOpen) {
            c.spoil(file);
        }
        log.Clear();
        bool spoiled = !c.atOpen;
        {
            ScopedWalkerPause pause([&](Step step, int, const std::string &name) {
                if (!spoiled && step == Step::kOpenFile && name == "log.txt") {
                    spoiled = true;
                    c.spoil(file);
                }
            });
            EXPECT_FALSE(manager->CheckAndClean(Modem()));
        }
        ASSERT_TRUE(spoiled);
        EXPECT_EQ(Entries(Modem()), (std::vector<std::string>{day2, DateName(1)}));
        EXPECT_EQ(ReadFileText(Modem(day2 + "/a.log")), "a");
        EXPECT_EQ(log.Count("was not read whole"), 1u);
        chmod(file.c_str(), 0644);
    }
}

// Seen: a folder compressed again after its removal was interrupted replaced its complete
// "<date>.zip" with an archive of what was left. An archive is never replaced: a folder it
// holds whole is the rest of an interrupted removal and goes; anything else stays beside it.
TEST_F(BspAttackTest, ExistingArchiveIsNeverReplaced)
{
    const std::string day2 = DateName(2);
    auto makeArchive = [&]() {
        RemoveTree(Modem());
        root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/a.log", "aaa");
        root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/b.log", "bbbb");
        MakeEntry(Modem(), DateName(1), 10);
        EXPECT_TRUE(manager->CheckAndClean(Modem()));
        EXPECT_EQ(Entries(Modem()), (std::vector<std::string>{day2 + ".zip", DateName(1)}));
        return ReadFileText(Modem(day2 + ".zip"));
    };
    Start(R"([{"folderName": "modem", "compress": true}])");

    struct Case {
        const char *what;
        std::function<void()> leave;  // what is in the folder beside the archive
        bool folderGoes;
        const char *line;
    } cases[] = {
        {"the rest of an interrupted removal",
         [&] { root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/a.log", "aaa"); }, true,
         "holds every file of"},
        {"a file the archive does not hold",
         [&] {
             root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/a.log", "aaa");
             root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/c.log", "new");
         },
         false, "does not hold all of"},
        {"a file of another size",
         [&] { root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + "/b.log", "bb"); }, false,
         "does not hold all of"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = makeArchive();
        c.leave();
        log.Clear();
        EXPECT_TRUE(manager->CheckAndClean(Modem()));
        EXPECT_TRUE(manager->CheckAndClean(Modem()));
        EXPECT_EQ(ReadFileText(Modem(day2 + ".zip")), archive);
        EXPECT_EQ(Exists(Modem(day2)), !c.folderGoes);
        EXPECT_EQ(log.Count(c.line), 1u);
    }

    // An "archive" someone else put there is not one of ours, and is not replaced either.
    RemoveTree(Modem());
    MakeEntry(Modem(), day2, 10);
    MakeEntry(Modem(), DateName(1), 10);
    root.dir().WriteFile("data/orbalog/bsp/modem/" + day2 + ".zip", "not a zip");
    EXPECT_TRUE(manager->CheckAndClean(Modem()));
    EXPECT_EQ(ReadFileText(Modem(day2 + ".zip")), "not a zip");
    EXPECT_TRUE(Exists(Modem(day2 + "/log.txt")));
}

}  // namespace
}  // namespace vantrix_test
