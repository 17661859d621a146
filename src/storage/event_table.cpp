/*
 * Registers the columns and indexes of each table and renders them as SQLite text. The table
 * constructors fill the lists through AddField and AddIndex; after that the generators and the
 * statement builder only read them, so the order of registration becomes the column order of the
 * create statement. The four public build methods all end in BuildStatement, which matches names
 * to columns, checks numbers and either writes the values into the text or hands them out as
 * parameters. An empty string means that no statement could be built, and callers have to test for
 * it before running the text.
 */
#include "storage/event_table.h"

#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

sp<SqlField> Column(const char *name, SqlFieldType type, bool nullable)
{
    return new SqlField(name, type, nullable);
}

// These name the `nullable` argument of Column, which is why kRequired is the false one.
constexpr bool kRequired = false;
constexpr bool kOptional = true;

}  // namespace

BaseTable::BaseTable(const std::string &name) : name(name) {}

BaseTable::~BaseTable() = default;

// Names must be unique within a table: a second field of the same name is not refused here,
// lookups would stop at the first, and SQLite rejects a create statement that lists a column
// twice.
void BaseTable::AddField(const sp<SqlField> &field)
{
    fields.push_back(field);
    // Kept in step with `fields`, so the list also fits the columns of a "select *" on a table
    // created from it; the database code names result values by position.
    fieldNames.push_back(field->GetName());
}

void BaseTable::AddIdField()
{
    AddField(new SqlField(COL_ID, SQL_FIELD_INTEGER, true, true, false));
}

// The columns are not compared with the table's fields, so a misspelt one shows only when SQLite
// runs the statement. Their order counts: SQLite searches an index from its leftmost column on.
void BaseTable::AddIndex(const std::string &indexName, const std::vector<std::string> &columns)
{
    indexes.push_back({indexName, columns});
}

sp<SqlField> BaseTable::GetField(const std::string &fieldName) const
{
    for (const auto &field : fields) {
        if (field->GetName() == fieldName) {
            return field;
        }
    }
    return nullptr;
}

// The pointer is borrowed from `fields` and stays valid as long as the table, because no field is
// removed after construction.
const SqlField *BaseTable::FindField(const std::string &fieldName) const
{
    for (const auto &field : fields) {
        if (field->GetName() == fieldName) {
            return field.get();
        }
    }
    return nullptr;
}

std::string BaseTable::GenerateCreateTableStatement() const
{
    if (fields.empty()) {
        return std::string();
    }
    // On a file that already has the table this changes nothing, so a column added to a
    // constructor does not reach existing files through this statement.
    std::string statement = "create table IF NOT EXISTS " + name + "(";
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0) {
            statement += ",";
        }
        statement += fields[i]->GetFieldStatement();
    }
    return statement + ")";
}

std::vector<std::string> BaseTable::GenerateCreateIndexStatements() const
{
    std::vector<std::string> statements;
    for (const auto &index : indexes) {
        std::string columns;
        for (const auto &column : index.columns) {
            // The comma goes before every column but the first; event_info gets "event_info_lookup
            // ON event_info(event_id,version_id,first_time)".
            columns += (columns.empty() ? "" : ",") + column;
        }
        statements.push_back("CREATE INDEX IF NOT EXISTS " + index.name + " ON " + name + "(" +
                             columns + ")");
    }
    return statements;
}

// "-12.5" passes: sign, two digits, point, one fraction digit, end of text. "", "+5", ".5", "5."
// and "1e3" fail. Length and range are not checked, and a fraction passes for an integer column
// too.
bool BaseTable::IsDecimalNumber(const std::string &text)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        i++;
    }
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        i++;
        digits++;
    }
    if (digits == 0) {
        return false;
    }
    if (i == text.size()) {
        return true;
    }
    if (text[i] != '.') {
        return false;
    }
    i++;
    size_t fraction = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        i++;
        fraction++;
    }
    return fraction > 0 && i == text.size();
}

std::string BaseTable::BuildStatement(bool isInsert, const std::vector<std::string> &names,
                                      const std::vector<std::string> &values,
                                      std::vector<std::string> *params) const
{
    // Built in place, since every fault event writes two rows: the name and value lists of
    // an insert, or the assignments of an update.
    std::string nameList;
    std::string valueList;
    // A second name for the same string, so the emptiness test after the loop covers inserts and
    // updates alike.
    std::string &assignments = nameList;
    // The caller's vector may already hold values; with two on entry, a bad number later cuts it
    // back to those two.
    const size_t firstParam = params != nullptr ? params->size() : 0;
    for (size_t i = 0; i < names.size() && i < values.size(); i++) {
        const SqlField *field = FindField(names[i]);
        if (field == nullptr) {
            // Skipped before anything is pushed, so the "?" marks and the parameters stay equal in
            // number.
            continue;
        }
        const std::string &value = values[i];
        bool isNumber = field->GetType() == SQL_FIELD_INTEGER || field->GetType() == SQL_FIELD_REAL;
        // One bad number, an empty value included, gives up the whole statement. Bound values are
        // checked too, since SQLite would keep non-numeric text in an ordinary integer column.
        if (isNumber && !IsDecimalNumber(value)) {
            if (params != nullptr) {
                params->resize(firstParam);
            }
            return std::string();
        }
        std::string literal;
        if (params != nullptr) {
            params->push_back(value);
            literal = "?";
        } else {
            // A checked number holds only digits, a minus sign and a point, so it can stand
            // unquoted.
            literal = isNumber ? value : "'" + StringUtil::EscapeSqliteChar(value) + "'";
        }
        if (isInsert) {
            // The name enters the text unescaped, which relies on FindField having matched it
            // exactly to a column.
            nameList.append(nameList.empty() ? "" : ",").append(names[i]);
            valueList.append(valueList.empty() ? "" : ",").append(literal);
        } else {
            assignments.append(assignments.empty() ? " " : ", ").append(names[i]);
            assignments.append("=").append(literal);
        }
    }
    if (nameList.empty()) {
        return std::string();
    }
    // There is no "where" clause: unless the caller appends one, the update changes every row.
    // Values bound for that clause go into `params` after the ones added here.
    if (!isInsert) {
        return "update " + name + " set " + assignments;
    }
    return "insert into " + name + " (" + nameList + ") " + " values ( " + valueList + ") ";
}

std::string BaseTable::BuildInsertStatement(const std::vector<std::string> &names,
                                            const std::vector<std::string> &values) const
{
    return BuildStatement(true, names, values, nullptr);
}

std::string BaseTable::BuildUpdateStatement(const std::vector<std::string> &names,
                                            const std::vector<std::string> &values) const
{
    return BuildStatement(false, names, values, nullptr);
}

std::string BaseTable::BuildBoundInsertStatement(const std::vector<std::string> &names,
                                                 const std::vector<std::string> &values,
                                                 std::vector<std::string> &params) const
{
    return BuildStatement(true, names, values, &params);
}

std::string BaseTable::BuildBoundUpdateStatement(const std::vector<std::string> &names,
                                                 const std::vector<std::string> &values,
                                                 std::vector<std::string> &params) const
{
    return BuildStatement(false, names, values, &params);
}

EventTable::EventTable() : BaseTable(TBL_EVENT_INFO)
{
    AddIdField();
    AddField(Column(COL_EVENT_ID, SQL_FIELD_INTEGER, kRequired));
    AddField(Column("trace_id", SQL_FIELD_TEXT, kOptional));
    AddField(Column("pspan_id", SQL_FIELD_TEXT, kOptional));
    AddField(Column("span_id", SQL_FIELD_TEXT, kOptional));
    AddField(Column(COL_VERSION_ID, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_OCCURED_CNT, SQL_FIELD_INTEGER, kOptional));
    AddField(Column(COL_FIRST_TIME, SQL_FIELD_INTEGER, kOptional));
    AddField(Column(COL_PARAM_LIST, SQL_FIELD_TEXT, kOptional));
    AddField(Column(COL_EXPIRE, SQL_FIELD_INTEGER, kOptional));
    AddField(Column(COL_VISIBLE, SQL_FIELD_INTEGER, kOptional));
    // Every fault event looks up its row of the day by these; without the index each
    // lookup would read the whole table.
    AddIndex("event_info_lookup", {COL_EVENT_ID, COL_VERSION_ID, COL_FIRST_TIME});
}

EventDailyTable::EventDailyTable() : BaseTable(TBL_EVENT_DAILY)
{
    AddIdField();
    AddField(Column(COL_EVENT_ID, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_DAILY_CNT, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_OVER_CNT, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_HOUR_CNT, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_NEXT_EXPIRE_TIME, SQL_FIELD_INTEGER, kOptional));
    AddField(Column(COL_LAST_HAPPEN_TIME, SQL_FIELD_INTEGER, kOptional));
    AddField(Column(COL_LAST_LOG_TIME, SQL_FIELD_INTEGER, kOptional));
    // The drop decision and the range lookup of logSame search by event id.
    AddIndex("event_daily_event", {COL_EVENT_ID});
}

EventVersionTable::EventVersionTable() : BaseTable(TBL_VERSION)
{
    AddIdField();
    AddField(Column(COL_VERSION, SQL_FIELD_TEXT, kRequired));
}

EventDBVersionTable::EventDBVersionTable() : BaseTable(TBL_DB_VERSION)
{
    AddIdField();
    AddField(Column(COL_DB_VERSION, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_DEV_VERSION, SQL_FIELD_TEXT, kRequired));
    AddField(Column(COL_START_TIME, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_ACTIVATE_TIME, SQL_FIELD_INTEGER, kOptional));
}

EventUploadTable::EventUploadTable() : BaseTable(TBL_UPLOAD)
{
    AddIdField();
    AddField(Column("year", SQL_FIELD_INTEGER, kRequired));
    // Lookups are case-sensitive, so these spellings count: GetField finds "M6" but not "m6",
    // although SQLite treats the two as one column.
    for (const char *month :
         {"m1", "m2", "m3", "m4", "m5", "M6", "M7", "M8", "m9", "m10", "m11", "m12"}) {
        AddField(Column(month, SQL_FIELD_TEXT, kOptional));
    }
}

// Adds no index, so GenerateCreateIndexStatements returns an empty list for this table.
RawEventTable::RawEventTable() : BaseTable(TBL_RAW_EVENTS)
{
    AddIdField();
    AddField(Column(COL_EVENT_ID, SQL_FIELD_INTEGER, kRequired));
    AddField(Column("extra_data", SQL_FIELD_TEXT, kOptional));
    AddField(Column(COL_TIMESTAMP, SQL_FIELD_INTEGER, kRequired));
    AddField(Column(COL_PARAM_LIST, SQL_FIELD_TEXT, kOptional));
}

}  // namespace Vantrix
}  // namespace android
