// Closing a deal into a commission invoice, the drafts waiting for confirmation, and confirming them.
#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "activity_log/activity_log.h"
#include "text/text.h"

namespace dravo::accounting {

using namespace detail;

namespace {

// A deal is stored as an invoice, so the log snapshots in this file are invoice records.
const Entity kInvoice{"invoice", &kInvoiceSelect, "i.id", invoiceRecord};

bool readDeal(const httpd::Request& req, httpd::Response& res, DealInput& in) {
    return readInput(req, res, [&](Body& b) {
        in.propertyLat = b.num("property_lat");
        in.propertyLng = b.num("property_lng");
        in.dealType = b.str("deal_type");
        in.agentId = b.id("agent_id");
        in.dealAmount = b.money("deal_amount");
        in.commissionPercentage = b.num("commission_percentage");
        in.commissionAmount = b.money("commission_amount");
        in.description = b.str("description");
        in.notes = b.str("notes");
        in.confirm = b.flag("confirm", false);
        in.customerId = b.id("customer_id");
        in.dueDate = b.str("due_date");
        // Comes from the request's caller, while agent_id and the agents list come from the body.
        in.callerAgentId = req.caller.agentId;
        // Items are read by the shared item reader, so one without a quantity counts as 1.
        b.each("items", [&](Body& item) { in.items.push_back(readItemOf(item)); });
        b.each("agents", [&](Body& agent) { in.agents.push_back({agent.id("agent_id"), agent.num("percentage")}); });
    });
}

}  // namespace

void closeDealRoute(httpd::Request& req, httpd::Response& res) {
    DealInput in;
    if (!readDeal(req, res, in)) return;
    // Looks up the highest invoice sequence of the year in the other database, main or archive.
    // That connection is given back before this route takes its own, so the request doesn't hold
    // two at once.
    int64_t floor = invoiceSequenceFloor(req, currentInvoiceYear());
    auto conn = connect(req, res);
    if (!conn) return;
    // Customer 0 means none and passes; for an unknown one the error has already been sent.
    if (!customerExists(*conn, res, in.customerId)) return;
    DealResult deal;
    if (answerFailure(res, closeDeal(*conn, in, floor, &deal))) return;

    // The log gets the invoice as stored, read back after the deal is closed, with the commission
    // ids and the deal's type and amount added.
    ojson logged = kInvoice.byId(*conn, deal.invoiceId);
    logged["commission_ids"] = deal.commissionIds;
    logged["deal_type"] = normalizeDealType(in.dealType);
    logged["deal_amount"] = money(in.dealAmount);
    activity::writeActivityLog(req, "create", "deal", std::to_string(deal.invoiceId), ojson(), logged);

    // "commission_id" repeats the first id next to the full list, and front() needs at least one
    // commission in the result.
    nlohmann::json body{{"status", "ok"},
                        {"invoice_id", deal.invoiceId},
                        {"invoice_number", deal.invoiceNumber},
                        {"commission_id", deal.commissionIds.front()},
                        {"commission_ids", deal.commissionIds}};
    httpd::sendJson(res, body);
}

void confirmDealRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    DealConfirmInput in;
    // The body is optional: a blank one confirms the deal with a default DealConfirmInput.
    if (!trim(req.body).empty()) {
        bool read = readInput(req, res, [&](Body& b) {
            b.str("description");
            in.notes = b.str("notes");
            in.commissionAmount = b.money("commission_amount");
            in.dealAmount = b.money("deal_amount");
        });
        if (!read) return;
    }
    auto conn = connect(req, res);
    if (!conn) return;
    // Taken before confirmDeal so that the log can show the draft next to the confirmed invoice.
    ojson old = kInvoice.byId(*conn, id);
    if (answerFailure(res, confirmDeal(*conn, id, in))) return;
    activity::writeActivityLog(req, "update", "deal_confirm", std::to_string(id), old,
                               kInvoice.byId(*conn, id));
    httpd::sendStatusOk(res);
}

void pendingDeals(httpd::Request& req, httpd::Response& res) {
    auto conn = connect(req, res);
    if (!conn) return;
    // Lists draft invoices that have a location. A pair of zeros counts as no location, though a
    // single zero coordinate is kept. Address and price come from the melk row with exactly the
    // same coordinates, and LIMIT 1 picks one when several share them. The left join keeps drafts
    // without a customer, with an empty name.
    db::Statement st(*conn,
                     "SELECT i.id, i.invoice_number, i.property_lat, i.property_lng, COALESCE(i.total_amount,0), "
                     "COALESCE(i.notes,''), COALESCE(i.issue_date,''), CASE WHEN cu.id IS NULL THEN '' ELSE "
                     "COALESCE(cu.first_name,'') || ' ' || COALESCE(cu.last_name,'') END, "
                     "(SELECT COALESCE(m.address,'') FROM melk m WHERE m.lat = i.property_lat AND m.lng = "
                     "i.property_lng LIMIT 1), (SELECT COALESCE(m.price,0) FROM melk m WHERE m.lat = i.property_lat "
                     "AND m.lng = i.property_lng LIMIT 1) FROM invoices i LEFT JOIN customers cu ON cu.id = "
                     "i.customer_id WHERE i.status = 'draft' AND i.property_lat IS NOT NULL AND i.property_lng IS NOT "
                     "NULL AND NOT (i.property_lat = 0 AND i.property_lng = 0) ORDER BY i.created_at DESC, i.id DESC");
    ojson rows = ojson::array();
    while (st.step()) {
        int64_t invoiceId = st.i64(0);
        ojson d = ojson::object();
        // Fixed at 0, like category_id below: no transaction is looked up for a draft.
        d["transaction_id"] = 0;
        d["commission_id"] = 0;
        d["invoice_id"] = invoiceId;
        d["invoice_number"] = st.text(1);
        d["property_lat"] = st.f64(2);
        d["property_lng"] = st.f64(3);
        d["property_address"] = st.text(8);
        d["property_price"] = money(st.f64(9));
        d["customer_name"] = trim(st.text(7));

        // Runs once per invoice on the same connection, while the outer statement is still
        // part-way through its rows.
        db::Statement cs(*conn,
                         "SELECT c.id, c.agent_id, COALESCE(c.deal_type,'sale'), COALESCE(c.percentage,0), "
                         "COALESCE(c.deal_amount,0), COALESCE(c.agency_commission_amount,0), CASE WHEN ag.id IS NULL "
                         "THEN '' ELSE COALESCE(ag.first_name,'') || ' ' || COALESCE(ag.last_name,'') END, "
                         "COALESCE(ag.agency_share_percent,0) FROM commissions c LEFT JOIN agents ag ON ag.id = "
                         "c.agent_id WHERE c.invoice_id = ? ORDER BY c.id");
        cs.bind(1, invoiceId);
        std::string names;
        int64_t agentId = 0;
        std::string dealType = "sale";
        double percentage = 0, dealAmount = 0, agency = 0, sharePercent = 0;
        bool first = true;
        while (cs.step()) {
            // The lowest commission id supplies the agent, deal type, percentage and share. A
            // draft without commissions keeps the defaults: a sale with zero figures.
            if (first) {
                d["commission_id"] = cs.i64(0);
                agentId = cs.i64(1);
                dealType = cs.text(2);
                percentage = cs.f64(3);
                sharePercent = cs.f64(7);
                first = false;
            }
            // The largest deal amount is kept but the agency amounts are added up. Two commissions
            // on a deal of 1000, with agency parts of 30 and 20, give 1000 and 50, not 2000.
            dealAmount = std::max(dealAmount, cs.f64(4));
            agency += cs.f64(5);
            // An agent with neither name yields a single space in the SQL; trimming makes it
            // empty, so no stray separator is added.
            std::string name = trim(cs.text(6));
            if (!name.empty()) names += (names.empty() ? "" : "، ") + name;
        }
        // step() returns false at the end and on failure alike, and ok() tells them apart. Nothing
        // has been sent yet, so the error can still be the whole answer.
        if (!cs.ok()) return httpd::sendError(res, 500, cs.error());
        d["agent_name"] = names;
        d["agent_id"] = agentId;
        d["deal_type"] = dealType;
        d["deal_amount"] = money(dealAmount);
        // This is the invoice's total, not a sum over its commissions.
        d["commission_amount"] = money(st.f64(4));
        d["agency_commission_amount"] = money(agency);
        d["percentage"] = money(percentage);
        d["tx_description"] = st.text(5);
        d["tx_date"] = st.text(6);
        d["tx_notes"] = st.text(5);
        d["category_id"] = 0;
        d["agency_share_percent"] = money(sharePercent);
        rows.push_back(std::move(d));
    }
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    // With no drafts the client gets null, not an empty array, as sendRows does.
    httpd::sendJson(res, rows.empty() ? ojson(nullptr) : rows);
}

}  // namespace dravo::accounting
