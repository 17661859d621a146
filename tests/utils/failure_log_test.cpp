// One line per cause of a failure that repeats, and one when the operation works again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log_capture.h"
#include "utils/failure_log.h"

namespace {

using android::LogCapture;
using android::Vantrix::FailureLog;

TEST(FailureLogTest, EachCauseOnceUntilTwoSuccessesInARow)
{
    vantrix_test::TempDir dir;
    FailureLog failures("write things");
    LogCapture capture;
    EXPECT_TRUE(failures.Failed(ENOSPC));
    EXPECT_FALSE(failures.Failed(ENOSPC));
    EXPECT_TRUE(failures.Failed(EIO));  // another cause is news
    EXPECT_FALSE(failures.Failed(EIO));
    // One success between failures is luck on a nearly full disk: not a recovery.
    failures.Succeeded("Op", dir.path());
    EXPECT_FALSE(failures.Failed(EIO));
    failures.Succeeded("Op", dir.path());
    EXPECT_TRUE(capture.Lines().empty());
    failures.Succeeded("Op", dir.path());
    EXPECT_EQ(capture.Count("Op write things works again, 3 more failures were not logged"), 1u);
    // Working, and failing again with the old cause, is news again.
    failures.Succeeded("Op", dir.path());
    EXPECT_EQ(capture.Count("works again"), 1u);
    EXPECT_TRUE(failures.Failed(EIO));
}

// Writes that worked together (the lines of one write, the statements of one commit) count
// as the same number of writes that worked one by one: recovery does not depend on grouping.
TEST(FailureLogTest, WritesGroupedInOneSuccessCountOneByOne)
{
    vantrix_test::TempDir dir;
    const struct Case {
        std::vector<uint64_t> groups;  // writes of each success after the failure
        bool recovered;
    } cases[] = {
        {{1}, false},  {{1, 1}, true},     {{2}, true},
        {{512}, true}, {{0, 0, 0}, false}, {{0, 1}, false},
    };
    for (const Case &c : cases) {
        FailureLog failures("write things");
        LogCapture capture;
        EXPECT_TRUE(failures.Failed(ENOSPC));
        for (uint64_t writes : c.groups) {
            failures.Succeeded("Op", dir.path(), writes);
        }
        EXPECT_EQ(capture.Count("Op write things works again, 0 more failures were not logged"),
                  c.recovered ? 1u : 0u)
            << testing::PrintToString(c.groups);
        // After a recovery the old cause is news again; before one it is a repeat.
        EXPECT_EQ(failures.Failed(ENOSPC), c.recovered) << testing::PrintToString(c.groups);
    }
}

}  // namespace
