// What the books hold about a record: who a transaction was booked for, whether a payout still stands,
// and figures recomputed from the rows that make them up.
#include "accounting/operations.h"

namespace dravo::accounting {
namespace {

OpResult dbFail(const std::string& error) { return OpResult::fail(500, error); }

// Whether `sql` (bound to `args`) finds a row.
template <class... A>
OpResult exists(db::Connection& conn, bool* found, const char* sql, const A&... args) {
    // `found` is false both when no row matches and when the query fails, so callers must look at
    // the result first. Arguments fill the placeholders in order, and a query that names the id
    // twice is given it twice.
    db::Statement st(conn, sql);
    st.bindAll(args...);
    *found = st.step();
    return st.ok() ? OpResult::success() : dbFail(st.error());
}

}  // namespace

// Tries an invoice payment, then a paid commission, then a paid salary, and the first match wins.
// A transaction that nobody owns, or that doesn't exist, still returns success with `out` at its
// default, so callers must look at the kind and not just the result.
OpResult transactionOwner(db::Connection& conn, int64_t transactionId, TransactionOwner* out) {
    using Kind = TransactionOwner::Kind;
    *out = {};
    // Fetched first because the commission and salary lookups below match on this text.
    std::string notes;
    {
        db::Statement st(conn, "SELECT COALESCE(notes,'') FROM transactions WHERE id=?");
        st.bind(1, transactionId);
        if (!st.step()) return st.ok() ? OpResult::success() : dbFail(st.error());
        notes = st.text(0);
    }
    {
        db::Statement st(conn,
                         "SELECT p.id, i.invoice_number FROM invoice_payments p LEFT JOIN invoices i ON i.id = "
                         "p.invoice_id WHERE p.transaction_id=? ORDER BY p.id LIMIT 1");
        st.bind(1, transactionId);
        if (st.step()) {
            // The left join keeps a payment whose invoice row is gone; its number is then NULL and
            // a fixed label takes its place.
            std::string number = st.isNull(1) ? std::string("حذف‌شده") : st.text(1);
            *out = {Kind::InvoicePayment, st.i64(0), "پرداخت فاکتور " + number};
            return OpResult::success();
        }
        if (!st.ok()) return dbFail(st.error());
    }
    {
        // The payout is linked both ways: the commission names the transaction, the transaction's notes
        // name the commission.
        db::Statement st(conn,
                         "SELECT id FROM commissions WHERE status='paid' AND (transaction_id=? OR 'commission_id:' "
                         "|| id = ?) ORDER BY id LIMIT 1");
        // Notes must equal the link text exactly: commission 7 is found by "commission_id:7", but
        // not if anything is added to it.
        st.bindAll(transactionId, notes);
        if (st.step()) {
            *out = {Kind::CommissionPayout, st.i64(0), "پرداخت کمیسیون شماره " + std::to_string(st.i64(0))};
            return OpResult::success();
        }
        if (!st.ok()) return dbFail(st.error());
    }
    {
        // Salaries are matched through the notes alone; this query uses no transaction column.
        db::Statement st(conn,
                         "SELECT id, year, month FROM salaries WHERE status='paid' AND 'salary_id:' || id = ? LIMIT 1");
        st.bind(1, notes);
        if (st.step()) {
            *out = {Kind::SalaryPayment, st.i64(0),
                    "پرداخت حقوق " + std::to_string(st.i64(1)) + "/" + std::to_string(st.i64(2))};
            return OpResult::success();
        }
        if (!st.ok()) return dbFail(st.error());
    }
    return OpResult::success();
}

// Either link is enough. The `transaction_id > 0` test keeps an unset 0 from counting as a link.
OpResult commissionPayoutStands(db::Connection& conn, int64_t id, bool* stands) {
    return exists(conn, stands,
                  "SELECT 1 FROM transactions t WHERE t.notes = 'commission_id:' || ? OR t.id = (SELECT "
                  "transaction_id FROM commissions WHERE id=? AND status='paid' AND transaction_id > 0)",
                  id, id);
}

OpResult salaryPaymentStands(db::Connection& conn, int64_t id, bool* stands) {
    return exists(conn, stands, "SELECT 1 FROM transactions WHERE notes = 'salary_id:' || ?", id);
}

// A payment can name the account by itself, so both tables are searched. EXISTS keeps the answer
// to one row however many bookings there are.
OpResult bankAccountInUse(db::Connection& conn, int64_t id, bool* inUse) {
    return exists(conn, inUse,
                  "SELECT 1 WHERE EXISTS (SELECT 1 FROM transactions WHERE bank_account_id=?) OR EXISTS (SELECT 1 "
                  "FROM invoice_payments WHERE bank_account_id=?)",
                  id, id);
}

// Rebuilds the balance from the opening amount instead of adjusting it, so running it twice gives
// the same figure. Opening 1000, income 500, expense 200 and a draft of 50 give 1300. An empty or
// NULL status counts as confirmed, and an account without transactions falls back to the opening
// amount.
OpResult recomputeBalance(db::Connection& conn, int64_t id) {
    db::Statement st(conn,
                     "UPDATE bank_accounts SET current_balance = COALESCE(initial_balance,0) + COALESCE((SELECT "
                     "SUM(CASE WHEN t.type='expense' THEN -t.amount ELSE t.amount END) FROM transactions t WHERE "
                     "t.bank_account_id = bank_accounts.id AND COALESCE(NULLIF(t.status,''),'confirmed') != 'draft' "
                     "AND t.amount > 0), 0) WHERE id=?");
    st.bind(1, id);
    return st.run() ? OpResult::success() : dbFail(st.error());
}

OpResult settleInvoiceFromPayments(db::Connection& conn, int64_t id) {
    // This has to run before the status update, which compares the total with the paid_amount
    // written here.
    db::Statement st(conn,
                     "UPDATE invoices SET paid_amount = COALESCE((SELECT SUM(amount) FROM invoice_payments WHERE "
                     "invoice_id = invoices.id), 0) WHERE id=?");
    st.bind(1, id);
    if (db::Status s = st.run(); !s) return dbFail(s.error);
    // Moves an invoice in one direction, from paid back to issued: a total of 900 with payments of
    // 600 reopens it. Full payment does not mark it paid here.
    db::Statement status(conn,
                         "UPDATE invoices SET status='issued' WHERE id=? AND status='paid' AND "
                         "COALESCE(total_amount,0) > COALESCE(paid_amount,0)");
    status.bind(1, id);
    return status.run() ? OpResult::success() : dbFail(status.error());
}

}  // namespace dravo::accounting
