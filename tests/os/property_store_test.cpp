/*
 * Tests the property store through its C-style getter and setter and through the file behind it,
 * data/property/vantrix.prop below a ScopedRoot. Values go in by property_set, by a direct edit of
 * the file or from a forked process, and must come out the same way for all three. The file is
 * shared state, so the tests also check its exact text after a write.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures/temp_dir.h"
#include "os/property_store.h"

namespace {

using android::property_get;
using android::property_set;
using android::PROPERTY_VALUE_MAX;
using android::PropertyStore;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedRoot;

std::string Get(const std::string &key, const std::string &def = "")
{
    char value[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), value, def.c_str());
    return value;
}

TEST(PropertyStoreTest, MissingFileMeansNothingSet)
{
    ScopedRoot root;
    // With no file the getter falls back to the caller's default.
    EXPECT_EQ(Get("persist.sys.vantrix.cfg", "dflt"), "dflt");
    EXPECT_TRUE(PropertyStore::Instance().List().empty());
}

TEST(PropertyStoreTest, SetWritesKeyValueLinesAndGetReadsThem)
{
    ScopedRoot root;
    EXPECT_EQ(property_set("persist.sys.vantrix.ue_mode", "on"), 0);
    EXPECT_EQ(property_set("a.b", "1"), 0);
    EXPECT_EQ(property_set("a.b", "2"), 0);
    EXPECT_EQ(Get("persist.sys.vantrix.ue_mode"), "on");
    EXPECT_EQ(Get("a.b"), "2");
    // The second write of a.b replaces its line instead of adding another, and keys stay in the
    // order they were first set.
    EXPECT_EQ(ReadFileText(root.path() + "/data/property/vantrix.prop"),
              "persist.sys.vantrix.ue_mode=on\na.b=2\n");
}

TEST(PropertyStoreTest, ValueLimitsAndReadOnlyKeys)
{
    ScopedRoot root;
    // 91 characters plus the terminator fill the limit; one more is refused and leaves the old
    // value in place.
    std::string longest(91, 'v');
    EXPECT_EQ(property_set("k.long", longest.c_str()), 0);
    EXPECT_EQ(Get("k.long"), longest);
    EXPECT_EQ(property_set("k.long", (longest + "v").c_str()), -1);
    EXPECT_EQ(Get("k.long"), longest);

    // A key starting with "ro." can be set once and then keeps its value.
    EXPECT_EQ(property_set("ro.product.device", "alpha"), 0);
    EXPECT_EQ(property_set("ro.product.device", "beta"), -1);
    EXPECT_EQ(Get("ro.product.device"), "alpha");
}

TEST(PropertyStoreTest, MalformedKeysAndValuesAreRefused)
{
    ScopedRoot root;
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {"", "x"}, {"a=b", "x"}, {"a b", "x"}, {"#c", "x"}, {"k", "line\nro.x=1"}, {"k", "cr\r"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(property_set(c.key, c.value), -1) << c.key << " / " << c.value;
    }
    // If the newline in the value had been written as it is, the rest would have become a line of
    // its own that sets ro.x.
    EXPECT_EQ(Get("ro.x", "unset"), "unset");
}

// A hand edit is another writer: it is seen once the store looks at the file again.
void WaitForRecheck()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(PropertyStoreTest, HandEditedFileWithMalformedLinesIsReadSafely)
{
    ScopedRoot root;
    root.dir().WriteFile("data/property/vantrix.prop",
                         "# comment\n\n=novalue\nnoequals\n  spaced.key = v1 \r\n"
                         "dup=1\ndup=2\n" +
                             std::string(300, 'x') + "=long\n\x01\x02=bin\n");
    // Blanks around the key are dropped, while those in the value are kept and only the carriage
    // return is removed: " = v1 \r" gives " v1 ".
    EXPECT_EQ(Get("spaced.key"), " v1 ");
    // When a key is repeated, the last line wins.
    EXPECT_EQ(Get("dup"), "2");
    EXPECT_EQ(Get("noequals", "d"), "d");
    // Values longer than the limit are cut on read, as the phone's getter does.
    root.dir().WriteFile("data/property/vantrix.prop", "big=" + std::string(200, 'b') + "\n");
    WaitForRecheck();
    EXPECT_EQ(Get("big").size(), PROPERTY_VALUE_MAX - 1);
    // A write keeps comments and other lines.
    root.dir().WriteFile("data/property/vantrix.prop", "# keep me\nx=1\n");
    EXPECT_EQ(property_set("y", "2"), 0);
    EXPECT_EQ(ReadFileText(root.path() + "/data/property/vantrix.prop"), "# keep me\nx=1\ny=2\n");
}

TEST(PropertyStoreTest, ChangesOfAnotherProcessAreSeenAndNoWriteIsLost)
{
    ScopedRoot root;
    // Makes the parent read the store before the fork, so the child's later change has to get past
    // whatever the parent already knows.
    EXPECT_EQ(Get("child.key", "none"), "none");
    constexpr int kWrites = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kWrites; i++) {
            if (property_set(("child." + std::to_string(i)).c_str(), "c") != 0) {
                // _exit skips destructors, so the child does not tear down the root that the
                // parent is still using.
                _exit(1);
            }
        }
        property_set("child.key", "from-child");
        _exit(0);
    }
    // Runs alongside the child's loop, so both processes rewrite the same file; a write based on
    // stale content would drop the other's keys.
    for (int i = 0; i < kWrites; i++) {
        EXPECT_EQ(property_set(("parent." + std::to_string(i)).c_str(), "p"), 0);
    }
    int status = 0;
    // The child must have finished before its keys are looked up.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Get("child.key"), "from-child");
    auto all = PropertyStore::Instance().List();
    for (int i = 0; i < kWrites; i++) {
        // All 80 keys, 40 from each side, have to be present.
        EXPECT_EQ(all.count("child." + std::to_string(i)), 1u) << i;
        EXPECT_EQ(all.count("parent." + std::to_string(i)), 1u) << i;
    }
}

}  // namespace
