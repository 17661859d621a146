/*
 * Runs the SQLite wrapper SqlDatabase against real files in a temporary folder and checks the
 * column clauses that SqlField builds. Fixture tests start with an open database holding an empty
 * table t; the open tests choose their own paths. Writes go through the database object, while
 * ReadValue takes a file path, so it shows what was committed to the file and not what the
 * object's own transaction sees. Tests that check log lines create a LogCapture before the calls
 * they watch. Savepoint tests begin a transaction, wrap groups of writes in BeginSavepoint and
 * EndSavepoint, and commit at the end if the transaction survived.
 */
#include "storage/sql_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/log.h"
#include "os/log_capture.h"
#include "storage/sql_field.h"
#include "storage_test_util.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::ReadValue;
using vantrix_test::TempDir;

// Gives a test its own folder, file and table, so ids start at 1 and no rows carry over from
// another test.
class SqlDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db = new SqlDatabase(dir.Sub("t.db"));
        ASSERT_TRUE(db->Open());
        ASSERT_TRUE(db->ExecuteSql(
            "create table t(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,a TEXT,b INTEGER)"));
    }
    // Declared before db so that it is destroyed after it: members go in reverse order, and the
    // fixture's reference to the database is dropped while the folder object still exists.
    TempDir dir;
    sp<SqlDatabase> db;
};

TEST(SqlDatabaseOpenTest, EmptyPathFailsAndASecondOpenReplacesTheFirst)
{
    LogCapture capture;
    sp<SqlDatabase> none(new SqlDatabase(""));
    EXPECT_FALSE(none->Open());
    // An empty path is turned down without a log line, unlike a path SQLite fails to open, which
    // logs an error.
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_FALSE(none->Execute("select 1", false));

    TempDir dir;
    sp<SqlDatabase> db(new SqlDatabase(dir.Sub("a b.db")));
    ASSERT_TRUE(db->Open());
    ASSERT_TRUE(db->ExecuteSql("create table x(v TEXT)"));
    ASSERT_TRUE(db->Open());  // closes and reopens the same file
    // Succeeds only if the second Open reached the same file, because table x was created through
    // the first connection.
    EXPECT_TRUE(db->ExecuteSql("insert into x values('kept')"));
    EXPECT_EQ(ReadValue(dir.Sub("a b.db"), "select v from x"), "kept");
    struct stat st {};
    ASSERT_EQ(stat(dir.Sub("a b.db").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // read for the group, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // WAL mode is recorded in the file, so a reader that has just the path can see it. The
    // synchronous level belongs to a connection and must be asked through db itself.
    EXPECT_EQ(ReadValue(dir.Sub("a b.db"), "pragma journal_mode"), "wal");
    // Every commit is synced (FULL).
    EXPECT_EQ(db->QueryBound("PRAGMA synchronous", {}, {"level"}).at(0).at("level"), "2");
}

TEST(SqlDatabaseOpenTest, AFileSqliteCannotOpenFailsWithItsMessage)
{
    TempDir dir;
    LogCapture capture;
    // SQLite creates a missing file but not missing folders, so this path cannot be opened.
    sp<SqlDatabase> db(new SqlDatabase(dir.Sub("missing/folder/x.db")));
    EXPECT_FALSE(db->Open());
    EXPECT_FALSE(db->IsOpen());
    // The message must outlive the failed attempt: it is read here while IsOpen is already false.
    EXPECT_EQ(db->GetLastError(), "unable to open database file");
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR, "Open failed open db " +
                                                                 dir.Sub("missing/folder/x.db") +
                                                                 ", unable to open database file"));
}

// The database lies in the work folder, which another user owns: a link planted in place of
// the file is never opened, and the file it leads to (one only root may use) stays as it
// was. A link in a place above the folder belongs to the system and is passed.
TEST(SqlDatabaseOpenTest, ALinkInPlaceOfTheFileIsNeverOpened)
{
    TempDir dir;
    const std::string victim = dir.Sub("victim.db");
    {
        sp<SqlDatabase> other(new SqlDatabase(victim));
        ASSERT_TRUE(other->Open());
        ASSERT_TRUE(other->ExecuteSql("create table secret(v TEXT)"));
        // Closed before its state is recorded: closing the last connection to a WAL database moves
        // the log into the main file, which could otherwise change size and time later.
        other->Close();
    }
    // Differs from the 0640 that Open gives its own files, so a mode change made through the link
    // would show up in the comparison below.
    chmod(victim.c_str(), 0600);
    struct stat before {};
    ASSERT_EQ(stat(victim.c_str(), &before), 0);
    ASSERT_EQ(mkdir(dir.Sub("work").c_str(), 0775), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.Sub("work/event.db").c_str()), 0);
    LogCapture capture;
    sp<SqlDatabase> db(new SqlDatabase(dir.Sub("work/event.db")));
    EXPECT_FALSE(db->Open());
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(capture.Count("Open failed open db " + dir.Sub("work/event.db")), 1u);
    struct stat after {};
    ASSERT_EQ(stat(victim.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Compared as well as the seconds, because a write within the same second would leave tv_sec
    // equal.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // The same folder reached through a link of the system's above it opens.
    ASSERT_EQ(unlink(dir.Sub("work/event.db").c_str()), 0);
    ASSERT_EQ(symlink(dir.Sub("work").c_str(), dir.Sub("system_link").c_str()), 0);
    sp<SqlDatabase> linked(new SqlDatabase(dir.Sub("system_link/event.db")));
    ASSERT_TRUE(linked->Open());
    EXPECT_TRUE(linked->ExecuteSql("create table x(v TEXT)"));
    struct stat made {};
    // lstat does not follow links, so a regular file here shows that Open created the database in
    // the real folder under this name.
    ASSERT_EQ(lstat(dir.Sub("work/event.db").c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
}

TEST_F(SqlDatabaseTest, TruncateRestartsIdsAndQueryKeysColumnsByTheGivenNames)
{
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values('x',1)"));
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values(NULL,2)"));
    // Result names go by position, not by the column names in the query: "first" receives id and
    // "second" receives a.
    auto rows = db->QueryRecord("select id,a from t order by id", {"first", "second"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("first"), "1");
    EXPECT_EQ(rows[0].at("second"), "x");
    EXPECT_EQ(rows[1].at("second"), "");  // NULL

    ASSERT_TRUE(db->TruncateTable("t"));
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values('y',3)"));
    // Two rows have used ids 1 and 2. Deleting the rows alone would let AUTOINCREMENT go on with
    // 3, so an id of 1 shows that the counter was reset too.
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select id from t"), "1");
}

TEST_F(SqlDatabaseTest, ColumnCountDifferentFromTheNamesYieldsNoRowsAndOneErrorPerRow)
{
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values('x',1)"));
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values('y',2)"));
    LogCapture capture;
    EXPECT_TRUE(db->QueryRecord("select id,a,b from t", {"id", "a"}).empty());
    EXPECT_EQ(capture.Count("GetExecResult failed result cnt=3,expCnt=2,"), 2u);
    EXPECT_TRUE(db->QueryBound("select id,a,b from t", {}, {"id", "a"}).empty());
    // The shorter text matches the lines of both query methods, and the capture still holds the
    // earlier ones: two rows from QueryRecord plus two from QueryBound make 4.
    EXPECT_EQ(capture.Count("failed result cnt=3,expCnt=2,"), 4u);
}

TEST_F(SqlDatabaseTest, FailuresKeepSqliteMessageAndAClosedDatabaseAnswersNothing)
{
    LogCapture capture;
    EXPECT_FALSE(db->ExecuteSql("insert into nowhere values(1)"));
    EXPECT_EQ(db->GetLastError(), "no such table: nowhere");
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN,
                                 "ExecuteSql failed execute sql " + dir.Sub("t.db") +
                                     ", err:no such table: nowhere, sql:insert into nowhere "
                                     "values(1)"));
    // A failed query returns an empty result, just like one that matches no rows, so a caller
    // cannot tell them apart by the rows alone.
    EXPECT_TRUE(db->QueryRecord("select * from nowhere", {"x"}).empty());
    EXPECT_FALSE(db->TruncateTable("nowhere"));

    // Stores a row first, so that the empty answers after Close cannot come from an empty table.
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values('x',1)"));
    db->Close();
    // A second Close must do no harm.
    db->Close();
    EXPECT_TRUE(db->QueryRecord("select a from t", {"a"}).empty());
    EXPECT_TRUE(db->QueryBound("select a from t", {}, {"a"}).empty());
    EXPECT_FALSE(db->ExecuteBound("select 1", {}));
    EXPECT_FALSE(db->TruncateTable("t"));
}

TEST_F(SqlDatabaseTest, BoundValuesAreStoredByteForByteAndCannotChangeTheStatement)
{
    // Covers quotes, SQL inside a value, a zero byte, bytes that are not UTF-8, and 1 MiB of text.
    // The explicit length of 10 (3 + 1 + 6) keeps the part after the zero byte, which the plain
    // constructor would cut off.
    const std::vector<std::string> texts = {
        "it's",
        "'); drop table t; --",
        std::string("nul\0inside", 10),
        "\xff\xfe not utf-8 \xc3",
        std::string(1 << 20, 'm'),
    };
    for (const auto &text : texts) {
        ASSERT_TRUE(db->ExecuteBound("insert into t(a,b) values(?,?)", {text, "7"}));
        auto rows = db->QueryBound("select a,b from t where a = ?", {text}, {"a", "b"});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["a"], text);
        EXPECT_EQ(rows[0]["b"], "7");
        // The value is passed as the string "7", yet column b is declared INTEGER and must hold a
        // number. Ordering by id downwards picks the row this pass has just added.
        EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select typeof(b) from t order by id desc limit 1"),
                  "integer");
    }
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "5");
    // A text of two statements is refused whole; a wrong number of values runs nothing.
    EXPECT_FALSE(db->ExecuteBound("insert into t(a) values('1'); drop table t", {}));
    // SQLite treats a parameter without a value as NULL and would store the row, so the number of
    // values has to be checked before the statement runs.
    EXPECT_FALSE(db->ExecuteBound("insert into t(a,b) values(?,?)", {"only one"}));
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "5");
}

TEST_F(SqlDatabaseTest, TransactionsAreVisibleToOthersOnlyAfterCommit)
{
    ASSERT_TRUE(db->BeginTransaction());
    EXPECT_TRUE(db->InTransaction());
    ASSERT_TRUE(db->ExecuteBound("insert into t(a) values(?)", {"pending"}));
    // The pending row is invisible here because the file is read apart from the connection that
    // holds the open transaction.
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "0");
    ASSERT_TRUE(db->CommitTransaction());
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "1");
    ASSERT_TRUE(db->BeginTransaction());
    ASSERT_TRUE(db->ExecuteBound("insert into t(a) values(?)", {"undone"}));
    ASSERT_TRUE(db->RollbackTransaction());
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "1");
}

using End = SqlDatabase::SavepointEnd;

// Room for small rows but not for a large one.
void LimitPages(const sp<SqlDatabase> &db, const std::string &path, int pages)
{
    // The limit is relative to the file's present size: with 3 pages in use and pages = 5 it
    // becomes 8. SQLite keeps max_page_count per connection, so it has to be set through the db
    // under test.
    int count = std::stoi(ReadValue(path, "pragma page_count"));
    ASSERT_TRUE(db->ExecuteSql("PRAGMA max_page_count=" + std::to_string(count + pages)));
}

TEST_F(SqlDatabaseTest, AFailedWriteCostsItsSavepointAloneEvenWhenSqliteDropsTheTransaction)
{
    ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values('before',0)"));
    LimitPages(db, dir.Sub("t.db"), 5);
    LogCapture capture;
    // Starts at a value other than 0, so that the checks below prove EndSavepoint sets it.
    size_t lost = 9;
    ASSERT_TRUE(db->BeginTransaction());
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(db->BeginSavepoint());
        EXPECT_TRUE(db->ExecuteSql("insert into t(a,b) values(?,?)", {"kept", std::to_string(i)}));
        EXPECT_EQ(db->EndSavepoint(lost), End::Kept);
        EXPECT_EQ(lost, 0u);
    }
    // A failed write that leaves the transaction open: its savepoint goes, the rest stays.
    ASSERT_TRUE(db->BeginSavepoint());
    EXPECT_TRUE(db->ExecuteSql("insert into t(a,b) values('gone',9)"));
    // Id 1 belongs to 'before', so the key constraint fails. SQLite undoes just this statement,
    // yet EndSavepoint must also take back 'gone', which had succeeded.
    EXPECT_FALSE(db->ExecuteSql("insert into t(id,a) values(1,'taken')"));
    EXPECT_TRUE(db->InTransaction());
    EXPECT_EQ(db->EndSavepoint(lost), End::RolledBack);
    // A full file: SQLite drops the whole transaction. The savepoint's later writes are
    // refused (they would otherwise be stored on their own) and the earlier savepoints are
    // written again.
    ASSERT_TRUE(db->BeginSavepoint());
    // At 4096 bytes a page this row needs about 49 pages, far beyond the 5 that LimitPages leaves
    // free.
    EXPECT_FALSE(db->ExecuteSql("insert into t(a,b) values(?,1)", {std::string(200000, 'x')}));
    EXPECT_FALSE(db->InTransaction());
    EXPECT_FALSE(db->ExecuteSql("insert into t(a,b) values('refused',2)"));
    // Reads go on, on what is committed.
    EXPECT_EQ(db->QueryBound("select count(*) from t", {}, {"n"}).at(0).at("n"), "1");
    // Ends the failed savepoint and also restores the rest: a new transaction is open afterwards,
    // holding the three 'kept' rows again, so nothing is counted as lost.
    EXPECT_EQ(db->EndSavepoint(lost), End::RolledBack);
    EXPECT_EQ(lost, 0u);
    EXPECT_TRUE(db->InTransaction());
    ASSERT_TRUE(db->BeginSavepoint());
    EXPECT_TRUE(db->ExecuteSql("insert into t(a,b) values('after',3)"));
    EXPECT_EQ(db->EndSavepoint(lost), End::Kept);
    // Three 'kept' savepoints and 'after' make 4; the two rolled back do not count.
    EXPECT_EQ(db->ReleasedSavepoints(), 4u);
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "1");
    ASSERT_TRUE(db->CommitTransaction());
    EXPECT_EQ(db->ReleasedSavepoints(), 0u);
    EXPECT_EQ(db->KeptBytes(), 0u);
    // The rewritten rows have the ids they had before, and 'after' gets 5 because the id taken by
    // 'gone' was rolled back with it.
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select group_concat(id || a, ' ') from t"),
              "1before 2kept 3kept 4kept 5after");
    EXPECT_EQ(capture.Count("failed execute sql"), 2u);  // the refused write is not one
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "pragma integrity_check"), "ok");
}

TEST_F(SqlDatabaseTest, SavepointsThatCannotBeWrittenAgainAreLostWithTheirTransaction)
{
    LimitPages(db, dir.Sub("t.db"), 5);
    size_t lost = 0;
    ASSERT_TRUE(db->BeginTransaction());
    for (const char *value : {"a", "b"}) {
        ASSERT_TRUE(db->BeginSavepoint());
        ASSERT_TRUE(db->ExecuteSql("insert into t(a) values(?)", {value}));
        ASSERT_EQ(db->EndSavepoint(lost), End::Kept);
    }
    ASSERT_TRUE(db->BeginSavepoint());
    EXPECT_FALSE(db->ExecuteSql("insert into t(a) values(?)", {std::string(200000, 'x')}));
    // Another writer takes the file before the two savepoints can be written again.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.Sub("t.db").c_str(), &other), SQLITE_OK);
    // Takes the write lock at once. This can succeed only because SQLite has already dropped db's
    // transaction, and with it db's own lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(db->EndSavepoint(lost), End::TransactionLost);
    // Counts the savepoints reported as kept earlier, 'a' and 'b', but not the one whose write
    // failed. The caller needs this number because both had already been answered with Kept.
    EXPECT_EQ(lost, 2u);
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->ReleasedSavepoints(), 0u);
    // The lock must be given up before db's next insert, which could not write while the other
    // connection holds it.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "0");
    // The connection goes on with statements of its own.
    EXPECT_TRUE(db->ExecuteSql("insert into t(a) values('next')"));
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t"), "1");
}

TEST_F(SqlDatabaseTest, ManyStatementShapesKeepTheStatementCacheBounded)
{
    for (int i = 0; i < 100; i++) {
        // The number is part of the SQL text instead of a bound value, so each pass gives the
        // cache a statement it has not seen.
        ASSERT_TRUE(
            db->ExecuteBound("insert into t(a,b) values(?," + std::to_string(i) + ")", {"v"}));
        EXPECT_LE(db->CachedStatementCount(), kMaxCachedStatements);
    }
    // A shape that gave way is prepared again.
    ASSERT_TRUE(db->ExecuteBound("insert into t(a,b) values(?,0)", {"again"}));
    // One row comes from the pass with i = 0 and one from the insert above, whose text is
    // identical to that pass's.
    EXPECT_EQ(ReadValue(dir.Sub("t.db"), "select count(*) from t where b = 0"), "2");
}

// A disk that has room again: the statements of one commit count toward "works again" as
// they count committed one by one, so that a burst of events that shares a commit is seen as
// recovery just as the same events stored alone.
TEST_F(SqlDatabaseTest, StatementsOfOneCommitCountTowardRecoveryAsIfCommittedAlone)
{
    for (bool together : {false, true}) {
        // The file may not grow beyond the pages it has: the next large row fails.
        const std::string pages = db->QueryRecord("PRAGMA page_count", {"n"}).at(0).at("n");
        // Sets the limit to the size the file already has, so a row of 65536 bytes finds no pages
        // to grow into.
        ASSERT_TRUE(db->Execute("PRAGMA max_page_count=" + pages, false));
        LogCapture capture;
        EXPECT_FALSE(db->ExecuteSql("insert into t(a,b) values(?,1)", {std::string(65536, 'f')}));
        EXPECT_EQ(capture.Count("database or disk is full"), 1u);
        ASSERT_TRUE(db->Execute("PRAGMA max_page_count=1000000", false));
        if (together) {
            ASSERT_TRUE(db->BeginTransaction());
        }
        ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values(?,2)", {"x"}));
        ASSERT_TRUE(db->ExecuteSql("insert into t(a,b) values(?,3)", {"y"}));
        // Committed one by one, the two inserts are enough for the message. Inside a transaction
        // nothing may be reported yet, since the rows are not stored until the commit. The
        // streamed flag names the failing pass.
        EXPECT_EQ(capture.Count("store events works again"), together ? 0u : 1u) << together;
        if (together) {
            ASSERT_TRUE(db->CommitTransaction());
            EXPECT_EQ(capture.Count("CommitTransaction store events works again"), 1u);
        }
    }
}

TEST(SqlFieldTest, ColumnClausesOfEveryTypeAndFlag)
{
    // Pairs a field with the exact clause expected. The first case shows that the auto-increment
    // flag brings NOT NULL and PRIMARY KEY with it, although the flag before it is true, which
    // elsewhere leaves NOT NULL out. A type value outside the known ones gives an empty type name,
    // hence the two spaces in "odd  NOT NULL".
    struct Case {
        sp<SqlField> field;
        const char *want;
    } cases[] = {
        {new SqlField("id", SQL_FIELD_INTEGER, true, true, false),
         "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT"},
        {new SqlField("t", SQL_FIELD_TEXT), "t TEXT"},
        {new SqlField("r", SQL_FIELD_REAL, false), "r REAL NOT NULL"},
        {new SqlField("odd", static_cast<SqlFieldType>(9), false), "odd  NOT NULL"},
        {new SqlField("none", static_cast<SqlFieldType>(0), true, false, true),
         "none  PRIMARY KEY"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.field->GetFieldStatement(), c.want);
    }
    EXPECT_EQ(cases[0].field->GetName(), "id");
    EXPECT_EQ(cases[0].field->GetType(), SQL_FIELD_INTEGER);
}

}  // namespace
