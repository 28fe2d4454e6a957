#pragma once
// Reverting money records through the booking rules, so that balances, payments, invoices' paid amounts
// and payouts stay in step whatever is undone. Used by revert.cpp only.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/outcome.h"
#include "db/database.h"

namespace dravo::activity::books {

using Result = server::Outcome<>;

inline constexpr const char* kRowGone = "رکورد این تغییر دیگر وجود ندارد و بازگردانی ممکن نیست";

// One column written back by a revert, with the value as the column stores it (monostate: NULL).
using Value = std::variant<std::monostate, int64_t, double, std::string>;
struct Change {
    std::string column;
    Value value;
};
using Changes = std::vector<Change>;

// Before the row of a "create" entry is deleted: refuses, or deletes it the owner's way (`done`).
Result beforeUndoCreate(db::Connection& conn, const std::string& entityType, int64_t id, bool* done);
// After the row of a "delete" entry was inserted again.
Result afterRestore(db::Connection& conn, const std::string& entityType, int64_t id);
// Before the columns of an "update" entry are written back: refuses, takes out what the server keeps
// itself, or writes them itself (`done`).
Result beforeWriteBack(db::Connection& conn, const std::string& entityType, int64_t id, Changes& changes, bool* done);
// After they were written.
Result afterWriteBack(db::Connection& conn, const std::string& entityType, int64_t id);

}  // namespace dravo::activity::books
