// Bank accounts and the transactions booked on one of them.
#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "accounting/list_copies.h"
#include "activity_log/activity_log.h"

namespace dravo::accounting {

using namespace detail;

namespace {

// "is_active" defaults to true, so a new account is active unless the body says otherwise. That
// default hides whether the key was sent at all, which is why the update route passes hasActive.
bool readAccount(const httpd::Request& req, httpd::Response& res, BankAccountInput& in, bool* hasActive = nullptr) {
    return readInput(req, res, [&](Body& b) {
        in.name = b.str("name");
        in.accountNumber = b.str("account_number");
        in.bankName = b.str("bank_name");
        in.initialBalance = b.money("initial_balance");
        in.currency = b.str("currency");
        in.notes = b.str("notes");
        in.isActive = b.flag("is_active", true);
        if (hasActive) *hasActive = b.has("is_active");
    });
}

// Holds the address of the select text, not a copy. The text is a global built in another source
// file, and it may not be initialised yet when this object is; byId reads it at call time.
const Entity kAccount{"bank_account", &kBankAccountSelect, "id", bankAccountRecord};

}  // namespace

void listBankAccounts(httpd::Request& req, httpd::Response& res) {
    // Active accounts come first, and the id settles the order of accounts that share a name.
    sendList(req, res, "SELECT COUNT(*) FROM bank_accounts", kBankAccountSelect, " ORDER BY is_active DESC, name, id", {},
             bankAccountRecord);
}

void getBankAccount(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kBankAccountSelect, "id", bankAccountRecord, "حساب بانکی یافت نشد");
}

void createBankAccountRoute(httpd::Request& req, httpd::Response& res) {
    BankAccountInput in;
    if (!readAccount(req, res, in)) return;
    answerCreated(req, res, kAccount,
                  [&](db::Connection& c, int64_t* id) { return createBankAccount(c, in, id); });
}

void updateBankAccountRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    BankAccountInput in;
    bool hasActive = false;
    if (!readAccount(req, res, in, &hasActive)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    // Read before the update, both for the log's old value and for the "is_active" fallback. An id
    // without a row gives an empty object, which is why the fallback tests contains first.
    ojson old = kAccount.byId(*conn, id);
    // A body without "is_active" leaves the account as it is rather than closing it.
    if (!hasActive && old.contains("is_active")) in.isActive = old["is_active"].get<int64_t>() != 0;
    if (answerFailure(res, updateBankAccount(*conn, id, in))) return;
    activity::writeActivityLog(req, "update", "bank_account", std::to_string(id), old, kAccount.byId(*conn, id));
    httpd::sendStatusOk(res);
}

void deleteBankAccountRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    ojson old = kAccount.byId(*conn, id);
    // deleteBankAccount can report that it switched the account off instead of removing it. The
    // row then still exists, so the log gets an update with the record as it now stands, and not a
    // delete with an empty new value.
    bool deactivated = false;
    if (answerFailure(res, deleteBankAccount(*conn, id, &deactivated))) return;
    if (deactivated)
        activity::writeActivityLog(req, "update", "bank_account", std::to_string(id), old, kAccount.byId(*conn, id));
    else
        activity::writeActivityLog(req, "delete", "bank_account", std::to_string(id), old, ojson());
    httpd::sendStatusOk(res);
}

void bankAccountTransactions(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    // Ended by the id, as the transaction list is: rows of one date otherwise come in no set order, and an
    // offset page could show one of them again and miss another.
    CopiedList copied;
    if (req.db) {
        copied.copy = db::listCopyOf(*req.db, "transactions", transactionCopySource());
        // The id is captured by value. The same id also goes into the SQL filter below, because
        // the copy and the SQL path must select the same rows.
        copied.query = [id](db::Connection&) { return std::optional<db::CopyQuery>(bankAccountCopyQuery(id)); };
    }
    // The order ends in ", t.id DESC", matching the id column passed after it; sendKeysetOrList
    // uses the copy and seeks through deep pages only when it finds that ending.
    sendKeysetOrList(req, res, "transactions t", kTransactionSelect, bankAccountSqlFilter(id),
                     " ORDER BY t.transaction_date DESC, t.id DESC", "t.id", transactionColumns(),
                     req.db ? &copied : nullptr);
}

}  // namespace dravo::accounting
