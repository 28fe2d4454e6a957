#pragma once
// One SQLite value held outside a statement, compared as SQLite compares values under the BINARY
// collation with no affinity applied: what the in-memory sorts and filters of the list machinery need to
// give exactly the order and the rows SQLite gives.
#include <cstdint>
#include <string>

struct sqlite3_stmt;

namespace dravo::db {

struct SqlValue {
    enum Kind : uint8_t { Null = 0, Number = 1, Text = 2, Blob = 3 };  // SQLite's order of storage classes
    Kind kind = Null;
    long double number = 0;  // holds every int64 and every double exactly
    std::string bytes;
};

// The value of column `col` of the current row.
SqlValue readSqlValue(sqlite3_stmt* st, int col);

// <0, 0, >0: NULL first, then numbers (integers and reals by value), then texts (bytes), then blobs.
int compareSqlValues(const SqlValue& a, const SqlValue& b);

}  // namespace dravo::db
