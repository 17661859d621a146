// Start-up of the real daemon in a temporary root: command line, single instance, the
// choice of the plugin configuration, loading, loops and delayed plugins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixtures/daemon_fixture.h"
#include "fixtures/sample_rules.h"
#include "fixtures/wait_for.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::ReadFileText;
using vantrix_test::WaitFor;

// Starts the daemon in a fresh temporary root for each scenario and judges the start by its dump,
// log, pid file and exit status. A test first lays out files, links and properties, because the
// daemon has to find them at start-up, then starts it and asks for the plugin table through the
// control command. The recorder plugins serve as markers: which one is listed, and with which
// thread, tells which configuration took effect. Refused starts are run to their exit and expected
// to end with 255. Where work goes on after the start, as with delayed plugins, the tests poll
// instead of checking once.
const char kRecorderConfig[] =
    "plugins:1\n"
    "EventRecorder[thread:recorder]:0 static\n";

// Without arguments this asks for the whole table; with {"plugin", name} it asks one plugin. A
// failed command is reported but its output is still returned.
std::string Dump(DaemonFixture &daemon, const std::vector<std::string> &args = {})
{
    std::vector<std::string> all{"dump"};
    all.insert(all.end(), args.begin(), args.end());
    auto result = daemon.Ctl(all);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

TEST(PlatformE2eTest, SampleConfigurationStartsAndListsEveryPlugin)
{
    DaemonFixture daemon;
    daemon.MakeDeviceNodes();
    daemon.WritePluginConfig(ReadFileText(vantrix_test::SampleRulesDir() + "plugin_config"));
    // The sample configuration is run on the production binary; the other tests use the fixture's
    // default one, which has the recorder plugins.
    ASSERT_TRUE(daemon.Start({}, DaemonFixture::Binary::Production)) << daemon.Log();
    std::string dump = Dump(daemon);
    EXPECT_NE(dump.find("Load plugin 9:\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PluginName:EventRadiator Version:EventRadiator-1.0 Thread:radiator\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Load pipeline 3:\npipelineName:dftFaultEvent\npipelineName:faultPipeline\n"
                        "pipelineName:perfPipeline\n"),
              std::string::npos)
        << dump;
    // The production binary carries no test plugins.
    EXPECT_EQ(dump.find("EventRecorder"), std::string::npos);
    // An exact match: the pid file holds the digits alone, without a newline.
    EXPECT_EQ(ReadFileText(daemon.WorkDir() + "vantrix.pid"), std::to_string(daemon.pid()));
}

TEST(PlatformE2eTest, DirectoriesAreNormalisedFromTheCommandLine)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kRecorderConfig);
    // Without the leading slash and with extra trailing slashes: the same absolute folder.
    std::string work = daemon.root().substr(1) + "/custom/work//";
    // The opposite form to the work folder: a doubled leading slash and no trailing one. For a
    // root of /tmp/x this gives //tmp/x/system/etc/vantrix.
    std::string config = "/" + daemon.root() + "/system/etc/vantrix";
    ASSERT_TRUE(daemon.Start({"-workDir", work, "-configDir", config})) << daemon.Log();
    EXPECT_EQ(ReadFileText(daemon.root() + "/custom/work/vantrix.pid"),
              std::to_string(daemon.pid()));
    // The recorder can be listed only if the configuration was found, which proves the second
    // folder as the pid file proves the first.
    EXPECT_NE(
        Dump(daemon).find("PluginName:EventRecorder Version:EventRecorder-1.0 Thread:recorder"),
        std::string::npos);
}

TEST(PlatformE2eTest, SecondInstanceIsRefusedAndStalePidFilesAreReplaced)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kRecorderConfig);
    // A pid file of a process that is gone, then one holding garbage.
    pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    // Reaping matters: until then the child is a zombie whose pid still exists, and the file would
    // not name a process that is gone.
    waitpid(gone, nullptr, 0);
    for (const std::string &stale :
         {std::to_string(gone), std::string("self\n../1"), std::string("")}) {
        daemon.WriteFile("/data/orbalog/vantrix/vantrix.pid", stale);
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        EXPECT_EQ(ReadFileText(daemon.WorkDir() + "vantrix.pid"), std::to_string(daemon.pid()));
        // The next round needs this instance gone, or its start would be the refused second one.
        daemon.Kill();
    }
    ASSERT_TRUE(daemon.Start());
    // An exit value of -1 reaches the parent as its low byte, 255. The first instance must survive
    // the refusal, which the last check confirms.
    EXPECT_EQ(daemon.RunToExit({}), 255);
    EXPECT_NE(daemon.Log().find("E vantrix: IsExist platform already exist"), std::string::npos);
    EXPECT_NE(daemon.Log().find("E vantrix: main start platform failed"), std::string::npos);
    EXPECT_TRUE(daemon.Running());
}

TEST(PlatformE2eTest, LinksPlantedInTheWorkDirectoryAreNeverFollowed)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kRecorderConfig);
    // The work directory belongs to the system user, who could plant links there for root
    // to follow: one in place of the pid file, one in place of a cloud folder.
    daemon.WriteFile("/victim/secret", "first line of a secret\n");
    daemon.WriteFile("/victim/other", "keep me\n");
    const std::string secret = daemon.Path("/victim/secret");
    const std::string other = daemon.Path("/victim/other");
    // Narrow modes on the victims make a later chmod through a link visible in the comparison
    // below.
    chmod(secret.c_str(), 0600);
    chmod(other.c_str(), 0600);
    // The folder must be there before the start so that the links can be placed ahead of the
    // daemon's own files.
    vantrix_test::MakeDirs(daemon.Path("/data/orbalog/vantrix/config"));
    ASSERT_EQ(symlink(secret.c_str(), (daemon.WorkDir() + "vantrix.pid").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), (daemon.WorkDir() + "config/update0").c_str()), 0);
    // stat is enough here, as the path is the real file; mode, owner and group are kept to be
    // compared after the start.
    struct stat before {};
    ASSERT_EQ(stat(other.c_str(), &before), 0);

    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    EXPECT_EQ(ReadFileText(secret), "first line of a secret\n");
    EXPECT_EQ(ReadFileText(other), "keep me\n");
    struct stat after {};
    ASSERT_EQ(stat(other.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    struct stat pidFile {};
    // lstat looks at the name itself. With stat, a link left in place would pass as a regular
    // file.
    ASSERT_EQ(lstat((daemon.WorkDir() + "vantrix.pid").c_str(), &pidFile), 0);
    EXPECT_TRUE(S_ISREG(pidFile.st_mode));
    EXPECT_EQ(ReadFileText(daemon.WorkDir() + "vantrix.pid"), std::to_string(daemon.pid()));
    EXPECT_EQ(daemon.Log().find("first line of a secret"), std::string::npos);
}

// More that the system user can put in the work directory: the cloud configuration base
// folder as a link to a root-only folder, and in place of the pid file a second name of a
// root-only file or a pipe. The link is never followed (nothing is made where it leads), the
// file with the second name keeps its content, and neither stops the daemon from starting.
TEST(PlatformE2eTest, PidFilesAndCloudFoldersNotOfOursAreNeverUsed)
{
    // Both cases share the linked configuration folder and differ only in what occupies the pid
    // file's name.
    struct Case {
        const char *what;
        bool pipe;  // a pipe in place of the pid file, else a second name of the victim
    } cases[] = {{"a second name", false}, {"a pipe", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DaemonFixture daemon;
        daemon.WritePluginConfig(kRecorderConfig);
        daemon.WriteFile("/victim/secret", "first line of a secret\n");
        const std::string victim = daemon.Path("/victim");
        const std::string secret = daemon.Path("/victim/secret");
        chmod(secret.c_str(), 0600);
        chmod(victim.c_str(), 0700);
        vantrix_test::MakeDirs(daemon.WorkDir());
        // The whole base folder is the link here, so any cloud folder made below it would turn up
        // inside the victim folder.
        ASSERT_EQ(symlink(victim.c_str(), (daemon.WorkDir() + "config").c_str()), 0);
        const std::string pidFile = daemon.WorkDir() + "vantrix.pid";
        if (c.pipe) {
            // Opening a pipe for one direction normally blocks until the other end is opened, so a
            // daemon that did so would hang in its start.
            ASSERT_EQ(mkfifo(pidFile.c_str(), 0666), 0);
        } else {
            // A hard link is a regular file to lstat, so the file type can't reveal it; the link
            // count, now 2, can.
            ASSERT_EQ(link(secret.c_str(), pidFile.c_str()), 0);
        }

        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        EXPECT_EQ(ReadFileText(secret), "first line of a secret\n");
        // The secret must remain the only entry, which shows that no folder was made through the
        // link.
        EXPECT_EQ(vantrix_test::FolderNames(victim), std::vector<std::string>{"secret"});
        struct stat st {};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // For the second name, a count back at 1 shows that the pid file's name was detached from
        // the secret and not written through. In the pipe case it was 1 throughout.
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_EQ(lstat(pidFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadFileText(pidFile), std::to_string(daemon.pid()));
        EXPECT_NE(daemon.Log().find("IsExist " + pidFile + " was not a pid file of ours, replaced"),
                  std::string::npos);
    }
}

TEST(PlatformE2eTest, DaemonsStartedTogetherLeaveExactlyOneInstance)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kRecorderConfig);
    // The outcome depends on timing, so one round could pass by luck. From the second round on,
    // the killed survivor's pid file is still there as well.
    for (int round = 0; round < 10; round++) {
        pid_t first = daemon.SpawnDaemon();
        pid_t second = daemon.SpawnDaemon();
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        // One of the two gives up; the other keeps running.
        int status = 0;
        pid_t ended = -1;
        // WNOHANG returns 0 while both daemons run, so the wait keeps polling. If it times out,
        // ended is 0, matches neither pid and fails the assertion below.
        WaitFor([&] { return (ended = waitpid(-1, &status, WNOHANG)) > 0; });
        ASSERT_TRUE(ended == first || ended == second) << "neither daemon gave up";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
        pid_t survivor = ended == first ? second : first;
        // The other one answers once it has started, and is still there then.
        EXPECT_TRUE(WaitFor([&] { return daemon.Ctl({"dump"}).status == 0; })) << daemon.Log();
        // For a child, 0 means still running; its pid would mean that it has ended too.
        EXPECT_EQ(waitpid(survivor, &status, WNOHANG), 0) << "both daemons ended";
        kill(survivor, SIGKILL);
        // The survivor must be reaped here, or the next round's waitpid(-1) could pick it up in
        // place of one of the new daemons.
        waitpid(survivor, &status, 0);
    }
}

TEST(PlatformE2eTest, UnknownOptionExitsWithMinusOne)
{
    DaemonFixture daemon;
    // Counting the program name as 0, -bogus is argument 3, the index the log line must carry. The
    // valid option before it doesn't save the start.
    EXPECT_EQ(daemon.RunToExit({"-workDir", "/x", "-bogus", "1"}), 255);
    EXPECT_NE(daemon.Log().find("ParseArgs unsupport args 3 -bogus"), std::string::npos)
        << daemon.Log();
    EXPECT_NE(daemon.Log().find("main parse args failed"), std::string::npos);
}

TEST(PlatformE2eTest, UnwritableWorkDirectoryFailsCleanly)
{
    DaemonFixture daemon;
    daemon.WritePluginConfig(kRecorderConfig);
    // A regular file as parent makes creating the folder fail even for root, whom permission bits
    // would not stop.
    daemon.WriteFile("/blocker", "a file where a folder should be");
    EXPECT_EQ(daemon.RunToExit({"-workDir", daemon.root() + "/blocker/work"}), 255);
    EXPECT_NE(daemon.Log().find("IsExist platform create file failed"), std::string::npos);
}

TEST(PlatformE2eTest, BadConfigurationAndPropertiesStillStart)
{
    // Each case names a damaged configuration and the part of the table that must still appear. In
    // the repeated plugin case the first entry survives; in the binary case the explicit length 11
    // (4 bytes and the 7 letters) is needed because the text contains a zero byte.
    struct Case {
        const char *name;
        std::string config;
        const char *wantInDump;
    } cases[] = {
        {"missing", "", "Load plugin 0:\n"},
        {"rejected after one plugin",
         "plugins:2\nEventRecorder[thread:r]:0 static\nEventRecorder[thread:r]:0 static\n",
         "PluginName:EventRecorder Version:EventRecorder-1.0 Thread:r\n"},
        {"binary", std::string("\x01\x02\xff\x00plugins", 11), "Load plugin 0:\n"},
        {"undefined names", "plugins:1\nEventRecorder[]:0 static\npipelines:1\np:Nobody\n",
         "PluginName:EventRecorder Version:EventRecorder-1.0 Thread:Null\n"},
    };
    for (const auto &c : cases) {
        DaemonFixture daemon;
        // An empty text stands for no configuration file at all, not for an empty one.
        if (!c.config.empty()) {
            daemon.WritePluginConfig(c.config);
        }
        // Lines without an equals sign, with an empty key and with control bytes: the property
        // reader has to get past them in every case.
        daemon.WriteFile("/data/property/vantrix.prop",
                         "garbage line\n=x\n\x01\x02\nlog.tag.vantrix\n");
        ASSERT_TRUE(daemon.Start()) << c.name << daemon.Log();
        EXPECT_NE(Dump(daemon).find(c.wantInDump), std::string::npos) << c.name << Dump(daemon);
    }
}

TEST(PlatformE2eTest, DynamicAndUnknownPluginsAreAbsentAndPipelinesSkipThem)
{
    DaemonFixture daemon;
    // One plugin is marked dynamic, one is unknown and one is usable. The pipeline names the three
    // of them, so it has to be built around the two that are absent.
    daemon.WritePluginConfig(
        "plugins:3\n"
        "EventRecorder[]:0 dynamic\n"
        "ReportRecorder[]:0 static\n"
        "NoSuchPlugin[]:0 static\n"
        "pipelines:1\n"
        "p:EventRecorder ReportRecorder NoSuchPlugin\n");
    ASSERT_TRUE(daemon.Start());
    std::string dump = Dump(daemon);
    // Absent plugins keep their row in the table, marked as not loaded, so a search for the bare
    // name would prove nothing.
    EXPECT_NE(dump.find("PluginName:EventRecorder not Loaded\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PluginName:NoSuchPlugin not Loaded\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PluginName:ReportRecorder Version:ReportRecorder-1.0"), std::string::npos);
    std::string log = daemon.Log();
    EXPECT_NE(log.find("ConstructPlugin plugin EventRecorder not supported to load"),
              std::string::npos);
    EXPECT_NE(log.find("ConstructPlugin plugin NoSuchPlugin not loaded, not found in factory"),
              std::string::npos);
    EXPECT_NE(
        log.find("ConstructPipeline not found plugin EventRecorder, skip adding to pipeline p"),
        std::string::npos);
}

TEST(PlatformE2eTest, PluginsNamingOneLoopShareItsThread)
{
    DaemonFixture daemon;
    // Two plugins name shared_x and the third names another loop, so sharing has to come from the
    // name and not from a single common loop.
    daemon.WritePluginConfig(
        "plugins:3\n"
        "EventRecorder[thread:shared_x]:0 static\n"
        "ReportRecorder[thread:shared_x]:0 static\n"
        "PerfRecorder[thread:other_y]:0 static\n");
    ASSERT_TRUE(daemon.Start());
    std::string dump = Dump(daemon);
    EXPECT_NE(dump.find("PluginName:EventRecorder Version:EventRecorder-1.0 Thread:shared_x"),
              std::string::npos);
    EXPECT_NE(dump.find("PluginName:ReportRecorder Version:ReportRecorder-1.0 Thread:shared_x"),
              std::string::npos);
    std::string log = daemon.Log();
    size_t first = log.find("GetLooperByName create event looper name shared_x");
    ASSERT_NE(first, std::string::npos);
    // Searching on from just after the first hit finds nothing, so the loop was created once for
    // both plugins.
    EXPECT_EQ(log.find("GetLooperByName create event looper name shared_x", first + 1),
              std::string::npos);
    // Both got the ready broadcast; each on the dispatch loop.
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 1));
    EXPECT_EQ(daemon.Recorded("EventRecorder")[0]["thread"].asString(), "zu_unorder");
    EXPECT_EQ(daemon.Recorded("EventRecorder")[0]["eventId"].asUInt(), 0u);
    EXPECT_EQ(daemon.Recorded("EventRecorder")[0]["sender"].asString(), "platform");
}

TEST(PlatformE2eTest, DelayedPluginIsReachableOnlyAfterItsDelay)
{
    DaemonFixture daemon;
    // Three seconds leave start-up and the first dumps ample time, even on a loaded machine.
    daemon.WritePluginConfig(
        "plugins:2\n"
        "EventRecorder[thread:early]:0 static\n"
        "ReportRecorder[thread:late]:3 static\n");
    // Taken before the start, so the time measured includes the daemon's whole delay and the lower
    // bound at the end holds.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(daemon.Start());
    // The command itself succeeds for an absent plugin; only the text tells, and it has no
    // newline.
    EXPECT_EQ(Dump(daemon, {"plugin", "ReportRecorder"}), "plugin ReportRecorder not exist");
    // Pass three looked the name up, so the table lists it, empty, until the delay.
    EXPECT_NE(Dump(daemon).find("PluginName:ReportRecorder not Loaded\n"), std::string::npos);
    // Guards the two checks above: past three seconds the plugin might already be loaded, and a
    // failure there would say nothing about the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
        << "the checks above ran after the delay";
    ASSERT_TRUE(daemon.WaitForLog("GetLooperByName create event looper name late"));
    std::string after;
    // The loop's log line can come before the plugin enters the table, so the table is polled.
    EXPECT_TRUE(WaitFor([&] {
        after = Dump(daemon);
        return after.find("PluginName:ReportRecorder Version:ReportRecorder-1.0 Thread:late") !=
               std::string::npos;
    })) << after;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Empty output now differs from the "not exist" text above: the plugin is found and has
    // nothing to report.
    EXPECT_EQ(Dump(daemon, {"plugin", "ReportRecorder"}), "");
}

TEST(PlatformE2eTest, DelayedSourceIsLoadedOnceAndNeverStartedWhenItsDelayEndsDuringLoading)
{
    DaemonFixture daemon;
    // SlowLoad holds the third pass for longer than LoadProbe's delay, so the delay ends
    // before the pass reaches LoadProbe.
    daemon.WritePluginConfig(
        "plugins:2\n"
        "SlowLoad[thread:slow]:0 static\n"
        "LoadProbe[thread:probe]:1 static\n"
        "pipelines:1\n"
        "probePipeline:SlowLoad\n"
        "pipelinetriggers:1\n"
        "LoadProbe:probePipeline\n");
    // The control service answers once all three passes are done; the delayed load has run
    // once the table lists the plugin.
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    // The delayed load runs apart from the start-up passes, so its row may appear only after Start
    // has returned.
    EXPECT_TRUE(WaitFor([&] {
        return Dump(daemon).find("PluginName:LoadProbe Version:LoadProbe-1.0 Thread:probe") !=
               std::string::npos;
    })) << Dump(daemon);
    // Exactly one line is expected, the mark of a single load.
    EXPECT_EQ(ReadFileText(daemon.WorkDir() + "LoadProbe.loads"), "load\n");
    // This line records that the pass came to LoadProbe and found no constructed plugin to load,
    // although the delayed load ran.
    EXPECT_NE(daemon.Log().find("LoadPlugin plugin LoadProbe not constructed"), std::string::npos);
}

// The configuration file chosen for a region, a cloud copy, a device list and a build.
TEST(PlatformE2eTest, ConfigurationFileChoice)
{
    // Each file configures a different plugin, so the name found in the dump identifies the file
    // that was read.
    const std::string sys = "/system/etc/vantrix/";
    const std::string cloud = "/data/orbalog/vantrix/config/";
    const std::string onlyA = "plugins:1\nEventRecorder[thread:a]:0 static\n";   // system
    const std::string onlyB = "plugins:1\nReportRecorder[thread:b]:0 static\n";  // global
    const std::string onlyC = "plugins:1\nPerfRecorder[thread:c]:0 static\n";    // cloud
    // Taken together the cases give the choice: outside region CN, in either letter case, the
    // global file wins. Within it a usable cloud copy comes first, then the system file, except
    // that a stable build whose device is not in the compatible list falls back to the global one.
    // A case without a version property counts as an internal build.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> props;
        std::vector<std::string> args;
        const char *want;
    } cases[] = {
        {"no region property, global present: global",
         {{sys + "plugin_config", onlyA}, {sys + "plugin_config_global", onlyB}},
         {},
         {},
         "ReportRecorder"},
        {"region CN prefers a usable cloud copy",
         {{sys + "plugin_config", onlyA},
          {sys + "plugin_config_global", onlyB},
          {cloud + "update0/plugin_config", onlyC}},
         {{"persist.sys.vantrix.cfg", "0"}},
         {"-region", "CN"},
         "PerfRecorder"},
        {"region cn, no cloud copy, internal build: system",
         {{sys + "plugin_config", onlyA}, {sys + "plugin_config_global", onlyB}},
         {},
         {"-region", "cn"},
         "EventRecorder"},
        {"stable build, device listed in compatible: system",
         {{sys + "plugin_config", onlyA},
          {sys + "plugin_config_global", onlyB},
          {sys + "compatible", "aurora cassini\n"}},
         {{"ro.build.version.incremental", "V14.0.3.0.ABCD"}, {"ro.product.device", "cassini"}},
         {"-region", "CN"},
         "EventRecorder"},
        {"stable build, device not listed: global",
         {{sys + "plugin_config", onlyA},
          {sys + "plugin_config_global", onlyB},
          {sys + "compatible", "aurora cassini\n"}},
         {{"ro.build.version.incremental", "V14.0.3.0.ABCD"}, {"ro.product.device", "dione"}},
         {"-region", "CN"},
         "ReportRecorder"},
        {"region from the property",
         {{sys + "plugin_config", onlyA}, {sys + "plugin_config_global", onlyB}},
         {{"ro.orba.build.region", "CN"}},
         {},
         "EventRecorder"},
        // A path ending in "/" is made as a folder: a folder is never a configuration file.
        {"region CN, a folder named like the file in the cloud: system",
         {{sys + "plugin_config", onlyA},
          {sys + "plugin_config_global", onlyB},
          {cloud + "update0/plugin_config/", ""}},
         {{"persist.sys.vantrix.cfg", "0"}},
         {"-region", "CN"},
         "EventRecorder"},
        {"a folder named like the global file in the cloud: the system's global",
         {{sys + "plugin_config", onlyA},
          {sys + "plugin_config_global", onlyB},
          {cloud + "update0/plugin_config_global/", ""}},
         {{"persist.sys.vantrix.cfg", "0"}},
         {},
         "ReportRecorder"},
    };
    for (const auto &c : cases) {
        DaemonFixture daemon;
        for (const auto &[path, content] : c.files) {
            if (path.back() == '/') {
                vantrix_test::MakeDirs(daemon.Path(path));
            } else {
                daemon.WriteFile(path, content);
            }
        }
        // Properties are set before the start, since the configuration is chosen while the daemon
        // starts.
        for (const auto &[key, value] : c.props) {
            daemon.SetProperty(key, value);
        }
        ASSERT_TRUE(daemon.Start(c.args)) << c.name << daemon.Log();
        std::string dump = Dump(daemon);
        EXPECT_NE(dump.find(std::string("PluginName:") + c.want), std::string::npos)
            << c.name << "\n"
            << dump;
        // A count of one shows that a single file was used and that the candidates were not
        // merged.
        EXPECT_NE(dump.find("Load plugin 1:"), std::string::npos) << c.name << "\n" << dump;
    }
}

TEST(PlatformE2eTest, CloudFolderIsTheNewerOneUnlessThePropertyChooses)
{
    // An empty property means unset, leaving the choice to the folder times. The value "0" must
    // pick update0 although it is the older folder.
    struct Case {
        const char *property;
        const char *want;
    } cases[] = {{"", "update1"}, {"0", "update0"}, {"1", "update1"}};
    for (const auto &c : cases) {
        DaemonFixture daemon;
        const std::string base = daemon.Path("/data/orbalog/vantrix/config/");
        daemon.WriteFile("/data/orbalog/vantrix/config/update0/plugin_config",
                         "plugins:1\nEventRecorder[thread:zero]:0 static\n");
        daemon.WriteFile("/data/orbalog/vantrix/config/update1/plugin_config",
                         "plugins:1\nReportRecorder[thread:one]:0 static\n");
        // Both times, last access and last change, go back to 2001, so update1 with its current
        // time is the newer one. This has to follow the writes above, because creating a file in
        // update0 renews the folder's time.
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (base + "update0").c_str(), times, 0);
        if (c.property[0] != '\0') {
            daemon.SetProperty("persist.sys.vantrix.cfg", c.property);
        }
        // Region CN is needed for these cloud copies to be considered; there are no system files
        // to fall back on.
        ASSERT_TRUE(daemon.Start({"-region", "CN"}));
        std::string dump = Dump(daemon);
        // Wrapping in std::string compares the text; two const char pointers would compare
        // addresses.
        const char *plugin = std::string(c.want) == "update0" ? "EventRecorder" : "ReportRecorder";
        EXPECT_NE(dump.find(plugin), std::string::npos) << c.property << "\n" << dump;
    }
}

}  // namespace
