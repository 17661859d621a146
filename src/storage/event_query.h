// The pieces of one statement (columns to select, conditions, sort order) and the SQL text
// they make. Values are written as quoted literals with single quotes doubled; the bound
// forms carry the same conditions with "?" in place of each value, so that the event
// database can hand the values to SQLite apart from the text. A value object: it belongs to
// the thread that builds it.
#ifndef VANTRIX_STORAGE_EVENT_QUERY_H
#define VANTRIX_STORAGE_EVENT_QUERY_H

#include <cstdint>
#include <string>
#include <vector>

namespace android {
namespace Vantrix {

// Comparison operators of a condition; any other value makes no condition.
enum Op : int32_t {
    EQ = 1,
    NE = 2,
    LT = 3,
    LE = 4,
    GT = 5,
    GE = 6,
    LIKE = 7,
    NOT_LIKE = 8,
};

class EventQuery {
  public:
    EventQuery();
    ~EventQuery();

    void Clear();
    // Appends the names not selected yet, keeping the first-added order.
    void Select(const std::vector<std::string> &names);
    EventQuery &And(const std::string &column, Op op, const std::string &value);
    EventQuery &And(const std::string &column, Op op, int64_t value);
    EventQuery &Where(const std::string &column, Op op, const std::string &value);
    EventQuery &Where(const std::string &column, Op op, int64_t value);
    void AppendWhereStatement(const std::string &column, Op op, const std::string &value,
                              bool isAnd);
    // Opens a parenthesised group joined with "and" (or "or" when the flag is clear).
    void AddBeginGroup(bool isAnd);
    EventQuery &AddEndGroup();
    void Order(const std::string &column, bool ascending);

    // One condition with the value as a quoted literal; empty for an unknown operator.
    static std::string GenerateCondStatement(const std::string &column, Op op,
                                             const std::string &value);
    // Appends "select " and the names; false (nothing appended) without names.
    bool GetSelectStatement(std::string &text) const;
    std::string GetOrderStatement() const;
    // The whole select statement with literal values; empty without selected columns.
    std::string BuildQueryStatement(const std::string &table, int32_t limit) const;
    // The condition and order tail of update and delete statements, or empty.
    std::string GetWhereStatement() const;

    // The same two statements with "?" for each value; `params` receives the values in
    // the order of their marks.
    std::string BuildBoundQueryStatement(const std::string &table, int32_t limit,
                                         std::vector<std::string> &params) const;
    std::string GetBoundWhereStatement(std::vector<std::string> &params) const;

    const std::vector<std::string> &GetSelectList() const { return selectList; }

  private:
    std::string WhereTail(const std::string &where, const char *beforeOrder) const;
    // The where text with each mark replaced by its value as a quoted literal.
    std::string LiteralWhereText() const;

    std::vector<std::string> selectList;
    std::string ascOrder;
    std::string descOrder;
    // The where text with a "?" mark for each value, and the values of the marks in order;
    // the literal where text is made from them when it is asked for.
    std::string boundWhereText;
    std::vector<std::string> boundValues;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_EVENT_QUERY_H
