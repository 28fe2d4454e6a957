/*
 * Turns the query parameters of the transaction, invoice and commission lists into filters, and
 * each filter into two forms: a SQL condition and a query over the list's in-memory copy. Both
 * forms must pick the same rows, since a list may be answered through either, so a change to one
 * belongs in the other too. The copy sources name the columns a copy holds and the order of its
 * rows; the copy queries address those columns by position.
 */
#include "accounting/list_copies.h"

#include "db/schema_defs.h"
#include "text/text.h"

namespace dravo::accounting {

namespace {

// "YYYY-MM-DD" that the database reads as a date.
bool isDay(const std::string& s) {
    // The length is tested first, so the indexes below stay in range. Only the shape counts:
    // "2024-13-01" passes, "2024-1-05" does not.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Filter::draftRule as the copy tests it, on the value `status`.
void draftRule(db::CopyQuery& q, const std::string& showDrafts, const std::string& status, int value) {
    using C = db::CopyCondition;
    // Exactly "true" adds no condition, even beside a status. Otherwise a named status must match,
    // so "draft" lists the drafts, and an empty one leaves the drafts out.
    if (showDrafts == "true") return;
    if (!status.empty()) q.conditions.push_back({C::Equal, value, status});
    else q.conditions.push_back({C::NotEqual, value, std::string("draft")});
}

}  // namespace

TransactionFilter parseTransactionFilter(const httpd::Request& req) {
    TransactionFilter f;
    f.showDrafts = req.query("show_drafts");
    f.status = req.query("status");
    f.type = req.query("type");
    // Stays empty when parseInt yields no value, and then neither form of the filter tests the
    // category.
    f.category = parseInt(trim(req.query("category_id")));
    f.start = req.query("start");
    f.end = req.query("end");
    return f;
}

db::Filter transactionSqlFilter(const TransactionFilter& t) {
    db::Filter f;
    f.draftRule(t.showDrafts, t.status, "t");
    f.text(t.type, "t.type = ?");
    if (t.category) f.add("t.category_id = ?", {*t.category});
    f.text(t.start, "t.transaction_date >= ?");
    // An end written as a day covers that whole day: payouts and payments are booked with their time of day,
    // which compares after the bare date as text.
    if (isDay(t.end)) f.add("t.transaction_date < date(?, '+1 day')", {t.end});
    else f.text(t.end, "t.transaction_date <= ?");
    return f;
}

namespace {

// Positions of the selected columns after rowid, so kStatus is 0 and kBankAccount 4. They must
// follow the SELECT in transactionCopySource; the last name is their count, 5.
enum TransactionValue { kStatus, kType, kCategory, kDate, kBankAccount, kTransactionValues };

}  // namespace

const db::ListCopySource& transactionCopySource() {
    static const db::ListCopySource s = db::ListCopySource::watching(
        db::schema::kTransactionsChange,
        "SELECT rowid, status, type, category_id, transaction_date, bank_account_id FROM transactions "
        "ORDER BY transaction_date DESC, id DESC",
        kTransactionValues);
    return s;
}

// Empty when the date lookup fails, which leaves the copy unable to answer this request.
std::optional<db::CopyQuery> transactionCopyQuery(const TransactionFilter& t, db::Connection& conn) {
    using C = db::CopyCondition;
    db::CopyQuery q;
    draftRule(q, t.showDrafts, t.status, kStatus);
    if (!t.type.empty()) q.conditions.push_back({C::Equal, kType, t.type});
    if (t.category) q.conditions.push_back({C::Equal, kCategory, *t.category});
    if (!t.start.empty()) q.conditions.push_back({C::AtLeast, kDate, t.start});
    // For the end 2024-03-31 the bound is below 2024-04-01, so a row dated "2024-03-31 15:20"
    // stays in, as in transactionSqlFilter.
    if (isDay(t.end)) {
        // The day after, as SQLite's date() says it (NULL for a day that does not exist: nothing passes).
        db::Statement next(conn, "SELECT date(?, '+1 day')");
        next.bind(1, t.end);
        if (!next.step()) return std::nullopt;
        db::SqlArg day = nullptr;
        if (!next.isNull(0)) day = next.text(0);
        q.conditions.push_back({C::Below, kDate, day});
    } else if (!t.end.empty()) {
        // An end that is not a bare day is compared as the text it is, the bound itself included.
        q.conditions.push_back({C::AtMost, kDate, t.end});
    }
    return q;
}

db::Filter bankAccountSqlFilter(int64_t account) {
    db::Filter f;
    f.add("t.bank_account_id = ?", {account});
    return f;
}

// Runs on the transaction copy, hence kBankAccount. Neither account form has a draft rule, so the
// account's drafts are listed too.
db::CopyQuery bankAccountCopyQuery(int64_t account) {
    return {{{db::CopyCondition::Equal, kBankAccount, account}}, {}};
}

InvoiceFilter parseInvoiceFilter(const httpd::Request& req) { return {req.query("show_drafts"), req.query("status")}; }

db::Filter invoiceSqlFilter(const InvoiceFilter& i) {
    db::Filter f;
    f.draftRule(i.showDrafts, i.status, "i");
    return f;
}

const db::ListCopySource& invoiceCopySource() {
    // The order repeats the ORDER BY of listInvoices, id included; otherwise a page picked from
    // the copy would differ from the same page read through SQL. Status is the single value, at
    // position 0.
    static const db::ListCopySource s = db::ListCopySource::watching(
        db::schema::kInvoicesChange, "SELECT rowid, status FROM invoices ORDER BY created_at DESC, id DESC", 1);
    return s;
}

db::CopyQuery invoiceCopyQuery(const InvoiceFilter& i) {
    db::CopyQuery q;
    draftRule(q, i.showDrafts, i.status, 0);
    return q;
}

CommissionFilter parseCommissionFilter(const httpd::Request& req) {
    CommissionFilter c;
    c.agent = parseInt(trim(req.query("agent_id")));
    c.invoice = parseInt(trim(req.query("invoice_id")));
    c.status = req.query("status");
    return c;
}

db::Filter commissionSqlFilter(const CommissionFilter& c) {
    db::Filter f;
    if (c.agent) f.add("c.agent_id = ?", {*c.agent});
    if (c.invoice) f.add("c.invoice_id = ?", {*c.invoice});
    f.text(c.status, "c.status = ?");
    return f;
}

namespace {

// Same rule as TransactionValue: the order of the columns after rowid in the SELECT below, then
// their count.
enum CommissionValue { kCommissionAgent, kCommissionInvoice, kCommissionStatus, kCommissionValues };

}  // namespace

const db::ListCopySource& commissionCopySource() {
    static const db::ListCopySource s = db::ListCopySource::watching(
        db::schema::kCommissionsChange,
        "SELECT rowid, agent_id, invoice_id, status FROM commissions ORDER BY created_at DESC, id DESC",
        kCommissionValues);
    return s;
}

// Without a draft rule, an empty status lets every commission status through. No condition needs
// the database, so this query can always be formed.
db::CopyQuery commissionCopyQuery(const CommissionFilter& c) {
    using C = db::CopyCondition;
    db::CopyQuery q;
    if (c.agent) q.conditions.push_back({C::Equal, kCommissionAgent, *c.agent});
    if (c.invoice) q.conditions.push_back({C::Equal, kCommissionInvoice, *c.invoice});
    if (!c.status.empty()) q.conditions.push_back({C::Equal, kCommissionStatus, c.status});
    return q;
}

}  // namespace dravo::accounting
