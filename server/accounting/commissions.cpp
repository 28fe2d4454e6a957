// Agents' commissions and their payout.
#include <cstdio>

#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "accounting/list_copies.h"
#include "activity_log/activity_log.h"

namespace dravo::accounting {

using namespace detail;

namespace {

// Serves both create and update. A missing amount or id arrives as 0, so the operations can't tell
// an omitted field from an explicit zero.
bool readCommission(const httpd::Request& req, httpd::Response& res, CommissionInput& in) {
    return readInput(req, res, [&](Body& b) {
        in.agentId = b.id("agent_id");
        in.transactionId = b.id("transaction_id");
        in.invoiceId = b.id("invoice_id");
        in.dealType = b.str("deal_type");
        in.dealAmount = b.money("deal_amount");
        in.commissionAmount = b.money("commission_amount");
        in.percentage = b.num("percentage");
        in.notes = b.str("notes");
    });
}

// The id column carries the alias c because byId appends "WHERE c.id=?" to the shared select.
const Entity kCommission{"commission", &kCommissionSelect, "c.id", commissionRecord};

}  // namespace

void listCommissions(httpd::Request& req, httpd::Response& res) {
    CommissionFilter filter = parseCommissionFilter(req);
    CopiedList copied;
    if (req.db) {
        copied.copy = db::listCopyOf(*req.db, "commissions", commissionCopySource());
        // Capturing the filter by reference works because it is a local of this handler and the
        // query is used within the call below. Both the SQL filter and the copy query are derived
        // from it, so a new filter field has to be handled in both.
        copied.query = [&filter](db::Connection&) { return std::optional(commissionCopyQuery(filter)); };
    }
    // The id ends the order, as for invoices: commissions booked in the same second keep one order across pages.
    sendKeysetOrList(req, res, "commissions c", kCommissionSelect, commissionSqlFilter(filter),
                     " ORDER BY c.created_at DESC, c.id DESC", "c.id", commissionColumns(), req.db ? &copied : nullptr);
}

void getCommission(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kCommissionSelect, "c.id", commissionRecord, "commission not found");
}

void createCommissionRoute(httpd::Request& req, httpd::Response& res) {
    answerCreate<CommissionInput>(req, res, kCommission, readCommission, createCommission);
}

void updateCommissionRoute(httpd::Request& req, httpd::Response& res) {
    answerUpdate<CommissionInput>(req, res, kCommission, readCommission, updateCommission);
}

void deleteCommissionRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kCommission, deleteCommission);
}

void setCommissionStatusRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    CommissionStatusInput in;
    if (!readInput(req, res, [&](Body& b) {
            in.status = b.str("status");
            in.bankAccountId = b.id("bank_account_id");
            in.paymentDate = b.str("payment_date");
            // The value is read and dropped; CommissionStatusInput receives no notes from this
            // route.
            b.str("notes");
        }))
        return;
    // Taken from the caller of the request, not from the body, so the client can't choose it.
    in.agentId = req.caller.agentId;
    auto conn = connect(req, res);
    if (!conn) return;
    // Must precede setCommissionStatus, or the log would show the new status as the old one. A
    // commission that isn't found gives an empty object, hence the contains test below.
    ojson old = kCommission.byId(*conn, id);
    CommissionPayout payout;
    if (answerFailure(res, setCommissionStatus(*conn, id, in, &payout))) return;
    ojson oldValues = ojson::object();
    oldValues["status"] = old.contains("status") ? old["status"] : ojson("");
    ojson newValues = ojson::object();
    newValues["status"] = in.status;
    // Filled in by setCommissionStatus. When a payout was made, the log entry also gets its
    // transaction id and a sentence with the split; other status changes log the status alone.
    if (payout.paid) {
        char buf[512];
        // Any deal type other than "rental" is worded as a sale. "%.0f" prints the amounts without
        // decimals.
        std::snprintf(buf, sizeof buf, "کمیسیون %s با مبلغ %.0f پرداخت شد (سهم مشاور: %.0f، سهم شرکت: %.0f)",
                      payout.dealType == "rental" ? "اجاره" : "فروش", payout.commissionAmount, payout.agentShare,
                      payout.officeShare);
        newValues["transaction_id"] = payout.transactionId;
        newValues["message"] = std::string(buf);
    }
    // Reached only after the change succeeded, so refused changes leave no entry.
    activity::writeActivityLog(req, "status_change", "commission", std::to_string(id), oldValues, newValues);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::accounting
