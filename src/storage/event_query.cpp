/*
 * Collects columns, conditions and sort order piece by piece and turns them into SQL text. And and
 * Where end in AppendWhereStatement, which adds a mark to the where text and its value to a list,
 * so the two are paired by position alone. The bound builders give out that text with a copy of
 * the values, while the literal builders first put the quoted values back in place of the marks.
 * Connectors are picked from how the text ends so far, so conditions and groups must be added in
 * the order the SQL should read. Building changes nothing, and the pieces stay until Clear.
 */
#include "storage/event_query.h"

#include <algorithm>

#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// The text between the column and the value of each operator, and what follows the value.
struct OpText {
    // Carries its own blanks on both sides, because column and value are joined to it directly.
    const char *infix;
    const char *likeWrap;  // "%" around the value of the two like operators
};

// On false the text is left as it was, and the callers then make no condition.
bool OpTextOf(Op op, OpText &text)
{
    switch (op) {
        case EQ:
            text = {" = ", ""};
            return true;
        case NE:
            text = {" != ", ""};
            return true;
        case LT:
            text = {" < ", ""};
            return true;
        case LE:
            text = {" <= ", ""};
            return true;
        case GT:
            text = {" > ", ""};
            return true;
        case GE:
            text = {" >= ", ""};
            return true;
        case LIKE:
            text = {" like ", "%"};
            return true;
        case NOT_LIKE:
            text = {" not like ", "%"};
            return true;
        default:
            return false;
    }
}

// The last character of the text that is not a blank, or 0 for a text of blanks only.
char LastNonBlank(const std::string &text)
{
    // Blanks are skipped because a group text may end in one, as " or ( " does, and the
    // parenthesis before it must still be seen.
    size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? '\0' : text[last];
}

// The connector before a new condition: none at the start and right after "(".
const char *Connector(const std::string &where, bool isAnd)
{
    if (where.empty()) {
        return "";
    }
    char last = LastNonBlank(where);
    if (last == '(') {
        return "";
    }
    return isAnd ? " and " : " or ";
}

// The first group, or one directly inside another, opens without a connector. After "a = ?" the
// flag picks between " and (" and " or ( ".
const char *GroupOpening(const std::string &where, bool isAnd)
{
    char last = LastNonBlank(where);
    if (last == '\0' || last == '(') {
        return " (";
    }
    return isAnd ? " and (" : " or ( ";
}

}  // namespace

EventQuery::EventQuery() = default;

EventQuery::~EventQuery() = default;

// Marks and values have to go together: values left behind would be matched to the marks of the
// next conditions.
void EventQuery::Clear()
{
    selectList.clear();
    ascOrder.clear();
    descOrder.clear();
    boundWhereText.clear();
    boundValues.clear();
}

void EventQuery::Select(const std::vector<std::string> &names)
{
    for (const auto &name : names) {
        if (std::find(selectList.begin(), selectList.end(), name) == selectList.end()) {
            selectList.push_back(name);
        }
    }
}

EventQuery &EventQuery::And(const std::string &column, Op op, const std::string &value)
{
    AppendWhereStatement(column, op, value, true);
    return *this;
}

// The number travels as decimal text, so 5 is bound or quoted as '5'; whether SQLite compares it
// as a number depends on the column's affinity.
EventQuery &EventQuery::And(const std::string &column, Op op, int64_t value)
{
    return And(column, op, std::to_string(value));
}

// The same as And: a second call narrows the condition further and does not replace the first.
EventQuery &EventQuery::Where(const std::string &column, Op op, const std::string &value)
{
    return And(column, op, value);
}

EventQuery &EventQuery::Where(const std::string &column, Op op, int64_t value)
{
    return And(column, op, std::to_string(value));
}

void EventQuery::AppendWhereStatement(const std::string &column, Op op, const std::string &value,
                                      bool isAnd)
{
    OpText text{};
    // Leaves before anything is appended, so an unknown operator adds neither a connector nor a
    // mark without a value.
    if (!OpTextOf(op, text)) {
        return;
    }
    // The condition of GenerateCondStatement with a mark in place of the quoted value,
    // appended in place: every fault event builds several of these.
    boundWhereText.append(Connector(boundWhereText, isAnd)).append(column).append(text.infix);
    // Each mark needs exactly one value pushed below, in the same order.
    boundWhereText += '?';
    if (*text.likeWrap == '\0') {
        boundValues.push_back(value);
    } else {
        // The wildcards go into the value, because SQLite does not treat a "?" inside quotes as a
        // parameter. For LIKE, "abc" is stored as "%abc%".
        boundValues.push_back(std::string(text.likeWrap) + value + text.likeWrap);
    }
}

void EventQuery::AddBeginGroup(bool isAnd)
{
    boundWhereText += GroupOpening(boundWhereText, isAnd);
}

// Nothing counts the open groups, so the caller must pair this with AddBeginGroup.
EventQuery &EventQuery::AddEndGroup()
{
    boundWhereText += ") ";
    return *this;
}

void EventQuery::Order(const std::string &column, bool ascending)
{
    // Ascending and descending columns are kept apart, and the ascending ones come first whatever
    // the order of the calls: b descending, then a ascending, gives "order by a asc,b desc".
    std::string &order = ascending ? ascOrder : descOrder;
    if (!order.empty()) {
        order += ", ";
    }
    order += column;
}

std::string EventQuery::GenerateCondStatement(const std::string &column, Op op,
                                              const std::string &value)
{
    OpText text{};
    if (!OpTextOf(op, text)) {
        return std::string();
    }
    // Quotes are doubled inside the value before the outer ones are added: LIKE with it's gives
    // column like '%it''s%'.
    return column + text.infix + "'" + text.likeWrap + StringUtil::EscapeSqliteChar(value) +
           text.likeWrap + "'";
}

bool EventQuery::GetSelectStatement(std::string &text) const
{
    if (selectList.empty()) {
        return false;
    }
    text += "select ";
    for (size_t i = 0; i < selectList.size(); i++) {
        if (i > 0) {
            text += ',';
        }
        text += selectList[i];
    }
    return true;
}

std::string EventQuery::GetOrderStatement() const
{
    if (ascOrder.empty() && descOrder.empty()) {
        return std::string();
    }
    std::string order = "order by ";
    if (!ascOrder.empty()) {
        // Both parts end in a comma, which joins them when both are present; the trim at the end
        // removes the last one.
        order += ascOrder + " asc,";
    }
    if (!descOrder.empty()) {
        order += descOrder + " desc,";
    }
    return StringUtil::TrimStr(order, ',');
}

std::string EventQuery::BuildQueryStatement(const std::string &table, int32_t limit) const
{
    std::string statement;
    if (!GetSelectStatement(statement)) {
        return std::string();
    }
    statement += " from " + table;
    if (!boundWhereText.empty()) {
        statement += " where " + LiteralWhereText();
    }
    std::string order = GetOrderStatement();
    if (!order.empty()) {
        statement += " " + order;
    }
    statement += " limit " + std::to_string(limit);
    return statement;
}

std::string EventQuery::BuildBoundQueryStatement(const std::string &table, int32_t limit,
                                                 std::vector<std::string> &params) const
{
    std::string statement;
    statement.reserve(128 + boundWhereText.size());
    if (!GetSelectStatement(statement)) {
        return std::string();
    }
    statement.append(" from ").append(table);
    if (!boundWhereText.empty()) {
        statement.append(" where ").append(boundWhereText);
    }
    if (!ascOrder.empty() || !descOrder.empty()) {
        statement.append(" ").append(GetOrderStatement());
    }
    statement.append(" limit ").append(std::to_string(limit));
    // Appended, so values the caller has already put in params keep their places ahead of these.
    // Without selected columns this is not reached and params stays as it was.
    params.insert(params.end(), boundValues.begin(), boundValues.end());
    return statement;
}

std::string EventQuery::LiteralWhereText() const
{
    // Only the marks stand for values: column names and connectors never hold a "?".
    std::string text;
    size_t value = 0;
    // "a = ? and b like ?" with 1 and %x% becomes "a = '1' and b like '%x%'". Inserted values are
    // not scanned again, so a "?" inside a value is not taken for a mark.
    for (char ch : boundWhereText) {
        if (ch == '?' && value < boundValues.size()) {
            text += "'" + StringUtil::EscapeSqliteChar(boundValues[value++]) + "'";
        } else {
            text += ch;
        }
    }
    return text;
}

std::string EventQuery::WhereTail(const std::string &where, const char *beforeOrder) const
{
    std::string tail;
    if (!where.empty()) {
        tail += " where " + where;
    }
    std::string order = GetOrderStatement();
    if (!order.empty()) {
        // The separator is needed only after a condition; an order clause on its own starts the
        // tail.
        tail += (tail.empty() ? "" : beforeOrder) + order;
    }
    if (!tail.empty()) {
        // The leading blank lets the tail be appended directly to a statement that ends in a table
        // name or a value.
        tail = " " + tail;
    }
    return tail;
}

std::string EventQuery::GetWhereStatement() const
{
    // A literal condition ends with a quote or ")", so the order clause follows directly.
    return WhereTail(LiteralWhereText(), "");
}

std::string EventQuery::GetBoundWhereStatement(std::vector<std::string> &params) const
{
    params.insert(params.end(), boundValues.begin(), boundValues.end());
    // A bound condition can end in a bare mark, so a blank is put before the order clause.
    return WhereTail(boundWhereText, " ");
}

}  // namespace Vantrix
}  // namespace android
