// The process-wide owner of the event database file: creates the six tables and their
// lookup indexes, adds the columns of a newer schema to an older file, and offers the typed
// operations through which the storage rules read and write. Values always reach SQLite as
// bound parameters. No lock of its own: every caller runs on the storage plugin's loop,
// which also carries the dump commands (see EventStorageManager).
#ifndef VANTRIX_STORAGE_EVENT_DATABASE_H
#define VANTRIX_STORAGE_EVENT_DATABASE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "os/ref_base.h"
#include "storage/event_query.h"
#include "storage/event_table.h"
#include "storage/sql_database.h"

namespace android {
namespace Vantrix {

class EventDatabase : public virtual RefBase {
  public:
    // The process-wide instance, created on first use and never destroyed.
    static sp<EventDatabase> GetInstance();

    // Opens the file, creates what is missing and upgrades older tables. True when already
    // initialised; false when the file cannot be opened or a table cannot be created.
    bool InitDatabase(const std::string &path);
    void Close();
    bool IsInit() const { return isInit; }

    // Null for a table this database does not define.
    sp<BaseTable> GetTable(const std::string &name) const;
    // Rows of the query's select list; empty on failure.
    SqlRows Query(const std::string &table, const EventQuery &query, int32_t limit);
    bool Insert(const std::string &table, const std::vector<std::string> &names,
                const std::vector<std::string> &values);
    // The new row's id, 0 on failure.
    int32_t InsertAndGetID(const std::string &table, const std::vector<std::string> &names,
                           const std::vector<std::string> &values);
    // `changed`, when given, receives the number of rows the statement changed.
    bool Update(const std::string &table, const std::vector<std::string> &names,
                const std::vector<std::string> &values, const EventQuery &query,
                int64_t *changed = nullptr);
    // A query without conditions deletes every row.
    bool Delete(const std::string &table, const EventQuery &query);
    // Empties the table and restarts its ids.
    bool TruncateAndCreate(const std::string &table);
    // Adds the columns that the table defines and the file lacks.
    bool UpdateTableColumn(const sp<BaseTable> &table);

    // One transaction around the statements of several events, each event in a savepoint of
    // its own (see EventStorageManager and SqlDatabase::EndSavepoint).
    bool BeginTransaction();
    bool CommitTransaction();
    bool RollbackTransaction();
    bool InTransaction() const;
    bool BeginSavepoint();
    SqlDatabase::SavepointEnd EndSavepoint(size_t &lost);
    // Savepoints released in the open transaction, and the bytes kept to run them again.
    size_t ReleasedSavepoints() const;
    size_t KeptBytes() const;

    // The connection, for tests and benchmarks; null before InitDatabase.
    sp<SqlDatabase> GetSqlDatabase() const { return database; }

  private:
    EventDatabase();
    ~EventDatabase() override;
    // Creates the table's lookup indexes; on an older file they are added here too.
    void CreateIndexes(const sp<BaseTable> &table);

    bool isInit = false;
    sp<SqlDatabase> database;
    std::map<std::string, sp<BaseTable>> tables;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_EVENT_DATABASE_H
