// The rule-file reader on real folders: a file below the cloud base is read only as a
// regular file with one name, reached without a link in any place below the work folder,
// also when the attacker swaps it between the check and the open; what is refused counts as
// missing and is logged once per file and cause, within a bound. Files elsewhere (the
// system folder) are read by their path, links included, as before.
#include "utils/rule_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "fixtures/temp_dir.h"
#include "fixtures/walker_pause.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::Vantrix::RuleFile;
using vantrix_test::ScopedWalkerPause;
using vantrix_test::TempDir;
using Step = android::Vantrix::FolderWalker::Step;

constexpr const char *kRules = "<rules/>";
constexpr const char *kSecret = "<root-only secret/>";
constexpr const char *kRelative = "work/config/update0/event.xml";

// A temporary work folder whose "config" folder is the cloud base, and a root-only rule
// file outside it that the attacker would like the daemon to read.
class RuleFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        RuleFile::SetCloudBase(tmp.Sub("work/"), tmp.Sub("work/config/"));
        RuleFile::ForgetLoggedForTests();
        secret = tmp.WriteFile("secret/event.xml", kSecret);
        chmod(secret.c_str(), 0600);
    }
    void TearDown() override { RuleFile::SetCloudBase("", ""); }

    TempDir tmp;
    std::string secret;
};

TEST_F(RuleFileTest, ACloudFileIsReadOnlyAsARegularFileWithOneNameAndNoLinkOnItsWay)
{
    struct Case {
        const char *what;
        std::function<void()> plant;
        int error;          // 0: read
        const char *cause;  // the refusal's reason in the log; empty: no line
        // The attacker's swap between the check of the name and its open, if any.
        std::function<void(int folderFd, const std::string &name)> swap;
    };
    const std::string update0 = tmp.Sub("work/config/update0");
    auto plantGood = [&] { tmp.WriteFile(kRelative, kRules); };
    const Case cases[] = {
        {"a good file", plantGood, 0, "", nullptr},
        {"a missing file", [&] { tmp.MakeDir("work/config/update0"); }, ENOENT, "", nullptr},
        {"a link in place of the file",
         [&] {
             tmp.MakeDir("work/config/update0");
             ASSERT_EQ(symlink(secret.c_str(), tmp.Sub(kRelative).c_str()), 0);
         },
         ELOOP, "it is a link", nullptr},
        {"update0 a link to a folder holding the file",
         [&] {
             tmp.MakeDir("work/config");
             ASSERT_EQ(symlink(tmp.Sub("secret").c_str(), update0.c_str()), 0);
         },
         ELOOP, "a folder on its way is a link", nullptr},
        {"the cloud base itself a link, in the middle of the way",
         [&] {
             tmp.WriteFile("elsewhere/update0/event.xml", kSecret);
             tmp.MakeDir("work");
             ASSERT_EQ(symlink(tmp.Sub("elsewhere").c_str(), tmp.Sub("work/config").c_str()), 0);
         },
         ELOOP, "a folder on its way is a link", nullptr},
        {"a FIFO, which must not block the reader",
         [&] {
             tmp.MakeDir("work/config/update0");
             ASSERT_EQ(mkfifo(tmp.Sub(kRelative).c_str(), 0666), 0);
         },
         EINVAL, "it is not a regular file", nullptr},
        {"a hard link to a root-only file",
         [&] {
             tmp.MakeDir("work/config/update0");
             ASSERT_EQ(link(secret.c_str(), tmp.Sub(kRelative).c_str()), 0);
         },
         EMLINK, "it has more than one name", nullptr},
        {"a folder", [&] { tmp.MakeDir(kRelative); }, EINVAL, "it is not a regular file", nullptr},
        {"a good file swapped for a link before its open", plantGood, ELOOP, "it is a link",
         [&](int folderFd, const std::string &name) {
             unlinkat(folderFd, name.c_str(), 0);
             symlinkat(secret.c_str(), folderFd, name.c_str());
         }},
        {"a good file swapped for a hard link before its open", plantGood, EMLINK,
         "it has more than one name",
         [&](int folderFd, const std::string &name) {
             unlinkat(folderFd, name.c_str(), 0);
             linkat(AT_FDCWD, secret.c_str(), folderFd, name.c_str(), 0);
         }},
        {"a good file swapped for a FIFO before its open", plantGood, EINVAL,
         "it is not a regular file",
         [&](int folderFd, const std::string &name) {
             unlinkat(folderFd, name.c_str(), 0);
             mkfifoat(folderFd, name.c_str(), 0666);
         }},
    };
    const std::string path = tmp.Sub(kRelative);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vantrix_test::RemoveTree(tmp.Sub("work"));
        vantrix_test::RemoveTree(tmp.Sub("elsewhere"));
        RuleFile::ForgetLoggedForTests();
        c.plant();
        ASSERT_TRUE(RuleFile::IsCloud(path));
        LogCapture capture;
        auto attempt = [&] {
            bool swapped = false;
            ScopedWalkerPause pause([&](Step step, int folderFd, const std::string &name) {
                if (c.swap && step == Step::kOpenFile && !swapped) {
                    swapped = true;
                    c.swap(folderFd, name);
                }
            });
            struct stat st {};
            android::UniqueFd fd = RuleFile::Open(path, st);
            return fd.ok() ? 0 : errno;
        };
        // Run aside, so that a reader stuck on a FIFO fails the case instead of hanging it.
        std::future<int> first = std::async(std::launch::async, attempt);
        if (first.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            close(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            FAIL() << "the open waited on the file";
        }
        EXPECT_EQ(first.get(), c.error);

        std::string text = "before";
        struct stat st {};
        // A refused file is missing to every question.
        EXPECT_EQ(RuleFile::Exists(path), c.error == 0);
        EXPECT_EQ(RuleFile::Usable(path, st), c.error == 0);
        EXPECT_EQ(RuleFile::Load(path, text), c.error == 0);
        EXPECT_EQ(text, c.error == 0 ? kRules : "before");
        const std::string cause = c.cause;
        EXPECT_EQ(capture.Count(" refused: "), cause.empty() ? 0u : 1u);
        if (!cause.empty()) {
            EXPECT_EQ(capture.Count("cloud file " + path + " refused: " + cause), 1u);
        }
    }
}

TEST_F(RuleFileTest, ANameThatLeavesTheCloudFolderIsRefused)
{
    tmp.MakeDir("work/config/update0");
    LogCapture capture;
    const std::string path = tmp.Sub("work/config/update0/../../../secret/event.xml");
    std::string text;
    EXPECT_TRUE(RuleFile::IsCloud(path));
    EXPECT_FALSE(RuleFile::Load(path, text));
    EXPECT_EQ(capture.Count("cloud file " + path + " refused: "), 1u);
}

TEST_F(RuleFileTest, FilesOutsideTheCloudBaseAreReadByTheirPathAsBefore)
{
    // The system folder is the maker's: its links are followed.
    const std::string system = tmp.MakeDir("system");
    ASSERT_EQ(symlink(secret.c_str(), (system + "/event.xml").c_str()), 0);
    std::string text;
    EXPECT_FALSE(RuleFile::IsCloud(system + "/event.xml"));
    EXPECT_TRUE(RuleFile::Load(system + "/event.xml", text));
    EXPECT_EQ(text, kSecret);
    // A folder next to the base whose name starts like it is no cloud folder.
    tmp.WriteFile("work/config2/event.xml", kRules);
    EXPECT_FALSE(RuleFile::IsCloud(tmp.Sub("work/config2/event.xml")));
    // The newer cloud folder is chosen by the folders' own times; a link counts as none.
    tmp.MakeDir("work/config/update0");
    ASSERT_EQ(symlink(tmp.Sub("secret").c_str(), tmp.Sub("work/config/update1").c_str()), 0);
    EXPECT_GT(RuleFile::ModifiedSecond(tmp.Sub("work/config/update0/")), 0);
    EXPECT_EQ(RuleFile::ModifiedSecond(tmp.Sub("work/config/update1/")), 0);
}

TEST_F(RuleFileTest, RefusalsAreLoggedOnceEachWithinABound)
{
    tmp.MakeDir("work/config/update0");
    const size_t planted = RuleFile::kMaxRemembered + 8;
    for (size_t i = 0; i < planted; ++i) {
        const std::string name = tmp.Sub("work/config/update0/r" + std::to_string(i));
        ASSERT_EQ(symlink(secret.c_str(), name.c_str()), 0);
    }
    LogCapture capture;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < planted; ++i) {
            EXPECT_FALSE(RuleFile::Exists(tmp.Sub("work/config/update0/r" + std::to_string(i))));
        }
    }
    EXPECT_EQ(capture.Count(" refused: it is a link"), RuleFile::kMaxRemembered);
    EXPECT_EQ(capture.Count("further refusals are not logged"), 1u);
}

}  // namespace
