/*
 * Serves the customer routes: create, update, delete, list and quick search. A write reads and
 * checks its body, then does its checks and its statement on one connection through
 * httpd::perform. Only when that has succeeded does it write the activity log, and for a create or
 * update the archive copy. An Outcome carries the status and message of a refusal up from the
 * inner functions, which send nothing themselves. The list is answered from the in-memory copy
 * when it can be, and otherwise by SQL built from the same filter.
 */
#include "customers/customer_routes.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "activity_log/activity_log.h"
#include "auth/permissions.h"
#include "core/context.h"
#include "customers/created_hook.h"
#include "core/json.h"
#include "core/log.h"
#include "core/outcome.h"
#include "customers/customer_list.h"
#include "customers/customer_record.h"
#include "db/list_query.h"
#include "db/mirror.h"
#include "db/change.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/list_answer.h"
#include "http/params.h"
#include "text/persian.h"
#include "text/text.h"

namespace dravo::customers {
namespace {

using server::Outcome;

// Sent for a body that does not parse and for a field that can't be read, without saying which
// field it was.
constexpr const char* kInvalidRequest = "invalid request";

// The write body ("first", "last", "phone1", ..., "desired_deal_type").
struct CustomerInput {
    std::string first, last, phone1, phone2, national, email, address, note, desiredLocation, desiredDealType;
    double budgetMin = 0, budgetMax = 0, sizeMin = 0, sizeMax = 0;
    double prepaidMin = 0, prepaidMax = 0, rentMin = 0, rentMax = 0;
    int64_t desiredType = 0, agentId = 0;
};

// On false the error answer has already been sent, so the caller only has to return.
bool readInput(const httpd::Request& req, httpd::Response& res, CustomerInput& r) {
    httpd::BodyReader b(req);
    // The chain stops at the first field that fails, so `r` may then be half filled and must not
    // be used.
    bool ok = b.parsed() && b.text("first", r.first) && b.text("last", r.last) && b.text("phone1", r.phone1) &&
              b.text("phone2", r.phone2) && b.text("national", r.national) && b.text("email", r.email) &&
              b.text("address", r.address) && b.text("note", r.note) && b.number("budget_min", r.budgetMin) &&
              b.number("budget_max", r.budgetMax) && b.text("desired_location", r.desiredLocation) &&
              b.integer("desired_type", r.desiredType) && b.number("size_min", r.sizeMin) &&
              b.number("size_max", r.sizeMax) && b.integer("agent_id", r.agentId) &&
              b.number("prepaid_budget_min", r.prepaidMin) && b.number("prepaid_budget_max", r.prepaidMax) &&
              b.number("monthly_rent_min", r.rentMin) && b.number("monthly_rent_max", r.rentMax) &&
              b.text("desired_deal_type", r.desiredDealType);
    if (!ok) {
        httpd::sendError(res, 400, kInvalidRequest);
        return false;
    }
    // checkUnique looks up phone1 without testing for an empty one, so it relies on this refusal.
    if (r.phone1.empty()) {
        httpd::sendError(res, 400, "شماره تماس (phone1) الزامی است");
        return false;
    }
    return true;
}

// Managers and admins may change any customer; everybody else only the customers assigned to them.
bool mayChange(const httpd::Caller& caller, const Customer& c) {
    if (auth::isPrivilegedRole(caller.role)) return true;
    // Agent id 0 means nobody is assigned. Without the first test a caller with agent id 0 would
    // match every unassigned customer.
    return c.agentId != 0 && c.agentId == caller.agentId;
}

// Another customer (id != exceptId) already holding the value in `column`?
Outcome<bool> taken(db::Connection& conn, const char* column, const std::string& value, int64_t exceptId) {
    // The column name is joined into the SQL, so it must come from the code, as the two literals
    // in checkUnique do; the value is bound.
    auto row = db::queryOne(conn, std::string("SELECT 1 FROM customers WHERE ") + column + " = ? AND id != ? LIMIT 1",
                            {value, exceptId}, [](db::Statement&) { return true; });
    if (row.failed()) return Outcome<bool>::fail(500, row.error);
    return row.found == db::Found::Yes;
}

// A phone or national id already in use is a conflict.
Outcome<> checkUnique(db::Connection& conn, const CustomerInput& r, int64_t exceptId, bool update) {
    // The phone is looked up first, so when both values are in use the answer names the phone.
    // `update` only chooses the wording.
    auto phone = taken(conn, "phone1_new", r.phone1, exceptId);
    if (!phone) return Outcome<>::failedAs(phone);
    if (phone.value)
        return Outcome<>::fail(409, update ? "مشتری دیگر با این شماره تماس قبلاً ثبت شده است"
                                           : "مشتری با این شماره تماس قبلاً ثبت شده است");
    // The national id is optional, and any number of customers may go without one, so an empty
    // value is not looked up.
    if (r.national.empty()) return {};
    auto national = taken(conn, "national_id_new", r.national, exceptId);
    if (!national) return Outcome<>::failedAs(national);
    if (national.value)
        return Outcome<>::fail(409, update ? "مشتری دیگر با این کد ملی قبلاً ثبت شده است"
                                           : "مشتری با این کد ملی قبلاً ثبت شده است");
    return {};
}

// Older files declare the legacy columns NOT NULL or unique, so they still get a value on insert: phone1
// a placeholder unique to this moment when empty, a national id as a number when it is one.
std::string legacyPhone1(const std::string& phone1) {
    if (!phone1.empty()) return phone1;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return "-" + std::to_string(ns);
}

db::SqlArg legacyNationalId(const std::string& national) {
    // NULL may repeat in a unique column in SQLite, while a second empty text would be a conflict.
    if (national.empty()) return nullptr;
    if (auto n = parseInt(national)) return *n;
    return national;
}

// The stored row after a write, as the answer and the activity log carry it.
Outcome<Customer> reread(db::Connection& conn, int64_t id) {
    auto row = loadCustomer(conn, id);
    // Both a failed read and a missing row end here. Only the failed one brings an error text, so
    // an empty text means the row is gone.
    if (!row) return Outcome<Customer>::fail(500, row.error.empty() ? "customer vanished" : row.error);
    return row.value;
}

// The customer to change, refused when missing or not the caller's.
Outcome<Customer> changeable(db::Connection& conn, int64_t id, const httpd::Caller& caller, const char* refusal) {
    // The order matters: mayChange needs a loaded row, so the failed and the missing read are
    // dealt with first. An unknown id is therefore 404 for every caller, and the refusal is only
    // for customers that exist.
    auto row = loadCustomer(conn, id);
    if (row.failed()) return Outcome<Customer>::fail(500, row.error);
    if (row.missing()) return Outcome<Customer>::fail(404, "customer not found");
    if (!mayChange(caller, row.value)) return Outcome<Customer>::fail(httpd::kForbidden, refusal);
    return row.value;
}

Outcome<Customer> createCustomer(db::Connection& conn, const CustomerInput& r) {
    // The uniqueness check, the insert and the read-back share this transaction, and every early
    // return leaves before commit().
    db::Transaction tx(conn);
    if (!tx.ok()) return Outcome<Customer>::fail(500, tx.error());
    // No customer is to be left out of the comparison yet, hence the id 0.
    if (auto unique = checkUnique(conn, r, 0, false); !unique) return Outcome<Customer>::failedAs(unique);
    db::Statement st(conn,
                     "INSERT INTO customers (first_name, last_name, phone1, phone2, national_id, email, address, "
                     "notes, budget_min, budget_max, desired_location, desired_type, size_min, size_max, agent_id, "
                     "prepaid_budget_min, prepaid_budget_max, monthly_rent_min, monthly_rent_max, "
                     "desired_deal_type, phone1_new, phone2_new, national_id_new) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The 23 values follow the column list. The older phone and national id columns get adapted
    // values, while the three "_new" columns at the end get the input as typed.
    db::bindArgs(st, {r.first, r.last, legacyPhone1(r.phone1),
                      r.phone2.empty() ? db::SqlArg(nullptr) : db::SqlArg(r.phone2), legacyNationalId(r.national),
                      r.email, r.address, r.note, r.budgetMin, r.budgetMax, r.desiredLocation, r.desiredType,
                      r.sizeMin, r.sizeMax, r.agentId, r.prepaidMin, r.prepaidMax, r.rentMin, r.rentMax,
                      r.desiredDealType, r.phone1, r.phone2, r.national});
    if (auto s = st.run(); !s) return Outcome<Customer>::fail(500, s.error);
    // The new id has to be taken from the same connection, before another insert on it.
    auto stored = reread(conn, conn.lastInsertId());
    // The commit waits for the read-back, so a customer that can't be read again is not reported
    // as stored.
    if (stored)
        if (auto s = tx.commit(); !s) return Outcome<Customer>::fail(500, s.error);
    return stored;
}

// The row as it was and as it became; the activity log entry of an update needs both.
struct Change {
    Customer before, after;
};

Outcome<Change> updateCustomer(db::Connection& conn, int64_t id, const CustomerInput& r,
                               const httpd::Caller& caller) {
    db::Transaction tx(conn);
    if (!tx.ok()) return Outcome<Change>::fail(500, tx.error());
    // The right to change is judged by the stored row, not by the agent_id in the body, so a
    // caller can't gain it by sending their own id.
    auto before = changeable(conn, id, caller, "You can only edit your own customers");
    if (!before) return Outcome<Change>::failedAs(before);
    // The customer's own id is left out, so saving an unchanged phone is no conflict.
    if (auto unique = checkUnique(conn, r, id, true); !unique) return Outcome<Change>::failedAs(unique);
    db::Statement st(conn,
                     "UPDATE customers SET first_name = ?, last_name = ?, phone1_new = ?, phone2_new = ?, "
                     "national_id_new = ?, email = ?, notes = ?, address = ?, budget_min = ?, budget_max = ?, "
                     "size_min = ?, size_max = ?, prepaid_budget_min = ?, prepaid_budget_max = ?, "
                     "monthly_rent_min = ?, monthly_rent_max = ?, desired_location = ?, desired_type = ?, "
                     "agent_id = ?, desired_deal_type = ? WHERE id = ?");
    // The order differs from the insert: the "_new" contact columns come early, the note stands
    // before the address, and the id comes last for the WHERE. The older contact columns are not
    // touched.
    st.bindAll(r.first, r.last, r.phone1, r.phone2, r.national, r.email, r.note, r.address, r.budgetMin,
               r.budgetMax, r.sizeMin, r.sizeMax, r.prepaidMin, r.prepaidMax, r.rentMin, r.rentMax,
               r.desiredLocation, r.desiredType, r.agentId, r.desiredDealType, id);
    if (auto s = st.run(); !s) return Outcome<Change>::fail(500, s.error);
    // Read again and not built from the input, so that the log shows what the database really
    // holds.
    auto after = reread(conn, id);
    if (!after) return Outcome<Change>::failedAs(after);
    if (auto s = tx.commit(); !s) return Outcome<Change>::fail(500, s.error);
    return Change{before.value, after.value};
}

Outcome<Customer> deleteCustomer(db::Connection& conn, int64_t id, const httpd::Caller& caller) {
    // The check is handed over as a function, and what comes back on success is the customer's
    // data, which the route needs for the log once the row is gone.
    return db::deleteChecked(conn, "customers", id,
                             [&] { return changeable(conn, id, caller, "You can only delete your own customers"); });
}

// The archive keeps a copy of every customer so that archived deals still name them. An existing copy is
// left as it is; a failed copy is logged and never fails the write.
void mirrorToArchive(const httpd::Request& req, int64_t id) {
    db::Database* archive = req.ctx ? req.ctx->archive.get() : nullptr;
    // Nothing to copy when there is no archive or when the request already works on the archive
    // itself.
    if (!archive || archive == req.db) return;
    std::string err;
    auto src = req.db->acquire(&err);
    // The second connection is only asked for when the first was given, so `err` keeps the message
    // of the one that failed.
    auto dst = src ? archive->acquire(&err) : db::PooledConnection();
    // With Ignore, a row that clashes with one in the archive is not an error but a copy of 0
    // rows, which is told apart below.
    auto copied = src && dst ? db::copyRows(*src, *dst, "customers", "id = ?", {id}, db::OnConflict::Ignore)
                             : db::Copied{db::Status::failure(err)};
    if (!copied.status) log::error("archive customer mirror failed", {{"customer_id", id}, {"error",
        copied.status.error}});
    else if (copied.rows == 0) log::warn("archive customer mirror skipped (constraint conflict)", {{"customer_id",
             id}});
}

}  // namespace

void createCustomer(httpd::Request& req, httpd::Response& res) {
    CustomerInput in;
    if (!readInput(req, res, in)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return createCustomer(conn, in); });
    // perform has already sent the refusal when there is no value.
    if (!out) return;
    nlohmann::ordered_json record = customerJson(*out);
    activity::writeActivityLog(req, "create", "customer", std::to_string(out->id),
                               nlohmann::ordered_json::object(), record);
    mirrorToArchive(req, out->id);
    // Comes after the commit, so listeners find the customer in the database, and after the
    // archive copy has been tried.
    notifyCustomerCreated(*req.ctx, out->id);
    httpd::sendJson(res, record);
}

void updateCustomer(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    CustomerInput in;
    // Each check sends its own error, and || stops at the first that fails, so only one answer
    // goes out.
    if (!httpd::pathInt(req, res, "id", id, "invalid customer id") || !readInput(req, res, in)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return updateCustomer(conn, id, in, req.caller); });
    if (!out) return;
    activity::writeActivityLog(req, "update", "customer", std::to_string(id), customerJson(out->before),
                               customerJson(out->after));
    // Also done on update, so that a customer who has no copy in the archive yet gets one.
    mirrorToArchive(req, id);
    httpd::sendStatusOk(res);
}

// The archive is left alone here, so archived deals can still name a customer who has been
// deleted.
void deleteCustomer(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!httpd::pathInt(req, res, "id", id, "invalid customer id")) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return deleteCustomer(conn, id, req.caller); });
    if (!out) return;
    // The empty object stands for "no row afterwards", as the create route logs an empty one for
    // "no row before".
    activity::writeActivityLog(req, "delete", "customer", std::to_string(id), customerJson(*out),
                               nlohmann::ordered_json::object());
    httpd::sendStatusOk(res);
}

namespace {

const db::RowReader& customerReader() {
    // Turning a row into JSON has no failure of its own here, so the error text stays unused and
    // the answer is true.
    static const db::RowReader reader = [](db::Statement& row, nlohmann::ordered_json& out, std::string&) {
        out = customerJson(readCustomer(row));
        return true;
    };
    return reader;
}

}  // namespace

void listCustomers(httpd::Request& req, httpd::Response& res) {
    CustomerFilter filter = parseCustomerFilter(req);
    db::Filter f = customerSqlFilter(filter);
    // The pieces of the statement are kept apart, because both the copy path and the plain SQL
    // path below put their queries together from them.
    db::SeekPage seek{"SELECT " + customerColumns() + " FROM customers", "customers", "customers", f.sql(),
                      " order by id desc"};
    // Only a request with "page" may be answered from the copy; a plain list goes straight to the
    // SQL.
    if (req.db && req.hasQuery("page")) {
        db::PageParams page = httpd::paginationParams(req);
        int64_t total = 0;
        std::string rows;
        std::string error;
        bool answered = false;
        static const std::vector<db::JsonColumn> columns = db::jsonColumnsOf(customerTable());
        // There are two results: false is an error and ends in a 500, while true with `answered`
        // still false means the copy could not say, and the SQL below answers.
        if (!db::readCopiedPageJson(
                *req.db, *customerListCopy(*req.db),
                [&](db::Connection& conn) { return customerCopyQuery(filter, conn); }, page, seek, columns, {}, total,
                rows, error, answered))
            return httpd::sendError(res, 500, error);
        if (answered) return httpd::sendListPageJson(res, rows, total, page);
    }
    // The count and the rows use the same clause and arguments, so the total fits the list.
    httpd::queryList(req, res, "SELECT COUNT(*) FROM customers" + f.sql(), seek.head + f.sql() + seek.order, f.args(),
                     customerReader(), &seek);
}

void searchCustomers(httpd::Request& req, httpd::Response& res) {
    int64_t limit = 20;
    // A limit below 1 falls back to 20 and one above 50 is cut: 0 gives 20, 30 stays 30, 80 gives
    // 50. Text that is not a number leaves the 20.
    if (auto l = parseInt(trim(req.query("limit")))) limit = *l < 1 ? 20 : (*l > 50 ? 50 : *l);
    std::string where;
    db::SqlArgs args;
    std::string id = req.query("id");
    std::string q = req.query("q");
    // An id wins over typed text, and `q` is then not looked at.
    if (!id.empty()) {
        where = " WHERE id = ?";
        args.emplace_back(id);
    } else {
        db::Filter f;
        customerSearch(f, q);
        // When the search adds no arguments, the WHERE stays empty and the latest customers are
        // returned.
        if (!f.args().empty()) {
            where = f.sql();
            args = f.args();
        }
    }
    // Added after both branches, since its mark is the last in the statement and the search branch
    // replaces the whole argument list.
    args.emplace_back(limit);
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    nlohmann::ordered_json rows;
    std::string err;
    if (!db::collectRows(*conn, "SELECT " + customerColumns() + " FROM customers" + where + " ORDER BY id DESC LIMIT ?",
                         args, customerReader(), rows, err))
        return httpd::sendError(res, 500, err);
    httpd::sendJson(res, rows.empty() ? nlohmann::ordered_json(nullptr) : rows);  // like every plain list
}

}  // namespace dravo::customers
