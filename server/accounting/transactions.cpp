// Transaction categories and transactions.
#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "activity_log/activity_log.h"
#include "text/text.h"

namespace dravo::accounting {

using namespace detail;

namespace {

struct CategoryInput {
    std::string name, type, icon;
};

bool readCategory(const httpd::Request& req, httpd::Response& res, CategoryInput& in) {
    if (!readInput(req, res, [&](Body& b) { in = {b.str("name"), b.str("type"), b.str("icon")}; })) return false;
    if (in.type.empty()) in.type = "income";
    if (trim(in.name).empty()) {
        httpd::sendError(res, 400, "نام دسته الزامی است");
        return false;
    }
    if (in.type != "income" && in.type != "expense") {
        httpd::sendError(res, 400, "نوع تراکنش نامعتبر است");
        return false;
    }
    return true;
}

bool readTransaction(const httpd::Request& req, httpd::Response& res, TransactionInput& in) {
    return readInput(req, res, [&](Body& b) {
        in.type = b.str("type");
        in.categoryId = b.id("category_id");
        in.amount = b.money("amount");
        in.description = b.str("description");
        in.transactionDate = b.str("transaction_date");
        in.propertyLat = b.num("property_lat");
        in.propertyLng = b.num("property_lng");
        in.customerId = b.id("customer_id");
        in.contractId = b.id("contract_id");
        in.bankAccountId = b.id("bank_account_id");
        in.status = b.str("status");
        in.notes = b.str("notes");
        in.agentId = req.caller.agentId;
    });
}

constexpr const char* kCategoryNotFound = "transaction category not found";

const Entity kCategory{"transaction_category", &kCategorySelect, "id", categoryRecord};

const Entity kTransaction{"transaction", &kTransactionSelect, "t.id", transactionRecord};

}  // namespace

// ---- Categories ---------------------------------------------------------------------------------------

void listCategories(httpd::Request& req, httpd::Response& res) {
    sendList(req, res, "SELECT COUNT(*) FROM transaction_categories", kCategorySelect, " ORDER BY type, name", {},
             categoryRecord);
}

void createCategory(httpd::Request& req, httpd::Response& res) {
    CategoryInput in;
    if (!readCategory(req, res, in)) return;
    answerCreated(req, res, kCategory, [&](db::Connection& c, int64_t* id) {
        db::Statement st(c,
                         "INSERT INTO transaction_categories (name, type, icon, created_at) VALUES (?, ?, ?, "
                         "datetime('now','localtime'))");
        st.bindAll(in.name, in.type, in.icon);
        if (db::Status s = st.run(); !s) return OpResult::fail(500, s.error);
        *id = c.lastInsertId();
        return OpResult::success();
    });
}

void updateCategory(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    CategoryInput in;
    if (!pathId(req, res, "id", id) || !readCategory(req, res, in)) return;
    answerChanged(req, res, kCategory, id, [&](db::Connection& c) {
        db::Statement st(c, "UPDATE transaction_categories SET name=?, type=?, icon=? WHERE id=?");
        st.bindAll(in.name, in.type, in.icon, id);
        if (db::Status s = st.run(); !s) return OpResult::fail(500, s.error);
        return c.changes() == 0 ? OpResult::fail(404, kCategoryNotFound) : OpResult::success();
    });
}

void deleteCategory(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    answerChanged(
        req, res, kCategory, id,
        [&](db::Connection& c) { return deleteRow(c, "transaction_categories", id, kCategoryNotFound); }, "delete");
}

// ---- Transactions -------------------------------------------------------------------------------------

namespace {

// "YYYY-MM-DD" that the database reads as a date.
bool isDay(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

void listTransactions(httpd::Request& req, httpd::Response& res) {
    db::Filter f;
    f.draftRule(req.query("show_drafts"), req.query("status"), "t");
    f.text(req.query("type"), "t.type = ?");
    f.integer(req.query("category_id"), "t.category_id = ?");
    f.text(req.query("start"), "t.transaction_date >= ?");
    // An end written as a day covers that whole day: payouts and payments are booked with their time of day,
    // which compares after the bare date as text.
    std::string end = req.query("end");
    if (isDay(end)) f.add("t.transaction_date < date(?, '+1 day')", {end});
    else f.text(end, "t.transaction_date <= ?");
    sendKeysetOrList(req, res, "transactions t", kTransactionSelect, f, " ORDER BY t.transaction_date DESC, t.id DESC",
                     "t.id", transactionRecord);
}

void getTransaction(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kTransactionSelect, "t.id", transactionRecord, "transaction not found");
}

void createTransactionRoute(httpd::Request& req, httpd::Response& res) {
    answerCreate<TransactionInput>(req, res, kTransaction, readTransaction, createTransaction);
}

void updateTransactionRoute(httpd::Request& req, httpd::Response& res) {
    answerUpdate<TransactionInput>(req, res, kTransaction, readTransaction, updateTransaction);
}

void deleteTransactionRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kTransaction, deleteTransaction);
}

}  // namespace dravo::accounting
