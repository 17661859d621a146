// The database side of the storage dump commands: tables printed as text, rows deleted or
// changed. The text is built in memory so that the caller can write it to the requester's
// descriptor away from the storage loop.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "os/file_io.h"
#include "os/log.h"
#include "storage/event_database_helper.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// The result is dropped, so a write that fails goes unreported to the caller.
void Write(int fd, const std::string &text)
{
    (void)WriteFully(fd, text.data(), text.size());
}

// Left margin of a dumped row; the columns follow at growing offsets.
constexpr size_t kRowIndent = 7;
const std::string kColumnGap = "    ";
const char kTableMissing[] = "err: table not exist";

// The attribute lets the compiler check the arguments against the format. GCC takes it in this
// position on a declaration but not on a definition, hence the separate line.
void Appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Appendf(std::string &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // A va_list can be walked only once, so the measuring pass uses a copy and leaves args for the
    // pass that prints.
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
        size_t start = out.size();
        // The extra byte holds the terminating null that vsnprintf writes; the last resize cuts it
        // off again. With 10 characters in out and 5 needed, the string grows to 16 and ends at
        // 15.
        out.resize(start + static_cast<size_t>(needed) + 1);
        vsnprintf(&out[start], static_cast<size_t>(needed) + 1, format, args);
        out.resize(start + static_cast<size_t>(needed));
    }
    va_end(args);
}

// The fourth word is the row limit: "query event_info 5 20" gives 20. A negative number becomes
// kMaxDumpRows, since SQLite reads a negative limit as no limit.
int32_t DumpLimit(const std::vector<std::string> &args)
{
    if (args.size() < 4) {
        return kDefaultDumpRows;
    }
    int32_t limit = StringUtil::ConvertInt(args[3]);
    return limit < 0 || limit > kMaxDumpRows ? kMaxDumpRows : limit;
}

}  // namespace

void EventDatabaseHelper::DumpQueryDb(int fd, const Args &args)
{
    std::string out;
    DumpQueryDb(out, args);
    Write(fd, out);
}

void EventDatabaseHelper::DumpTable(int fd, const Args &args)
{
    std::string out;
    DumpTable(out, args);
    Write(fd, out);
}

void EventDatabaseHelper::DumpUpdateDb(int fd, const Args &args)
{
    std::string out;
    DumpUpdateDb(out, args);
    Write(fd, out);
}

void EventDatabaseHelper::DumpQueryDb(std::string &out, const Args &args)
{
    std::string joined;
    for (const auto &arg : args) {
        joined += arg + " ";
    }
    ALOGD("%s cmds %s,%zu", __func__, joined.c_str(), args.size());
    if (args.size() <= 1) {
        // Two words per call mean no event filter and the default row limit for each table.
        for (const char *table : {TBL_DB_VERSION, TBL_EVENT_INFO, TBL_EVENT_DAILY, TBL_VERSION}) {
            DumpTable(out, {"query", table});
        }
        return;
    }
    DumpTable(out, args);
}

void EventDatabaseHelper::DumpTable(std::string &out, const Args &args)
{
    const std::string table = args.size() > 1 ? args[1] : std::string();
    Appendf(out, "dump table %s cmd num=%zd:\n", table.c_str(), static_cast<ssize_t>(args.size()));
    // Only the tables this database defines are ever named in a statement.
    sp<BaseTable> tbl = database->GetTable(table);
    if (tbl == nullptr) {
        out += kTableMissing;
        return;
    }
    std::vector<std::string> columns = tbl->GetFieldNameList();
    EventQuery query;
    query.Select(columns);
    if (args.size() > 2) {
        Appendf(out, "eventId=%s:\n", args[2].c_str());
        query.And(COL_EVENT_ID, EQ, args[2]);
    }
    // Highest ids first, so that a limit cuts off the oldest ids.
    query.Order(COL_ID, false);
    SqlRows rows = database->Query(table, query, DumpLimit(args));
    if (rows.empty()) {
        return;
    }
    out += "table:";
    for (const auto &column : columns) {
        out += kColumnGap + column;
    }
    out += "\n";
    for (const auto &row : rows) {
        std::string line(kRowIndent, ' ');
        // width is where the current column should start, advanced by the header's name and gap.
        // After "id" it moves from 7 to 13, so a one-character value ending at 12 is padded by one
        // blank. A longer value pushes the rest of its line to the right.
        size_t width = kRowIndent;
        for (const auto &column : columns) {
            if (line.size() < width) {
                line.append(width - line.size(), ' ');
            }
            auto it = row.find(column);
            line += kColumnGap + (it != row.end() ? it->second : std::string());
            width += column.size() + kColumnGap.size();
        }
        out += line + "\n\n";
    }
}

void EventDatabaseHelper::DumpUpdateDb(std::string &out, const Args &args)
{
    if (args.size() < 3) {
        return;
    }
    const std::string &table = args[1];
    const std::string &eventId = args[2];
    Appendf(out, "update table %s:\n", table.c_str());
    if (database->GetTable(table) == nullptr) {
        out += kTableMissing;
        return;
    }
    EventQuery query;
    // STR_ZERO stands for all events: the query stays without a condition, and the delete or
    // update below is not narrowed to one id.
    if (eventId != STR_ZERO) {
        query.And(COL_EVENT_ID, EQ, eventId);
    }
    // Exactly three words delete; any further word turns the command into an update.
    if (args.size() == 3) {
        bool ok = database->Delete(table, query);
        Appendf(out, "delete eventid %s %s", eventId.c_str(), ok ? "OK" : "Fail");
        return;
    }
    std::vector<std::string> names;
    std::vector<std::string> values;
    // Words from the fourth on are name and value pairs. A last name without a value is left out,
    // so both lists keep the same length: with six words only words four and five are used.
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
        names.push_back(args[i]);
        values.push_back(args[i + 1]);
    }
    bool ok = database->Update(table, names, values, query);
    Appendf(out, "update eventId %s %s", eventId.c_str(), ok ? "OK" : "Fail");
}

}  // namespace Vantrix
}  // namespace android
