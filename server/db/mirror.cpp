/*
 * Copies matching rows between two databases by intersecting the table's column lists, then
 * streaming a SELECT from one connection into a single prepared INSERT on the other. A column that
 * only one side has is skipped, so the schemas may differ. No transaction is opened here, so rows
 * written before a failure stay unless the caller holds one.
 */
#include "db/mirror.h"

#include <string>
#include <vector>

namespace dravo::db {
namespace {

Status columnsOf(Connection& conn, std::string_view table, std::vector<std::string>& out) {
    Statement st(conn, "SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step()) out.push_back(st.text(0));
    return st.status();
}

}  // namespace

Copied copyRows(Connection& from, Connection& to, std::string_view table, std::string_view where,
                const SqlArgs& args, OnConflict onConflict) {
    std::vector<std::string> source, target;
    if (Status s = columnsOf(from, table, source); !s) return {s};
    if (Status s = columnsOf(to, table, target); !s) return {s};
    std::string cols, marks;
    for (const auto& c : source) {
        bool shared = false;
        for (const auto& t : target) shared = shared || t == c;
        if (!shared) continue;
        if (!cols.empty()) cols += ", ", marks += ", ";
        cols += "\"" + c + "\"";  // names from the schema itself, quoted
        marks += "?";
    }
    if (cols.empty()) return {Status::failure("no shared columns for " + std::string(table))};
    std::string quoted = "\"" + std::string(table) + "\"";
    Statement rows(from, "SELECT " + cols + " FROM " + quoted + " WHERE " + std::string(where));
    bindArgs(rows, args);
    Statement insert(to, std::string(onConflict == OnConflict::Ignore ? "INSERT OR IGNORE" : "INSERT OR REPLACE") +
                             " INTO " + quoted + " (" + cols + ") VALUES (" + marks + ")");
    Copied out;
    while (rows.step()) {
        // SQLite rejects new bindings on a stepped statement until it is reset.
        insert.reset();
        for (int i = 0; i < rows.columnCount(); ++i) insert.bindValue(i + 1, rows, i);
        if (out.status = insert.run(); !out.status) return out;
        out.rows += to.changes();
    }
    // step() also returns false on a read error, so leaving the loop does not prove completion.
    if (!rows.ok()) out.status = rows.status();
    else if (!insert.ok()) out.status = insert.status();
    return out;
}

}  // namespace dravo::db
