#pragma once
// Shared pieces of the accounting route files: strict body reading, path ids, list paging and the
// record shapes. Included only by server/accounting/*.cpp.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/operations.h"
#include "db/database.h"
#include "core/numbers.h"
#include "db/json_record.h"
#include "db/list_copy.h"
#include "db/list_query.h"
#include "core/json.h"
#include "core/request.h"
#include "http/body_reader.h"

namespace dravo::accounting::detail {

using ojson = nlohmann::ordered_json;

inline constexpr const char* kBadRequest = "درخواست نامعتبر است";
// Money is whole numbers the web UI holds exactly: ±(2^53 − 1).
inline constexpr int64_t kMaxMoney = 9007199254740991;
inline constexpr const char* kMoneyInvalid =
    "مبلغ نامعتبر است: فقط عدد صحیح تا ۹٬۰۰۷٬۱۹۹٬۲۵۴٬۷۴۰٬۹۹۱ (مثبت یا منفی) پذیرفته می‌شود";

// Reads members of a decoded body through the one body reader. Absent and null members read as empty/zero;
// a member of the wrong type marks the body bad (the caller answers 400 before writing anything).
class Body {
public:
    explicit Body(const nlohmann::json& j) : r_(j) {}
    bool has(const char* key) const { return r_.has(key); }
    std::string str(const char* key);
    double num(const char* key);
    // A money amount (kMaxMoney); anything else marks the body bad with kMoneyInvalid as its reason.
    double money(const char* key);
    int64_t id(const char* key);
    bool flag(const char* key, bool fallback);
    const nlohmann::json* array(const char* key) { return r_.array(key); }
    // Reads every member of the array `key` through `read(Body&)`. A member that is not an object or reads
    // badly makes this body bad too, a wrong amount in it as a wrong amount.
    template <class Read>
    void each(const char* key, Read&& read) {
        const nlohmann::json* list = array(key);
        if (!list) return;
        for (const auto& member : *list) {
            if (!member.is_object()) {
                partBad_ = true;
                continue;
            }
            Body part(member);
            read(part);
            partBad_ = partBad_ || !part.ok();
            moneyFailed_ = moneyFailed_ || part.moneyFailed_;
        }
    }
    bool ok() const { return r_.ok() && !moneyBad_ && !partBad_; }
    bool moneyFailed() const { return moneyFailed_; }
    // What a refusal of this body says.
    const char* problem() const { return moneyFailed_ ? kMoneyInvalid : kBadRequest; }

private:
    httpd::BodyReader r_;
    bool moneyBad_ = false;
    bool moneyFailed_ = false;
    bool partBad_ = false;
};

// An invoice line as a body states it (one piece unless it says how many).
InvoiceItemInput readItemOf(Body& b);

// Decodes the body as an object; false after answering 400.
bool readBody(const httpd::Request& req, httpd::Response& res, nlohmann::json& out);
// Decodes the body and lets `fill` read it into a typed input; false after answering 400 with what is wrong.
template <class Fill>
bool readInput(const httpd::Request& req, httpd::Response& res, Fill&& fill) {
    nlohmann::json j;
    if (!readBody(req, res, j)) return false;
    Body b(j);
    fill(b);
    if (b.ok()) return true;
    httpd::sendError(res, 400, b.problem());
    return false;
}
// Path parameter as an integer; false after answering 400 "invalid id".
bool pathId(const httpd::Request& req, httpd::Response& res, std::string_view name, int64_t& out);
// The request's database connection; empty after answering 500.
db::PooledConnection connect(httpd::Request& req, httpd::Response& res);
// The customer a write names (0: none) must exist; false after answering 400. (Bank accounts are checked by
// the bookings themselves.)
bool customerExists(db::Connection& conn, httpd::Response& res, int64_t customerId);
// A write's customer (0: none) must exist: 400 when it does not.
OpResult requireCustomer(db::Connection& conn, int64_t customerId);
// Operation failures become their status and message.
bool answerFailure(httpd::Response& res, const OpResult& r);

// Whole amounts go out as integers, as they were entered; fractions stay numbers.
inline ojson money(double v) { return server::wholeNumber(v); }

// ---- Lists (over the shared list machinery) -----------------------------------------------------------

using RowReader = std::function<ojson(db::Statement&)>;

// Plain array without "page", the list envelope with it. `order` is appended to `select`.
void sendList(httpd::Request& req, httpd::Response& res, const std::string& countSql, const std::string& select,
              const std::string& order, const db::SqlArgs& args, const RowReader& reader);
// A list's in-memory copy (db/list_copy.h) with the copy's form of the request's filter.
struct CopiedList {
    std::shared_ptr<db::ListCopy> copy;
    std::function<std::optional<db::CopyQuery>(db::Connection&)> query;
};
// The columns of the transaction, invoice and commission records, for lists written as JSON text straight from
// the statement (db::appendJsonRecord sends them as the records' trees dump).
const std::vector<db::JsonColumn>& transactionColumns();
const std::vector<db::JsonColumn>& invoiceColumns();
const std::vector<db::JsonColumn>& commissionColumns();
// Lists that may be scrolled by id: the keyset envelope whenever "after_id" is present and non-empty,
// otherwise the list (a plain array without "page", the list envelope with it). `from` is the table with its
// alias, for the count; `where` follows `select`. With `copied`, a page is counted and picked from the list's
// copy whenever the copy can answer. Every answer is written as JSON text from `columns`.
void sendKeysetOrList(httpd::Request& req, httpd::Response& res, const std::string& from, const std::string& select,
                      const db::Filter& where, const std::string& order, const std::string& idColumn,
                      const std::vector<db::JsonColumn>& columns, const CopiedList* copied = nullptr);
// A plain array (null when empty), for lists that are never paged.
void sendRows(httpd::Request& req, httpd::Response& res, const std::string& sql, const db::SqlArgs& args,
              const RowReader& reader);

// ---- The routes' common steps ------------------------------------------------------------------------

// A kind of record the routes change: its activity-log entity type and how its record is read by id
// (`select` + " WHERE <idColumn>=?").
struct Entity {
    const char* type;
    const std::string* select;
    const char* idColumn;
    ojson (*reader)(db::Statement& st);
    // The current record for the activity log ({} when it cannot be read).
    ojson byId(db::Connection& conn, int64_t id) const;
};
using CreateOp = std::function<OpResult(db::Connection&, int64_t* id)>;
using ChangeOp = std::function<OpResult(db::Connection&)>;

// Adds to a found record before it is sent; false after answering the failure itself.
using Extend = std::function<bool(db::Connection&, httpd::Response&, int64_t id, ojson& rec)>;
// GET …/:param — the record of `select` + " WHERE <idColumn>=?", 404 with `notFound` when there is none.
void answerById(httpd::Request& req, httpd::Response& res, const std::string& select, const char* idColumn,
                const RowReader& reader, const char* notFound, const Extend& extend = {},
                std::string_view param = "id");
// GET …/:id/<children> — the rows of `sql` (ending in "…=?") for the parent id of the path, never paged.
void answerRowsOf(httpd::Request& req, httpd::Response& res, const std::string& sql, const RowReader& reader);
// Creates through `op`, logs "create" with the new record and answers {"status":"ok","id":id}.
void answerCreated(httpd::Request& req, httpd::Response& res, const Entity& e, const CreateOp& op);
// Changes row `id` through `op`, logs `action` with the record before and after (nothing after a "delete")
// and answers {"status":"ok"}.
void answerChanged(httpd::Request& req, httpd::Response& res, const Entity& e, int64_t id, const ChangeOp& op,
                   const char* action = "update");
// A write whose input names a customer (customerId, 0: none) runs only when that customer exists.
template <class In>
OpResult requireNamedCustomer(db::Connection& conn, const In& in) {
    if constexpr (requires { in.customerId; }) return requireCustomer(conn, in.customerId);
    else return OpResult::success();
}
// The usual routes over those steps: POST reads the typed input through `read` and creates through
// `create(conn, in, &id)`; PUT …/:id reads it and changes through `update(conn, id, in)`; DELETE …/:id
// deletes through `remove(conn, id)`.
template <class In, class Read, class Create>
void answerCreate(httpd::Request& req, httpd::Response& res, const Entity& e, Read read, Create create) {
    In in;
    if (!read(req, res, in)) return;
    answerCreated(req, res, e, [&](db::Connection& c, int64_t* id) {
        if (auto known = requireNamedCustomer(c, in); !known) return known;
        return create(c, in, id);
    });
}
template <class In, class Read, class Update>
void answerUpdate(httpd::Request& req, httpd::Response& res, const Entity& e, Read read, Update update) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    In in;
    if (!read(req, res, in)) return;
    answerChanged(req, res, e, id, [&](db::Connection& c) {
        if (auto known = requireNamedCustomer(c, in); !known) return known;
        return update(c, id, in);
    });
}
template <class Remove>
void answerDelete(httpd::Request& req, httpd::Response& res, const Entity& e, Remove remove) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    answerChanged(req, res, e, id, [&](db::Connection& c) { return remove(c, id); }, "delete");
}
// Deletes row `id` of `table`; 404 with `notFound` when there was none.
OpResult deleteRow(db::Connection& conn, const char* table, int64_t id, const char* notFound);

// One record by id through `sql` (which ends in a "... WHERE x.id=?"); false when none or failed.
enum class Found { Yes, No, Error };
Found readOne(db::Connection& conn, const std::string& sql, int64_t id, const RowReader& reader, ojson& out,
              std::string& error);

// ---- Records (over the column tables of accounting/records.h) -----------------------------------------

extern const std::string kCategorySelect;
ojson categoryRecord(db::Statement& st);

extern const std::string kTransactionSelect;  // FROM transactions t with its joins
ojson transactionRecord(db::Statement& st);

extern const std::string kBankAccountSelect;
ojson bankAccountRecord(db::Statement& st);

extern const std::string kInvoiceSelect;  // FROM invoices i
ojson invoiceRecord(db::Statement& st);
extern const std::string kInvoiceItemSelect;
ojson invoiceItemRecord(db::Statement& st);
extern const std::string kPaymentSelect;
ojson paymentRecord(db::Statement& st);

extern const std::string kCommissionSelect;  // FROM commissions c
ojson commissionRecord(db::Statement& st);

extern const std::string kSalaryConfigSelect;  // FROM agent_salary_config sc
ojson salaryConfigRecord(db::Statement& st);
extern const std::string kSalarySelect;  // FROM salaries s
ojson salaryRecord(db::Statement& st);
extern const std::string kAdvanceSelect;  // FROM salary_advances a
ojson advanceRecord(db::Statement& st);

// Current record for the activity log ({} when it cannot be read).
ojson recordById(db::Connection& conn, const std::string& select, const char* idColumn, int64_t id,
                 const RowReader& reader);

// The default bank account of the office settings.
int64_t defaultBankAccount(httpd::Request& req);
// Largest invoice sequence of `year` in the other office database, so numbers stay unique across both.
int64_t invoiceSequenceFloor(httpd::Request& req, int year);

}  // namespace dravo::accounting::detail
