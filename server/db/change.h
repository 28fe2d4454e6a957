#pragma once
// Changing and deleting one row that must be there, for business functions that answer with the row.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/outcome.h"
#include "db/database.h"
#include "db/query_one.h"

namespace dravo::db {
// Changes the row `id` that `load` reads (404 with `notFound` when there is none) through `write()`, which
// returns its Status: the row before and after.
template <class T, class Write>
server::Outcome<server::Change<T>> changeExisting(Connection& conn, int64_t id, One<T> (*load)(Connection&, int64_t),
                                                  std::string_view notFound, Write&& write) {
    using Out = server::Outcome<server::Change<T>>;
    auto before = required(load(conn, id), notFound);
    if (!before) return Out::failedAs(before);
    if (Status s = write(); !s) return Out::fail(500, s.error);
    return server::Change<T>{before.value, load(conn, id).value};
}

// In a transaction of its own: `check()` gives the row as it stands (or why it may not go), then the row of
// `table` with `id` is deleted. The row as it was.
template <class Check>
auto deleteChecked(Connection& conn, std::string_view table, int64_t id, Check&& check) -> decltype(check()) {
    using Out = decltype(check());
    Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    auto before = check();
    if (!before) return before;
    Statement st(conn, "DELETE FROM " + std::string(table) + " WHERE id = ?");
    st.bind(1, id);
    if (Status s = st.run(); !s) return Out::fail(500, s.error);
    if (Status s = tx.commit(); !s) return Out::fail(500, s.error);
    return before;
}

}  // namespace dravo::db
