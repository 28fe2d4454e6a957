// Invoices with their items and payments.
#include <cstdio>

#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "activity_log/activity_log.h"

namespace dravo::accounting {

using namespace detail;

namespace {

constexpr const char* kInvoiceNotFound = "فاکتور یافت نشد";

// nullptr, or why the item is refused.
const char* readItem(const nlohmann::json& j, InvoiceItemInput& item) {
    if (!j.is_object()) return kBadRequest;
    Body b(j);
    item.description = b.str("description");
    item.quantity = b.has("quantity") ? b.num("quantity") : 1;
    item.unitPrice = b.money("unit_price");
    return b.ok() ? nullptr : b.problem();
}

bool readInvoice(const httpd::Request& req, httpd::Response& res, InvoiceInput& in) {
    nlohmann::json j;
    if (!readBody(req, res, j)) return false;
    Body b(j);
    in.customerId = b.id("customer_id");
    in.issueDate = b.str("issue_date");
    in.dueDate = b.str("due_date");
    in.totalAmount = b.money("total_amount");
    b.money("paid_amount");  // read for its kind only: the payments make the paid amount
    in.propertyLat = b.num("property_lat");
    in.propertyLng = b.num("property_lng");
    in.notes = b.str("notes");
    const char* problem = b.ok() ? nullptr : b.problem();
    if (const auto* items = b.array("items")) {
        for (const auto& it : *items) {
            InvoiceItemInput item;
            if (const char* p = readItem(it, item); p && (!problem || p == kMoneyInvalid)) problem = p;
            in.items.push_back(std::move(item));
        }
    }
    if (!problem && !b.ok()) problem = b.problem();
    if (problem) {
        httpd::sendError(res, 400, problem);
        return false;
    }
    return true;
}

ojson invoiceById(db::Connection& conn, int64_t id) {
    return recordById(conn, kInvoiceSelect, "i.id", id, invoiceRecord);
}

std::string amountText(const char* fmt, double v, const std::string& s) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v, s.c_str());
    return buf;
}

}  // namespace

void listInvoices(httpd::Request& req, httpd::Response& res) {
    db::Filter f;
    f.draftRule(req.query("show_drafts"), req.query("status"), "i");
    sendKeysetOrList(req, res, "invoices i", kInvoiceSelect, f, " ORDER BY i.created_at DESC", "i.id", invoiceRecord);
}

void getInvoice(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    ojson rec;
    std::string err;
    Found found = readOne(*conn, std::string(kInvoiceSelect) + " WHERE i.id=?", id, invoiceRecord, rec, err);
    if (found == Found::No) return httpd::sendError(res, 404, kInvoiceNotFound);
    if (found == Found::Error) return httpd::sendError(res, 500, err);
    db::Statement st(*conn, std::string(kInvoiceItemSelect) + " WHERE invoice_id=? ORDER BY id");
    st.bind(1, id);
    ojson items = ojson::array();
    while (st.step()) items.push_back(invoiceItemRecord(st));
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    // "items" goes before "has_commission".
    bool hasCommission = rec.contains("has_commission");
    rec.erase("has_commission");
    if (!items.empty()) rec["items"] = std::move(items);
    if (hasCommission) rec["has_commission"] = true;
    httpd::sendJson(res, rec);
}

void createInvoiceRoute(httpd::Request& req, httpd::Response& res) {
    InvoiceInput in;
    if (!readInvoice(req, res, in)) return;
    int64_t floor = invoiceSequenceFloor(req, invoiceYear(in.issueDate));
    auto conn = connect(req, res);
    if (!conn) return;
    if (!customerExists(*conn, res, in.customerId)) return;
    CreatedInvoice created;
    if (answerFailure(res, createInvoice(*conn, in, floor, &created))) return;
    activity::writeActivityLog(req, "create", "invoice", std::to_string(created.id), ojson(),
                               invoiceById(*conn, created.id));
    httpd::sendJson(res,
                    nlohmann::json{{"status", "ok"}, {"id", created.id}, {"invoice_number", created.number}});
}

void updateInvoiceRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    InvoiceInput in;
    if (!readInvoice(req, res, in)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    if (!customerExists(*conn, res, in.customerId)) return;
    ojson old = invoiceById(*conn, id);
    if (answerFailure(res, updateInvoice(*conn, id, in))) return;
    activity::writeActivityLog(req, "update", "invoice", std::to_string(id), old, invoiceById(*conn, id));
    httpd::sendStatusOk(res);
}

void deleteInvoiceRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, {"invoice", invoiceById}, deleteInvoice);
}

void setInvoiceStatusRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    std::string status;
    if (!readInput(req, res, [&](Body& b) { status = b.str("status"); })) return;
    int64_t bank = status == "paid" ? defaultBankAccount(req) : 0;
    auto conn = connect(req, res);
    if (!conn) return;
    InvoiceStatusChange change;
    if (answerFailure(res, setInvoiceStatus(*conn, id, status, bank, req.caller.agentId, &change))) return;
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
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    sendRows(req, res, std::string(kInvoiceItemSelect) + " WHERE invoice_id=? ORDER BY id", {id}, invoiceItemRecord);
}

void addInvoiceItemRoute(httpd::Request& req, httpd::Response& res) {
    int64_t invoiceId = 0;
    if (!pathId(req, res, "id", invoiceId)) return;
    nlohmann::json j;
    if (!readBody(req, res, j)) return;
    InvoiceItemInput item;
    if (const char* problem = readItem(j, item)) return httpd::sendError(res, 400, problem);
    auto conn = connect(req, res);
    if (!conn) return;
    int64_t id = 0;
    if (answerFailure(res, addInvoiceItem(*conn, invoiceId, item, &id))) return;
    activity::writeActivityLog(req, "create", "invoice_item", std::to_string(id), ojson(),
                               recordById(*conn, kInvoiceItemSelect, "id", id, invoiceItemRecord));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"id", id}});
}

void deleteInvoiceItemRoute(httpd::Request& req, httpd::Response& res) {
    int64_t invoiceId = 0, itemId = 0;
    if (!pathId(req, res, "id", invoiceId) || !pathId(req, res, "itemId", itemId)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    ojson old = recordById(*conn, kInvoiceItemSelect, "id", itemId, invoiceItemRecord);
    if (answerFailure(res, deleteInvoiceItem(*conn, invoiceId, itemId))) return;
    activity::writeActivityLog(req, "delete", "invoice_item", std::to_string(itemId), old, ojson());
    httpd::sendStatusOk(res);
}

// ---- Payments -----------------------------------------------------------------------------------------

void listInvoicePayments(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    sendRows(req, res, std::string(kPaymentSelect) + " WHERE p.invoice_id=? ORDER BY p.id", {id}, paymentRecord);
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
    in.agentId = req.caller.agentId;
    auto conn = connect(req, res);
    if (!conn) return;
    PaymentResult paid;
    if (answerFailure(res, addInvoicePayment(*conn, invoiceId, in, &paid))) return;
    ojson rec = recordById(*conn, kPaymentSelect, "p.id", paid.paymentId, paymentRecord);
    rec["message"] = amountText("پرداخت %.0f برای فاکتور %s به حساب بانکی ثبت شد", in.amount, paid.invoiceNumber);
    activity::writeActivityLog(req, "create", "invoice_payment", std::to_string(paid.paymentId), ojson(), rec);
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                        {"transaction_id", paid.transactionId},
                                        {"invoice_status", paid.invoiceStatus}});
}

void deleteInvoicePaymentRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    ojson old = recordById(*conn, kPaymentSelect, "p.id", id, paymentRecord);
    RemovedPayment removed;
    if (answerFailure(res, deleteInvoicePayment(*conn, id, &removed))) return;
    activity::writeActivityLog(req, "delete", "invoice_payment", std::to_string(id), old, ojson());
    httpd::sendStatusOk(res);
}

}  // namespace dravo::accounting
