// Loading, the folder rules, folder creation and watching of the board-support log
// manager, in a temporary root.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bsplog/bsp_test_fixture.h"
#include "fixtures/sample_rules.h"
#include "os/log_mgr_service.h"
#include "utils/file_util.h"

namespace vantrix_test {
namespace {

using android::sp;
using android::Vantrix::BSPLogConfig;
using android::Vantrix::Event;

// Gives one string per rule, the folder name or, when that is empty, the folder path, so an
// ordered rule list can be compared in one assertion. A rule with both, such as modem with
// /data/x, shows up as "modem". Children are not visited; callers pass GetChildren() separately.
std::vector<std::string> RuleNames(const std::vector<sp<BSPLogConfig>> &rules)
{
    std::vector<std::string> names;
    for (const auto &rule : rules) {
        names.push_back(rule->GetFolderName().empty() ? rule->GetFolderPath()
                                                      : rule->GetFolderName());
    }
    return names;
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type: a directory with st_mode 040777 gives 0777. A path that can't be read gives 0,
// which matches none of the modes the tests expect.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class BspManagerTest : public BspLogTest {
  protected:
    // Waits until the inotify descriptor has records, then hands them to the manager.
    bool DeliverFileEvents()
    {
        struct pollfd pfd = {manager->GetPollFd(), POLLIN, 0};
        // Waits up to ten seconds for the first record. A timeout (0) and an error (-1) both end
        // in false, so callers assert the result before they look at what the manager did.
        if (poll(&pfd, 1, 10000) != 1) {
            return false;
        }
        // The zero timeout makes this drain what is already queued and stop at the first moment
        // nothing is pending. poll reports the descriptor for as long as unread records remain, so
        // OnFileEvent has to consume some on each call or the loop does not end.
        while (poll(&pfd, 1, 0) == 1) {
            manager->OnFileEvent(pfd.fd, pfd.revents);
        }
        return true;
    }
};

TEST_F(BspManagerTest, DisablePropertyKeepsThePluginFromLoading)
{
    // Only "1" and "true" disable loading. Other text, such as "yes", counts as not disabled.
    struct Case {
        const char *value;
        bool loads;
    } cases[] = {{nullptr, true}, {"0", true},  {"false", true},
                 {"yes", true},   {"1", false}, {"true", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "<unset>" : c.value);
        // The null row sets the property to an empty value, so unset and empty are treated alike
        // here.
        ctx.Set("persist.bsp.logmgr.disable", c.value == nullptr ? "" : c.value);
        // Without this, a refusal logged for one row would still be found in a later row that
        // expects none.
        log.Clear();
        EXPECT_EQ(manager->PreToLoad(), c.loads);
        EXPECT_EQ(log.Contains("PreToLoad Will not load caused by disableLogMgr is true"),
                  !c.loads);
    }
}

TEST_F(BspManagerTest, OnLoadNamesThePluginAndListensForConfigurationUpdates)
{
    manager->OnLoad();
    EXPECT_EQ(manager->GetName(), "BSPLogManager");
    EXPECT_EQ(manager->GetVersion(), "BSPLogManager.0");
    EXPECT_EQ(manager->GetListenerName(), "BSPLogManager");
    std::set<android::Vantrix::EventRange> ranges;
    // Type 1 with the single id 104 is the pair that ConfigurationUpdateReplacesTheRules sends to
    // trigger a reload; its event 103 lies just outside this range.
    ASSERT_TRUE(manager->GetListenerInfo(1, ranges));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges.begin()->begin, 104u);
    EXPECT_EQ(ranges.begin()->end, 104u);
    EXPECT_TRUE(log.Contains("OnLoad BSPLogManager Load Done! isDebug:0\n"));
}

TEST_F(BspManagerTest, EveryFieldIsReadWithItsChildren)
{
    // The large values probe the field widths: maxSize is 2^54 and needs a 64-bit field, while
    // maxLogNumber is 2^32 - 1, the largest value 32 unsigned bits hold. One more, 4294967296, is
    // rejected in the next test.
    Start(R"([{"folderName": "modem", "folderPath": "/data/x", "compress": true,
               "delayCompress": true, "pushEventOnly": true, "watchSSRRamdumpHack": true,
               "inVendor": false, "maxSize": 18014398509481984, "reuseMaxSize": 2048,
               "maxValidDay": 7, "maxLogNumber": 4294967295,
               "children": [{"folderName": "fw", "children": [{"folderName": "deep"}]}]},
              {"folderPath": "/sdcard/orba/logs"}])");
    const auto &rules = manager->GetRules();
    ASSERT_EQ(RuleNames(rules), (std::vector<std::string>{"modem", "/sdcard/orba/logs"}));
    const auto &modem = rules[0];
    EXPECT_EQ(modem->GetFolderPath(), "/data/x");
    EXPECT_TRUE(modem->GetNeedCompress());
    EXPECT_TRUE(modem->GetNeedDelayCompress());
    EXPECT_TRUE(modem->GetNeedPushEventOnly());
    EXPECT_TRUE(modem->GetWatchSSRRamdumpHack());
    EXPECT_FALSE(modem->GetIsInVendor());
    EXPECT_EQ(modem->GetMaxSize(), 18014398509481984ULL);
    EXPECT_EQ(modem->GetReuseMaxSize(), 2048u);
    EXPECT_EQ(modem->GetValidDay(), 7u);
    EXPECT_EQ(modem->GetMaxLogNumber(), 4294967295u);
    ASSERT_EQ(RuleNames(modem->GetChildren()), std::vector<std::string>{"fw"});
    EXPECT_EQ(RuleNames(modem->GetChildren()[0]->GetChildren()), std::vector<std::string>{"deep"});
    // This rule gives nothing but a path, so it shows the defaults: flags are off, limits are 0
    // and there are no children.
    const auto &sdcard = rules[1];
    EXPECT_FALSE(sdcard->GetNeedCompress());
    EXPECT_EQ(sdcard->GetMaxSize(), 0u);
    EXPECT_EQ(sdcard->GetMaxLogNumber(), 0u);
    EXPECT_TRUE(sdcard->GetChildren().empty());
}

TEST_F(BspManagerTest, InvalidElementsAreSkippedWithTheirChildren)
{
    // loggedName is the folder name when it is a string, empty when the object has none, and
    // "INVALID" when the name has another type or the element is no object at all.
    struct Case {
        const char *element;
        const char *loggedName;
    } cases[] = {
        {R"({"folderName": "a", "maxSize": "1024", "children": [{"folderName": "c"}]})", "a"},
        {R"({"folderName": 5})", "INVALID"},
        {R"({"folderName": ["a"]})", "INVALID"},
        {R"("modem")", "INVALID"},
        {R"(7)", "INVALID"},
        {R"({"folderName": "a", "compress": "true"})", "a"},
        {R"({"folderName": "a", "inVendor": 1})", "a"},
        {R"({"folderName": "a", "maxLogNumber": -1})", "a"},
        {R"({"folderName": "a", "maxLogNumber": 4294967296})", "a"},
        {R"({"folderName": "a", "maxValidDay": true})", "a"},
        {R"({"folderName": "a", "reuseMaxSize": -0.5})", "a"},
        {R"({"folderName": "a", "folderPath": 3})", "a"},
        {R"({"folderName": "a", "children": {"folderName": "c"}})", "a"},
        {R"({"folderName": ".."})", ".."},
        {R"({"folderName": "."})", "."},
        {R"({"folderName": "../etc"})", "../etc"},
        {R"({"folderName": "a/b"})", "a/b"},
        {R"({"folderName": "/etc"})", "/etc"},
        {R"({"folderPath": "relative/logs"})", ""},
        {R"({"folderPath": "/"})", ""},
        {R"({"folderPath": "/data"})", ""},
        {R"({"folderPath": "/data/orbalog/bsp"})", ""},
        {R"({"folderPath": "/sdcard/"})", ""},
        {R"({"folderPath": "/sdcard//"})", ""},
        {R"({"folderPath": "/sdcardx/logs"})", ""},
        {R"({"folderPath": "/data/vendor/bsplog/x"})", ""},
        {R"({"folderPath": "/sdcard/../data/system"})", ""},
        {R"({"folderPath": "/sdcard/x/.."})", ""},
        {R"({"folderName": "", "folderPath": ""})", ""},
        {R"({})", ""},
    };
    // The path rows show that a folder must lie strictly below the sdcard or the log root. The
    // roots themselves fail even with trailing slashes, /sdcardx/logs fails although it begins
    // with the same letters, and a ".." component fails wherever it stands, as in /sdcard/x/.. .
    for (const auto &c : cases) {
        SCOPED_TRACE(c.element);
        log.Clear();
        // The bad element comes first and a good one follows, so the expected list of just "ok"
        // proves two things: one bad element does not stop the parsing, and the child "c" of a
        // skipped rule is not moved up to the top level.
        WriteConfig(std::string("[") + c.element + R"(, {"folderName": "ok"}])");
        // DelayInit reads the file again on each call and replaces the rules, which lets one
        // manager serve all rows.
        manager->DelayInit();
        EXPECT_EQ(RuleNames(manager->GetRules()), std::vector<std::string>{"ok"});
        EXPECT_TRUE(log.Contains(
            std::string("ConvertConfigObjToVec Invalid Config found!!Please check the config "
                        "json!! folderName: ") +
            c.loggedName + " will be skip"));
    }
    // Paths below the sdcard or the log root are folders of their own.
    WriteConfig(
        R"([{"folderPath": "/sdcard/orba/logs"}, {"folderPath": "/data/orbalog/bsp/x/y"}])");
    // The second path is two levels below /data/orbalog/bsp, the folder that was refused as a rule
    // of its own in the table above.
    manager->DelayInit();
    EXPECT_EQ(RuleNames(manager->GetRules()),
              (std::vector<std::string>{"/sdcard/orba/logs", "/data/orbalog/bsp/x/y"}));
    // A NUL byte would cut the path short.
    WriteConfig(R"([{"folderName": "a\u0000b"}, {"folderName": "ok"}])");
    // The raw string keeps the backslash, so the JSON parser is what turns the escape into a NUL.
    // Used as a C string, the name would then read as "a" and the rule would act on a different
    // folder.
    manager->DelayInit();
    EXPECT_EQ(RuleNames(manager->GetRules()), std::vector<std::string>{"ok"});
    // A child is addressed by its name: one without is skipped, its parent kept.
    WriteConfig(
        R"([{"folderName": "p", "children": [{"folderPath": "/x"}, {"folderName": "c"}]}])");
    manager->DelayInit();
    // Asserted, not just expected, because the next line indexes the first rule.
    ASSERT_EQ(RuleNames(manager->GetRules()), std::vector<std::string>{"p"});
    EXPECT_EQ(RuleNames(manager->GetRules()[0]->GetChildren()), std::vector<std::string>{"c"});
}

// A failed load leaves the rules in memory untouched, so a broken or missing file does not stop
// the log folders from being managed. Valid JSON that is not an array fails in the same way as
// broken text.
TEST_F(BspManagerTest, UnreadableConfigurationKeepsThePreviousRules)
{
    Start(R"([{"folderName": "modem"}])");
    struct Case {
        const char *content;  // nullptr: no file
        const char *message;
    } cases[] = {
        {"{not json", "GetConfigFromJson parse config json error!!"},
        {R"({"folderName": "x"})", "GetConfigFromJson parse config json error!!"},
        {"", "GetConfigFromJson parse config json error!!"},
        {nullptr, "GetConfigFromJson open config failed!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content == nullptr ? "<missing>" : c.content);
        // Removing the file first gives the null row its missing file; the other rows write a new
        // one afterwards.
        unlink((root.path() + "/system/etc/vantrix/bsp_log_config.json").c_str());
        if (c.content != nullptr) {
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before DelayInit reads it.
            std::ofstream(root.path() + "/system/etc/vantrix/bsp_log_config.json") << c.content;
        }
        log.Clear();
        manager->DelayInit();
        EXPECT_EQ(RuleNames(manager->GetRules()), std::vector<std::string>{"modem"});
        EXPECT_TRUE(log.Contains(c.message));
    }
    // An empty array is a configuration without folders.
    WriteConfig("[]");
    // Unlike the empty file above, which is a parse error and keeps modem, "[]" parses and
    // therefore replaces the rules with none.
    manager->DelayInit();
    EXPECT_TRUE(manager->GetRules().empty());
}

TEST_F(BspManagerTest, RulesAreFoundByNameOrPath)
{
    Start(R"([{"folderName": "modem", "children": [{"folderName": "fw"}]},
              {"folderPath": "/sdcard/orba/logs"},
              {"folderName": "gps", "inVendor": true}])");
    // Output argument of the lookup: null for a top-level rule, the enclosing rule for a child.
    // The same variable is reused by the lookups below.
    sp<BSPLogConfig> parent;
    for (const std::string &key : {std::string("modem"), Folder("modem")}) {
        auto rule = manager->GetConfigByFolderName(key, parent);
        ASSERT_NE(rule, nullptr) << key;
        EXPECT_EQ(rule->GetFolderName(), "modem");
        EXPECT_EQ(parent, nullptr);
    }
    // A child is found by its bare name, without its parent's, as well as by its full path.
    for (const std::string &key : {std::string("fw"), Folder("modem/fw")}) {
        auto rule = manager->GetConfigByFolderName(key, parent);
        ASSERT_NE(rule, nullptr) << key;
        EXPECT_EQ(rule->GetFolderName(), "fw");
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->GetFolderName(), "modem");
    }
    // The key carries the temporary root, while the rule keeps the path as configured. The lookup
    // therefore has to compare full paths, not the configured text.
    auto sdcard = manager->GetConfigByFolderName(root.path() + "/sdcard/orba/logs", parent);
    ASSERT_NE(sdcard, nullptr);
    EXPECT_EQ(sdcard->GetFolderPath(), "/sdcard/orba/logs");
    // inVendor moves the folder from the log root to /data/vendor/bsplog, and both the lookup and
    // GetFullPath follow that.
    auto gps = manager->GetConfigByFolderName(root.path() + "/data/vendor/bsplog/gps", parent);
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(manager->GetFullPath(gps), root.path() + "/data/vendor/bsplog/gps");

    log.Clear();
    // An unknown folder gives null and a log line. CheckAndClean relies on the same lookup and
    // returns false for it.
    EXPECT_EQ(manager->GetConfigByFolderName(Folder("other"), parent), nullptr);
    EXPECT_TRUE(log.Contains("GetConfigByFolderName ERR! config not found for " + Folder("other")));
    EXPECT_FALSE(manager->CheckAndClean(Folder("other")));
    EXPECT_TRUE(log.Contains("CheckAndClean get config failed for " + Folder("other") + "!!"));
}

TEST_F(BspManagerTest, FoldersAreCreatedWithTheirModesAndWatched)
{
    Start(R"([{"folderName": "modem"},
              {"folderName": "wifi", "children": [{"folderName": "fw"}]},
              {"folderPath": "/sdcard/orba/logs"}])");
    EXPECT_EQ(ModeOf(LogRoot()), 0775u);
    for (const auto &name : {"modem", "wifi", "wifi/fw"}) {
        // The exact comparison also catches modes cut by the umask: a plain mkdir with 0777 under
        // umask 022 would leave 0755.
        EXPECT_EQ(ModeOf(Folder(name)), 0777u) << name;
        EXPECT_EQ(manager->GetWatchedFolders().count(Folder(name)), 1u) << name;
    }
    EXPECT_TRUE(log.Contains(
        "WatchLogFolder BSPLogManager: child watch dir added:" + Folder("wifi/fw") + " \n"));
    EXPECT_TRUE(
        log.Contains("WatchLogFolder BSPLogManager: watch dir added:" + Folder("modem") + " \n"));

    // The sdcard folder waits for the sdcard.
    const std::string sdcard = root.path() + "/sdcard/orba/logs";
    // The temporary root has no sdcard directory yet, so at start the rule is kept but its folder
    // is neither made nor watched.
    EXPECT_FALSE(manager->IsSdcardReady());
    EXPECT_FALSE(Exists(sdcard));
    EXPECT_TRUE(log.Contains(
        "WatchAllLogFolder WatchAllLogFolder: sdcard not Ready, skip and watch it later"));
    // Running the task too early changes nothing and can be repeated; it does the postponed work
    // once the sdcard is there.
    manager->MonitorSdcardWatchTask();
    EXPECT_TRUE(log.Contains(
        "MonitorSdcardWatchTask MonitorSdcardWatchTask: sdcard is still not ready, skip watch "
        "task!"));
    // Only the sdcard directory itself is made here. The orba/logs part below it has to come from
    // the manager.
    ASSERT_TRUE(MakeDirs(root.path() + "/sdcard"));
    manager->MonitorSdcardWatchTask();
    EXPECT_TRUE(manager->IsSdcardReady());
    EXPECT_EQ(ModeOf(sdcard), 0777u);
    EXPECT_EQ(manager->GetWatchedFolders().count(sdcard), 1u);
}

TEST_F(BspManagerTest, NewEntryInAWatchedFolderStartsACleaning)
{
    MakeEntry(Folder("modem"), DateName(3), 10);
    MakeEntry(Folder("modem"), DateName(2), 10);
    // Two entries meet the limit of 2 exactly, so the cleaning at start removes nothing and the
    // later removal can only come from the new entry.
    Start(R"([{"folderName": "modem", "maxLogNumber": 2}])");
    ASSERT_EQ(Entries(Folder("modem")).size(), 2u);

    log.Clear();
    ASSERT_TRUE(MakeDirs(Folder("modem/" + DateName(1))));
    ASSERT_TRUE(DeliverFileEvents());
    EXPECT_TRUE(log.Contains("CheckAndClean Start CheckAndClean " + Folder("modem")));
    // The third entry went over the limit, and DateName(3), first in order, was removed.
    EXPECT_EQ(Entries(Folder("modem")), (std::vector<std::string>{DateName(2), DateName(1)}));

    // Archives are made by the cleaning itself and start none.
    log.Clear();
    WriteBytes(Folder("modem") + "/" + DateName(0) + ".zip", 10);
    ASSERT_TRUE(DeliverFileEvents());
    EXPECT_TRUE(log.Contains("OnFileEvent handle file event in " + Folder("modem") + " \n"));
    EXPECT_EQ(log.Count("Start CheckAndClean"), 0u);
    // Three entries are again over the limit of 2. That all of them remain shows, besides the log,
    // that no cleaning ran for the archive.
    EXPECT_EQ(Entries(Folder("modem")).size(), 3u);
}

// Seen: 20,000 new entries in a watched folder started a full pass each, 15 MB of log in two
// seconds. The records of a burst are read first and make one pass, and the lines that pass
// logs about its entries are bounded, with one line for the rest.
TEST_F(BspManagerTest, BurstOfNewEntriesMakesOnePassWithBoundedLines)
{
    constexpr int kEntries = 20000;
    Start(R"([{"folderName": "modem", "maxLogNumber": 100}])");
    log.Clear();
    int dir = open(Folder("modem").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Nothing reads the descriptor during this loop, so the records pile up. Linux queues 16384 by
    // default and drops the rest, so the pass has to list the folder and can't count on one record
    // per entry.
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        // The number is padded to five digits so that the names sort in the order they are made,
        // which fixes the entries that survive.
        snprintf(name, sizeof(name), "2024-01-01-%05d", i);
        // O_EXCL makes a name that already exists fail, so the loop leaves exactly kEntries files.
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    close(dir);
    ASSERT_TRUE(DeliverFileEvents());

    auto left = Entries(Folder("modem"));
    ASSERT_EQ(left.size(), 100u);
    // Of 20000 entries numbered from 0, the limit of 100 keeps the last ones, 19900 to 19999.
    EXPECT_EQ(left.front(), "2024-01-01-19900");
    // One pass is possible only if OnFileEvent reads all waiting records before it cleans.
    // Cleaning after each buffer would make the drain loop start several passes.
    EXPECT_EQ(log.Count("Start CheckAndClean"), 1u);
    EXPECT_EQ(log.Count("more lines of this pass not logged"), 1u);
    // The pass's own lines, and a few about the burst itself.
    EXPECT_LE(log.Lines().size(), android::Vantrix::kBspMaxPassLines + 10);
}

TEST_F(BspManagerTest, RemovedWatchedFolderLosesItsWatch)
{
    Start(R"([{"folderName": "modem"}, {"folderName": "gps"}])");
    ASSERT_EQ(manager->GetWatchedFolders().size(), 2u);
    RemoveTree(Folder("modem"));
    // Records about the watched folder itself carry no entry name, so their length is zero. That
    // is how the manager tells a removed folder from a change inside one.
    ASSERT_TRUE(DeliverFileEvents());
    EXPECT_EQ(manager->GetWatchedFolders().count(Folder("modem")), 0u);
    EXPECT_EQ(manager->GetWatchedFolders().count(Folder("gps")), 1u);
    EXPECT_EQ(log.Count("Remove watch because event len is zero, user may removed watched folder"),
              1u);
    // Made again, it is not watched again until the next start.
    ASSERT_TRUE(MakeDirs(Folder("modem/2024-01-01")));
    // An inotify watch belongs to the directory that was removed, not to its path, so a new
    // directory of the same name starts without one.
    EXPECT_EQ(manager->GetWatchedFolders().count(Folder("modem")), 0u);
}

// Whether the file goes depends on ro.debuggable: empty and "0" count as a user build and delete
// it, "1" and "true" keep it with a warning.
TEST_F(BspManagerTest, FileInPlaceOfALogFolderGoesOnUserBuildsOnly)
{
    struct Case {
        const char *debuggable;
        bool kept;
    } cases[] = {{"", false}, {"0", false}, {"1", true}, {"true", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.debuggable);
        // Each row gets its own manager, so no rules or watches from the row before can influence
        // the result.
        sp<BSPLogManager> fresh(new BSPLogManager());
        fresh->SetPluginContext(&ctx);
        ctx.Set("ro.debuggable", c.debuggable);
        RemoveTree(LogRoot());
        root.dir().WriteFile("data/orbalog/bsp/modem", "not a folder");
        root.dir().WriteFile("data/orbalog/bsp/wifi/fw", "not a folder either");
        WriteConfig(R"([{"folderName": "modem"},
                        {"folderName": "wifi", "children": [{"folderName": "fw"}]}])");
        log.Clear();
        fresh->OnLoad();
        // OnLoad has to leave an open inotify descriptor, because DelayInit adds its watches to
        // it.
        ASSERT_GT(fresh->GetPollFd(), 0);
        fresh->DelayInit();
        EXPECT_EQ(Exists(Folder("modem")), c.kept);
        EXPECT_EQ(Exists(Folder("wifi/fw")), c.kept);
        // A file gets no watch in either kind of build, whether it was kept or deleted.
        EXPECT_EQ(fresh->GetWatchedFolders().count(Folder("modem")), 0u);
        if (c.kept) {
            EXPECT_EQ(ReadFileText(Folder("modem")), "not a folder");
            EXPECT_TRUE(log.Contains("WatchLogFolder WARNING: File " + Folder("modem") +
                                     " in master log folder will be delete and recreate as "
                                     "directory in user build!!!!!"));
        } else {
            EXPECT_TRUE(log.Contains("WatchLogFolder BSPLogManager: path " + Folder("modem") +
                                     " is not a directory! we can only monitor directory, "
                                     "delete it."));
        }
    }
}

TEST_F(BspManagerTest, LinkInPlaceOfALogFolderChangesNothingElsewhere)
{
    TempDir outside;
    outside.WriteFile("private/data.txt", "mine");
    // A private mode that differs from the 0777 of log folders, so a chmod that followed the link
    // would show.
    ASSERT_EQ(chmod(outside.Sub("private").c_str(), 0700), 0);
    ASSERT_TRUE(MakeDirs(Folder("wifi")));
    ASSERT_EQ(symlink(outside.Sub("private").c_str(), Folder("modem").c_str()), 0);
    // One link stands in for a top-level folder and one for a child folder, as both kinds of rule
    // must be covered.
    ASSERT_EQ(symlink(outside.Sub("private").c_str(), Folder("wifi/fw").c_str()), 0);
    Start(R"([{"folderName": "modem"},
              {"folderName": "wifi", "children": [{"folderName": "fw"}]}])");
    // Neither the mode nor the files of the folder the links named changed; the links went.
    EXPECT_EQ(ModeOf(outside.Sub("private")), 0700u);
    EXPECT_EQ(ReadFileText(outside.Sub("private/data.txt")), "mine");
    EXPECT_FALSE(Exists(Folder("modem")));
    EXPECT_FALSE(Exists(Folder("wifi/fw")));
    EXPECT_EQ(manager->GetWatchedFolders().count(Folder("modem")), 0u);
}

TEST_F(BspManagerTest, LinkInPlaceOfAParentFolderChangesNothingElsewhere)
{
    // A writer of the log root puts a link where the parent of a child rule's folder is: the
    // child's folder is neither made nor removed in the folder the link names.
    struct Case {
        const char *name;
        // With a file there, following the link would find a file in place of a log folder and
        // could delete it. Without one, following it would create the folder fw inside the private
        // directory.
        bool fileThere;
    } cases[] = {{"a file of the child's name goes", true}, {"no folder is made", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside;
        ASSERT_TRUE(MakeDirs(outside.Sub("private")));
        if (c.fileThere) {
            outside.WriteFile("private/fw", "mine");
        }
        ASSERT_EQ(chmod(outside.Sub("private").c_str(), 0700), 0);
        // Clears the link of the row before; symlink fails when the path already exists.
        RemoveTree(LogRoot());
        ASSERT_TRUE(MakeDirs(LogRoot()));
        ASSERT_EQ(symlink(outside.Sub("private").c_str(), Folder("wifi").c_str()), 0);
        sp<BSPLogManager> fresh(new BSPLogManager());
        fresh->SetPluginContext(&ctx);
        WriteConfig(R"([{"folderName": "wifi", "children": [{"folderName": "fw"}]}])");
        fresh->OnLoad();
        ASSERT_GT(fresh->GetPollFd(), 0);
        fresh->DelayInit();
        EXPECT_EQ(ModeOf(outside.Sub("private")), 0700u);
        if (c.fileThere) {
            EXPECT_EQ(ReadFileText(outside.Sub("private/fw")), "mine");
        } else {
            EXPECT_FALSE(Exists(outside.Sub("private/fw")));
        }
        EXPECT_EQ(fresh->GetWatchedFolders().count(Folder("wifi/fw")), 0u);
    }
}

TEST_F(BspManagerTest, ConfigurationUpdateReplacesTheRules)
{
    Start(R"([{"folderName": "modem"}])");
    size_t watched = manager->GetWatchedFolders().size();
    WriteConfig(R"([{"folderName": "modem", "maxLogNumber": 1}, {"folderName": "gps"}])");

    // The new file is already on disk, so if event 103 caused a reload, gps would appear in the
    // check below.
    sp<Event> other(new Event("vantrix"));
    other->type = 1;
    other->eventId = 103;
    manager->OnUnorderedEvent(other);
    EXPECT_EQ(RuleNames(manager->GetRules()), std::vector<std::string>{"modem"});

    sp<Event> update(new Event("vantrix"));
    update->type = 1;
    update->eventId = 104;
    // The reload happens within the call, so the new rules can be checked at once.
    manager->OnUnorderedEvent(update);
    EXPECT_EQ(RuleNames(manager->GetRules()), (std::vector<std::string>{"modem", "gps"}));
    EXPECT_EQ(manager->GetRules()[0]->GetMaxLogNumber(), 1u);
    EXPECT_TRUE(log.Contains("OnUnorderedEvent update config done!"));
    // Watches stay as they were.
    EXPECT_EQ(manager->GetWatchedFolders().size(), watched);
}

// Records what the daemon asks of the vendor side.
class FakeLogMgr : public android::Vantrix::BSPLogManager::ILogMgr {
  public:
    android::binder::Status newInotify(int32_t *handle) override
    {
        *handle = 7;
        calls.push_back("newInotify");
        return android::binder::Status::ok();
    }
    android::binder::Status addWatch(int32_t handle, const std::string &path, int32_t mask,
                                     int32_t *result) override
    {
        std::ostringstream call;
        // std::hex comes after the handle and so affects only the mask, which is recorded without
        // a prefix: 0x1000100 becomes "1000100".
        call << "addWatch " << handle << " " << path << " " << std::hex << mask;
        calls.push_back(call.str());
        *result = 1;
        return android::binder::Status::ok();
    }
    android::binder::Status triggerClean(const std::string &path, bool *accepted) override
    {
        calls.push_back("triggerClean " + path);
        *accepted = true;
        return android::binder::Status::ok();
    }
    android::binder::Status updateConfig(const std::string &config, bool *taken) override
    {
        // Records only the length of the configuration, which the test compares with the length of
        // the text it wrote.
        calls.push_back("updateConfig " + std::to_string(config.size()));
        *taken = true;
        return android::binder::Status::ok();
    }
    android::binder::Status registerCallback(
        const sp<aidl::vendor::zentro::hardware::vantrix::ILogMgrCallback> &cb) override
    {
        // Notes whether a callback was passed but does not keep it, so the fake never calls back
        // into the daemon.
        calls.push_back(cb != nullptr ? "registerCallback" : "registerCallback null");
        return android::binder::Status::ok();
    }
    // All methods append here, so a test can check the order across different calls as well as
    // their arguments.
    std::vector<std::string> calls;
};

// Installs a vendor service for the scope's lifetime.
class VendorServiceScope {
  public:
    explicit VendorServiceScope(const sp<FakeLogMgr> &service)
    {
        android::ReplaceLogMgrServiceForTesting(service);
    }
    // Runs even when a failed ASSERT leaves the test early, so later tests don't find this service
    // still installed.
    ~VendorServiceScope() { android::ReplaceLogMgrServiceForTesting(nullptr); }
};

// An array, not a pointer, so sizeof gives the text length plus the closing NUL; the test
// subtracts that one. It holds a vendor rule at the top level and a vendor child under an ordinary
// parent.
const char kVendorConfig[] = R"([{"folderName": "gps", "inVendor": true},
    {"folderName": "wifi", "children": [{"folderName": "fw", "inVendor": true}]}])";

TEST_F(BspManagerTest, VendorFoldersGoToTheVendorService)
{
    sp<FakeLogMgr> service(new FakeLogMgr());
    // Has to be in place before Start, since the service is already used while the manager
    // initialises.
    VendorServiceScope scope(service);
    Start(kVendorConfig);
    const std::string vendor = root.path() + "/data/vendor/bsplog";
    // The whole sequence is compared because its order matters: the service gets the configuration
    // before it is asked to clean by it, and newInotify must supply the handle before addWatch can
    // use it. The ordinary folder wifi appears in no call of its own.
    EXPECT_EQ(service->calls, (std::vector<std::string>{
                                  "updateConfig " + std::to_string(sizeof(kVendorConfig) - 1),
                                  "triggerClean " + vendor + "/gps",
                                  "triggerClean " + vendor + "/wifi/fw",
                                  "newInotify",
                                  "registerCallback",
                                  "addWatch 7 " + vendor + "/gps 1000100",
                                  "addWatch 7 " + vendor + "/wifi/fw 1000100",
                              }));
    EXPECT_TRUE(log.Contains("CleanAll Trigger Clean to Aidl success!!"));
    EXPECT_TRUE(log.Contains("WatchLogFolder Added Vendor Folder To Watch Succeed!"));
    EXPECT_TRUE(log.Contains("DelayInit init Vendor New INotify Succeed, fd 7"));
    // The ordinary parent is watched by the daemon itself.
    EXPECT_EQ(manager->GetWatchedFolders().count(Folder("wifi")), 1u);
}

TEST_F(BspManagerTest, WithoutTheVendorServiceVendorFoldersAreOnlyLogged)
{
    Start(kVendorConfig);
    EXPECT_TRUE(log.Contains("CleanAll Vantrix Vendor Aidl is null!!! skip clean"));
    EXPECT_TRUE(log.Contains("DelayInit Vantrix Vendor LogMgr Service is nullptr!!"));
    EXPECT_TRUE(log.Contains("WatchLogFolder Vendor Log Mgr Service Is Null!!"));
    // The daemon does not fall back to watching the vendor folder itself when the service is
    // missing.
    EXPECT_EQ(manager->GetWatchedFolders().count(root.path() + "/data/vendor/bsplog/gps"), 0u);
}

TEST_F(BspManagerTest, SampleConfigurationIsValid)
{
    std::string text;
    ASSERT_TRUE(android::Vantrix::FileUtil::LoadStringFromFile(
        SampleRulesDir() + "bsp_log_config.json", text));
    // The text is parsed a second time, apart from the manager, to learn how many top-level rules
    // it should produce.
    Json::Value array;
    ASSERT_TRUE(android::Vantrix::JsonUtil::ConvertStrToJson(text, array));
    Start(text);
    EXPECT_EQ(manager->GetRules().size(), array.size());
    // The size above covers top-level rules only. A skipped child would leave it unchanged, so the
    // log is checked as well.
    EXPECT_EQ(log.Count("Invalid Config found"), 0u);
}

}  // namespace
}  // namespace vantrix_test
