/*
 * Copies one column of the current row into a SqlValue that outlives the statement's next step,
 * and orders two such copies by kind first and content second.
 */
#include "db/sql_value.h"

#include <sqlite3.h>

namespace dravo::db {

SqlValue readSqlValue(sqlite3_stmt* st, int col) {
    SqlValue v;
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_NULL: break;
        case SQLITE_INTEGER:
            v.kind = SqlValue::Number;
            v.number = static_cast<long double>(sqlite3_column_int64(st, col));
            break;
        case SQLITE_FLOAT:
            v.kind = SqlValue::Number;
            v.number = sqlite3_column_double(st, col);
            break;
        default: {
            const bool text = sqlite3_column_type(st, col) == SQLITE_TEXT;
            v.kind = text ? SqlValue::Text : SqlValue::Blob;
            // The pointer is fetched before sqlite3_column_bytes is asked for the length, the
            // order SQLite calls for. An empty blob comes back as a null pointer, so "" stands in
            // and assign gets a valid pointer with length 0.
            const void* p = text ? static_cast<const void*>(sqlite3_column_text(st, col)) : sqlite3_column_blob(st, col);
            v.bytes.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(st, col)));
        }
    }
    return v;
}

int compareSqlValues(const SqlValue& a, const SqlValue& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == SqlValue::Number) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    if (a.kind != SqlValue::Null) {
        // Bytes compare as unsigned, so UTF-8 letters sort after ASCII, and a prefix such as 'ab'
        // sorts before 'abc'.
        int c = a.bytes.compare(b.bytes);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return 0;
}

}  // namespace dravo::db
