/*
 * Writes the accounting rows (transactions, bank accounts, invoices, commissions, deals, salaries,
 * advances) and keeps the figures that depend on one another in step. Most operations check the
 * input, open a db::Transaction, read the stored row, write, and commit through finish; returning
 * before the commit takes the earlier writes back. Money reaches a bank balance through
 * applyBalanceChange, and undoTransaction reverses the same movement when a row is edited or
 * deleted. Invoice payments, commission payouts and salary payments each own one transaction, so
 * removing that transaction also resets its owner. Drafts move no balance.
 */
#include "accounting/operations.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/clock.h"
#include "jalali/jalali.h"
#include "core/log.h"
#include "text/text.h"

namespace dravo::accounting {
namespace {

constexpr const char* kAmountPositive = "مبلغ باید بیشتر از صفر باشد";
constexpr const char* kAmountInvalid = "مبلغ نامعتبر است";
constexpr const char* kStatusInvalid = "وضعیت نامعتبر است";
constexpr const char* kTypeInvalid = "نوع تراکنش نامعتبر است";
constexpr const char* kBankChoose = "انتخاب حساب بانکی الزامی است";
constexpr const char* kBankRequired = "حساب بانکی الزامی است";
constexpr const char* kBankNotFound = "حساب بانکی یافت نشد";
// Covers both an unknown and an inactive account, because bankAccount reports the two alike when
// an active one is demanded.
constexpr const char* kBankUnusable = "حساب بانکی نامعتبر یا غیرفعال است";
constexpr const char* kInvoiceNotFound = "فاکتور یافت نشد";
constexpr const char* kAgentRequired = "انتخاب مشاور الزامی است";
constexpr const char* kDefaultBankMissing = "حساب بانکی پیش‌فرض در تنظیمات تعیین نشده یا غیرفعال است";
constexpr const char* kCommissionPaidOnce = "کمیسیون قبلاً پرداخت شده است";
constexpr const char* kLeavePaid =
    "این کمیسیون پرداخت شده است؛ برای تغییر وضعیت آن ابتدا تراکنش پرداخت کمیسیون را حذف کنید تا موجودی حساب برگردد";
constexpr const char* kPaidCommissionLocked = "کمیسیون پرداخت‌شده قابل ویرایش نیست؛ ابتدا تراکنش پرداخت آن را حذف کنید";
constexpr const char* kPaidSalaryLocked = "حقوق پرداخت‌شده قابل ویرایش نیست";

// A database failure answers 500 with the database's own error text, which keeps it apart from the
// 400 and 404 answers for bad input and missing rows.
OpResult dbFail(const std::string& error) { return OpResult::fail(500, error); }

// The commit can fail like any other write, so callers hand new ids and results out after this has
// succeeded; filling them earlier would name rows that do not exist.
OpResult finish(db::Transaction& scope) {
    db::Status s = scope.commit();
    return s ? OpResult::success() : dbFail(s.error);
}

// NaN fails the comparison and infinity fails isfinite, so neither can reach a balance, where it
// would spoil every later sum.
bool positive(double v) { return v > 0 && std::isfinite(v); }
// Like positive, but zero passes: a free item, no bonus or an unknown deal amount are valid
// figures.
bool nonNegative(double v) { return v >= 0 && std::isfinite(v); }

// The format must hold exactly one conversion for a double. The result is cut at 255 bytes,
// terminator excluded.
std::string formatAmount(const char* fmt, double v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string localTime(const char* fmt, int addDays = 0) { return server::clockText(fmt, false, addDays); }

// "first last" of an agent ("" when unknown).
std::string agentName(db::Connection& conn, int64_t agentId) {
    // Each name is coalesced on its own because NULL || text is NULL in SQL, and one missing name
    // would otherwise lose the other. The text goes into descriptions, so an unknown agent gives
    // an empty label and does not stop the booking.
    db::Statement st(conn, "SELECT COALESCE(first_name,'') || ' ' || COALESCE(last_name,'') FROM agents WHERE id=?");
    st.bind(1, agentId);
    return st.step() ? st.text(0) : std::string();
}

std::string customerName(db::Connection& conn, int64_t customerId) {
    // loadInvoice turns a NULL customer into 0, so an invoice without a customer arrives here as 0
    // and needs no query.
    if (customerId <= 0) return {};
    db::Statement st(conn,
                     "SELECT COALESCE(first_name,'') || ' ' || COALESCE(last_name,'') FROM customers WHERE id=?");
    st.bind(1, customerId);
    return st.step() ? st.text(0) : std::string();
}

// Three outcomes, not a bool, so that a failed read is not mistaken for a row that does not exist.
enum class Lookup { Found, Missing, Failed };

// A lookup as an operation result: a missing row answers `status` with `missing`, a failed read the error.
OpResult required(Lookup found, const std::string& err, int status, const std::string& missing) {
    // Callers pass the lookup call and its error text in one argument list. That works because err
    // is taken by reference and read here, after the lookup has filled it; taken by value it could
    // be copied while still empty.
    if (found == Lookup::Failed) return dbFail(err);
    if (found == Lookup::Missing) return OpResult::fail(status, missing);
    return OpResult::success();
}

// Does the account exist (and, when asked, is it active)?
Lookup bankAccount(db::Connection& conn, int64_t id, bool mustBeActive, std::string& error) {
    // A NULL is_active counts as active.
    db::Statement st(conn, "SELECT COALESCE(is_active, 1) FROM bank_accounts WHERE id=?");
    st.bind(1, id);
    // When an active account is demanded, an inactive one is reported as Missing, and the caller's
    // message has to fit both cases.
    if (st.step()) return (!mustBeActive || st.i64(0) == 1) ? Lookup::Found : Lookup::Missing;
    if (!st.ok()) {
        error = st.error();
        return Lookup::Failed;
    }
    return Lookup::Missing;
}

// Takes the input by reference because it also fills defaults: an empty type becomes "income", an
// empty status "confirmed" and an empty date the present moment. updateTransaction runs it too, so
// an empty field there means the default and not "leave the stored value as it is".
OpResult checkTransactionInput(TransactionInput& in) {
    if (!positive(in.amount)) return OpResult::fail(400, kAmountPositive);
    if (in.bankAccountId <= 0) return OpResult::fail(400, kBankChoose);
    if (in.type.empty()) in.type = "income";
    if (in.type != "income" && in.type != "expense") return OpResult::fail(400, kTypeInvalid);
    if (in.status.empty()) in.status = "confirmed";
    if (in.status != "confirmed" && in.status != "draft") return OpResult::fail(400, kStatusInvalid);
    if (in.transactionDate.empty()) in.transactionDate = nowText();
    return OpResult::success();
}

// Writes the row and nothing else; moving the balance is left to the caller, since a draft must
// not move it. The values are bound by position, so the order of the columns and of bindAll must
// change together.
db::Status insertTransactionRow(db::Connection& conn, const TransactionInput& in, int64_t* id) {
    db::Statement st(conn,
                     "INSERT INTO transactions (type, category_id, amount, description, transaction_date, "
                     "property_lat, property_lng, customer_id, contract_id, agent_id, bank_account_id, status, notes, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                     "datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(in.type, in.categoryId, in.amount, in.description, in.transactionDate, in.propertyLat,
               in.propertyLng, in.customerId, in.contractId, in.agentId, in.bankAccountId, in.status, in.notes);
    db::Status s = st.run();
    // Read straight after the insert: the connection remembers just the latest inserted row, and
    // the next insert replaces it.
    if (s && id) *id = conn.lastInsertId();
    return s;
}

// A transaction the server books by itself (payments, payouts): confirmed, moving its balance at once.
db::Status bookTransaction(db::Connection& conn, const TransactionInput& in, int64_t* id) {
    // The status is not looked at here: the balance moves in any case, so a draft must not be
    // passed in. Both writes belong in the caller's scope, or a failed balance change would leave
    // the row behind.
    db::Status s = insertTransactionRow(conn, in, id);
    if (!s) return s;
    return applyBalanceChange(conn, in.bankAccountId, in.type, in.amount, +1);
}

// What has to be known about a stored row before it is changed or removed: the figures that undo
// its balance effect, and the status and notes that an owned transaction must keep.
struct StoredTransaction {
    int64_t bankAccountId = 0;
    std::string type;
    double amount = 0;
    std::string status;
    int64_t agentId = 0;
    std::string notes;
};

Lookup loadTransaction(db::Connection& conn, int64_t id, StoredTransaction& out, std::string& error) {
    // A NULL or empty status reads as "confirmed" and a NULL type as "income", the same defaults
    // checkTransactionInput gives, so old and new values can be compared directly.
    db::Statement st(conn,
                     "SELECT COALESCE(bank_account_id,0), COALESCE(type,'income'), COALESCE(amount,0), "
                     "COALESCE(NULLIF(status,''),'confirmed'), COALESCE(agent_id,0), COALESCE(notes,'') "
                     "FROM transactions WHERE id=?");
    st.bind(1, id);
    if (st.step()) {
        // Filled by position: the selected columns must stay in the order of the fields of
        // StoredTransaction.
        out = {st.i64(0), st.text(1), st.f64(2), st.text(3), st.i64(4), st.text(5)};
        return Lookup::Found;
    }
    // step() returns false both at the end of the rows and on an error; ok() tells the two apart.
    if (!st.ok()) {
        error = st.error();
        return Lookup::Failed;
    }
    return Lookup::Missing;
}

// Takes the balance effect of a stored transaction back (drafts never had one).
db::Status undoTransaction(db::Connection& conn, const StoredTransaction& t) {
    if (t.status == "draft") return db::Status::success();
    // Example: an expense of 500 lowered the balance by 500 when it was booked; with direction -1
    // it becomes -500, the expense turns the sign, and 500 goes back in.
    return applyBalanceChange(conn, t.bankAccountId, t.type, t.amount, -1);
}

// paid_amount −= amount; a paid invoice whose total now exceeds what was paid goes back to "issued".
db::Status takePaymentOffInvoice(db::Connection& conn, int64_t invoiceId, double amount) {
    // Every right-hand side of an UPDATE sees the row as it was, so the CASE repeats the
    // subtraction and the amount is bound twice. Example: total 1000, paid 1000, status "paid";
    // taking 400 off compares 1000 > 600 and the invoice becomes "issued". Statuses other than
    // "paid" stay.
    db::Statement st(conn,
                     "UPDATE invoices SET paid_amount = COALESCE(paid_amount,0) - ?, status = CASE WHEN status='paid' "
                     "AND COALESCE(total_amount,0) > COALESCE(paid_amount,0) - ? THEN 'issued' ELSE status END, "
                     "updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(amount, amount, invoiceId);
    return st.run();
}

// The invoice as it stood before the operation. Later writes do not refresh it, so whoever needs
// the new status has to load the invoice again.
struct StoredInvoice {
    std::string number;
    int64_t customerId = 0;
    double total = 0;
    double paid = 0;
    std::string status;
};

Lookup loadInvoice(db::Connection& conn, int64_t id, StoredInvoice& out, std::string& error) {
    // NULL amounts read as 0 and a NULL status as "draft", so the callers' arithmetic and
    // comparisons need no NULL case.
    db::Statement st(conn,
                     "SELECT invoice_number, COALESCE(customer_id,0), COALESCE(total_amount,0), "
                     "COALESCE(paid_amount,0), COALESCE(status,'draft') FROM invoices WHERE id=?");
    st.bind(1, id);
    if (st.step()) {
        out = {st.text(0), st.i64(1), st.f64(2), st.f64(3), st.text(4)};
        return Lookup::Found;
    }
    if (!st.ok()) {
        error = st.error();
        return Lookup::Failed;
    }
    return Lookup::Missing;
}

// Zero quantities and prices pass; negative, NaN and infinite ones are refused before anything is
// written.
OpResult checkItems(const std::vector<InvoiceItemInput>& items) {
    for (const auto& it : items)
        if (!nonNegative(it.quantity) || !nonNegative(it.unitPrice)) return OpResult::fail(400, kAmountInvalid);
    return OpResult::success();
}

// Example: 2 at 300 and 1 at 150 give 750. An empty list gives 0.
double itemsSum(const std::vector<InvoiceItemInput>& items) {
    double sum = 0;
    for (const auto& it : items) sum += it.quantity * it.unitPrice;
    return sum;
}

// The total of each line is worked out here from quantity and price. A failure halfway leaves the
// earlier items inserted, so the caller must be inside a scope that it then leaves uncommitted.
db::Status insertItems(db::Connection& conn, int64_t invoiceId, const std::vector<InvoiceItemInput>& items) {
    for (const auto& it : items) {
        db::Statement st(conn,
                         "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, total) "
                         "VALUES (?, ?, ?, ?, ?)");
        st.bindAll(invoiceId, it.description, it.quantity, it.unitPrice, it.quantity * it.unitPrice);
        db::Status s = st.run();
        if (!s) return s;
    }
    return db::Status::success();
}

// A total of 0 is allowed and has a meaning: createInvoice and updateInvoice then take the sum of
// the items.
OpResult checkInvoiceInput(const InvoiceInput& in) {
    if (!nonNegative(in.totalAmount)) return OpResult::fail(400, kAmountInvalid);
    return checkItems(in.items);
}

db::Status insertCommissionRow(db::Connection& conn, const CommissionInput& in, int64_t* id) {
    // The agency's share is fixed from the agent's percentage at this moment and stored with the
    // row. setCommissionStatus pays out from the stored share, so changing the percentage later
    // does not change a commission already written, unless updateCommission or confirmDeal
    // recalculates it.
    double agency = agencyCommission(conn, in.agentId, in.commissionAmount);
    db::Statement st(conn,
                     "INSERT INTO commissions (agent_id, transaction_id, invoice_id, deal_type, deal_amount, "
                     "commission_amount, percentage, status, notes, agency_commission_amount, created_at, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(in.agentId, in.transactionId, in.invoiceId, normalizeDealType(in.dealType), in.dealAmount,
               in.commissionAmount, in.percentage, in.status, in.notes, agency);
    db::Status s = st.run();
    if (s && id) *id = conn.lastInsertId();
    return s;
}

// Expects the result of normalizeDealType; anything other than exactly "rental" reads as a sale.
std::string dealKindText(std::string_view dealType) { return dealType == "rental" ? "اجاره" : "فروش"; }

// Jalali year and month of a "YYYY-MM-DD..." time stamp.
bool jalaliMonthOf(const std::string& stamp, int& year, int& month) {
    // Just the first ten characters are needed, so plain dates and full time stamps both work.
    // Example: "2024-03-19" gives year 1402, month 12, and "2024-03-20", the Persian new year,
    // gives year 1403, month 1. On false the outputs are left as they were.
    if (stamp.size() < 10) return false;
    auto y = parseInt(std::string_view(stamp).substr(0, 4));
    auto m = parseInt(std::string_view(stamp).substr(5, 2));
    auto d = parseInt(std::string_view(stamp).substr(8, 2));
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return false;
    JalaliDay j = gregorianToJalali(static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d));
    year = j.year;
    month = j.month;
    return true;
}

}  // namespace

// The same layout as SQLite's datetime('now','localtime'), so dates written from here and by SQL
// can be compared as text.
std::string nowText() { return localTime("%Y-%m-%d %H:%M:%S"); }
std::string todayText() { return localTime("%Y-%m-%d"); }
std::string dateAfterDays(int days) { return localTime("%Y-%m-%d", days); }

db::Status applyBalanceChange(db::Connection& conn, int64_t bankAccountId, std::string_view type, double amount,
                              int direction) {
    // Written as !(amount > 0) so that NaN is caught as well. A transaction without an account or
    // amount has no effect on a balance, which counts as success and not as an error.
    if (bankAccountId <= 0 || !(amount > 0)) return db::Status::success();
    // Income of 100 gives +100 when booked and -100 when undone; an expense of 100 gives -100 and
    // +100. Any type other than "expense" counts as income.
    double delta = amount * direction;
    if (type == "expense") delta = -delta;
    // The change is added inside the statement, so no balance read earlier can be written back
    // over a newer one. An id that matches no account updates nothing and still reports success,
    // which is why the booking operations look the account up first.
    db::Statement st(conn,
                     "UPDATE bank_accounts SET current_balance = COALESCE(current_balance, 0) + ?, "
                     "updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(delta, bankAccountId);
    db::Status s = st.run();
    if (!s) log::error("applyTransactionBalanceChange: " + s.error, {{"bank_account_id", bankAccountId}});
    return s;
}

// ---- Transactions -------------------------------------------------------------------------------------

OpResult createTransaction(db::Connection& conn, TransactionInput in, int64_t* id) {
    if (OpResult r = checkTransactionInput(in); !r) return r;
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    // Existence is enough here: an inactive account is accepted for a transaction entered by hand,
    // while invoice payments and payouts demand an active one.
    if (OpResult r = required(bankAccount(conn, in.bankAccountId, false, err), err, 400, kBankNotFound); !r) return r;
    int64_t newId = 0;
    if (db::Status s = insertTransactionRow(conn, in, &newId); !s) return dbFail(s.error);
    // A draft is stored without touching the balance. undoTransaction has the mirror of this test;
    // if the two disagreed, editing or deleting a draft would shift the balance.
    if (in.status != "draft") {
        if (db::Status s = applyBalanceChange(conn, in.bankAccountId, in.type, in.amount, +1); !s)
            return dbFail(s.error);
    }
    OpResult r = finish(scope);
    // Set after the commit, so a failed operation leaves the caller's variable untouched.
    if (r && id) *id = newId;
    return r;
}

namespace {

// An owned transaction's figures belong to its owner: changing them here would leave the payment, the
// invoice's paid amount or the payout saying something else. The notes carry a payout's link to its owner.
OpResult keepOwnedFields(db::Connection& conn, int64_t id, const StoredTransaction& old,
                         const TransactionInput& in) {
    // With these five fields unchanged the owner need not be looked up, and the description, date,
    // category or customer of an owned transaction can still be edited. The amounts are compared
    // exactly, so one that comes back rounded counts as a change.
    if (in.amount == old.amount && in.bankAccountId == old.bankAccountId && in.type == old.type &&
        in.status == old.status && in.notes == old.notes)
        return OpResult::success();
    TransactionOwner owner;
    if (OpResult r = transactionOwner(conn, id, &owner); !r) return r;
    if (owner.kind == TransactionOwner::Kind::None) return OpResult::success();
    return OpResult::fail(400, "این تراکنش متعلق به " + owner.label +
                                   " است؛ مبلغ، حساب، نوع، وضعیت و یادداشت آن فقط از همان بخش تغییر می‌کند");
}

// What deleting an owned transaction does to its owner, before the row goes.
OpResult releaseOwner(db::Connection& conn, const TransactionOwner& owner) {
    using Kind = TransactionOwner::Kind;
    // A payment is removed whole: its amount comes off the invoice and its row goes, so the
    // invoice's paid amount stays the sum of the payments left.
    if (owner.kind == Kind::InvoicePayment) {
        db::Statement st(conn, "SELECT invoice_id, COALESCE(amount,0) FROM invoice_payments WHERE id=?");
        st.bind(1, owner.id);
        // If the payment row is already gone there is nothing to take back, and the deletion of
        // the transaction may go on.
        if (!st.step()) return st.ok() ? OpResult::success() : dbFail(st.error());
        int64_t invoiceId = st.i64(0);
        double amount = st.f64(1);
        // Ends the read on invoice_payments before the same row is deleted below; the two values
        // needed are already copied.
        st.reset();
        if (db::Status s = takePaymentOffInvoice(conn, invoiceId, amount); !s) return dbFail(s.error);
        db::Statement del(conn, "DELETE FROM invoice_payments WHERE id=?");
        del.bind(1, owner.id);
        return del.run() ? OpResult::success() : dbFail(del.error());
    }
    // Commissions return to "approved" and salaries to "pending", both without a paid date, so
    // that they can be paid again. Whatever is neither an invoice payment nor a commission payout
    // takes the salary statement: the caller must rule out None first, and a new kind of owner
    // needs its own branch here.
    const char* sql = owner.kind == Kind::CommissionPayout
                          ? "UPDATE commissions SET status='approved', transaction_id=0, paid_date=NULL, "
                            "updated_at=datetime('now','localtime') WHERE id=?"
                          : "UPDATE salaries SET status='pending', paid_date=NULL, "
                            "updated_at=datetime('now','localtime') WHERE id=?";
    db::Statement st(conn, sql);
    st.bind(1, owner.id);
    return st.run() ? OpResult::success() : dbFail(st.error());
}

}  // namespace

// Reads a stored transaction in the form updateTransaction accepts, so a caller can change some
// fields and pass the rest back as they were. The columns are selected in the order of
// TransactionInput's fields, which are filled by position.
OpResult loadTransactionInput(db::Connection& conn, int64_t id, TransactionInput* out) {
    db::Statement st(conn,
                     "SELECT COALESCE(type,'income'), COALESCE(category_id,0), COALESCE(amount,0), "
                     "COALESCE(description,''), COALESCE(transaction_date,''), COALESCE(property_lat,0), "
                     "COALESCE(property_lng,0), COALESCE(customer_id,0), COALESCE(contract_id,0), "
                     "COALESCE(agent_id,0), COALESCE(bank_account_id,0), COALESCE(NULLIF(status,''),'confirmed'), "
                     "COALESCE(notes,'') FROM transactions WHERE id=?");
    st.bind(1, id);
    if (!st.step()) return st.ok() ? OpResult::fail(404, "transaction not found") : dbFail(st.error());
    *out = {st.text(0), st.i64(1),  st.f64(2),  st.text(3), st.text(4), st.f64(5), st.f64(6),
            st.i64(7),  st.i64(8),  st.i64(9),  st.i64(10), st.text(11), st.text(12)};
    return OpResult::success();
}

// Replaces the editable fields of a transaction. The old balance effect is taken back in full and
// the new one applied, rather than a difference worked out, so a change of amount, account, type
// or status needs no case of its own.
OpResult updateTransaction(db::Connection& conn, int64_t id, TransactionInput in) {
    if (OpResult r = checkTransactionInput(in); !r) return r;
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredTransaction old;
    if (OpResult r = required(loadTransaction(conn, id, old, err), err, 404, "transaction not found"); !r) return r;
    if (OpResult r = required(bankAccount(conn, in.bankAccountId, false, err), err, 400, kBankNotFound); !r) return r;

    // Must come before the first write, and needs the defaults already filled in: an empty status
    // compared with a stored "confirmed" would look like a change.
    if (OpResult r = keepOwnedFields(conn, id, old, in); !r) return r;

    // Example: an expense of 300 on account 1 becomes income of 200 on account 2; this step gives
    // 300 back to account 1 and the later one adds 200 to account 2. For a stored draft it does
    // nothing, so confirming a draft just applies the new effect.
    if (db::Status s = undoTransaction(conn, old); !s) return dbFail(s.error);
    // agent_id is not among the columns set: the agent stored at creation stays, whatever
    // in.agentId says.
    db::Statement st(conn,
                     "UPDATE transactions SET type=?, category_id=?, amount=?, description=?, transaction_date=?, "
                     "property_lat=?, property_lng=?, customer_id=?, contract_id=?, bank_account_id=?, status=?, "
                     "notes=?, updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(in.type, in.categoryId, in.amount, in.description, in.transactionDate, in.propertyLat, in.propertyLng,
               in.customerId, in.contractId, in.bankAccountId, in.status, in.notes, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    if (in.status != "draft") {
        if (db::Status s = applyBalanceChange(conn, in.bankAccountId, in.type, in.amount, +1); !s)
            return dbFail(s.error);
    }
    return finish(scope);
}

// Deletes a transaction together with its consequences: the owner is released and the balance
// effect reversed in the same scope. The row is loaded first because its account, type, amount and
// status are still needed once it is gone.
OpResult deleteTransaction(db::Connection& conn, int64_t id) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredTransaction old;
    if (OpResult r = required(loadTransaction(conn, id, old, err), err, 404, "transaction not found"); !r) return r;

    TransactionOwner owner;
    if (OpResult r = transactionOwner(conn, id, &owner); !r) return r;
    // Without this step an invoice would still count the payment, or a commission or salary would
    // stay "paid" with no expense behind it.
    if (owner.kind != TransactionOwner::Kind::None) {
        if (OpResult r = releaseOwner(conn, owner); !r) return r;
    }
    db::Statement del(conn, "DELETE FROM transactions WHERE id=?");
    del.bind(1, id);
    if (db::Status s = del.run(); !s) return dbFail(s.error);
    if (db::Status s = undoTransaction(conn, old); !s) return dbFail(s.error);
    return finish(scope);
}

// ---- Bank accounts ------------------------------------------------------------------------------------

OpResult createBankAccount(db::Connection& conn, const BankAccountInput& in, int64_t* id) {
    // A name of nothing but spaces counts as empty.
    if (trim(in.name).empty()) return OpResult::fail(400, "نام حساب بانکی الزامی است");
    // Zero and negative opening balances are allowed, for example for an overdrawn account; just
    // NaN and infinity are refused.
    if (!std::isfinite(in.initialBalance)) return OpResult::fail(400, kAmountInvalid);
    db::Statement st(conn,
                     "INSERT INTO bank_accounts (name, account_number, bank_name, initial_balance, current_balance, "
                     "currency, is_active, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, "
                     "datetime('now','localtime'), datetime('now','localtime'))");
    // The opening balance is bound twice, because a new account's current balance starts equal to
    // its initial one. An empty currency becomes "IRR".
    st.bindAll(in.name, in.accountNumber, in.bankName, in.initialBalance, in.initialBalance,
               in.currency.empty() ? std::string("IRR") : in.currency, in.notes);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    if (id) *id = conn.lastInsertId();
    return OpResult::success();
}

OpResult updateBankAccount(db::Connection& conn, int64_t id, const BankAccountInput& in) {
    if (trim(in.name).empty()) return OpResult::fail(400, "نام حساب بانکی الزامی است");
    if (!std::isfinite(in.initialBalance)) return OpResult::fail(400, kAmountInvalid);
    // One statement: the balance moves by the change of the initial balance, whatever else moved it meanwhile.
    db::Statement st(conn,
                     "UPDATE bank_accounts SET name=?, account_number=?, bank_name=?, "
                     "current_balance = COALESCE(current_balance,0) + (? - COALESCE(initial_balance,0)), "
                     "initial_balance=?, currency=?, is_active=?, notes=?, updated_at=datetime('now','localtime') "
                     "WHERE id=?");
    // The initial balance is bound twice: once for the difference, once as the new value. The
    // difference still uses the old one, since SQLite evaluates every right-hand side before
    // assigning. Example: initial 1000, current 1300, new initial 1500 gives 1300 + 500 = 1800,
    // keeping the 300 that transactions had added.
    st.bindAll(in.name, in.accountNumber, in.bankName, in.initialBalance, in.initialBalance,
               in.currency.empty() ? std::string("IRR") : in.currency, in.isActive ? 1 : 0, in.notes, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    // SQLite counts matched rows even when the new values equal the old ones, so 0 here means that
    // no account has this id.
    if (conn.changes() == 0) return OpResult::fail(404, kBankNotFound);
    return OpResult::success();
}

// Removes an account that nothing refers to, and merely deactivates one that transactions or
// payments still name, so that their references keep pointing at a row. Either way the balance
// must be zero first.
OpResult deleteBankAccount(db::Connection& conn, int64_t id, bool* deactivated) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    double balance = 0;
    {
        db::Statement st(conn, "SELECT COALESCE(current_balance,0) FROM bank_accounts WHERE id=?");
        st.bind(1, id);
        if (!st.step()) return st.ok() ? OpResult::fail(404, kBankNotFound) : dbFail(st.error());
        balance = st.f64(0);
    }
    // An exact comparison: a leftover of 0.01 or a negative balance also blocks the deletion.
    if (balance != 0) return OpResult::fail(400, "موجودی حساب باید صفر باشد تا قابل حذف باشد");
    int64_t refs = 0;
    {
        // Payments are counted beside transactions because invoice_payments carries its own
        // bank_account_id.
        db::Statement st(conn,
                         "SELECT (SELECT COUNT(*) FROM transactions WHERE bank_account_id=?) + "
                         "(SELECT COUNT(*) FROM invoice_payments WHERE bank_account_id=?)");
        st.bindAll(id, id);
        if (!st.step()) return dbFail(st.error());
        refs = st.i64(0);
    }
    db::Statement st(conn, refs > 0 ? "UPDATE bank_accounts SET is_active=0, updated_at=datetime('now','localtime') "
                                       "WHERE id=?"
                                     : "DELETE FROM bank_accounts WHERE id=?");
    st.bind(1, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    // Written before the commit, so it means something to the caller only when the result is a
    // success.
    if (deactivated) *deactivated = refs > 0;
    return finish(scope);
}

// ---- Invoices -----------------------------------------------------------------------------------------

int invoiceYear(std::string_view issueDate) {
    int year = 0, month = 0;
    if (!jalaliMonthOf(std::string(issueDate), year, month) && !jalaliMonthOf(todayText(), year, month)) return 1400;
    return year <= 0 ? 1400 : year;
}

int currentInvoiceYear() { return invoiceYear(todayText()); }

// Finds the highest number used in one year. The sequences are compared as numbers, since as text
// "INV-1403-999" would sort after "INV-1403-1000". No invoices in that year gives 0; on failure
// the sequence is left unset and false is returned.
bool maxInvoiceSequence(db::Connection& conn, int year, int64_t* sequence, std::string* error) {
    std::string prefix = "INV-" + std::to_string(year) + "-";
    // The prefix ends with its dash and is compared as a whole, so another year's numbers cannot
    // match.
    db::Statement st(conn, "SELECT invoice_number FROM invoices WHERE substr(invoice_number, 1, ?) = ?");
    st.bindAll(static_cast<int64_t>(prefix.size()), prefix);
    int64_t best = 0;
    while (st.step()) {
        std::string n = st.text(0);
        auto dash = n.rfind('-');
        if (dash == std::string::npos) continue;
        // Endings that are not whole numbers are passed over, so a number typed by hand does not
        // stop the search.
        if (auto v = parseInt(std::string_view(n).substr(dash + 1)); v && *v > best) best = *v;
    }
    // The loop ends the same way after the last row and after an error. Without this test a broken
    // read would yield too low a maximum, and a number already in use could be given out again.
    if (!st.ok()) {
        if (error) *error = st.error();
        return false;
    }
    *sequence = best;
    return true;
}

// Works out the next free number without reserving it: the invoice must be inserted within the
// caller's same scope, or a second call would return the same number.
OpResult generateInvoiceNumber(db::Connection& conn, int year, int64_t sequenceFloor, std::string* number) {
    int64_t seq = 0;
    std::string err;
    if (!maxInvoiceSequence(conn, year, &seq, &err)) {
        log::error("generateInvoiceNumber failed", {{"error", err}});
        return OpResult::fail(500, "failed to generate invoice number");
    }
    // The floor lets the caller push the sequence up. Example: highest stored 7 and floor 12 give
    // "INV-1403-013"; with floor 3 the result is "INV-1403-008".
    if (sequenceFloor > seq) seq = sequenceFloor;
    char buf[64];
    // Three digits are a minimum width and not a limit: 1000 is written in full.
    std::snprintf(buf, sizeof buf, "INV-%d-%03lld", year, static_cast<long long>(seq + 1));
    *number = buf;
    return OpResult::success();
}

bool isInvoiceStatus(std::string_view s) {
    return s == "draft" || s == "issued" || s == "paid" || s == "overdue" || s == "cancelled";
}

// Creates a draft invoice with nothing paid, together with its items. Both go into one scope, so
// an item that fails to insert leaves no invoice without its lines and no number used up.
OpResult createInvoice(db::Connection& conn, const InvoiceInput& in, int64_t sequenceFloor, CreatedInvoice* out) {
    if (OpResult r = checkInvoiceInput(in); !r) return r;
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string issued = in.issueDate.empty() ? todayText() : in.issueDate;
    std::string number;
    // The year comes from the issue date and not from today, so an invoice dated back to last year
    // continues last year's sequence.
    if (OpResult r = generateInvoiceNumber(conn, invoiceYear(issued), sequenceFloor, &number); !r) return r;
    double total = in.totalAmount == 0 ? itemsSum(in.items) : in.totalAmount;
    db::Statement st(conn,
                     "INSERT INTO invoices (invoice_number, customer_id, issue_date, due_date, total_amount, "
                     "paid_amount, status, property_lat, property_lng, notes, created_at, updated_at) VALUES "
                     "(?, ?, ?, ?, ?, 0, 'draft', ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(number, in.customerId, issued, in.dueDate, total, in.propertyLat, in.propertyLng, in.notes);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    // Must be read before insertItems, whose own inserts replace the connection's last id.
    int64_t id = conn.lastInsertId();
    if (db::Status s = insertItems(conn, id, in.items); !s) return dbFail(s.error);
    OpResult r = finish(scope);
    if (r && out) *out = {id, number};
    return r;
}

// Rewrites an invoice and replaces its items. The number and the paid amount are left alone, so an
// issue date moved into another year does not renumber the invoice.
OpResult updateInvoice(db::Connection& conn, int64_t id, const InvoiceInput& in) {
    if (OpResult r = checkInvoiceInput(in); !r) return r;
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    double total = in.totalAmount == 0 ? itemsSum(in.items) : in.totalAmount;
    db::Statement st(conn,
                     "UPDATE invoices SET customer_id=?, issue_date=?, due_date=?, total_amount=?, "
                     "status = CASE WHEN status='paid' AND ? > COALESCE(paid_amount,0) THEN 'issued' ELSE status END, "
                     "property_lat=?, property_lng=?, notes=?, updated_at=datetime('now','localtime') WHERE id=?");
    // The total is bound twice, once to be stored and once to test the status. Example: a paid
    // invoice with 1000 received whose total is raised to 1200 goes back to "issued", which lets
    // addInvoicePayment accept the missing 200.
    st.bindAll(in.customerId, in.issueDate.empty() ? todayText() : in.issueDate, in.dueDate, total, total,
               in.propertyLat, in.propertyLng, in.notes, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    // Tested before the items are touched; otherwise new items would be inserted for an invoice
    // that does not exist.
    if (conn.changes() == 0) return OpResult::fail(404, kInvoiceNotFound);
    // Items are replaced as a whole: any that the input leaves out are gone, and those kept get
    // new ids.
    db::Statement del(conn, "DELETE FROM invoice_items WHERE invoice_id=?");
    del.bind(1, id);
    if (db::Status s = del.run(); !s) return dbFail(s.error);
    if (db::Status s = insertItems(conn, id, in.items); !s) return dbFail(s.error);
    return finish(scope);
}

OpResult deleteInvoice(db::Connection& conn, int64_t id) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredInvoice inv;
    if (OpResult r = required(loadInvoice(conn, id, inv, err), err, 404, kInvoiceNotFound); !r) return r;
    // The rows that refer to the invoice go before the invoice itself. COALESCE matters in the
    // commission statement: NULL != 'paid' is NULL, so without it a commission with no status
    // would be left behind. Paid commissions stay.
    for (const char* sql : {"DELETE FROM invoice_items WHERE invoice_id=?",
                            "DELETE FROM commissions WHERE invoice_id=? AND COALESCE(status,'') != 'paid'",
                            "DELETE FROM invoices WHERE id=?"}) {
        db::Statement st(conn, sql);
        st.bind(1, id);
        if (db::Status s = st.run(); !s) return dbFail(s.error);
    }
    return finish(scope);
}

OpResult addInvoiceItem(db::Connection& conn, int64_t invoiceId, const InvoiceItemInput& in, int64_t* id) {
    if (OpResult r = checkItems({in}); !r) return r;
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredInvoice inv;
    if (OpResult r = required(loadInvoice(conn, invoiceId, inv, err), err, 404, kInvoiceNotFound); !r) return r;
    if (db::Status s = insertItems(conn, invoiceId, {in}); !s) return dbFail(s.error);
    // One item was inserted, so the connection's last id is that item's.
    int64_t newId = conn.lastInsertId();
    OpResult r = finish(scope);
    if (r && id) *id = newId;
    return r;
}

OpResult deleteInvoiceItem(db::Connection& conn, int64_t invoiceId, int64_t itemId) {
    // Matching on both ids means an item of another invoice answers 404 instead of being deleted.
    db::Statement st(conn, "DELETE FROM invoice_items WHERE id=? AND invoice_id=?");
    st.bindAll(itemId, invoiceId);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    if (conn.changes() == 0) return OpResult::fail(404, "invoice item not found");
    return OpResult::success();
}

namespace {

// What setInvoiceStatus and addInvoicePayment hand to recordPayment. It is filled by position, so
// the order of the fields matters, and recordPayment does not check it again: the callers must
// already have made sure of a positive amount and an active account.
struct PaymentBooking {
    int64_t bankAccountId = 0;
    double amount = 0;
    std::string date;
    std::string notes;
    int64_t agentId = 0;
};

// The income transaction, the payment row that owns it, the balance, and the invoice's paid amount and
// status, together.
db::Status recordPayment(db::Connection& conn, int64_t invoiceId, const StoredInvoice& inv, const PaymentBooking& in,
                         PaymentResult& result) {
    TransactionInput t;
    t.type = "income";
    t.categoryId = kInvoiceIncomeCategory;
    t.amount = in.amount;
    t.description = "دریافت فاکتور " + inv.number + " - مشتری: " + customerName(conn, inv.customerId);
    t.transactionDate = in.date;
    t.customerId = inv.customerId;
    t.agentId = in.agentId;
    t.bankAccountId = in.bankAccountId;
    t.notes = in.notes;
    // The transaction comes first because the payment row stores its id.
    if (db::Status s = bookTransaction(conn, t, &result.transactionId); !s) return s;
    db::Statement pay(conn,
                      "INSERT INTO invoice_payments (invoice_id, transaction_id, bank_account_id, amount, "
                      "payment_date, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, datetime('now','localtime'))");
    pay.bindAll(invoiceId, result.transactionId, in.bankAccountId, in.amount, in.date, in.notes);
    if (db::Status s = pay.run(); !s) return s;
    result.paymentId = conn.lastInsertId();
    // The amount is bound twice because the CASE still sees the old paid_amount. Example: total
    // 1000, paid 600; receiving 400 makes 1000 >= 1000 and the invoice "paid", while receiving 300
    // leaves the status as it was, even "draft".
    db::Statement st(conn,
                     "UPDATE invoices SET paid_amount = COALESCE(paid_amount,0) + ?, status = CASE WHEN "
                     "COALESCE(paid_amount,0) + ? >= COALESCE(total_amount,0) THEN 'paid' ELSE status END, "
                     "updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(in.amount, in.amount, invoiceId);
    return st.run();
}

}  // namespace

// Sets an invoice's status. Choosing "paid" while money is outstanding also books the remainder as
// a payment into the default account; the other statuses leave payments and balances alone, so
// moving away from "paid" gives nothing back.
OpResult setInvoiceStatus(db::Connection& conn, int64_t id, std::string_view status, int64_t defaultBankAccountId,
                          int64_t agentId, InvoiceStatusChange* out) {
    if (!isInvoiceStatus(status)) return OpResult::fail(400, kStatusInvalid);
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredInvoice inv;
    if (OpResult r = required(loadInvoice(conn, id, inv, err), err, 404, kInvoiceNotFound); !r) return r;

    InvoiceStatusChange change;
    change.invoiceNumber = inv.number;
    change.oldStatus = inv.status;
    double remainder = inv.total - inv.paid;
    // The remainder is received like any other payment, so the invoice's paid amount stays the sum of its
    // payments and removing that payment later takes the money back out.
    if (status == "paid" && remainder > 0) {
        // An id of 0 stands for no default account and is answered as missing without a query.
        Lookup bank = defaultBankAccountId > 0 ? bankAccount(conn, defaultBankAccountId, true, err) : Lookup::Missing;
        if (OpResult r = required(bank, err, 400, kDefaultBankMissing); !r) return r;
        PaymentResult paid;
        PaymentBooking booking{defaultBankAccountId, remainder, nowText(), "invoice_id:" + std::to_string(id), agentId};
        if (db::Status s = recordPayment(conn, id, inv, booking, paid); !s) return dbFail(s.error);
        change.transactionId = paid.transactionId;
        change.remainder = remainder;
    }
    // Needed even after recordPayment, which runs just for "paid" with a remainder: this statement
    // covers the other statuses, and "paid" when nothing is outstanding.
    db::Statement st(conn, "UPDATE invoices SET status=?, updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(status, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    OpResult r = finish(scope);
    if (r && out) *out = change;
    return r;
}

// Receives part or all of what an invoice still owes. The sum may not exceed the remainder, so the
// paid amount cannot pass the total here.
OpResult addInvoicePayment(db::Connection& conn, int64_t invoiceId, const PaymentInput& in, PaymentResult* out) {
    if (!positive(in.amount)) return OpResult::fail(400, kAmountPositive);
    if (in.bankAccountId <= 0) return OpResult::fail(400, kBankRequired);
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredInvoice inv;
    if (OpResult r = required(loadInvoice(conn, invoiceId, inv, err), err, 404, kInvoiceNotFound); !r) return r;
    if (inv.status == "cancelled") return OpResult::fail(400, "فاکتور لغو شده قابل پرداخت نیست");
    if (inv.status == "paid") return OpResult::fail(400, "فاکتور قبلاً پرداخت شده است");
    // Example: total 1000 and paid 700 leave 300, so 300 is accepted and 301 refused. The test for
    // nothing remaining catches invoices that are covered but not marked "paid", such as one with
    // a total of 0.
    double remaining = inv.total - inv.paid;
    if (remaining <= 0) return OpResult::fail(400, "فاکتور قبلاً به‌طور کامل پرداخت شده است");
    if (in.amount > remaining)
        return OpResult::fail(400, formatAmount("مبلغ پرداختی بیشتر از مبلغ باقی‌مانده (%0.f) است", remaining));
    if (OpResult r = required(bankAccount(conn, in.bankAccountId, true, err), err, 400, kBankUnusable); !r) return r;

    PaymentResult result;
    PaymentBooking booking{in.bankAccountId, in.amount, in.paymentDate.empty() ? nowText() : in.paymentDate, in.notes,
                           in.agentId};
    if (db::Status s = recordPayment(conn, invoiceId, inv, booking, result); !s) return dbFail(s.error);
    // Loaded again because the UPDATE in recordPayment decides the new status. Reading inside the
    // scope shows the writes just made, before they are committed.
    StoredInvoice after;
    // A missing row leaves err empty, so a text is supplied for that case.
    if (loadInvoice(conn, invoiceId, after, err) != Lookup::Found) return dbFail(err.empty() ? "invoice vanished" : err);
    result.invoiceNumber = inv.number;
    result.invoiceStatus = after.status;
    OpResult r = finish(scope);
    if (r && out) *out = result;
    return r;
}

// Removes a payment with its transaction, and takes the money off both the bank balance and the
// invoice. deleteTransaction reaches the same end from the other side, by releasing the payment as
// the transaction's owner.
OpResult deleteInvoicePayment(db::Connection& conn, int64_t paymentId, RemovedPayment* out) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    RemovedPayment removed;
    {
        db::Statement st(conn,
                         "SELECT invoice_id, transaction_id, COALESCE(amount,0) FROM invoice_payments WHERE id=?");
        st.bind(1, paymentId);
        if (!st.step()) return st.ok() ? OpResult::fail(404, "پرداخت یافت نشد") : dbFail(st.error());
        removed.invoiceId = st.i64(0);
        removed.transactionId = st.i64(1);
        removed.amount = st.f64(2);
    }
    // The balance goes back by what the payment's transaction actually moved, should it have been edited.
    std::string err;
    StoredTransaction t;
    Lookup found = loadTransaction(conn, removed.transactionId, t, err);
    if (found == Lookup::Failed) return dbFail(err);
    // A transaction that is already gone does not stop the removal: the balance is then left
    // alone, and the payment row and the invoice are still put right.
    if (found == Lookup::Found) {
        db::Statement del(conn, "DELETE FROM transactions WHERE id=?");
        del.bind(1, removed.transactionId);
        if (db::Status s = del.run(); !s) return dbFail(s.error);
        if (db::Status s = undoTransaction(conn, t); !s) return dbFail(s.error);
    }
    {
        db::Statement del(conn, "DELETE FROM invoice_payments WHERE id=?");
        del.bind(1, paymentId);
        if (db::Status s = del.run(); !s) return dbFail(s.error);
    }
    // Uses the amount in the payment row, because that is what recordPayment added to the invoice;
    // the balance above followed the transaction's own amount.
    if (db::Status s = takePaymentOffInvoice(conn, removed.invoiceId, removed.amount); !s) return dbFail(s.error);
    StoredInvoice after;
    // The status is just reported to the caller, so not finding the invoice leaves it empty and
    // does not undo the removal.
    if (loadInvoice(conn, removed.invoiceId, after, err) == Lookup::Found) removed.invoiceStatus = after.status;
    OpResult r = finish(scope);
    if (r && out) *out = removed;
    return r;
}

// ---- Commissions --------------------------------------------------------------------------------------

std::string normalizeDealType(std::string_view dealType) {
    std::string v = toLowerAscii(trim(dealType));
    return (v == "rental" || v == "اجاره") ? "rental" : "sale";
}

// The agency's part of a commission. Example: 10,000,000 at 30 percent gives 3,000,000, leaving
// 7,000,000 for the agent. An unknown agent or a percentage of zero or less gives 0, so the whole
// amount is the agent's.
double agencyCommission(db::Connection& conn, int64_t agentId, double commissionAmount) {
    db::Statement st(conn, "SELECT COALESCE(agency_share_percent,0) FROM agents WHERE id=?");
    st.bind(1, agentId);
    if (!st.step()) return 0;
    double pct = st.f64(0);
    return pct > 0 ? commissionAmount * pct / 100.0 : 0;
}

namespace {

// The commission itself must be positive; the deal amount and percentage may be 0, as when a
// commission is entered without them.
OpResult checkCommissionAmounts(const CommissionInput& in) {
    if (!positive(in.commissionAmount)) return OpResult::fail(400, kAmountPositive);
    if (!nonNegative(in.dealAmount) || !nonNegative(in.percentage)) return OpResult::fail(400, kAmountInvalid);
    return OpResult::success();
}

}  // namespace

OpResult createCommission(db::Connection& conn, const CommissionInput& in, int64_t* id) {
    if (in.agentId <= 0) return OpResult::fail(400, kAgentRequired);
    if (OpResult r = checkCommissionAmounts(in); !r) return r;
    // The input is const, so the default status is set on a copy. Being a single insert, this
    // needs no scope of its own.
    CommissionInput row = in;
    if (row.status.empty()) row.status = "pending";
    int64_t newId = 0;
    if (db::Status s = insertCommissionRow(conn, row, &newId); !s) return dbFail(s.error);
    if (id) *id = newId;
    return OpResult::success();
}

// Changes the figures of an unpaid commission. The agent comes from the stored row and not from
// the input, so a commission cannot change hands here, and the agency's share is recalculated with
// that agent's present percentage.
OpResult updateCommission(db::Connection& conn, int64_t id, const CommissionInput& in) {
    if (OpResult r = checkCommissionAmounts(in); !r) return r;
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    int64_t agentId = 0;
    {
        db::Statement st(conn, "SELECT agent_id, COALESCE(status,'') FROM commissions WHERE id=?");
        st.bind(1, id);
        if (!st.step()) return st.ok() ? OpResult::fail(404, "commission not found") : dbFail(st.error());
        agentId = st.i64(0);
        // Its payout was booked from these amounts.
        if (st.text(1) == "paid") return OpResult::fail(400, kPaidCommissionLocked);
    }
    db::Statement st(conn,
                     "UPDATE commissions SET deal_type=?, deal_amount=?, commission_amount=?, percentage=?, notes=?, "
                     "agency_commission_amount=?, updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(normalizeDealType(in.dealType), in.dealAmount, in.commissionAmount, in.percentage, in.notes,
               agencyCommission(conn, agentId, in.commissionAmount), id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    return finish(scope);
}

OpResult deleteCommission(db::Connection& conn, int64_t id) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    {
        db::Statement st(conn, "SELECT COALESCE(status,'') FROM commissions WHERE id=?");
        st.bind(1, id);
        if (!st.step()) return st.ok() ? OpResult::fail(404, "commission not found") : dbFail(st.error());
        // The status alone does not block the deletion: a commission marked "paid" whose payout no
        // longer stands may go, while one with a standing expense would leave that expense without
        // its owner.
        if (st.text(0) == "paid") {
            bool stands = false;
            if (OpResult r = commissionPayoutStands(conn, id, &stands); !r) return r;
            if (stands)
                return OpResult::fail(400, "کمیسیون پرداخت‌شده قابل حذف نیست؛ ابتدا تراکنش پرداخت آن را حذف کنید");
        }
    }
    db::Statement del(conn, "DELETE FROM commissions WHERE id=?");
    del.bind(1, id);
    if (db::Status s = del.run(); !s) return dbFail(s.error);
    return finish(scope);
}

// Moves a commission between "pending", "approved" and "paid". Paying it books an expense for the
// agent's share and links the two; leaving "paid" is refused as long as that expense stands.
OpResult setCommissionStatus(db::Connection& conn, int64_t id, const CommissionStatusInput& in,
                             CommissionPayout* out) {
    if (in.status != "pending" && in.status != "approved" && in.status != "paid")
        return OpResult::fail(400, kStatusInvalid);
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    int64_t agentId = 0;
    std::string oldStatus, dealType;
    double amount = 0, agency = 0;
    {
        db::Statement st(conn,
                         "SELECT agent_id, COALESCE(status,''), COALESCE(deal_type,'sale'), "
                         "COALESCE(commission_amount,0), COALESCE(agency_commission_amount,0) FROM commissions "
                         "WHERE id=?");
        st.bind(1, id);
        if (!st.step()) return st.ok() ? OpResult::fail(404, "کمیسیون یافت نشد") : dbFail(st.error());
        agentId = st.i64(0);
        oldStatus = st.text(1);
        dealType = normalizeDealType(st.text(2));
        amount = st.f64(3);
        agency = st.f64(4);
    }
    CommissionPayout payout;
    payout.dealType = dealType;
    payout.commissionAmount = amount;
    // One payout per commission: while its expense stands the commission is paid, whatever else happens.
    bool payoutStands = false;
    if (OpResult r = commissionPayoutStands(conn, id, &payoutStands); !r) return r;
    // With the payout gone the change is allowed, so a commission still marked "paid" without an
    // expense can be brought back.
    if (in.status != "paid" && oldStatus == "paid" && payoutStands) return OpResult::fail(400, kLeavePaid);
    if (in.status == "paid") {
        // Both tests are needed: a commission may be marked "paid" without a payout, or have a
        // payout standing under another status. In either case a second expense would take the
        // money twice.
        if (oldStatus == "paid" || payoutStands) return OpResult::fail(400, kCommissionPaidOnce);
        // Just the agent's share leaves the bank. Example: 1,000,000 with an agency share of
        // 300,000 books an expense of 700,000; with a share of 1,000,000 there is nothing to pay.
        if (!(amount - agency > 0))
            return OpResult::fail(400, "سهم مشاور از این کمیسیون مثبت نیست و پرداختی برای ثبت وجود ندارد");
        if (in.bankAccountId <= 0) return OpResult::fail(400, "حساب بانکی الزامی است برای پرداخت کمیسیون");
        std::string err;
        if (OpResult r = required(bankAccount(conn, in.bankAccountId, true, err), err, 400, kBankUnusable); !r)
            return r;

        payout.paid = true;
        payout.officeShare = agency;
        payout.agentShare = amount - agency;
        TransactionInput t;
        t.type = "expense";
        t.categoryId = kPayoutExpenseCategory;
        t.amount = payout.agentShare;
        t.description = "پرداخت کمیسیون " + dealKindText(dealType) + " - نماینده: " + agentName(conn, agentId);
        t.transactionDate = nowText();
        t.agentId = in.agentId;
        t.bankAccountId = in.bankAccountId;
        // These notes are the payout's link to its commission, which is why keepOwnedFields
        // refuses to let them be edited. Changing the form of the text would break the link for
        // rows already stored.
        t.notes = "commission_id:" + std::to_string(id);
        // Inserted and applied in two steps, rather than through bookTransaction, so that a failed
        // insert gets its own message. Both steps are needed for the expense to count.
        if (db::Status s = insertTransactionRow(conn, t, &payout.transactionId); !s)
            return OpResult::fail(500, "خطا در ایجاد تراکنش هزینه: " + s.error);
        if (db::Status s = applyBalanceChange(conn, t.bankAccountId, t.type, t.amount, +1); !s) return dbFail(s.error);
        db::Statement st(conn,
                         "UPDATE commissions SET status='paid', transaction_id=?, paid_date=?, "
                         "updated_at=datetime('now','localtime') WHERE id=?");
        st.bindAll(payout.transactionId, in.paymentDate.empty() ? todayText() : in.paymentDate, id);
        if (db::Status s = st.run(); !s) return dbFail(s.error);
    } else {
        db::Statement st(conn,
                         "UPDATE commissions SET status=?, paid_date = CASE WHEN ? THEN NULL ELSE paid_date END, "
                         "updated_at=datetime('now','localtime') WHERE id=?");
        // The flag clears the paid date when the commission leaves "paid"; moving between
        // "pending" and "approved" leaves the column as it is.
        st.bindAll(in.status, oldStatus == "paid" ? 1 : 0, id);
        if (db::Status s = st.run(); !s) return dbFail(s.error);
    }
    OpResult r = finish(scope);
    if (r && out) *out = payout;
    return r;
}

// ---- Deals --------------------------------------------------------------------------------------------

OpResult closeDeal(db::Connection& conn, const DealInput& in, int64_t sequenceFloor, DealResult* out) {
    if (!positive(in.dealAmount) || !positive(in.commissionAmount))
        return OpResult::fail(400, "مبلغ معامله و کمیسیون باید بیشتر از صفر باشد");
    if (OpResult r = checkItems(in.items); !r) return r;
    for (const auto& a : in.agents)
        if (!std::isfinite(a.percentage)) return OpResult::fail(400, kAmountInvalid);
    std::string dealType = normalizeDealType(in.dealType);

    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());

    // The customer named in the input wins. Without one, the property's buyer is taken, then the
    // customer recorded on it; with neither it stays 0.
    int64_t customerId = in.customerId > 0 ? in.customerId : 0;
    std::string address;
    {
        // The property is found by exact equality of its coordinates, so they must arrive just as
        // they are stored.
        db::Statement st(conn,
                         "SELECT COALESCE(sold_to_customer_id,0), COALESCE(customer_id,0), COALESCE(address,'') "
                         "FROM melk WHERE lat=? AND lng=? LIMIT 1");
        st.bindAll(in.propertyLat, in.propertyLng);
        if (st.step()) {
            if (customerId == 0) customerId = st.i64(0) > 0 ? st.i64(0) : st.i64(1);
            address = st.text(2);
        } else if (!st.ok()) {
            return dbFail(st.error());
        } else {
            // The property supplies just a customer and an address for the text, so the deal goes
            // on without it.
            log::warn("Property not found for deal, continuing without customer link",
                      {{"lat", std::to_string(in.propertyLat)}, {"lng", std::to_string(in.propertyLng)}});
        }
    }

    std::vector<InvoiceItemInput> items = in.items;
    // An invoice needs something to show, so without items the commission becomes its single line:
    // quantity 1 at the commission amount, which also makes the total equal to the commission.
    if (items.empty()) {
        std::string desc = in.description;
        if (desc.empty()) {
            desc = dealType == "rental" ? "حق‌العمله اجاره ملک" : "حق‌العمله فروش ملک";
            if (!address.empty()) desc += " - " + address;
        }
        items.push_back({desc, 1, in.commissionAmount});
    }
    double total = itemsSum(items);
    // Items given with zero prices add up to 0; the commission amount then stands in, since shares
    // of 0 would leave no commission to write.
    if (total == 0) total = in.commissionAmount;

    std::vector<DealAgent> agents = in.agents;
    // With no agents listed, one agent gets the full 100 percent: the one named in the input,
    // otherwise the caller.
    if (agents.empty()) agents.push_back({in.agentId > 0 ? in.agentId : in.callerAgentId, 100});

    std::string number;
    if (OpResult r = generateInvoiceNumber(conn, currentInvoiceYear(), sequenceFloor, &number); !r) return r;
    db::Statement st(conn,
                     "INSERT INTO invoices (invoice_number, customer_id, issue_date, due_date, total_amount, "
                     "paid_amount, status, property_lat, property_lng, notes, created_at, updated_at) VALUES "
                     "(?, ?, ?, ?, ?, 0, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(number, customerId, todayText(), in.dueDate.empty() ? dateAfterDays(30) : in.dueDate, total,
               in.confirm ? "issued" : "draft", in.propertyLat, in.propertyLng, in.notes);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    int64_t invoiceId = conn.lastInsertId();
    if (db::Status s = insertItems(conn, invoiceId, items); !s) return dbFail(s.error);

    DealResult result{invoiceId, number, {}};
    for (const auto& a : agents) {
        // Entries without an agent or a positive share are skipped, not refused; the deal fails
        // just when none is left.
        if (a.agentId <= 0 || !(a.percentage > 0)) continue;
        // Shares are taken from the invoice total. Example: a total of 20,000,000 split 60 and 40
        // gives 12,000,000 and 8,000,000. The agency's part is worked out from each share inside
        // insertCommissionRow.
        double amount = total * a.percentage / 100.0;
        if (!(amount > 0)) continue;
        CommissionInput c;
        c.agentId = a.agentId;
        c.invoiceId = invoiceId;
        c.dealType = dealType;
        c.dealAmount = in.dealAmount;
        c.commissionAmount = amount;
        c.percentage = a.percentage;
        c.status = in.confirm ? "approved" : "pending";
        c.notes = in.notes;
        int64_t cid = 0;
        if (db::Status s = insertCommissionRow(conn, c, &cid); !s) return dbFail(s.error);
        result.commissionIds.push_back(cid);
    }
    // Leaving the scope uncommitted takes the invoice and its items back.
    if (result.commissionIds.empty()) return OpResult::fail(400, "حداقل یک کمیسیون معتبر لازم است");
    OpResult r = finish(scope);
    if (r && out) *out = std::move(result);
    return r;
}

// Approves the unpaid commissions of a deal and issues its invoice if that is still a draft. With
// a positive commission amount the invoice total, its items and the commissions are first brought
// to the new figure; without one the amounts stay.
OpResult confirmDeal(db::Connection& conn, int64_t invoiceId, const DealConfirmInput& in) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    std::string err;
    StoredInvoice inv;
    if (OpResult r = required(loadInvoice(conn, invoiceId, inv, err), err, 404, kInvoiceNotFound); !r) return r;

    if (positive(in.commissionAmount)) {
        double newTotal = in.commissionAmount;
        double dealAmount = in.dealAmount;
        if (!positive(dealAmount)) {
            // With no new deal amount, the one on the invoice's first commission is kept and
            // written to all unpaid ones; without any commission it is 0.
            db::Statement st(conn,
                             "SELECT COALESCE(deal_amount,0) FROM commissions WHERE invoice_id=? ORDER BY id LIMIT 1");
            st.bind(1, invoiceId);
            dealAmount = st.step() ? st.f64(0) : 0;
            if (!st.ok()) return dbFail(st.error());
        }
        db::Statement tot(conn, "UPDATE invoices SET total_amount=?, updated_at=datetime('now','localtime') WHERE id=?");
        tot.bindAll(newTotal, invoiceId);
        if (db::Status s = tot.run(); !s) return dbFail(s.error);
        // An old total of 0 gives no ratio to scale by, so the items then keep their prices.
        if (inv.total > 0) {
            double ratio = newTotal / inv.total;
            db::Statement items(conn,
                                "UPDATE invoice_items SET unit_price = unit_price * ?, total = quantity * unit_price * ? "
                                "WHERE invoice_id=?");
            // The ratio is bound twice because the total is calculated from the old unit_price.
            // Example: the total goes from 1000 to 1500, ratio 1.5; an item of 2 at 500 becomes 2
            // at 750 with a total of 2 * 500 * 1.5 = 1500.
            items.bindAll(ratio, ratio, invoiceId);
            if (db::Status s = items.run(); !s) return dbFail(s.error);
        }
        struct Row {
            int64_t id, agentId;
            double percentage;
        };
        // The rows are collected before any is changed, since updating a table while a SELECT is
        // still stepping through it can make SQLite skip or repeat rows.
        std::vector<Row> rows;
        {
            db::Statement st(conn,
                             "SELECT id, agent_id, COALESCE(percentage,0) FROM commissions WHERE invoice_id=? AND "
                             "COALESCE(status,'') != 'paid'");
            st.bind(1, invoiceId);
            while (st.step()) rows.push_back({st.i64(0), st.i64(1), st.f64(2)});
            if (!st.ok()) return dbFail(st.error());
        }
        for (const auto& row : rows) {
            // Recalculated from the stored percentage and not scaled from the old amount. Example:
            // a new total of 1500 at 60 percent gives 900, and the agency's share is taken from
            // that 900. Paid commissions are not in the list, because their expense was booked
            // from the old figures.
            double amount = newTotal * row.percentage / 100.0;
            db::Statement up(conn,
                             "UPDATE commissions SET commission_amount=?, deal_amount=?, status='approved', "
                             "agency_commission_amount=?, updated_at=datetime('now','localtime') WHERE id=?");
            up.bindAll(amount, dealAmount, agencyCommission(conn, row.agentId, amount), row.id);
            if (db::Status s = up.run(); !s) return dbFail(s.error);
        }
    } else {
        db::Statement st(conn,
                         "UPDATE commissions SET status='approved', updated_at=datetime('now','localtime') WHERE "
                         "invoice_id=? AND COALESCE(status,'') != 'paid'");
        st.bind(1, invoiceId);
        if (db::Status s = st.run(); !s) return dbFail(s.error);
    }
    // Statuses past "draft" are kept, so confirming a paid or cancelled invoice does not reopen
    // it. The new notes are written in this case alone, and empty ones leave the stored text.
    if (inv.status == "draft") {
        db::Statement st(conn,
                         "UPDATE invoices SET status='issued', notes = CASE WHEN ? != '' THEN ? ELSE notes END, "
                         "updated_at=datetime('now','localtime') WHERE id=?");
        st.bindAll(in.notes, in.notes, invoiceId);
        if (db::Status s = st.run(); !s) return dbFail(s.error);
    }
    return finish(scope);
}

// ---- Salaries -----------------------------------------------------------------------------------------

OpResult upsertSalaryConfig(db::Connection& conn, const SalaryConfigInput& in, int64_t* id) {
    if (in.agentId <= 0) return OpResult::fail(400, kAgentRequired);
    if (!nonNegative(in.baseSalary) || !nonNegative(in.commissionRate)) return OpResult::fail(400, kAmountInvalid);
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    db::Statement st(conn,
                     "INSERT INTO agent_salary_config (agent_id, base_salary, commission_rate, is_active, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime')) "
                     "ON CONFLICT(agent_id) DO UPDATE SET base_salary=excluded.base_salary, "
                     "commission_rate=excluded.commission_rate, is_active=excluded.is_active, "
                     "updated_at=excluded.updated_at");
    st.bindAll(in.agentId, in.baseSalary, in.commissionRate, in.isActive ? 1 : 0);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    // The id is looked up because the connection's last id does not change when the upsert updates
    // an existing row.
    db::Statement q(conn, "SELECT id FROM agent_salary_config WHERE agent_id=?");
    q.bind(1, in.agentId);
    int64_t newId = q.step() ? q.i64(0) : 0;
    OpResult r = finish(scope);
    if (r && id) *id = newId;
    return r;
}

// Draws up one agent's salary for a Persian month: base salary, the commissions approved from that
// month, the bonus, less advances and deductions. The figures are stored as they stand now, so
// later changes to commissions, advances or the setting do not reach this row.
OpResult createSalary(db::Connection& conn, const SalaryInput& in, int64_t* id, SalaryFigures* figures) {
    if (in.agentId <= 0) return OpResult::fail(400, kAgentRequired);
    if (in.year <= 0 || in.month < 1 || in.month > 12) return OpResult::fail(400, "ماه یا سال نامعتبر است");
    if (!nonNegative(in.bonus) || !nonNegative(in.deductions)) return OpResult::fail(400, kAmountInvalid);
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    {
        // One salary per agent and month; a second one answers 409, which the caller can tell
        // apart from invalid input.
        db::Statement st(conn, "SELECT 1 FROM salaries WHERE agent_id=? AND year=? AND month=?");
        st.bindAll(in.agentId, in.year, in.month);
        if (st.step()) return OpResult::fail(409, "حقوق این ماه قبلاً ثبت شده است");
        if (!st.ok()) return dbFail(st.error());
    }
    SalaryFigures f;
    {
        // An agent without an active setting gets no salary, while a setting with a base of 0 is
        // accepted and leaves the commissions to make up the pay.
        db::Statement st(conn,
                         "SELECT COALESCE(base_salary,0) FROM agent_salary_config WHERE agent_id=? AND "
                         "COALESCE(is_active,1)=1");
        st.bind(1, in.agentId);
        if (!st.step())
            return st.ok() ? OpResult::fail(400, "برای این نماینده تنظیمات حقوق ثبت نشده است") : dbFail(st.error());
        f.baseSalary = st.f64(0);
    }
    // Salary months are Persian-calendar months while time stamps are Gregorian: each commission's date is
    // converted before it is compared.
    {
        db::Statement st(conn,
                         "SELECT COALESCE(created_at,''), COALESCE(commission_amount,0) FROM commissions WHERE "
                         "agent_id=? AND status='approved'");
        st.bind(1, in.agentId);
        while (st.step()) {
            int y = 0, m = 0;
            // Example: a commission created on 2024-03-25 falls in month 1 of 1403 and counts for
            // that salary, though March began in month 12 of 1402. Stamps that cannot be read are
            // passed over.
            if (jalaliMonthOf(st.text(0), y, m) && y == in.year && m == in.month) f.commissionTotal += st.f64(1);
        }
        if (!st.ok()) return dbFail(st.error());
    }
    {
        // Just advances marked "deducted" for this repayment month count; "pending", "approved"
        // and "paid" ones do not lower the salary.
        db::Statement st(conn,
                         "SELECT COALESCE(SUM(amount),0) FROM salary_advances WHERE agent_id=? AND status='deducted' "
                         "AND repay_year=? AND repay_month=?");
        st.bindAll(in.agentId, in.year, in.month);
        // An aggregate gives one row even when nothing matches, so having no row means the read
        // failed.
        if (!st.step()) return dbFail(st.error());
        f.advances = st.f64(0);
    }
    // Example: base 10,000,000 + commissions 4,000,000 + bonus 1,000,000 - advances 2,000,000 -
    // deductions 500,000 = 12,500,000. The result may be zero or negative; it is stored all the
    // same, and paySalary refuses to pay it.
    f.netPayable = f.baseSalary + f.commissionTotal + in.bonus - f.advances - in.deductions;
    db::Statement st(conn,
                     "INSERT INTO salaries (agent_id, year, month, base_salary, commission_total, advances, deductions, "
                     "bonus, net_payable, status, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                     "'pending', ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(in.agentId, in.year, in.month, f.baseSalary, f.commissionTotal, f.advances, in.deductions, in.bonus,
               f.netPayable, in.notes);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    int64_t newId = conn.lastInsertId();
    OpResult r = finish(scope);
    if (r) {
        if (id) *id = newId;
        if (figures) *figures = f;
    }
    return r;
}

// Changes the bonus, deductions and notes of an unpaid salary and works the net amount out again
// from the base, commissions and advances already stored, which are not collected anew.
OpResult updateSalary(db::Connection& conn, int64_t id, double deductions, double bonus, const std::string& notes) {
    if (!nonNegative(bonus) || !nonNegative(deductions)) return OpResult::fail(400, kAmountInvalid);
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    {
        db::Statement st(conn, "SELECT COALESCE(status,'pending') FROM salaries WHERE id=?");
        st.bind(1, id);
        if (!st.step()) return st.ok() ? OpResult::fail(404, "حقوق یافت نشد") : dbFail(st.error());
        // Its expense was booked from these figures.
        if (st.text(0) == "paid") return OpResult::fail(400, kPaidSalaryLocked);
    }
    db::Statement st(conn,
                     "UPDATE salaries SET deductions=?, bonus=?, notes=?, net_payable = COALESCE(base_salary,0) + "
                     "COALESCE(commission_total,0) + ? - COALESCE(advances,0) - ?, "
                     "updated_at=datetime('now','localtime') WHERE id=?");
    // Bonus and deductions are bound twice: the net_payable expression would otherwise see the old
    // columns, because assignments in the same UPDATE are not yet visible to it.
    st.bindAll(deductions, bonus, notes, bonus, deductions, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    return finish(scope);
}

// Pays a salary from the default account: one confirmed expense of the net amount, then the salary
// marked "paid", both in one scope. Deleting that expense later puts the salary back to "pending"
// through releaseOwner.
OpResult paySalary(db::Connection& conn, int64_t id, int64_t defaultBankAccountId, int64_t agentId,
                   SalaryPayment* out) {
    db::Transaction scope(conn);
    if (!scope.ok()) return dbFail(scope.error());
    SalaryPayment pay;
    int64_t salaryAgent = 0;
    std::string status;
    {
        db::Statement st(conn,
                         "SELECT agent_id, year, month, COALESCE(net_payable,0), COALESCE(status,'pending') FROM "
                         "salaries WHERE id=?");
        st.bind(1, id);
        if (!st.step()) return st.ok() ? OpResult::fail(404, "حقوق یافت نشد") : dbFail(st.error());
        salaryAgent = st.i64(0);
        pay.year = static_cast<int>(st.i64(1));
        pay.month = static_cast<int>(st.i64(2));
        pay.amount = st.f64(3);
        status = st.text(4);
    }
    // One payment per month, of a positive amount, from a real account.
    bool stands = false;
    if (OpResult r = salaryPaymentStands(conn, id, &stands); !r) return r;
    // As with commissions, either sign of an earlier payment is enough to refuse: the status, or
    // an expense that still stands.
    if (status == "paid" || stands) return OpResult::fail(400, "حقوق قبلاً پرداخت شده است");
    if (!(pay.amount > 0)) return OpResult::fail(400, "خالص پرداختی این حقوق مثبت نیست و قابل پرداخت نیست");
    std::string err;
    Lookup bank = defaultBankAccountId > 0 ? bankAccount(conn, defaultBankAccountId, true, err) : Lookup::Missing;
    if (OpResult r = required(bank, err, 400, kDefaultBankMissing); !r) return r;
    TransactionInput t;
    t.type = "expense";
    t.categoryId = kPayoutExpenseCategory;
    t.amount = pay.amount;
    t.description = "پرداخت حقوق " + std::to_string(pay.year) + "/" + std::to_string(pay.month) +
                    " - نماینده: " + agentName(conn, salaryAgent);
    t.transactionDate = nowText();
    // The caller's agentId goes on the transaction, while the description names the agent whose
    // salary it is.
    t.agentId = agentId;
    t.bankAccountId = defaultBankAccountId;
    // The link from the expense back to its salary, in the same form as a commission payout's, and
    // locked against edits in the same way.
    t.notes = "salary_id:" + std::to_string(id);
    if (db::Status s = bookTransaction(conn, t, &pay.transactionId); !s) return dbFail(s.error);
    db::Statement st(conn,
                     "UPDATE salaries SET status='paid', paid_date=?, updated_at=datetime('now','localtime') WHERE id=?");
    // Takes the transaction's own time stamp instead of asking the clock again, so the two dates
    // cannot differ.
    st.bindAll(t.transactionDate, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    OpResult r = finish(scope);
    if (r && out) *out = pay;
    return r;
}

bool isAdvanceStatus(std::string_view s) {
    return s == "pending" || s == "approved" || s == "paid" || s == "deducted";
}

// Records a request for an advance, dated today and "pending". No bank balance moves here or in
// setAdvanceStatus; an advance takes effect through the salary of its repayment month.
OpResult createAdvance(db::Connection& conn, const AdvanceInput& in, int64_t* id) {
    if (in.agentId <= 0) return OpResult::fail(400, kAgentRequired);
    if (!positive(in.amount)) return OpResult::fail(400, kAmountPositive);
    db::Statement st(conn,
                     "INSERT INTO salary_advances (agent_id, amount, request_date, repay_month, repay_year, status, "
                     "notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'pending', ?, datetime('now','localtime'), "
                     "datetime('now','localtime'))");
    st.bindAll(in.agentId, in.amount, todayText(), in.repayMonth, in.repayYear, in.notes);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    if (id) *id = conn.lastInsertId();
    return OpResult::success();
}

// The agent, the request date and the status stay as stored; just the amount, the repayment month
// and the notes can change.
OpResult updateAdvance(db::Connection& conn, int64_t id, const AdvanceInput& in) {
    if (!positive(in.amount)) return OpResult::fail(400, kAmountPositive);
    db::Statement st(conn,
                     "UPDATE salary_advances SET amount=?, repay_month=?, repay_year=?, notes=?, "
                     "updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(in.amount, in.repayMonth, in.repayYear, in.notes, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    if (conn.changes() == 0) return OpResult::fail(404, "salary advance not found");
    return OpResult::success();
}

// Any of the four statuses may follow any other. The one that touches pay is "deducted", and
// createSalary reads it when the salary is drawn up, so it has to be set before then: a salary
// already stored keeps its figures.
OpResult setAdvanceStatus(db::Connection& conn, int64_t id, std::string_view status) {
    if (!isAdvanceStatus(status)) return OpResult::fail(400, kStatusInvalid);
    db::Statement st(conn,
                     "UPDATE salary_advances SET status=?, updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(status, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    if (conn.changes() == 0) return OpResult::fail(404, "salary advance not found");
    return OpResult::success();
}

}  // namespace dravo::accounting
