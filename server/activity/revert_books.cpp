/*
 * Decides what undoing a logged change may do to rows that belong to the bookkeeping, and brings
 * their derived figures back in step afterwards. The hooks stand next to the plain row write:
 * beforeUndoCreate ahead of a deletion, afterRestore behind a re-insertion, beforeWriteBack and
 * afterWriteBack around an update. A "before" hook may refuse, or set `done` when it has taken
 * over the write, so the caller has to look at both. Entity types without a rule here pass through
 * unchanged. The hooks share the caller's connection, so checks and write belong in one
 * transaction.
 */
#include "activity/revert_books.h"

#include "accounting/operations.h"

namespace dravo::activity::books {
namespace {

constexpr const char* kRevertPaidCommission =
    "این کمیسیون پرداخت شده است؛ تا وقتی تراکنش پرداخت آن باقی است وضعیت و مبلغ آن بازگردانی نمی‌شود";
constexpr const char* kCommissionPaidByPayoutOnly = "کمیسیون فقط با ثبت پرداخت آن «پرداخت شده» می‌شود";
// Shared by guardSalary and beforeUndoCreate: the same reason stops both restoring a paid month's
// figures and deleting its row.
constexpr const char* kRevertPaidSalary =
    "حقوق این ماه پرداخت شده است؛ تا وقتی تراکنش پرداخت آن باقی است ارقام و وضعیت آن بازگردانی نمی‌شود";
constexpr const char* kSalaryPaidByPaymentOnly = "حقوق فقط با پرداخت آن «پرداخت شده» می‌شود";
constexpr const char* kAccountInUse =
    "این حساب بانکی در تراکنش‌ها یا پرداخت‌ها به کار رفته است و ایجاد آن بازگردانی نمی‌شود";

Result conflict(const char* message) { return Result::fail(409, message); }
Result failed(const std::string& error) { return Result::fail(500, error); }

// An operation's answer as a revert's; a record the operation cannot find has gone since.
Result fromOp(const accounting::OpResult& r) {
    // A 404 from the operation means the booked record is missing, not the log entry, so it
    // becomes a 409 with kRowGone. Other statuses and their messages pass through as they are.
    if (r) return {};
    return r.status == 404 ? conflict(kRowGone) : Result::fail(r.status, r.error);
}

// nullptr means the revert does not touch that column. The pointer leads into `changes` and is
// invalid once the vector is altered, for example by dropChange.
const Change* findChange(const Changes& changes, std::string_view column) {
    for (const auto& c : changes)
        if (c.column == column) return &c;
    return nullptr;
}

void dropChange(Changes& changes, std::string_view column) {
    std::erase_if(changes, [&](const Change& c) { return c.column == column; });
}

// NULL becomes "". A double is printed with six decimals, so 2.5 gives "2.500000".
std::string text(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return {};
}
// A double is cut toward zero, so 12.9 gives 12. NULL and text give 0.
int64_t integer(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    return 0;
}
double real(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    return 0;
}

// The status of a money record, or the refusal when it has gone.
Result statusOf(db::Connection& conn, const char* sql, int64_t id, std::string& status) {
    // step() is false both for a missing row and for a database error; st.ok() tells them apart,
    // giving 409 or 500. `status` is set only on success.
    db::Statement st(conn, sql);
    st.bind(1, id);
    if (st.step()) {
        status = st.text(0);
        return {};
    }
    return st.ok() ? conflict(kRowGone) : failed(st.error());
}

// A transaction's restored fields go through the booking rules: the old effect on the balance is taken
// back and the restored one applied, and an owned transaction keeps what its owner decides.
Result writeBackTransaction(db::Connection& conn, int64_t id, const Changes& changes) {
    // Starts from the transaction as it stands now, so a column absent from `changes` keeps its
    // present value: restoring only amount 700 leaves today's type, account and status in the
    // input. Columns without a branch below are ignored. A logged NULL arrives as 0 or "".
    accounting::TransactionInput in;
    if (Result r = fromOp(accounting::loadTransactionInput(conn, id, &in)); !r) return r;
    for (const auto& c : changes) {
        if (c.column == "type") in.type = text(c.value);
        else if (c.column == "category_id") in.categoryId = integer(c.value);
        else if (c.column == "amount") in.amount = real(c.value);
        else if (c.column == "description") in.description = text(c.value);
        else if (c.column == "transaction_date") in.transactionDate = text(c.value);
        else if (c.column == "property_lat") in.propertyLat = real(c.value);
        else if (c.column == "property_lng") in.propertyLng = real(c.value);
        else if (c.column == "customer_id") in.customerId = integer(c.value);
        else if (c.column == "contract_id") in.contractId = integer(c.value);
        else if (c.column == "bank_account_id") in.bankAccountId = integer(c.value);
        else if (c.column == "status") in.status = text(c.value);
        else if (c.column == "notes") in.notes = text(c.value);
    }
    return fromOp(accounting::updateTransaction(conn, id, std::move(in)));
}

// A commission becomes "paid" only by its payout, and while that payout stands its status and amounts
// stay what the payout was booked from.
Result guardCommission(db::Connection& conn, int64_t id, const Changes& changes) {
    db::Statement st(conn,
                     "SELECT COALESCE(status,''), COALESCE(commission_amount,0), COALESCE(agency_commission_amount,0) "
                     "FROM commissions WHERE id=?");
    st.bind(1, id);
    if (!st.step()) return st.ok() ? conflict(kRowGone) : failed(st.error());
    std::string status = st.text(0);
    double amount = st.f64(1), agency = st.f64(2);
    // The three values are already copied out, so the statement can be reset before the payout
    // check uses the same connection.
    st.reset();
    const Change* newStatus = findChange(changes, "status");
    // Example: the row is "approved" and the logged old status is "paid", which is refused. Paid
    // to paid passes, as nothing would change.
    if (newStatus && text(newStatus->value) == "paid" && status != "paid") return conflict(kCommissionPaidByPayoutOnly);
    // With no paid status there is nothing to protect, so amounts and status come back freely.
    if (status != "paid") return {};
    bool stands = false;
    if (Result r = fromOp(accounting::commissionPayoutStands(conn, id, &stands)); !r) return r;
    const Change* newAmount = findChange(changes, "commission_amount");
    const Change* newAgency = findChange(changes, "agency_commission_amount");
    // Only a real difference counts as a move. For a paid commission of 25, writing back 25 passes
    // and writing back 30 is a conflict while the payout stands. Other columns, such as notes, do
    // not matter here.
    bool moves = (newStatus && text(newStatus->value) != "paid") || (newAmount && real(newAmount->value) != amount) ||
                 (newAgency && real(newAgency->value) != agency);
    return stands && moves ? conflict(kRevertPaidCommission) : Result{};
}

// A paid month keeps its figures while its payment stands; only its notes may come back.
Result guardSalary(db::Connection& conn, int64_t id, const Changes& changes) {
    std::string status;
    if (Result r = statusOf(conn, "SELECT COALESCE(status,'pending') FROM salaries WHERE id=?", id, status); !r)
        return r;
    const Change* newStatus = findChange(changes, "status");
    if (newStatus && text(newStatus->value) == "paid" && status != "paid") return conflict(kSalaryPaidByPaymentOnly);
    if (status != "paid") return {};
    bool stands = false;
    if (Result r = fromOp(accounting::salaryPaymentStands(conn, id, &stands)); !r) return r;
    // Stricter than the commission rule: the column's presence is enough to refuse, even if its
    // value equals the current one.
    for (const auto& c : changes)
        if (stands && c.column != "notes") return conflict(kRevertPaidSalary);
    return {};
}

}  // namespace

// With `done` left false and no refusal, the caller still has to delete the row itself. `done` is
// set before the invoice deletion runs, so it is also true when that deletion fails.
Result beforeUndoCreate(db::Connection& conn, const std::string& entityType, int64_t id, bool* done) {
    *done = false;
    if (entityType == "invoice") {
        // The same deletion as the delete route's: items and unpaid commissions go, payments stay.
        *done = true;
        return fromOp(accounting::deleteInvoice(conn, id));
    }
    if (entityType == "bank_account") {
        bool inUse = false;
        if (Result r = fromOp(accounting::bankAccountInUse(conn, id, &inUse)); !r) return r;
        return inUse ? conflict(kAccountInUse) : Result{};
    }
    if (entityType == "salary") {
        std::string status;
        if (Result r = statusOf(conn, "SELECT COALESCE(status,'pending') FROM salaries WHERE id=?", id, status); !r)
            return r;
        bool stands = false;
        if (Result r = fromOp(accounting::salaryPaymentStands(conn, id, &stands)); !r) return r;
        // Both conditions are needed: a row marked paid whose payment no longer stands may be
        // deleted.
        return status == "paid" && stands ? conflict(kRevertPaidSalary) : Result{};
    }
    return {};
}

Result afterRestore(db::Connection& conn, const std::string& entityType, int64_t id) {
    // A record brought back claims only what the books still hold.
    if (entityType == "invoice") return fromOp(accounting::settleInvoiceFromPayments(conn, id));
    if (entityType == "bank_account") return fromOp(accounting::recomputeBalance(conn, id));
    if (entityType == "salary") {
        bool stands = false;
        if (Result r = fromOp(accounting::salaryPaymentStands(conn, id, &stands)); !r) return r;
        if (stands) return {};
        // Without its payment, a month that was logged as paid comes back as pending. The status
        // condition leaves other rows alone, and matching no row still counts as success.
        db::Statement st(conn, "UPDATE salaries SET status='pending', paid_date=NULL WHERE id=? AND status='paid'");
        st.bind(1, id);
        return st.run() ? Result{} : failed(st.error());
    }
    return {};
}

// `changes` is altered in place, so the caller must write what is left in it after this call and
// not an earlier copy. It may end up empty when the dropped column was the only one.
Result beforeWriteBack(db::Connection& conn, const std::string& entityType, int64_t id, Changes& changes,
                       bool* done) {
    *done = false;
    if (entityType == "transaction") {
        *done = true;
        return writeBackTransaction(conn, id, changes);
    }
    // The server keeps these figures itself: the balance follows the transactions, the paid amount the
    // payments; both are recomputed once the other columns are back.
    if (entityType == "bank_account") dropChange(changes, "current_balance");
    if (entityType == "invoice") dropChange(changes, "paid_amount");
    if (entityType == "commission") return guardCommission(conn, id, changes);
    if (entityType == "salary") return guardSalary(conn, id, changes);
    return {};
}

// Transactions need no step here, because beforeWriteBack already sent them through
// accounting::updateTransaction.
Result afterWriteBack(db::Connection& conn, const std::string& entityType, int64_t id) {
    if (entityType == "bank_account") return fromOp(accounting::recomputeBalance(conn, id));
    if (entityType == "invoice") return fromOp(accounting::settleInvoiceFromPayments(conn, id));
    return {};
}

}  // namespace dravo::activity::books
