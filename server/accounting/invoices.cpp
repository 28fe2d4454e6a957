// Invoices with their items and payments.
#include <cstdio>

#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "accounting/list_copies.h"
#include "activity_log/activity_log.h"

namespace dravo::accounting {

using namespace detail;

namespace {

constexpr const char* kInvoiceNotFound = "فاکتور یافت نشد";

// A bad member does not stop the reading: Body remembers it and readInput answers a single 400
// after the last one. `in` may therefore be partly filled when this returns false, and callers
// must drop it.
bool readInvoice(const httpd::Request& req, httpd::Response& res, InvoiceInput& in) {
    return readInput(req, res, [&](Body& b) {
        in.customerId = b.id("customer_id");
        in.issueDate = b.str("issue_date");
        in.dueDate = b.str("due_date");
        in.totalAmount = b.money("total_amount");
        b.money("paid_amount");  // read for its kind only: the payments make the paid amount
        in.propertyLat = b.num("property_lat");
        in.propertyLng = b.num("property_lng");
        in.notes = b.str("notes");
        // An absent "items" leaves the vector empty, just as an empty array does; one bad item
        // refuses the whole invoice.
        b.each("items", [&](Body& item) { in.items.push_back(readItemOf(item)); });
    });
}

// An Entity keeps the address of its select text, so building these constants does not need the
// strings to be constructed yet. The id column must carry the alias its select uses, hence "i.id"
// and "p.id" beside a plain "id".
const Entity kInvoice{"invoice", &kInvoiceSelect, "i.id", invoiceRecord};
const Entity kItem{"invoice_item", &kInvoiceItemSelect, "id", invoiceItemRecord};
const Entity kPayment{"invoice_payment", &kPaymentSelect, "p.id", paymentRecord};

// `fmt` must take a double and then a C string, in that order. Under "%.0f" the amount 1500000
// prints as 1500000, with no decimals; text beyond 511 bytes is cut.
std::string amountText(const char* fmt, double v, const std::string& s) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v, s.c_str());
    return buf;
}

}  // namespace

void listInvoices(httpd::Request& req, httpd::Response& res) {
    InvoiceFilter filter = parseInvoiceFilter(req);
    CopiedList copied;
    if (req.db) {
        copied.copy = db::listCopyOf(*req.db, "invoices", invoiceCopySource());
        // Holds `filter` by reference, so the query must not be kept beyond this call. The
        // connection goes unused, and the optional is never empty because a status test needs no
        // database lookup.
        copied.query = [&filter](db::Connection&) { return std::optional(invoiceCopyQuery(filter)); };
    }
    // The id ends the order: invoices made in the same second would otherwise come in no set order, and a
    // page could give one of them again and miss another.
    sendKeysetOrList(req, res, "invoices i", kInvoiceSelect, invoiceSqlFilter(filter), " ORDER BY i.created_at DESC, i.id DESC",
                     "i.id", invoiceColumns(), req.db ? &copied : nullptr);
}

// The invoice's items go into its record, before "has_commission".
bool withItems(db::Connection& conn, httpd::Response& res, int64_t id, ojson& rec) {
    db::Statement st(conn, std::string(kInvoiceItemSelect) + " WHERE invoice_id=? ORDER BY id");
    st.bind(1, id);
    ojson items = ojson::array();
    while (st.step()) items.push_back(invoiceItemRecord(st));
    // step() ends the loop on a failure as well as after the last row; without this check a broken
    // read would go out as a shorter list of items.
    if (!st.ok()) {
        httpd::sendError(res, 500, st.error());
        return false;
    }
    // ordered_json keeps insertion order, so the key is taken out and put back to land after
    // "items". Just its presence is remembered and it returns as true, so invoiceRecord has to
    // omit the key rather than set it to false.
    bool hasCommission = rec.contains("has_commission");
    rec.erase("has_commission");
    if (!items.empty()) rec["items"] = std::move(items);
    if (hasCommission) rec["has_commission"] = true;
    return true;
}

void getInvoice(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kInvoiceSelect, "i.id", invoiceRecord, kInvoiceNotFound, withItems);
}

// Spells out the steps of answerCreate because the reply also carries the invoice number and
// createInvoice needs the sequence floor.
void createInvoiceRoute(httpd::Request& req, httpd::Response& res) {
    InvoiceInput in;
    if (!readInvoice(req, res, in)) return;
    // Read before connect(), so this request's connection is not held while the other office's
    // database is asked.
    int64_t floor = invoiceSequenceFloor(req, invoiceYear(in.issueDate));
    auto conn = connect(req, res);
    if (!conn) return;
    if (!customerExists(*conn, res, in.customerId)) return;
    CreatedInvoice created;
    if (answerFailure(res, createInvoice(*conn, in, floor, &created))) return;
    // The record is read back after the create, so the log shows the invoice as stored, not as
    // sent.
    activity::writeActivityLog(req, "create", "invoice", std::to_string(created.id), ojson(),
                               kInvoice.byId(*conn, created.id));
    httpd::sendJson(res,
                    nlohmann::json{{"status", "ok"}, {"id", created.id}, {"invoice_number", created.number}});
}

void updateInvoiceRoute(httpd::Request& req, httpd::Response& res) {
    // InvoiceInput has a customerId, so requireNamedCustomer tests it before updateInvoice runs.
    answerUpdate<InvoiceInput>(req, res, kInvoice, readInvoice, updateInvoice);
}

void deleteInvoiceRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kInvoice, deleteInvoice);
}

void setInvoiceStatusRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    std::string status;
    if (!readInput(req, res, [&](Body& b) { status = b.str("status"); })) return;
    // Only "paid" looks up the default bank account; any other status passes 0.
    int64_t bank = status == "paid" ? defaultBankAccount(req) : 0;
    auto conn = connect(req, res);
    if (!conn) return;
    InvoiceStatusChange change;
    if (answerFailure(res, setInvoiceStatus(*conn, id, status, bank, req.caller.agentId, &change))) return;
    // The log gets just the two statuses, taken from what setInvoiceStatus reports, instead of
    // whole records before and after.
    ojson oldValues = ojson::object();
    oldValues["status"] = change.oldStatus;
    ojson newValues = ojson::object();
    newValues["status"] = status;
    if (change.transactionId > 0) newValues["transaction_id"] = change.transactionId;
    newValues["message"] = "وضعیت فاکتور " + change.invoiceNumber + " به " + status + " تغییر کرد";
    activity::writeActivityLog(req, "status_change", "invoice", std::to_string(id), oldValues, newValues);
    httpd::sendStatusOk(res);
}

// ---- Items --------------------------------------------------------------------------------------------

void listInvoiceItems(httpd::Request& req, httpd::Response& res) {
    answerRowsOf(req, res, std::string(kInvoiceItemSelect) + " WHERE invoice_id=? ORDER BY id", invoiceItemRecord);
}

void addInvoiceItemRoute(httpd::Request& req, httpd::Response& res) {
    int64_t invoiceId = 0;
    if (!pathId(req, res, "id", invoiceId)) return;
    InvoiceItemInput item;
    // The body itself is the item here, read by the same readItemOf as the members of "items", so
    // both ways of adding a line follow the same rules. The invoice comes from the path alone.
    if (!readInput(req, res, [&](Body& b) { item = readItemOf(b); })) return;
    answerCreated(req, res, kItem,
                  [&](db::Connection& c, int64_t* id) { return addInvoiceItem(c, invoiceId, item, id); });
}

void deleteInvoiceItemRoute(httpd::Request& req, httpd::Response& res) {
    int64_t invoiceId = 0, itemId = 0;
    // The || stops at the first bad id, so a request with two bad ids still gets one answer.
    if (!pathId(req, res, "id", invoiceId) || !pathId(req, res, "itemId", itemId)) return;
    answerChanged(req, res, kItem, itemId,
                  [&](db::Connection& c) { return deleteInvoiceItem(c, invoiceId, itemId); }, "delete");
}

// ---- Payments -----------------------------------------------------------------------------------------

void listInvoicePayments(httpd::Request& req, httpd::Response& res) {
    answerRowsOf(req, res, std::string(kPaymentSelect) + " WHERE p.invoice_id=? ORDER BY p.id", paymentRecord);
}

void addInvoicePaymentRoute(httpd::Request& req, httpd::Response& res) {
    int64_t invoiceId = 0;
    if (!pathId(req, res, "id", invoiceId)) return;
    PaymentInput in;
    if (!readInput(req, res, [&](Body& b) {
            in.bankAccountId = b.id("bank_account_id");
            in.amount = b.money("amount");
            in.paymentDate = b.str("payment_date");
            in.notes = b.str("notes");
        }))
        return;
    // The agent is the caller, never a member of the body.
    in.agentId = req.caller.agentId;
    auto conn = connect(req, res);
    if (!conn) return;
    PaymentResult paid;
    if (answerFailure(res, addInvoicePayment(*conn, invoiceId, in, &paid))) return;
    // byId gives {} when the record cannot be read, so "message" can be added either way.
    ojson rec = kPayment.byId(*conn, paid.paymentId);
    rec["message"] = amountText("پرداخت %.0f برای فاکتور %s به حساب بانکی ثبت شد", in.amount, paid.invoiceNumber);
    activity::writeActivityLog(req, "create", "invoice_payment", std::to_string(paid.paymentId), ojson(), rec);
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                        {"transaction_id", paid.transactionId},
                                        {"invoice_status", paid.invoiceStatus}});
}

// The path's "id" is the payment's own id here, matched against p.id, not the invoice's. The
// lambda fits deleteInvoicePayment, which takes a third argument, to the (connection, id) call
// answerDelete makes.
void deleteInvoicePaymentRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kPayment, [](db::Connection& c, int64_t id) {
        RemovedPayment removed;
        return deleteInvoicePayment(c, id, &removed);
    });
}

}  // namespace dravo::accounting
