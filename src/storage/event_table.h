// The tables of the event database. BaseTable holds a table's name, its columns in the order
// of its "create table" statement and its lookup indexes, and turns them into create,
// insert and update statements; each derived class only lists its columns. Immutable after
// construction; any thread.
#ifndef VANTRIX_STORAGE_EVENT_TABLE_H
#define VANTRIX_STORAGE_EVENT_TABLE_H

#include <string>
#include <vector>

#include "os/ref_base.h"
#include "storage/sql_field.h"

namespace android {
namespace Vantrix {

// Table and column names that the storage code uses.
inline constexpr const char *TBL_EVENT_INFO = "event_info";
inline constexpr const char *TBL_EVENT_DAILY = "event_daily";
inline constexpr const char *TBL_VERSION = "version";
inline constexpr const char *TBL_DB_VERSION = "db_version";
inline constexpr const char *TBL_UPLOAD = "upload";
inline constexpr const char *TBL_RAW_EVENTS = "raw_events";

inline constexpr const char *COL_ID = "id";
inline constexpr const char *COL_EVENT_ID = "event_id";
inline constexpr const char *COL_VERSION_ID = "version_id";
inline constexpr const char *COL_OCCURED_CNT = "occured_cnt";
inline constexpr const char *COL_FIRST_TIME = "first_time";
inline constexpr const char *COL_PARAM_LIST = "param_list";
inline constexpr const char *COL_EXPIRE = "expire";
inline constexpr const char *COL_VISIBLE = "visible";
inline constexpr const char *COL_DAILY_CNT = "daily_cnt";
inline constexpr const char *COL_OVER_CNT = "over_cnt";
inline constexpr const char *COL_HOUR_CNT = "hour_cnt";
inline constexpr const char *COL_NEXT_EXPIRE_TIME = "next_expire_time";
inline constexpr const char *COL_LAST_HAPPEN_TIME = "last_happen_time";
inline constexpr const char *COL_LAST_LOG_TIME = "last_log_time";
inline constexpr const char *COL_VERSION = "version";
inline constexpr const char *COL_DB_VERSION = "db_version";
inline constexpr const char *COL_DEV_VERSION = "dev_version";
inline constexpr const char *COL_START_TIME = "start_time";
inline constexpr const char *COL_ACTIVATE_TIME = "activate_time";
inline constexpr const char *COL_TIMESTAMP = "timestamp";

class BaseTable : public virtual RefBase {
  public:
    explicit BaseTable(const std::string &name);
    ~BaseTable() override;

    const std::string &GetName() const { return name; }
    const std::vector<std::string> &GetFieldNameList() const { return fieldNames; }
    // Exact, case-sensitive match; null when the table has no such column.
    sp<SqlField> GetField(const std::string &fieldName) const;
    // Empty for a table without columns.
    std::string GenerateCreateTableStatement() const;
    // "CREATE INDEX IF NOT EXISTS" statements of the table's lookup indexes.
    std::vector<std::string> GenerateCreateIndexStatements() const;

    // Statements with literal values: names that are not columns are skipped with their
    // values; empty when nothing is left or a number column gets a value that is not a
    // decimal number.
    std::string BuildInsertStatement(const std::vector<std::string> &names,
                                     const std::vector<std::string> &values) const;
    std::string BuildUpdateStatement(const std::vector<std::string> &names,
                                     const std::vector<std::string> &values) const;
    // The same statements with "?" for each value, which `params` receives in order.
    std::string BuildBoundInsertStatement(const std::vector<std::string> &names,
                                          const std::vector<std::string> &values,
                                          std::vector<std::string> &params) const;
    std::string BuildBoundUpdateStatement(const std::vector<std::string> &names,
                                          const std::vector<std::string> &values,
                                          std::vector<std::string> &params) const;

    // An optional minus sign, digits, optionally a point and more digits.
    static bool IsDecimalNumber(const std::string &text);

  protected:
    void AddField(const sp<SqlField> &field);
    // The identity column every table starts with.
    void AddIdField();
    void AddIndex(const std::string &indexName, const std::vector<std::string> &columns);

  private:
    struct Index {
        std::string name;
        std::vector<std::string> columns;
    };
    // The insert (isInsert) or update statement; with `params` the values are bound.
    std::string BuildStatement(bool isInsert, const std::vector<std::string> &names,
                               const std::vector<std::string> &values,
                               std::vector<std::string> *params) const;
    // GetField without taking a reference: statements are built for every event.
    const SqlField *FindField(const std::string &fieldName) const;

    const std::string name;
    std::vector<sp<SqlField>> fields;
    std::vector<std::string> fieldNames;  // the names of `fields`, in order
    std::vector<Index> indexes;
};

// event_info: one row per event id, software version, parameter text and day.
class EventTable : public BaseTable {
  public:
    EventTable();
};

// event_daily: one row per event id for the current day.
class EventDailyTable : public BaseTable {
  public:
    EventDailyTable();
};

// version: every software version the daemon has run under.
class EventVersionTable : public BaseTable {
  public:
    EventVersionTable();
};

// db_version: the file's own bookkeeping; the newest row is the current one.
class EventDBVersionTable : public BaseTable {
  public:
    EventDBVersionTable();
};

// upload: created with the others and otherwise untouched.
class EventUploadTable : public BaseTable {
  public:
    EventUploadTable();
};

// raw_events: raw events kept for later reference.
class RawEventTable : public BaseTable {
  public:
    RawEventTable();
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_EVENT_TABLE_H
