// Transaction categories and transactions.
#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "accounting/list_copies.h"
#include "activity_log/activity_log.h"
#include "text/text.h"

namespace dravo::accounting {

using namespace detail;

namespace {

// The fields a category request may carry, filled by readCategory and shared by createCategory and
// updateCategory, so both accept the same body and apply the same checks.
struct CategoryInput {
    std::string name, type, icon;
};

// Reads and checks a category body. On false the handlers return at once and write nothing,
// because the failed checks here have already sent their 400.
bool readCategory(const httpd::Request& req, httpd::Response& res, CategoryInput& in) {
    if (!readInput(req, res, [&](Body& b) { in = {b.str("name"), b.str("type"), b.str("icon")}; })) return false;
    // The default is set before the type check below, so a body without a type passes as "income",
    // while a misspelt one such as "incomes" still gets the 400.
    if (in.type.empty()) in.type = "income";
    // Trimming serves this test only: a name of nothing but blanks is refused, and an accepted
    // name is stored as it was sent.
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

// Only copies members into the input and checks no values itself; createTransaction and
// updateTransaction receive the filled input from the answer helpers.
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
        // The agent comes from the authenticated request rather than from the body, so a client
        // cannot record a transaction under another agent's id by sending one.
        in.agentId = req.caller.agentId;
    });
}

constexpr const char* kCategoryNotFound = "transaction category not found";

const Entity kCategory{"transaction_category", &kCategorySelect, "id", categoryRecord};

// The id column is qualified with t, the alias the transaction queries give the table;
// listTransactions names it the same way in "transactions t".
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
    // The callback does the insert and hands the new row's id back through the pointer, so it must
    // set the id before it reports success.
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
    // Short-circuiting matters: a bad path id ends the request before the body is read, so only
    // one error answer is sent.
    if (!pathId(req, res, "id", id) || !readCategory(req, res, in)) return;
    answerChanged(req, res, kCategory, id, [&](db::Connection& c) {
        db::Statement st(c, "UPDATE transaction_categories SET name=?, type=?, icon=? WHERE id=?");
        st.bindAll(in.name, in.type, in.icon, id);
        if (db::Status s = st.run(); !s) return OpResult::fail(500, s.error);
        // No row changed means no category has this id. SQLite counts a matched row even when its
        // values stay the same, so saving an unchanged form is still a success.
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

void listTransactions(httpd::Request& req, httpd::Response& res) {
    TransactionFilter filter = parseTransactionFilter(req);
    db::Filter f = transactionSqlFilter(filter);
    CopiedList copied;
    // A list copy is offered only when the request has a database; otherwise a null pointer is
    // passed below.
    if (req.db) {
        copied.copy = db::listCopyOf(*req.db, "transactions", transactionCopySource());
        // The callback holds a reference to the local filter, so it must not be kept or called
        // after this function returns.
        copied.query = [&filter](db::Connection& conn) { return transactionCopyQuery(filter, conn); };
    }
    // The id breaks ties between transactions of one date. Without it their order would be
    // undefined, and a page continuing after a given row could repeat or skip some of them.
    sendKeysetOrList(req, res, "transactions t", kTransactionSelect, f, " ORDER BY t.transaction_date DESC, t.id DESC",
                     "t.id", transactionColumns(), req.db ? &copied : nullptr);
}

void getTransaction(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kTransactionSelect, "t.id", transactionRecord, "transaction not found");
}

void createTransactionRoute(httpd::Request& req, httpd::Response& res) {
    // Create and update share readTransaction, so a field added there reaches both operations.
    answerCreate<TransactionInput>(req, res, kTransaction, readTransaction, createTransaction);
}

void updateTransactionRoute(httpd::Request& req, httpd::Response& res) {
    answerUpdate<TransactionInput>(req, res, kTransaction, readTransaction, updateTransaction);
}

void deleteTransactionRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kTransaction, deleteTransaction);
}

}  // namespace dravo::accounting
