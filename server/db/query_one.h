#pragma once
// Reading one row: found, missing, or the statement failed.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/database.h"
#include "db/list_query.h"

namespace dravo::db {

enum class Found { Yes, Missing, Error };

template <class T>
struct One {
    Found found = Found::Missing;
    T value{};
    std::string error;  // with Found::Error

    explicit operator bool() const { return found == Found::Yes; }
    bool missing() const { return found == Found::Missing; }
    bool failed() const { return found == Found::Error; }
};

// The first row of `sql` with `args`, turned into a value by `read(Statement&)`.
template <class Read>
auto queryOne(Connection& conn, std::string_view sql, const SqlArgs& args, Read&& read)
    -> One<std::decay_t<decltype(read(std::declval<Statement&>()))>> {
    One<std::decay_t<decltype(read(std::declval<Statement&>()))>> out;
    Statement st(conn, sql);
    bindArgs(st, args);
    if (st.step()) {
        out.value = read(st);
        out.found = Found::Yes;
    } else if (!st.ok()) {
        out.found = Found::Error;
        out.error = st.error();
    }
    return out;
}

}  // namespace dravo::db
