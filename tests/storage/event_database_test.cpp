/*
 * Checks the table definitions and the EventDatabase singleton from two sides: the SQL texts that
 * the tables build are compared literally, and the database operations run against a real SQLite
 * file in a temporary directory. The fixture shares the process-wide instance between its tests
 * and closes it after each one, so that the next InitDatabase opens a file of its own. Results are
 * mostly read back from the path with ReadValue and ReadRows instead of through the object under
 * test, and captured log lines tell the kinds of failure apart.
 */
#include "storage/event_database.h"

#include <gtest/gtest.h>

#include "os/log.h"
#include "os/log_capture.h"
#include "storage_test_util.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::ReadRows;
using vantrix_test::ReadValue;
using vantrix_test::TempDir;

TEST(EventTableTest, StatementTextsOfTheTables)
{
    EventVersionTable version;
    EXPECT_EQ(version.GenerateCreateTableStatement(),
              "create table IF NOT EXISTS version(id INTEGER NOT NULL PRIMARY KEY "
              "AUTOINCREMENT,version TEXT NOT NULL)");
    RawEventTable raw;
    EXPECT_EQ(raw.GetFieldNameList(), (std::vector<std::string>{"id", "event_id", "extra_data",
                                                                "timestamp", "param_list"}));
    // Number columns go into the text bare and text columns in quotes, which is why a number has
    // to be checked before it is written.
    EXPECT_EQ(
        raw.BuildInsertStatement({"event_id", "param_list", "timestamp"}, {"12", "a=b", "100"}),
        "insert into raw_events (event_id,param_list,timestamp)  values ( 12,'a=b',100) ");
    // An unknown column is dropped together with its value and the rest is still set. The quote in
    // the text is doubled, and a sign and a fraction are accepted in a number.
    EXPECT_EQ(raw.BuildUpdateStatement({"param_list", "bogus", "timestamp"}, {"it's", "x", "-1.5"}),
              "update raw_events set  param_list='it''s', timestamp=-1.5");
    std::vector<std::string> params;
    // In the bound form the statement carries a question mark per value, and the text goes to
    // params unchanged, without a doubled quote.
    EXPECT_EQ(raw.BuildBoundInsertStatement({"event_id", "param_list"}, {"12", "it's"}, params),
              "insert into raw_events (event_id,param_list)  values ( ?,?) ");
    EXPECT_EQ(params, (std::vector<std::string>{"12", "it's"}));

    // Nothing to set, or a number column given something else than a decimal number.
    EXPECT_EQ(raw.BuildInsertStatement({"bogus"}, {"1"}), "");
    EXPECT_EQ(raw.BuildUpdateStatement({}, {}), "");
    // A number needs digits, and digits on both sides of a point if it has one. The last value
    // shows the reason for the check: written bare, it would become part of the statement.
    for (const char *bad : {"abc", "1e5", "12;", "", "-", "1.", ".5", "0x10", "1 or 1=1"}) {
        EXPECT_EQ(raw.BuildUpdateStatement({"timestamp"}, {bad}), "") << bad;
        // The bound form refuses the same values although they could not change the statement,
        // because SQLite would store text such as abc in an INTEGER column as it is.
        EXPECT_EQ(raw.BuildBoundInsertStatement({"event_id"}, {bad}, params), "") << bad;
    }
    EXPECT_EQ(raw.GetField("event_id")->GetFieldStatement(), "event_id INTEGER NOT NULL");
    // Field names are matched with their case, unlike column names within SQLite.
    EXPECT_EQ(raw.GetField("EVENT_ID"), nullptr);

    EventUploadTable upload;
    EXPECT_EQ(upload.GetFieldNameList().size(), 14u);
    EXPECT_EQ(upload.GetFieldNameList()[7], "M6");
    EventTable info;
    EXPECT_EQ(info.GenerateCreateIndexStatements(),
              (std::vector<std::string>{"CREATE INDEX IF NOT EXISTS event_info_lookup ON "
                                        "event_info(event_id,version_id,first_time)"}));
}

// Each test gets a directory of its own but the same database object. TearDown runs before the
// members are destroyed, so the file is closed while dir still exists.
class EventDatabaseTest : public ::testing::Test {
  protected:
    void TearDown() override { db->Close(); }
    std::string Path() const { return dir.Sub("event.db"); }
    TempDir dir;
    sp<EventDatabase> db = EventDatabase::GetInstance();
};

TEST_F(EventDatabaseTest, ANewFileGetsSixTablesAndTheLookupIndexes)
{
    ASSERT_TRUE(db->InitDatabase(Path()));
    EXPECT_TRUE(db->InitDatabase(Path()));  // already initialised
    // The filter leaves out what SQLite creates for itself, such as the sqlite_sequence table
    // behind AUTOINCREMENT. Six tables and two indexes remain.
    auto rows = ReadRows(Path(),
                         "select name from sqlite_master where type in ('table','index') "
                         "and name not like 'sqlite_%' order by name");
    std::vector<std::string> names;
    for (auto &row : rows) {
        names.push_back(row["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"db_version", "event_daily", "event_daily_event",
                                               "event_info", "event_info_lookup", "raw_events",
                                               "upload", "version"}));
    EXPECT_EQ(ReadValue(Path(), "select count(*) from db_version"), "0");
    // The two equalities and the range on first_time follow the column order of the index.
    // param_list is not part of it, so that condition is checked on the rows the index finds.
    auto plan = ReadRows(Path(),
                         "explain query plan select id,occured_cnt from event_info where event_id "
                         "= '1' and version_id = '1' and param_list = 'x' and first_time >= '0' "
                         "and first_time < '86400' limit 1");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0]["detail"].find("USING INDEX event_info_lookup"), std::string::npos)
        << plan[0]["detail"];
}

TEST_F(EventDatabaseTest, AnOlderFileGetsTheMissingColumnsIndexesAndANewSchemaRevision)
{
    {
        // The block drops this connection before InitDatabase opens the same path.
        sp<SqlDatabase> old(new SqlDatabase(Path()));
        ASSERT_TRUE(old->Open());
        // This table has the columns of event_info except expire and visible, the two that
        // InitDatabase is expected to add.
        ASSERT_TRUE(old->ExecuteSql(
            "create table event_info(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,event_id "
            "INTEGER NOT NULL,trace_id TEXT,pspan_id TEXT,span_id TEXT,version_id INTEGER NOT "
            "NULL,occured_cnt INTEGER,first_time INTEGER,param_list TEXT)"));
        ASSERT_TRUE(old->ExecuteSql(
            "create table db_version(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,db_version "
            "INTEGER NOT NULL,dev_version TEXT NOT NULL,start_time INTEGER NOT NULL,activate_time "
            "INTEGER)"));
        // Both rows start at revision 1. After the upgrade they read 1,2: one row takes the new
        // revision and the other keeps its own.
        ASSERT_TRUE(
            old->ExecuteSql("insert into db_version(db_version,dev_version,start_time) "
                            "values(1,'a',0),(1,'b',0)"));
        ASSERT_TRUE(
            old->ExecuteSql("insert into event_info(event_id,version_id,param_list) "
                            "values(5,1,'old row')"));
    }
    LogCapture capture;
    ASSERT_TRUE(db->InitDatabase(Path()));
    EXPECT_TRUE(capture.Contains("UpdateTableColumn Add column expire"));
    EXPECT_TRUE(capture.Contains("UpdateTableColumn Add column visible"));
    EXPECT_TRUE(capture.Contains("UpdateTableColumn query db_version ret=1"));
    EXPECT_EQ(ReadValue(Path(), "select group_concat(db_version) from db_version"), "1,2");
    // A row from before the upgrade holds null in the added columns, not 0, so a condition such as
    // visible = 0 does not match it.
    EXPECT_EQ(ReadValue(Path(),
                        "select count(*) from event_info where expire is null and "
                        "visible is null"),
              "1");
    EXPECT_EQ(ReadValue(Path(), "select param_list from event_info"), "old row");
    EXPECT_EQ(ReadValue(Path(),
                        "select count(*) from sqlite_master where name = "
                        "'event_info_lookup'"),
              "1");
    db->Close();

    // Every column present: nothing changes.
    capture.Clear();
    // The second start finds nothing to add and leaves the revision at 2, which shows that the
    // revision follows a change of columns and not the number of starts.
    ASSERT_TRUE(db->InitDatabase(Path()));
    EXPECT_EQ(capture.Count("Add column"), 0u);
    EXPECT_EQ(ReadValue(Path(), "select group_concat(db_version) from db_version"), "1,2");
}

TEST_F(EventDatabaseTest, AColumnThatCannotBeAddedIsLoggedAndStartUpGoesOn)
{
    {
        sp<SqlDatabase> old(new SqlDatabase(Path()));
        ASSERT_TRUE(old->Open());
        // version_id is required and has no default, so SQLite cannot add it.
        ASSERT_TRUE(
            old->ExecuteSql("create table event_info(id INTEGER PRIMARY KEY, event_id "
                            "INTEGER NOT NULL)"));
        // The row matters: SQLite releases that let an empty table take a required column without
        // a default still refuse it once the table has a row.
        ASSERT_TRUE(old->ExecuteSql("insert into event_info(event_id) values(1)"));
    }
    LogCapture capture;
    ASSERT_TRUE(db->InitDatabase(Path()));
    EXPECT_TRUE(capture.Contains("InitDatabase update failed"));
    // The index covers version_id, which could not be added, so it cannot be created either.
    // Start-up still succeeds, and the insert below shows that another table can be used.
    EXPECT_TRUE(capture.Contains("CreateIndexes no index on event_info, lookups scan the table"));
    EXPECT_TRUE(db->Insert("version", {"version"}, {"v"}));
}

TEST_F(EventDatabaseTest, TypedOperations)
{
    ASSERT_TRUE(db->InitDatabase(Path()));
    LogCapture capture;
    // The unknown column is skipped and the known one stored. The result is the id of the new row,
    // and 0 stands for failure, which cannot be mistaken for a row because AUTOINCREMENT ids begin
    // at 1 here.
    EXPECT_EQ(db->InsertAndGetID("version", {"version", "bogus"}, {"it's", "x"}), 1);
    EXPECT_EQ(db->InsertAndGetID("version", {"version"}, {"v2"}), 2);
    EXPECT_EQ(ReadValue(Path(), "select version from version where id = 1"), "it's");

    EXPECT_FALSE(db->Insert("version", {"version", "id"}, {"x"}));
    EXPECT_TRUE(
        capture.Contains("Insert names must not empty, and names size must equal values's"));
    EXPECT_FALSE(db->Insert("nowhere", {"a"}, {"1"}));
    EXPECT_TRUE(capture.Contains("Insert get tbl nowhere failed"));
    EXPECT_FALSE(db->Insert("version", {"bogus"}, {"1"}));
    EXPECT_TRUE(capture.Contains("Insert generate sql failed"));
    EXPECT_EQ(db->InsertAndGetID("raw_events", {"event_id", "timestamp"}, {"x", "1"}), 0);
    EXPECT_TRUE(capture.Contains("InsertAndGetID insert raw_events failed"));

    EventQuery first;
    first.And("id", EQ, int64_t{1});
    EXPECT_TRUE(db->Update("version", {"version"}, {"'quoted' again"}, first));
    EXPECT_EQ(ReadValue(Path(), "select version from version where id = 1"), "'quoted' again");
    ASSERT_EQ(db->InsertAndGetID("raw_events", {"event_id", "timestamp"}, {"5", "9"}), 1);
    EventQuery raw;
    raw.And("event_id", EQ, "5");
    // The value is no number, so no assignment is left and the update fails. The stored 9 stays.
    EXPECT_FALSE(db->Update("raw_events", {"timestamp"}, {"later"}, raw));
    EXPECT_EQ(ReadValue(Path(), "select timestamp from raw_events"), "9");
    EXPECT_FALSE(db->Update("nowhere", {"a"}, {"1"}, raw));

    EventQuery select;
    select.Select({"id", "version"});
    select.Order("id", false);
    auto rows = db->Query("version", select, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "2");
    EXPECT_TRUE(db->Query("version", EventQuery(), 10).empty());  // no columns named

    EXPECT_TRUE(db->Delete("version", first));
    EXPECT_EQ(ReadValue(Path(), "select count(*) from version"), "1");
    // Names outside the database's own tables are refused, SQLite's catalogue included.
    EXPECT_FALSE(db->Delete("sqlite_master", EventQuery()));
    // A query without conditions gives no where clause, so this empties the table.
    EXPECT_TRUE(db->Delete("version", EventQuery()));
    EXPECT_EQ(ReadValue(Path(), "select count(*) from version"), "0");

    ASSERT_TRUE(db->Insert("event_daily", {"event_id", "daily_cnt", "over_cnt", "hour_cnt"},
                           {"1", "1", "0", "1"}));
    ASSERT_TRUE(db->TruncateAndCreate("event_daily"));
    EXPECT_FALSE(db->TruncateAndCreate("nowhere"));
    EXPECT_EQ(ReadValue(Path(), "select count(*) from event_daily"), "0");
    // Id 1 again proves that the table was dropped and created anew. After a plain delete of the
    // rows, AUTOINCREMENT would continue with 2.
    EXPECT_EQ(db->InsertAndGetID("event_daily", {"event_id", "daily_cnt", "over_cnt", "hour_cnt"},
                                 {"1", "1", "0", "1"}),
              1);
}

// The instance outlives the tests, so this one relies on the TearDown of any test before it having
// closed the database. Its own TearDown then closes a database that was not opened here.
TEST_F(EventDatabaseTest, EveryOperationBeforeInitFails)
{
    LogCapture capture;
    EventQuery q;
    q.Select({"id"});
    EXPECT_TRUE(db->Query("version", q, 1).empty());
    EXPECT_TRUE(capture.Contains("Query database not init"));
    EXPECT_FALSE(db->Insert("version", {"version"}, {"v"}));
    EXPECT_TRUE(capture.Contains("Insert database not init"));
    EXPECT_EQ(db->InsertAndGetID("version", {"version"}, {"v"}), 0);
    EXPECT_FALSE(db->Update("version", {"version"}, {"v"}, q));
    EXPECT_TRUE(capture.Contains("Update database not init"));
    EXPECT_FALSE(db->Delete("version", q));
    EXPECT_TRUE(capture.Contains("Delete database not init"));
    EXPECT_FALSE(db->TruncateAndCreate("version"));
    EXPECT_FALSE(db->BeginTransaction());
}

}  // namespace
