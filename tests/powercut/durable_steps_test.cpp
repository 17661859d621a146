// The daemon's own file steps on the power-cut file system: each step that the daemon counts
// as done (a folder made, information lines written, files handed over to "uploading") is
// still there after a cut right after it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/property_store.h"
#include "os/root_path.h"
#include "plugins/event_info_folder.h"
#include "powercut/powercut_mount.h"
#include "utils/file_util.h"
#include "utils/folder_walker.h"

namespace vantrix_test {
namespace {

using android::PropertyStore;
using android::Vantrix::EventInfoFolder;
using android::Vantrix::FileUtil;
using android::Vantrix::FolderWalker;

// What a path holds after the cut: its text, "<folder>", or "<none>".
std::string Found(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return "<none>";
    }
    return S_ISDIR(st.st_mode) ? "<folder>" : ReadFileText(path);
}

TEST(PowercutStepsTest, WhatTheDaemonCountsAsDoneSurvivesACut)
{
    struct Case {
        const char *name;
        // Acts on the mount; the folder "0" with "eventinfo.901" ("a\n") and the property
        // file with the upload switch on are durable before.
        std::function<void(const std::string &)> act;
        std::vector<std::pair<std::string, std::string>> expect;
    };
    auto write = [](const std::string &m, const std::string &name, const std::string &text) {
        EXPECT_TRUE(EventInfoFolder::WriteWhole(FolderWalker::Open(m + "/0"), name, text, false));
    };
    // A property written with the mount as the root, which is put back afterwards.
    auto setprop = [](const std::string &m, const std::string &key, const std::string &value) {
        const char *old = getenv(android::kRootEnvVar);
        const bool wasSet = old != nullptr;
        const std::string saved = wasSet ? old : "";
        setenv(android::kRootEnvVar, m.c_str(), 1);
        EXPECT_TRUE(PropertyStore::Instance().Set(key, value));
        if (wasSet) {
            setenv(android::kRootEnvVar, saved.c_str(), 1);
        } else {
            unsetenv(android::kRootEnvVar);
        }
    };
    const Case cases[] = {
        {"a folder chain made by path",
         [](const std::string &m) { EXPECT_TRUE(FileUtil::CreateDirectory(m + "/w/x/y", 0775)); },
         {{"w/x/y", "<folder>"}}},
        {"folders made through a held folder",
         [](const std::string &m) {
             EXPECT_TRUE(FolderWalker::Open(m).MakeBeneath("901/uploading", 0775).ok());
         },
         {{"901/uploading", "<folder>"}}},
        {"lines appended to an information file",
         [&](const std::string &m) { write(m, "eventinfo.901", "b\nc\n"); },
         {{"0/eventinfo.901", "a\nb\nc\n"}}},
        {"a new information file",
         [&](const std::string &m) { write(m, "eventinfo.902", "x\n"); },
         {{"0/eventinfo.902", "x\n"}}},
        {"information files handed over",
         [&](const std::string &m) {
             write(m, "eventinfo.902", "x\n");
             EXPECT_EQ(EventInfoFolder::MoveInfoFiles(FolderWalker::Open(m + "/0")), 2);
         },
         {{"0/eventinfo.901", "<none>"},
          {"0/uploading/eventinfo.901", "a\n"},
          {"0/uploading/eventinfo.902", "x\n"}}},
        {"a property written (the user switched uploading off)",
         [&](const std::string &m) { setprop(m, "persist.sys.vantrix.ue_mode", "off"); },
         {{"data/property/vantrix.prop", "persist.sys.vantrix.ue_mode=off\n"}}},
    };
    const std::string reason = PowercutMount::CannotMountReason();
    if (!reason.empty()) {
        GTEST_SKIP() << "FUSE cannot be mounted here: " << reason;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string backing = scratch.MakeDir("backing");
        scratch.WriteFile("backing/0/eventinfo.901", "a\n");
        scratch.WriteFile("backing/data/property/vantrix.prop", "persist.sys.vantrix.ue_mode=on\n");
        const std::string mnt = scratch.MakeDir("mnt");
        PowercutMount mount{backing, mnt, scratch.Sub("lost")};
        if (!mount.Mount()) {
            if (mount.MountRefused()) {
                GTEST_SKIP() << "FUSE cannot be mounted here: " << mount.Error();
            }
            FAIL() << mount.Error();
        }
        c.act(mnt);
        ASSERT_TRUE(mount.Cut()) << mount.Error();
        ASSERT_TRUE(mount.Unmount()) << mount.Error();
        for (const auto &[path, content] : c.expect) {
            EXPECT_EQ(Found(backing + "/" + path), content) << path;
        }
    }
}

}  // namespace
}  // namespace vantrix_test
