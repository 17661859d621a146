/*
 * Turns a column description into SQL text: the two shorter constructors delegate to the full one,
 * and GetFieldStatement appends the pieces in order without checking that they fit together.
 */
#include "storage/sql_field.h"

namespace android {
namespace Vantrix {

SqlField::SqlField(const std::string &name, SqlFieldType type, bool primaryKey, bool autoIncrement,
                   bool nullable)
    : name(name),
      type(type),
      primaryKey(primaryKey),
      autoIncrement(autoIncrement),
      nullable(nullable)
{
}

SqlField::SqlField(const std::string &name, SqlFieldType type)
    : SqlField(name, type, false, false, true)
{
}

// The third argument here means nullable, while in the five-argument form it means primary key.
SqlField::SqlField(const std::string &name, SqlFieldType type, bool nullable)
    : SqlField(name, type, false, false, nullable)
{
}

SqlField::~SqlField() = default;

std::string SqlField::GetFieldStatement() const
{
    std::string clause = name + " ";
    switch (type) {
        case SQL_FIELD_INTEGER:
            clause += "INTEGER";
            break;
        case SQL_FIELD_TEXT:
            clause += "TEXT";
            break;
        case SQL_FIELD_REAL:
            clause += "REAL";
            break;
        // No type word is added, so the blank after the name stays.
        default:
            break;
    }
    if (!nullable) {
        clause += " NOT NULL";
    }
    if (primaryKey) {
        clause += " PRIMARY KEY";
    }
    // SQLite accepts this word only straight after PRIMARY KEY on an INTEGER column, as in "id
    // INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT".
    if (autoIncrement) {
        clause += " AUTOINCREMENT";
    }
    return clause;
}

}  // namespace Vantrix
}  // namespace android
