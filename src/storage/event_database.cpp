/*
 * Keeps the event tables in one SQL database and gives the rest of the program row operations on
 * them by table name. InitDatabase fills the map of table objects, opens the file, then creates,
 * upgrades and indexes each table. Later calls look the table up in that map, let the table or
 * query object build a statement with its values apart in a parameter list, and hand both to the
 * SqlDatabase. Until InitDatabase has opened the file, and again after Close, these operations
 * answer with failure, zero or no rows instead of reaching the database.
 */
#include "storage/event_database.h"

#include "os/log.h"
#include "os/trace.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {

sp<EventDatabase> EventDatabase::GetInstance()
{
    static sp<EventDatabase> instance = new EventDatabase();
    return instance;
}

EventDatabase::EventDatabase() = default;

EventDatabase::~EventDatabase() = default;

bool EventDatabase::InitDatabase(const std::string &path)
{
    // A repeated call keeps the open database and ignores its path, even a different one; Close
    // has to come first to switch files.
    if (isInit) {
        ALOGW("%s init data base already init", __func__);
        return true;
    }
    tables.clear();
    for (sp<BaseTable> table :
         {sp<BaseTable>(new EventTable()), sp<BaseTable>(new EventDailyTable()),
          sp<BaseTable>(new EventVersionTable()), sp<BaseTable>(new EventDBVersionTable()),
          sp<BaseTable>(new EventUploadTable()), sp<BaseTable>(new RawEventTable())}) {
        tables[table->GetName()] = table;
    }
    // Asked before Open, since afterwards a new file could no longer be told from an old one. Only
    // an old file can lack columns.
    bool existed = FileUtil::FileExists(path);
    database = new SqlDatabase(path);
    if (!database->Open()) {
        return false;
    }
    // Set before the loop because UpdateTableColumn goes through Query and Update, which refuse to
    // work while this is false.
    isInit = true;
    for (const auto &[name, table] : tables) {
        ALOGD("%s create table %s", __func__, name.c_str());
        // Also runs for tables kept from an earlier start, so the statement has to succeed when
        // the table is already there.
        if (!database->ExecuteSql(table->GenerateCreateTableStatement())) {
            return false;
        }
        // A failed upgrade is only logged: the table stays in use with the columns it has.
        if (existed && !UpdateTableColumn(table)) {
            ALOGI("%s update failed", __func__);
        }
        CreateIndexes(table);
    }
    return true;
}

// A missing index costs speed, not correctness, so a failure does not stop the initialization.
void EventDatabase::CreateIndexes(const sp<BaseTable> &table)
{
    for (const auto &statement : table->GenerateCreateIndexStatements()) {
        if (!database->ExecuteSql(statement)) {
            ALOGW("%s no index on %s, lookups scan the table", __func__, table->GetName().c_str());
        }
    }
}

// Adds the columns that the table object defines and the file lacks, then raises the stored
// database version. Columns are never dropped or changed.
bool EventDatabase::UpdateTableColumn(const sp<BaseTable> &table)
{
    if (database == nullptr || table == nullptr) {
        return false;
    }
    const std::string &name = table->GetName();
    SqlRows existing =
        database->QueryBound("select name from pragma_table_info(?)", {name}, {"name"});
    if (existing.empty()) {
        ALOGI("%s query table %s failed", __func__, name.c_str());
        return false;
    }
    std::vector<std::string> defined = table->GetFieldNameList();
    // Equal counts are taken as up to date without comparing names. With 5 columns in the file and
    // 7 defined, the loop below looks for the missing ones.
    if (defined.empty() || defined.size() == existing.size()) {
        return true;
    }
    bool ok = true;
    size_t added = 0;
    for (const auto &column : defined) {
        bool found = false;
        for (const auto &row : existing) {
            auto it = row.find("name");
            if (it != row.end() && it->second == column) {
                found = true;
                break;
            }
        }
        if (found) {
            continue;
        }
        ALOGI("%s Add column %s", __func__, column.c_str());
        if (database->ExecuteSql("ALTER TABLE " + name + " ADD COLUMN " +
                                 table->GetField(column)->GetFieldStatement())) {
            added++;
        } else {
            // The remaining columns are still tried; the failure shows only in the result.
            ok = false;
        }
    }
    if (added == 0) {
        return ok;
    }
    EventQuery query;
    query.Select({COL_ID, COL_DB_VERSION});
    query.Order(COL_ID, false);
    SqlRows rows = Query(TBL_DB_VERSION, query, 1);
    ALOGI("%s query %s ret=%zu", __func__, TBL_DB_VERSION, rows.size());
    if (!rows.empty()) {
        // One step per upgraded table, however many columns it gained: version 3 becomes 4 after
        // two new columns in one table, and 5 if a second table is upgraded too.
        int64_t next = static_cast<int64_t>(StringUtil::ConvertInt(rows[0][COL_DB_VERSION])) + 1;
        EventQuery byId;
        byId.And(COL_ID, EQ, rows[0][COL_ID]);
        (void)Update(TBL_DB_VERSION, {COL_DB_VERSION}, {std::to_string(next)}, byId);
    }
    return ok;
}

void EventDatabase::Close()
{
    if (database == nullptr) {
        return;
    }
    ALOGI("%s event data base closed", __func__);
    // Cleared first, so later calls stop at their isInit test and do not use the pointer released
    // below.
    isInit = false;
    database->Close();
    database.clear();
    tables.clear();
}

// Also serves as the check on table names: a name cannot be bound as a parameter, so callers that
// paste it into a statement look it up here first.
sp<BaseTable> EventDatabase::GetTable(const std::string &name) const
{
    auto it = tables.find(name);
    return it != tables.end() ? it->second : nullptr;
}

// No rows can mean a closed database, a query that gave no statement, or simply no match; the
// result does not tell them apart.
SqlRows EventDatabase::Query(const std::string &table, const EventQuery &query, int32_t limit)
{
    ScopedTrace trace("DB_Query");
    if (!isInit) {
        ALOGE("%s database not init", __func__);
        return SqlRows();
    }
    std::vector<std::string> params;
    std::string statement = query.BuildBoundQueryStatement(table, limit, params);
    if (statement.empty()) {
        return SqlRows();
    }
    return database->QueryBound(statement, params, query.GetSelectList());
}

bool EventDatabase::Insert(const std::string &table, const std::vector<std::string> &names,
                           const std::vector<std::string> &values)
{
    ScopedTrace trace("DB_Insert");
    if (names.empty() || names.size() != values.size()) {
        ALOGE("%s names must not empty, and names size must equal values's", __func__);
        return false;
    }
    if (!isInit) {
        ALOGE("%s database not init", __func__);
        return false;
    }
    sp<BaseTable> tbl = GetTable(table);
    if (tbl == nullptr) {
        ALOGE("%s get tbl %s failed", __func__, table.c_str());
        return false;
    }
    std::vector<std::string> params;
    std::string statement = tbl->BuildBoundInsertStatement(names, values, params);
    if (statement.empty()) {
        ALOGE("%s generate sql failed", __func__);
        return false;
    }
    return database->ExecuteSql(statement, params);
}

// Reads back the highest id, which is the new row's as long as ids grow and no other insert comes
// between. 0 means failure.
int32_t EventDatabase::InsertAndGetID(const std::string &table,
                                      const std::vector<std::string> &names,
                                      const std::vector<std::string> &values)
{
    if (!Insert(table, names, values)) {
        ALOGE("%s insert %s failed", __func__, table.c_str());
        return 0;
    }
    // The table name was checked by Insert: it is one of this database's own.
    SqlRows rows =
        database->QueryBound("select id from " + table + " order by id desc limit 1", {}, {"id"});
    if (rows.empty()) {
        ALOGD("%s get id from %s", __func__, table.c_str());
        return 0;
    }
    return StringUtil::ConvertInt(rows[0]["id"]);
}

bool EventDatabase::Update(const std::string &table, const std::vector<std::string> &names,
                           const std::vector<std::string> &values, const EventQuery &query,
                           int64_t *changed)
{
    ScopedTrace trace("DB_Update");
    // Zeroed before the checks, so every early return leaves a defined count.
    if (changed != nullptr) {
        *changed = 0;
    }
    if (names.empty() || names.size() != values.size()) {
        ALOGE("%s names must not empty, and names size must equal values's", __func__);
        return false;
    }
    if (!isInit) {
        ALOGE("%s database not init", __func__);
        return false;
    }
    sp<BaseTable> tbl = GetTable(table);
    if (tbl == nullptr) {
        return false;
    }
    std::vector<std::string> params;
    std::string statement = tbl->BuildBoundUpdateStatement(names, values, params);
    if (statement.empty()) {
        return false;
    }
    // The condition's values join the same list after the new column values, matching the order of
    // the placeholders: with two columns set and one condition, the condition's value is third.
    statement += query.GetBoundWhereStatement(params);
    if (!database->ExecuteSql(statement, params)) {
        return false;
    }
    if (changed != nullptr) {
        *changed = database->LastChanges();
    }
    return true;
}

bool EventDatabase::Delete(const std::string &table, const EventQuery &query)
{
    if (!isInit) {
        ALOGE("%s database not init", __func__);
        return false;
    }
    if (GetTable(table) == nullptr) {
        ALOGE("%s get tbl %s failed", __func__, table.c_str());
        return false;
    }
    std::vector<std::string> params;
    std::string statement = "delete from " + table + query.GetBoundWhereStatement(params);
    return database->ExecuteSql(statement, params);
}

bool EventDatabase::TruncateAndCreate(const std::string &table)
{
    if (!isInit) {
        return false;
    }
    sp<BaseTable> tbl = GetTable(table);
    if (tbl == nullptr || !database->TruncateTable(table)) {
        return false;
    }
    return database->ExecuteSql(tbl->GenerateCreateTableStatement());
}

bool EventDatabase::BeginTransaction()
{
    // Testing isInit first keeps the null pointer before InitDatabase and after Close from being
    // followed; the calls below rely on the same order.
    return isInit && database->BeginTransaction();
}

bool EventDatabase::CommitTransaction()
{
    return isInit && database->CommitTransaction();
}

bool EventDatabase::RollbackTransaction()
{
    return isInit && database->RollbackTransaction();
}

bool EventDatabase::InTransaction() const
{
    return isInit && database->InTransaction();
}

bool EventDatabase::BeginSavepoint()
{
    return isInit && database->BeginSavepoint();
}

SqlDatabase::SavepointEnd EventDatabase::EndSavepoint(size_t &lost)
{
    // Without an open database there is nothing to lose, so the answer is Kept with a count of 0.
    lost = 0;
    return isInit ? database->EndSavepoint(lost) : SqlDatabase::SavepointEnd::Kept;
}

size_t EventDatabase::ReleasedSavepoints() const
{
    return isInit ? database->ReleasedSavepoints() : 0;
}

size_t EventDatabase::KeptBytes() const
{
    return isInit ? database->KeptBytes() : 0;
}

}  // namespace Vantrix
}  // namespace android
