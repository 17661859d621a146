#include "storage/sql_database.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "os/log.h"
#include "utils/file_util.h"

namespace android {
namespace Vantrix {
namespace {

std::atomic<SqlDatabase::JournalMode> gJournalMode{SqlDatabase::JournalMode::Wal};

// SQLite takes its allocation preference only before it is first initialised, so it is
// asked once; the soft heap limit applies to the whole process.
void ConfigureSqliteOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        (void)sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 1);
        sqlite3_soft_heap_limit64(kSqliteSoftHeapLimit);
    });
}

const char *JournalPragma(SqlDatabase::JournalMode mode)
{
    return mode == SqlDatabase::JournalMode::Wal ? "PRAGMA journal_mode=WAL;"
                                                 : "PRAGMA journal_mode=DELETE;";
}

const std::vector<std::string> kNoParams;

// A kept statement's share of memory.
size_t KeptSize(const std::vector<std::string> &params)
{
    size_t size = sizeof(std::string) * params.size() + 64;
    for (const auto &param : params) {
        size += param.size();
    }
    return size;
}

// The file's path as SQLite is to open it. The file lies in the work folder, which another
// user owns: SQLite is asked never to follow a link, and then refuses one in any place of the
// path. The folder's own path belongs to the system (a storage folder may pass a link), so it
// is given resolved, and only a link in the file's own place is refused.
std::string NoLinkPath(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return path;
    }
    char *folder = realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr);
    if (folder == nullptr) {
        return path;  // SQLite says why it cannot be opened
    }
    std::string resolved = folder;
    free(folder);
    return (resolved == "/" ? "" : resolved) + path.substr(slash);
}

bool OnlyBlanks(const char *text)
{
    for (; text != nullptr && *text != '\0'; text++) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != ';') {
            return false;
        }
    }
    return true;
}

}  // namespace

void SqlDatabase::SetJournalMode(JournalMode mode)
{
    gJournalMode.store(mode);
}

SqlDatabase::JournalMode SqlDatabase::GetJournalMode()
{
    return gJournalMode.load();
}

SqlDatabase::SqlDatabase(const std::string &path) : path(path) {}

SqlDatabase::~SqlDatabase()
{
    Close();
}

bool SqlDatabase::Open()
{
    if (path.empty()) {
        return false;
    }
    Close();
    ConfigureSqliteOnce();
    sqlite3 *handle = nullptr;
    int rc =
        sqlite3_open_v2(NoLinkPath(path).c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // The handle of a failed open only carries the message; it is released at once.
        lastError = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close_v2(handle);
        ALOGE("%s failed open db %s, %s", __func__, path.c_str(), lastError.c_str());
        return false;
    }
    connection.reset(handle);
    sqlite3_busy_timeout(handle, kSqliteBusyTimeoutMs);
    if (!Execute(kSqlCacheSize, false)) {
        ALOGE("%s failed db %s set cache size, %s", __func__, path.c_str(), lastError.c_str());
    }
    if (!Execute(kSqlSynchronous, false)) {
        ALOGE("%s failed db %s set synchronous, %s", __func__, path.c_str(), lastError.c_str());
    }
    if (!Execute(JournalPragma(GetJournalMode()), false)) {
        ALOGE("%s failed db %s set journal mode, %s", __func__, path.c_str(), lastError.c_str());
    }
    (void)FileUtil::ChangeMode(path, kDatabaseFileMode);
    return true;
}

void SqlDatabase::Close()
{
    if (connection == nullptr) {
        return;
    }
    savepointOpen = false;
    savepointFailed = false;
    transactionLost = false;
    ForgetKept();
    statements.clear();
    connection.reset();
    lastError.clear();
    resultRows.clear();
}

bool SqlDatabase::Execute(const std::string &sql, bool collect)
{
    lastError.clear();
    resultRows.clear();
    refusedWrite = false;
    if (connection == nullptr) {
        return false;
    }
    // Text run without collecting rows is taken as a write (deletes, table statements).
    if (!collect && RefuseWrite()) {
        return false;
    }
    ALOGD("%s start execute sql %s:%s", __func__, path.c_str(), sql.c_str());
    char *message = nullptr;
    int rc = sqlite3_exec(connection.get(), sql.c_str(),
                          collect ? &SqlDatabase::GetExecResult : nullptr, this, &message);
    if (rc != SQLITE_OK) {
        failureCode = sqlite3_extended_errcode(connection.get());
        if (message != nullptr) {
            lastError = message;
        }
    }
    sqlite3_free(message);
    AfterStatement(sql, false, kNoParams, !collect, rc == SQLITE_OK);
    return rc == SQLITE_OK;
}

int SqlDatabase::GetExecResult(void *context, int count, char **values, char **names)
{
    if (context == nullptr || values == nullptr || names == nullptr) {
        return 0;
    }
    auto *self = static_cast<SqlDatabase *>(context);
    int expected = static_cast<int>(self->columnNames.size());
    if (count != expected) {
        ALOGE("%s failed result cnt=%d,expCnt=%d,", __func__, count, expected);
        return 0;
    }
    SqlRow row;
    for (int i = 0; i < count; i++) {
        row[self->columnNames[i]] = values[i] != nullptr ? values[i] : "";
    }
    if (!row.empty()) {
        self->resultRows.push_back(std::move(row));
    }
    return 0;
}

bool SqlDatabase::ExecuteSql(const std::string &sql)
{
    if (Execute(sql, false)) {
        CountWrite(__func__);
        return true;
    }
    if (!refusedWrite && WriteFailureIsNew()) {
        ALOGW("%s failed execute sql %s, err:%s, sql:%s", __func__, path.c_str(), lastError.c_str(),
              sql.c_str());
    }
    return false;
}

void SqlDatabase::CountWrite(const char *func)
{
    if (InTransaction()) {
        ++writesInTransaction;  // counted when the commit has put them in the file
    } else {
        writeFailures.Succeeded(func, path);
    }
}

bool SqlDatabase::WriteFailureIsNew()
{
    writesInTransaction = 0;  // a failure ends a run of successes
    return writeFailures.Failed(connection != nullptr ? failureCode : -1);
}

bool SqlDatabase::TruncateTable(const std::string &table)
{
    if (connection == nullptr) {
        return false;
    }
    if (!Execute("delete from " + table, false)) {
        ALOGW("%s failed truncate table %s:%s, %s", __func__, path.c_str(), table.c_str(),
              lastError.c_str());
        return false;
    }
    // Restarts the table's id numbering; a file without autoincrement tables has no sequence.
    (void)ExecuteBound("DELETE FROM sqlite_sequence WHERE name=?", {table});
    return true;
}

SqlRows SqlDatabase::QueryRecord(const std::string &sql, const std::vector<std::string> &names)
{
    if (connection == nullptr) {
        return resultRows;
    }
    columnNames = names;
    if (!Execute(sql, true)) {
        if (WriteFailureIsNew()) {
            ALOGE("%s failed QueryRecord %s, err:%s, sql:%s", __func__, path.c_str(),
                  lastError.c_str(), sql.c_str());
        }
        resultRows.clear();
    }
    columnNames.clear();
    return resultRows;
}

sqlite3_stmt *SqlDatabase::Prepare(const std::string &sql)
{
    for (auto it = statements.begin(); it != statements.end(); ++it) {
        if (it->first == sql) {
            statements.splice(statements.begin(), statements, it);
            return statements.front().second.get();
        }
    }
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v3(connection.get(), sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    UniqueSqliteStmt stmt(raw);
    if (rc != SQLITE_OK || stmt == nullptr) {
        lastError = rc != SQLITE_OK ? sqlite3_errmsg(connection.get()) : "empty statement";
        failureCode = sqlite3_extended_errcode(connection.get());
        return nullptr;
    }
    if (tail != nullptr && tail < sql.data() + sql.size() && !OnlyBlanks(tail)) {
        lastError = "more than one statement";
        return nullptr;
    }
    statements.emplace_front(sql, std::move(stmt));
    if (statements.size() > kMaxCachedStatements) {
        statements.pop_back();
    }
    return statements.front().second.get();
}

bool SqlDatabase::RunBound(const std::string &sql, const std::vector<std::string> &params,
                           const std::vector<std::string> *names, SqlRows *rows)
{
    lastError.clear();
    resultRows.clear();
    refusedWrite = false;
    if (connection == nullptr) {
        return false;
    }
    ALOGD("%s start execute sql %s:%s", __func__, path.c_str(), sql.c_str());
    sqlite3_stmt *stmt = Prepare(sql);
    if (stmt == nullptr) {
        return false;
    }
    const bool write = sqlite3_stmt_readonly(stmt) == 0;
    if (write && RefuseWrite()) {
        return false;
    }
    int count = sqlite3_bind_parameter_count(stmt);
    if (count != static_cast<int>(params.size())) {
        lastError = "statement takes " + std::to_string(count) + " values, given " +
                    std::to_string(params.size());
        return false;
    }
    for (int i = 0; i < count; i++) {
        const std::string &value = params[static_cast<size_t>(i)];
        // The values outlive the statement's run; the bindings are cleared before return.
        if (sqlite3_bind_text64(stmt, i + 1, value.data(), value.size(), SQLITE_STATIC,
                                SQLITE_UTF8) != SQLITE_OK) {
            lastError = sqlite3_errmsg(connection.get());
            failureCode = sqlite3_extended_errcode(connection.get());
            sqlite3_clear_bindings(stmt);
            return false;
        }
    }
    int columns = sqlite3_column_count(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows == nullptr || names == nullptr) {
            continue;
        }
        if (columns != static_cast<int>(names->size())) {
            ALOGE("%s failed result cnt=%d,expCnt=%d,", __func__, columns,
                  static_cast<int>(names->size()));
            continue;
        }
        SqlRow row;
        for (int i = 0; i < columns; i++) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
            int bytes = sqlite3_column_bytes(stmt, i);
            row[(*names)[static_cast<size_t>(i)]] =
                text != nullptr ? std::string(text, static_cast<size_t>(bytes)) : std::string();
        }
        if (!row.empty()) {
            rows->push_back(std::move(row));
        }
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) {
        lastError = sqlite3_errmsg(connection.get());
        failureCode = sqlite3_extended_errcode(connection.get());
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    AfterStatement(sql, true, params, write, ok);
    return ok;
}

int64_t SqlDatabase::LastChanges() const
{
    return connection != nullptr ? sqlite3_changes64(connection.get()) : 0;
}

bool SqlDatabase::ExecuteBound(const std::string &sql, const std::vector<std::string> &params)
{
    return RunBound(sql, params, nullptr, nullptr);
}

bool SqlDatabase::ExecuteSql(const std::string &sql, const std::vector<std::string> &params)
{
    if (RunBound(sql, params, nullptr, nullptr)) {
        CountWrite(__func__);
        return true;
    }
    if (!refusedWrite && WriteFailureIsNew()) {
        ALOGW("%s failed execute sql %s, err:%s, sql:%s", __func__, path.c_str(), lastError.c_str(),
              sql.c_str());
    }
    return false;
}

SqlRows SqlDatabase::QueryBound(const std::string &sql, const std::vector<std::string> &params,
                                const std::vector<std::string> &names)
{
    SqlRows rows;
    if (connection == nullptr) {
        return rows;
    }
    if (!RunBound(sql, params, &names, &rows)) {
        // A read can fail for the cause that fails the writes (a full disk, when the small
        // page cache must make room by writing to the log), and is logged by the same rule.
        if (WriteFailureIsNew()) {
            ALOGE("%s failed QueryRecord %s, err:%s, sql:%s", __func__, path.c_str(),
                  lastError.c_str(), sql.c_str());
        }
        rows.clear();
    }
    return rows;
}

bool SqlDatabase::BeginTransaction()
{
    writesInTransaction = 0;
    return ExecuteBound("BEGIN IMMEDIATE", {});
}

bool SqlDatabase::CommitTransaction()
{
    if (!ExecuteBound("COMMIT", {})) {
        if (!InTransaction()) {
            // SQLite ended the transaction itself (a full disk or an I/O error while the
            // commit wrote its pages): what it held is gone, and none of it may be written
            // again with a later transaction.
            ForgetKept();
            writesInTransaction = 0;
        }
        return false;
    }
    ForgetKept();
    // Each write of the commit counts as it would have counted committed alone, so that a
    // disk that has room again is seen as working whether the events came one by one or
    // in a burst.
    writeFailures.Succeeded(__func__, path, writesInTransaction);
    writesInTransaction = 0;
    return true;
}

bool SqlDatabase::RollbackTransaction()
{
    savepointOpen = false;
    savepointFailed = false;
    transactionLost = false;
    ForgetKept();
    writesInTransaction = 0;
    return ExecuteBound("ROLLBACK", {});
}

bool SqlDatabase::InTransaction() const
{
    return connection != nullptr && sqlite3_get_autocommit(connection.get()) == 0;
}

bool SqlDatabase::BeginSavepoint()
{
    if (savepointOpen || !InTransaction() ||
        !ExecuteBound(std::string("SAVEPOINT ") + kEventSavepoint, {})) {
        return false;
    }
    savepointOpen = true;
    savepointFailed = false;
    transactionLost = false;
    return true;
}

SqlDatabase::SavepointEnd SqlDatabase::EndSavepoint(size_t &lost)
{
    lost = 0;
    if (!savepointOpen) {
        return SavepointEnd::Kept;
    }
    savepointOpen = false;
    const bool failed = savepointFailed;
    const bool gone = transactionLost || !InTransaction();
    savepointFailed = false;
    transactionLost = false;
    const std::string release = std::string("RELEASE ") + kEventSavepoint;
    if (!gone) {
        if (!failed && ExecuteBound(release, {})) {
            releasedStatements = kept.size();
            releasedSavepoints++;
            return SavepointEnd::Kept;
        }
        if (ExecuteBound(std::string("ROLLBACK TO ") + kEventSavepoint, {}) &&
            ExecuteBound(release, {})) {
            while (kept.size() > releasedStatements) {
                keptBytes -= KeptSize(kept.back().params);
                kept.pop_back();
            }
            return SavepointEnd::RolledBack;
        }
    }
    // The whole transaction is gone: what the savepoint wrote goes with it, and what the
    // savepoints before it wrote is written again.
    const std::string why = lastError;
    const int cause = failureCode;
    while (kept.size() > releasedStatements) {
        keptBytes -= KeptSize(kept.back().params);
        kept.pop_back();
    }
    if (!InTransaction() && RunKeptAgain()) {
        return SavepointEnd::RolledBack;
    }
    lost = releasedSavepoints;
    if (InTransaction()) {
        (void)ExecuteBound("ROLLBACK", {});
    }
    ForgetKept();
    lastError = why.empty() ? lastError : why;
    failureCode = why.empty() ? failureCode : cause;
    return SavepointEnd::TransactionLost;
}

bool SqlDatabase::RefuseWrite()
{
    if (!savepointOpen || !transactionLost) {
        return false;
    }
    lastError = "the transaction was rolled back";
    refusedWrite = true;
    return true;
}

void SqlDatabase::AfterStatement(const std::string &sql, bool bound,
                                 const std::vector<std::string> &params, bool write, bool ok)
{
    if (write && !ok) {
        failedWrites++;
    }
    if (!savepointOpen || (ok && !write)) {
        return;
    }
    if (!ok) {
        savepointFailed = true;
        transactionLost = transactionLost || !InTransaction();
        return;
    }
    uint32_t text = 0;
    while (text < keptTexts.size() && keptTexts[text] != sql) {
        text++;
    }
    if (text == keptTexts.size()) {
        keptTexts.push_back(sql);
    }
    kept.push_back({text, bound, params});
    keptBytes += KeptSize(params);
}

bool SqlDatabase::RunKeptAgain()
{
    if (!BeginTransaction()) {
        return false;
    }
    for (const auto &statement : kept) {
        const std::string &sql = keptTexts[statement.text];
        if (!(statement.bound ? RunBound(sql, statement.params, nullptr, nullptr)
                              : Execute(sql, false))) {
            return false;
        }
    }
    return true;
}

void SqlDatabase::ForgetKept()
{
    kept.clear();
    if (kept.capacity() > kMaxKeptCapacity) {
        std::vector<KeptStatement>().swap(kept);
    }
    keptTexts.clear();
    releasedStatements = 0;
    releasedSavepoints = 0;
    keptBytes = 0;
}

}  // namespace Vantrix
}  // namespace android
