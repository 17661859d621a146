// One connection to one SQLite database file, the only code that talks to SQLite: opens the
// file with the daemon's small-footprint tuning, runs SQL text or prepared statements with
// bound parameters, collects query rows as name-to-value maps, empties tables, and frames
// transactions with one savepoint per event inside them. No lock: one thread at a time (the
// event database's callers see to that).
#ifndef VANTRIX_STORAGE_SQL_DATABASE_H
#define VANTRIX_STORAGE_SQL_DATABASE_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/ref_base.h"
#include "utils/failure_log.h"

namespace android {
namespace Vantrix {

using SqlRow = std::map<std::string, std::string>;
using SqlRows = std::vector<SqlRow>;

// Tuning of every connection: the small footprint of a phone daemon. A page cache of 50
// pages, and a soft heap limit of 280 KiB on all of SQLite's memory in the process (that
// cache, the kept statements, the schema), beyond which SQLite gives cache pages back
// before it takes more memory. With 10 pages (and 100 KiB) each event read the pages of its
// lookups back from the file, and bursts ran at 1.24 to 1.48 times bare SQLite's one
// transaction per event; 25 pages reached 1.5 times in every run. With a million rows in
// event_info the pages that repeated events write (their rows, the index leaves of their
// ids) need about 50: with 25 to 40 pages an event there cost 1.8 times one at a thousand
// rows in most runs, with 50 1.3 times in every run. The limit grows by 4.5 KiB for each
// page above 10: a page and its header.
inline constexpr int64_t kSqliteSoftHeapLimit = 286720;
inline constexpr const char *kSqlCacheSize = "PRAGMA cache_size=50;";
// Every commit is synced before it counts (FULL: with the write-ahead log, one sync of the
// log per commit), so that what the daemon has passed on survives a power cut or a kernel
// panic too, not only a crash of the process. Shared commits keep the syncs few.
inline constexpr const char *kSqlSynchronous = "PRAGMA synchronous=FULL;";
// Writers wait this long for a lock that another process (the sqlite3 tool) holds briefly,
// instead of losing the write at once.
inline constexpr int kSqliteBusyTimeoutMs = 1000;
// Prepared statements kept per connection: the storage rules use about a dozen shapes and
// the transaction frames six more; the bound keeps memory flat when dump commands build others.
inline constexpr size_t kMaxCachedStatements = 20;
// Kept statements whose room stays reserved between transactions; a larger burst gives its
// room back when it ends.
inline constexpr size_t kMaxKeptCapacity = 4096;
// The name of the savepoint that frames one event inside a shared transaction.
inline constexpr const char *kEventSavepoint = "event";
// The database file's permission bits.
inline constexpr uint32_t kDatabaseFileMode = 0640;

struct SqliteCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct SqliteStmtFinalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using UniqueSqlite = std::unique_ptr<sqlite3, SqliteCloser>;
using UniqueSqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;

class SqlDatabase : public virtual RefBase {
  public:
    // The journal of newly opened connections: the write-ahead log (see docs/storage.md) or
    // the rollback journal, which benchmarks and tests compare.
    enum class JournalMode { Wal, Delete };
    static void SetJournalMode(JournalMode mode);
    static JournalMode GetJournalMode();

    // Stores the path; nothing is opened.
    explicit SqlDatabase(const std::string &path);
    // Closes a connection that is still open.
    ~SqlDatabase() override;

    // Opens (creating if missing) the file with the daemon's tuning; false for an empty path
    // or a file SQLite cannot open. An open connection is closed first.
    bool Open();
    // Closes an open connection; idempotent.
    void Close();
    // Runs SQL text (one or more statements); with `collect`, rows land in the result rows
    // through GetExecResult. The last error and result rows are emptied first.
    bool Execute(const std::string &sql, bool collect);
    // Row callback of SQLite's one-step execution; `context` is the SqlDatabase. Always 0.
    static int GetExecResult(void *context, int count, char **values, char **names);
    // Execute without rows, with a warning on failure.
    bool ExecuteSql(const std::string &sql);
    // Removes every row of the table and restarts its autoincrement numbering.
    bool TruncateTable(const std::string &table);
    // Rows of a query, each column stored under the name at its position in `names`.
    SqlRows QueryRecord(const std::string &sql, const std::vector<std::string> &names);

    // One statement with its "?" parameters bound to `params` as text, so that no value can
    // change what the statement does; prepared once and kept. Rows are ignored.
    bool ExecuteBound(const std::string &sql, const std::vector<std::string> &params);
    // ExecuteBound with the warning of ExecuteSql on failure: what the writers use.
    bool ExecuteSql(const std::string &sql, const std::vector<std::string> &params);
    // QueryRecord for one statement with bound parameters. Texts keep every byte (NUL too).
    SqlRows QueryBound(const std::string &sql, const std::vector<std::string> &params,
                       const std::vector<std::string> &names);

    // One transaction around many statements; the writer lock is taken at its start. Commit
    // and rollback forget the statements kept to run again.
    bool BeginTransaction();
    bool CommitTransaction();
    bool RollbackTransaction();
    // True while a transaction is open (false also when SQLite ended it after an error).
    bool InTransaction() const;

    // How a savepoint ended: kept in the transaction; rolled back alone (one of its
    // statements failed); or lost together with the transaction, which is then no longer open.
    enum class SavepointEnd { Kept, RolledBack, TransactionLost };
    // Opens the savepoint of one event inside the open transaction; false when none is open.
    // Its write statements are kept until the transaction ends.
    bool BeginSavepoint();
    // Releases the savepoint, or rolls it back when one of its statements failed. SQLite rolls
    // the whole transaction back for some failures of a single statement (a full disk when
    // the statement keeps no journal of its own); the statements of the savepoints released
    // before are then run again in a new transaction, so that the failure costs this
    // savepoint alone. When they cannot be, the transaction is lost: `lost` says how many
    // released savepoints went with it. Writes after such a failure are refused until then.
    SavepointEnd EndSavepoint(size_t &lost);
    // Savepoints released in the open transaction (the events a commit would store).
    size_t ReleasedSavepoints() const { return releasedSavepoints; }
    // Bytes of the statements kept to run the open transaction again.
    size_t KeptBytes() const { return keptBytes; }
    // How many writes have failed on this connection: a caller compares two readings to see
    // whether the writes in between all reached SQLite.
    uint64_t FailedWrites() const { return failedWrites; }
    // Rows changed by the last write statement that ran to its end.
    int64_t LastChanges() const;

    // Whether a failed write is to be logged: the last failure's SQLite error code is its
    // cause, and each cause is logged once until a write reaches the file again (a commit, or
    // a statement outside a transaction). A full disk fails every event and gets one line.
    bool WriteFailureIsNew();

    bool IsOpen() const { return connection != nullptr; }
    const std::string &GetPath() const { return path; }
    const std::string &GetLastError() const { return lastError; }
    // SQLite's extended error code of the last failed call.
    int GetFailureCode() const { return failureCode; }
    size_t CachedStatementCount() const { return statements.size(); }

  private:
    // A write statement of the open transaction, kept to be run again: the index of its text
    // among keptTexts, whether it ran with bound parameters (else as SQL text), its values.
    struct KeptStatement {
        uint32_t text;
        bool bound;
        std::vector<std::string> params;
    };

    // The cached statement for `sql`, prepared on first use; null on failure (last error
    // set). A text holding more than one statement is refused.
    sqlite3_stmt *Prepare(const std::string &sql);
    // Binds, steps to the end and resets; rows go to `rows` when it is given.
    bool RunBound(const std::string &sql, const std::vector<std::string> &params,
                  const std::vector<std::string> *names, SqlRows *rows);
    void ApplyPragma(const char *pragma, const char *what);
    // Bookkeeping of a statement run inside a savepoint: a write that worked is kept, any
    // statement that failed fails the savepoint (its event would act on a guess).
    void AfterStatement(const std::string &sql, bool bound, const std::vector<std::string> &params,
                        bool write, bool ok);
    // True (last error set) for a write while the transaction is lost and the savepoint open.
    bool RefuseWrite();
    // Begins a new transaction and runs the kept statements again; false when one fails.
    bool RunKeptAgain();
    void ForgetKept();
    // A write that worked: a success for the failure log at once, or at the commit of the
    // open transaction.
    void CountWrite(const char *func);

    std::vector<std::string> columnNames;  // names of the query in progress
    UniqueSqlite connection;
    const std::string path;
    std::string lastError;
    int failureCode = SQLITE_OK;  // extended error code of the last failed call
    SqlRows resultRows;
    FailureLog writeFailures{"store events"};
    // The open transaction's savepoints. Statements of released savepoints come first in
    // kept; those of the open savepoint follow from index releasedStatements on.
    bool savepointOpen = false;
    bool savepointFailed = false;        // a write of the open savepoint failed
    bool transactionLost = false;        // SQLite rolled the transaction back under the savepoint
    bool refusedWrite = false;           // the last write was refused for that reason
    std::vector<std::string> keptTexts;  // the few statement texts of the kept statements
    std::vector<KeptStatement> kept;
    size_t releasedStatements = 0;
    size_t releasedSavepoints = 0;
    size_t keptBytes = 0;
    // Writes of the open transaction since it began or since the last failure.
    uint64_t writesInTransaction = 0;
    uint64_t failedWrites = 0;  // every write that SQLite refused, since the connection opened
    // Most recently used first; destroyed before the connection.
    std::list<std::pair<std::string, UniqueSqliteStmt>> statements;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_SQL_DATABASE_H
