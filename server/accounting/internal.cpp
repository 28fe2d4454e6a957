/*
 * Carries the steps the accounting handlers share: typed fields from a JSON body, path ids,
 * connections, error answers, log entries and JSON lists. A handler usually reads its input, takes
 * a connection, runs an operation and then logs and answers. When one of these steps fails, its
 * helper has already written the error answer and the handler simply returns. Records for answers
 * and for the log use the same select texts and row readers. Paged lists go through
 * sendKeysetOrList, which chooses between a keyset query, a ready copy and plain SQL.
 */
#include "accounting/internal.h"

#include "accounting/records.h"

#include <cmath>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"
#include "http/list_answer.h"
#include "http/params.h"

namespace dravo::accounting::detail {

// ---- Body ---------------------------------------------------------------------------------------------

std::string Body::str(const char* key) {
    // The getters here preset a default, which stands when the reader stores nothing for the key.
    std::string v;
    r_.text(key, v);
    return v;
}

double Body::num(const char* key) {
    double v = 0;
    r_.number(key, v);
    return v;
}

// Accepts whole amounts within plus or minus kMaxMoney; an absent or null key is 0 and no error.
// 1500 and 1500.0 both pass, while 1500.5 and the string "1500" set moneyBad_.
double Body::money(const char* key) {
    const nlohmann::json* found = r_.find(key);
    if (!found || found->is_null()) return 0;
    const auto& v = *found;
    bool good = false;
    double d = 0;
    if (v.is_number_integer()) {
        // Unsigned values beyond int64 read as negative through get<int64_t>; take them apart.
        if (v.is_number_unsigned()) good = v.get<uint64_t>() <= static_cast<uint64_t>(kMaxMoney);
        else good = v.get<int64_t>() >= -kMaxMoney && v.get<int64_t>() <= kMaxMoney;
        if (good) d = static_cast<double>(v.get<int64_t>());
    } else if (v.is_number_float()) {
        d = v.get<double>();
        // isfinite is needed as well as the trunc test, because infinity equals its own
        // truncation.
        good = std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= static_cast<double>(kMaxMoney);
    }
    if (good) return d;
    // The returned 0 looks like a valid amount, so the failure travels in these flags and reading
    // goes on with the next field.
    moneyBad_ = true;
    moneyFailed_ = v.is_number();  // another kind of value is a malformed body, not a wrong amount
    return 0;
}

int64_t Body::id(const char* key) {
    int64_t v = 0;
    r_.integer(key, v);
    return v;
}

bool Body::flag(const char* key, bool fallback) {
    bool v = fallback;
    // The fallback also replaces whatever the reader may have left in v when it reports no value.
    return r_.flag(key, v) ? v : fallback;
}

InvoiceItemInput readItemOf(Body& b) {
    // num gives 0 for a missing key, which would make the item cost nothing; has() lets an omitted
    // quantity mean 1.
    return {b.str("description"), b.has("quantity") ? b.num("quantity") : 1, b.money("unit_price")};
}

bool readBody(const httpd::Request& req, httpd::Response& res, nlohmann::json& out) {
    return httpd::parseBody(req, res, out, kBadRequest);
}

bool pathId(const httpd::Request& req, httpd::Response& res, std::string_view name, int64_t& out) {
    return httpd::pathInt(req, res, name, out, "invalid id");
}

db::PooledConnection connect(httpd::Request& req, httpd::Response& res) { return httpd::connectOr500(req, res); }

OpResult requireCustomer(db::Connection& conn, int64_t customerId) {
    // Id 0 stands for "no customer" and is accepted without a query.
    if (customerId == 0) return OpResult::success();
    db::Statement st(conn, "SELECT 1 FROM customers WHERE id = ?");
    st.bind(1, customerId);
    if (st.step()) return OpResult::success();
    // Separates a failed query (500) from an unknown customer (400), since step() is false for
    // both.
    if (!st.ok()) return OpResult::fail(500, st.error());
    return OpResult::fail(400, "مشتری انتخاب‌شده یافت نشد");
}

bool customerExists(db::Connection& conn, httpd::Response& res, int64_t customerId) {
    return !answerFailure(res, requireCustomer(conn, customerId));
}

// True means an error has been sent, so callers write "if (answerFailure(...)) return;".
// customerExists turns the sense round.
bool answerFailure(httpd::Response& res, const OpResult& r) {
    if (r) return false;
    httpd::sendError(res, r.status, r.error);
    return true;
}

// ---- The routes' common steps ------------------------------------------------------------------------

void answerById(httpd::Request& req, httpd::Response& res, const std::string& select, const char* idColumn,
                const RowReader& reader, const char* notFound, const Extend& extend, std::string_view param) {
    int64_t id = 0;
    if (!pathId(req, res, param, id)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    ojson rec;
    std::string err;
    // The condition is appended to `select`, so that text must not already hold a WHERE or ORDER
    // BY.
    switch (readOne(*conn, select + " WHERE " + idColumn + "=?", id, reader, rec, err)) {
        case Found::Yes: break;
        case Found::No: return httpd::sendError(res, 404, notFound);
        case Found::Error: return httpd::sendError(res, 500, err);
    }
    // The hook can add fields to the record while the connection is still open. If it returns
    // false nothing is sent here, so it must have answered by itself.
    if (extend && !extend(*conn, res, id, rec)) return;
    httpd::sendJson(res, rec);
}

void answerRowsOf(httpd::Request& req, httpd::Response& res, const std::string& sql, const RowReader& reader) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    // The SQL must have exactly one placeholder, for the path id.
    sendRows(req, res, sql, {id}, reader);
}

// Gives an empty object both for a missing row and for a failed query. That suits the log
// snapshots, but it can't serve as a check that a record exists.
ojson Entity::byId(db::Connection& conn, int64_t id) const {
    return recordById(conn, *select, idColumn, id, reader);
}

void answerCreated(httpd::Request& req, httpd::Response& res, const Entity& e, const CreateOp& op) {
    auto conn = connect(req, res);
    if (!conn) return;
    int64_t id = 0;
    // The operation stores the new id through the pointer; the log entry and the answer below
    // depend on it.
    if (answerFailure(res, op(*conn, &id))) return;
    activity::writeActivityLog(req, "create", e.type, std::to_string(id), ojson(), e.byId(*conn, id));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"id", id}});
}

void answerChanged(httpd::Request& req, httpd::Response& res, const Entity& e, int64_t id, const ChangeOp& op,
                   const char* action) {
    auto conn = connect(req, res);
    if (!conn) return;
    // Must be read before the operation, since afterwards the old values are gone.
    ojson old = e.byId(*conn, id);
    if (answerFailure(res, op(*conn))) return;
    // `action` is not just a label for the log: the exact word "delete" also skips reading the row
    // again, which by then no longer exists.
    bool deleted = std::string_view(action) == "delete";
    activity::writeActivityLog(req, action, e.type, std::to_string(id), old, deleted ? ojson() : e.byId(*conn, id));
    httpd::sendStatusOk(res);
}

OpResult deleteRow(db::Connection& conn, const char* table, int64_t id, const char* notFound) {
    // A placeholder can't stand for a table name, so it is joined into the text; `table` must be a
    // fixed name from the code, not request data.
    db::Statement st(conn, std::string("DELETE FROM ") + table + " WHERE id=?");
    st.bind(1, id);
    if (db::Status s = st.run(); !s) return OpResult::fail(500, s.error);
    // An unknown id deletes nothing and still counts as a successful statement, so the change
    // count is what reveals it. Read it before any other write on this connection.
    if (conn.changes() == 0) return OpResult::fail(404, notFound);
    return OpResult::success();
}

// ---- Lists --------------------------------------------------------------------------------------------

namespace {

db::RowReader adapt(const RowReader& reader) {
    // Captures a copy of the reader, so the adapter doesn't depend on how long the caller's
    // reference lives. These readers report no failure, so the result is true each time and the
    // error text is left alone.
    return [reader](db::Statement& row, ojson& out, std::string&) {
        out = reader(row);
        return true;
    };
}

}  // namespace

void sendList(httpd::Request& req, httpd::Response& res, const std::string& countSql, const std::string& select,
              const std::string& order, const db::SqlArgs& args, const RowReader& reader) {
    httpd::queryList(req, res, countSql, select + order, args, adapt(reader));
}

const std::vector<db::JsonColumn>& transactionColumns() {
    // Built on the first call and then shared, so the list doesn't depend on the initialisation
    // order of globals and the returned reference stays valid.
    static const std::vector<db::JsonColumn> columns = db::jsonColumnsOf(transactionTable());
    return columns;
}
const std::vector<db::JsonColumn>& invoiceColumns() {
    static const std::vector<db::JsonColumn> columns = db::jsonColumnsOf(invoiceTable());
    return columns;
}
const std::vector<db::JsonColumn>& commissionColumns() {
    static const std::vector<db::JsonColumn> columns = db::jsonColumnsOf(commissionTable());
    return columns;
}

void sendKeysetOrList(httpd::Request& req, httpd::Response& res, const std::string& from, const std::string& select,
                      const db::Filter& where, const std::string& order, const std::string& idColumn,
                      const std::vector<db::JsonColumn>& columns, const CopiedList* copied) {
    // In this mode paging follows idColumn, and `order` is not used.
    if (httpd::wantsKeyset(req))
        return httpd::queryListKeysetJson(req, res, select, where.sql(), where.args(), idColumn, columns);
    // The filter and the order name only the listed table, so deep pages seek through its keys; only where
    // the order ends with the id, since rows equal in an incomplete order come in no order the seek could copy.
    auto space = from.rfind(' ');
    // The alias is what follows the last space: "transactions t" gives "t", and a bare table name
    // stands for itself.
    db::SeekPage seek{select, from, space == std::string::npos ? from : from.substr(space + 1), where.sql(), order};
    // True when the id closes the order as a tie-breaker, as in "..., t.id DESC". Without that the
    // copy is skipped and no seek is passed on.
    bool total = order.ends_with(", " + idColumn + " DESC") || order.ends_with(", " + idColumn);
    // The copy serves only requests that name a page, and only when the caller supplied one.
    if (copied && total && req.db && req.hasQuery("page")) {
        db::PageParams page = httpd::paginationParams(req);
        int64_t count = 0;
        std::string error;
        bool answered = false;
        std::string rows;
        // A false return is an error. True with `answered` still false means the copy had no
        // answer for this page, and the plain query below takes over.
        if (!db::readCopiedPageJson(*req.db, *copied->copy, copied->query, page, seek, columns, {}, count, rows, error,
                                    answered))
            return httpd::sendError(res, 500, error);
        if (answered) return httpd::sendListPageJson(res, rows, count, page);
    }
    // Uses the same source and filter as the row query, so the total fits the pages.
    const std::string countSql = "SELECT COUNT(*) FROM " + from + where.sql();
    httpd::queryListJson(req, res, countSql, select + where.sql() + order, where.args(), columns,
                         total ? &seek : nullptr);
}

// Sends every row at once, without paging or a total; an empty result goes out as null.
void sendRows(httpd::Request& req, httpd::Response& res, const std::string& sql, const db::SqlArgs& args,
              const RowReader& reader) {
    auto conn = connect(req, res);
    if (!conn) return;
    ojson rows;
    std::string err;
    if (!db::collectRows(*conn, sql, args, adapt(reader), rows, err)) return httpd::sendError(res, 500, err);
    httpd::sendJson(res, rows.empty() ? ojson(nullptr) : rows);
}

// Writes to `out` only when a row was found. recordById relies on this to return its empty object
// in the other cases.
Found readOne(db::Connection& conn, const std::string& sql, int64_t id, const RowReader& reader, ojson& out,
              std::string& error) {
    db::Statement st(conn, sql);
    st.bind(1, id);
    if (st.step()) {
        out = reader(st);
        return Found::Yes;
    }
    if (!st.ok()) {
        error = st.error();
        return Found::Error;
    }
    return Found::No;
}

ojson recordById(db::Connection& conn, const std::string& select, const char* idColumn, int64_t id,
                 const RowReader& reader) {
    ojson out = ojson::object();
    std::string err;
    readOne(conn, select + " WHERE " + idColumn + "=?", id, reader, out, err);
    return out;
}

// ---- Records ------------------------------------------------------------------------------------------

const std::string kCategorySelect = "SELECT " + categoryTable().select() + " FROM transaction_categories";
// The select text and the reader come from one table description, so the columns are read in the
// order they were selected. Change columns in that description, not in one of the two.
ojson categoryRecord(db::Statement& st) { return categoryTable().rowJson(st); }

// Here the source is a separate from clause, not one table name, so conditions added later must
// use its aliases, such as t.id.
const std::string kTransactionSelect = selectFrom(transactionTable(), transactionFrom());
ojson transactionRecord(db::Statement& st) { return transactionTable().rowJson(st); }

const std::string kBankAccountSelect = "SELECT " + bankAccountTable().select() + " FROM bank_accounts";
ojson bankAccountRecord(db::Statement& st) { return bankAccountTable().rowJson(st); }

const std::string kInvoiceSelect = selectFrom(invoiceTable(), invoiceFrom());
ojson invoiceRecord(db::Statement& st) { return invoiceTable().rowJson(st); }

const std::string kInvoiceItemSelect = "SELECT " + invoiceItemTable().select() + " FROM invoice_items";
ojson invoiceItemRecord(db::Statement& st) { return invoiceItemTable().rowJson(st); }

const std::string kPaymentSelect = selectFrom(paymentTable(), paymentFrom());
ojson paymentRecord(db::Statement& st) { return paymentTable().rowJson(st); }

const std::string kCommissionSelect = selectFrom(commissionTable(), commissionFrom());
ojson commissionRecord(db::Statement& st) { return commissionTable().rowJson(st); }

const std::string kSalaryConfigSelect = selectFrom(salaryConfigTable(), salaryConfigFrom());
ojson salaryConfigRecord(db::Statement& st) { return salaryConfigTable().rowJson(st); }

const std::string kSalarySelect = selectFrom(salaryTable(), salaryFrom());
ojson salaryRecord(db::Statement& st) { return salaryTable().rowJson(st); }

const std::string kAdvanceSelect = selectFrom(advanceTable(), advanceFrom());
ojson advanceRecord(db::Statement& st) { return advanceTable().rowJson(st); }

// ---- Settings-dependent helpers -----------------------------------------------------------------------

int64_t defaultBankAccount(httpd::Request& req) {
    // The setting is read from the main database even when the request works on the archive; 0
    // means there is no default.
    if (!req.ctx || !req.ctx->main) return 0;
    return settings::readIntOrZero(*req.ctx->main, "default_bank_account_id");
}

int64_t invoiceSequenceFloor(httpd::Request& req, int year) {
    if (!req.ctx) return 0;
    // Picks the database the request is not using: on main it looks in the archive, otherwise in
    // main. If that is missing or the same one, the floor is 0.
    db::Database* other = req.db == req.ctx->main.get() ? req.ctx->archive.get() : req.ctx->main.get();
    if (!other || other == req.db) return 0;
    auto conn = other->acquire();
    // A database without an invoices table has used no numbers, so it sets no floor.
    if (!conn || !db::tableExists(*conn, "invoices")) return 0;
    int64_t seq = 0;
    std::string err;
    if (!maxInvoiceSequence(*conn, year, &seq, &err)) {
        // A failure here is logged and treated as "no floor", so trouble in the other database
        // doesn't stop the request.
        log::warn("invoice number check on the other database failed", {{"error", err}});
        return 0;
    }
    return seq;
}

}  // namespace dravo::accounting::detail
