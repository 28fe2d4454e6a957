#pragma once
// The transaction, invoice and commission lists' filters, parsed once, and their in-memory copies
// (db/list_copy.h): the SQL statement and the copy are both made from the one parsed filter, so both test the
// same values.
#include <optional>
#include <string>

#include "core/request.h"
#include "db/list_copy.h"
#include "db/list_query.h"

namespace dravo::accounting {

struct TransactionFilter {
    std::string showDrafts;  // "show_drafts": "true" lists drafts too
    std::string status;      // "status", when drafts are hidden
    std::string type;        // "type"
    std::optional<int64_t> category;  // "category_id"
    std::string start, end;  // "start", "end": texts compared with the date; an end that is a day covers it
};

TransactionFilter parseTransactionFilter(const httpd::Request& req);

// The WHERE clause over "transactions t", with its arguments.
db::Filter transactionSqlFilter(const TransactionFilter& filter);

// What the copy reads (in the list's order: newest first).
const db::ListCopySource& transactionCopySource();

// The filter as the copy tests it; the day after an end day is reckoned by SQLite on `conn`, as the SQL does.
std::optional<db::CopyQuery> transactionCopyQuery(const TransactionFilter& filter, db::Connection& conn);

// The transactions booked on one bank account, drafts included, in the transaction list's order: counted and
// picked from the same copy.
db::Filter bankAccountSqlFilter(int64_t account);  // over "transactions t"
db::CopyQuery bankAccountCopyQuery(int64_t account);

// The invoice list: drafts hidden unless "show_drafts" is "true", or only "status" when given.
struct InvoiceFilter {
    std::string showDrafts, status;
};
InvoiceFilter parseInvoiceFilter(const httpd::Request& req);
db::Filter invoiceSqlFilter(const InvoiceFilter& filter);  // over "invoices i"
const db::ListCopySource& invoiceCopySource();
db::CopyQuery invoiceCopyQuery(const InvoiceFilter& filter);

// The commission list: "agent_id", "invoice_id" (whole numbers) and "status".
struct CommissionFilter {
    std::optional<int64_t> agent, invoice;
    std::string status;
};
CommissionFilter parseCommissionFilter(const httpd::Request& req);
db::Filter commissionSqlFilter(const CommissionFilter& filter);  // over "commissions c"
const db::ListCopySource& commissionCopySource();
db::CopyQuery commissionCopyQuery(const CommissionFilter& filter);

}  // namespace dravo::accounting
