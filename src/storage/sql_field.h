// One column of a table: its name, type and flags, and the column clause of a
// "create table" statement. Immutable after construction; any thread.
#ifndef VANTRIX_STORAGE_SQL_FIELD_H
#define VANTRIX_STORAGE_SQL_FIELD_H

#include <cstdint>
#include <string>

#include "os/ref_base.h"

namespace android {
namespace Vantrix {

// Column types; any other value has no SQL type word.
enum SqlFieldType : int32_t {
    SQL_FIELD_INTEGER = 1,
    SQL_FIELD_TEXT = 2,
    SQL_FIELD_REAL = 3,
};

class SqlField : public virtual RefBase {
  public:
    SqlField(const std::string &name, SqlFieldType type, bool primaryKey, bool autoIncrement,
             bool nullable);
    // Not a primary key, no autoincrement, nullable.
    SqlField(const std::string &name, SqlFieldType type);
    // Not a primary key, no autoincrement.
    SqlField(const std::string &name, SqlFieldType type, bool nullable);
    ~SqlField() override;

    const std::string &GetName() const { return name; }
    SqlFieldType GetType() const { return type; }
    // name, blank, type word, then " NOT NULL", " PRIMARY KEY", " AUTOINCREMENT" as set.
    std::string GetFieldStatement() const;

  private:
    const std::string name;
    const SqlFieldType type;
    const bool primaryKey;
    const bool autoIncrement;
    const bool nullable;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_STORAGE_SQL_FIELD_H
