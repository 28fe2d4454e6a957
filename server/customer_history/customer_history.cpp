// The customer history file: everything recorded about one customer, in one answer. Each section is read on
// its own; a section that fails is logged and left empty, and the file is still answered.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "customer_history/customer_history.h"

#include "core/context.h"
#include "auth/permissions.h"
#include "contracts/contract_record.h"
#include "customers/customer_record.h"
#include "customers/records.h"
#include "db/list_query.h"
#include "core/json.h"
#include "core/log.h"
#include "matching/property_record.h"
#include "text/text.h"

namespace dravo::history {

using namespace customers;

namespace {

using Json = nlohmann::ordered_json;

// Runs a section's statement; each row goes through `row`. False (logged) when the statement fails.
bool readSection(db::Connection& conn, const char* section, const std::string& sql, const db::SqlArgs& args,
                 const std::function<void(db::Statement&)>& row) {
    db::Statement st(conn, sql);
    db::bindArgs(st, args);
    while (st.step()) row(st);
    if (!st.ok()) {
        log::error(std::string("customer history: ") + section, {{"error", st.error()}});
        return false;
    }
    return true;
}

struct Listing {
    matching::Property property;
    int64_t counterpartyId = 0;
    std::string counterpartyName;
};

Json listingJson(const Listing& l) {
    Json j = matching::propertyJson(l.property);
    if (!l.counterpartyName.empty()) j["counterparty_name"] = l.counterpartyName;
    if (l.counterpartyId != 0) j["counterparty_id"] = l.counterpartyId;
    return j;
}

// Listings tied to the customer through `ownColumn`; the counterparty is the customer in `otherColumn`.
std::vector<Listing> readListings(db::Connection& conn, const char* section, const char* ownColumn,
                                  const char* otherColumn, int64_t customerId) {
    std::string sql = "SELECT " + matching::propertyColumns("m") + ", COALESCE(m." + otherColumn +
                      ",0), TRIM(COALESCE(o.first_name,'') || ' ' || COALESCE(o.last_name,'')) FROM melk m "
                      "LEFT JOIN customers o ON o.id = m." + otherColumn + " WHERE m." + ownColumn +
                      " = ? ORDER BY m.lat, m.lng";
    std::vector<Listing> out;
    bool ok = readSection(conn, section, sql, {customerId}, [&](db::Statement& st) {
        Listing l;
        l.property = matching::readProperty(st);
        l.counterpartyId = st.i64(21);
        if (l.counterpartyId != 0) l.counterpartyName = st.text(22);
        out.push_back(std::move(l));
    });
    if (!ok) out.clear();
    return out;
}

bool callerHas(const httpd::Request& req, const std::string& permission) {
    if (auth::isPrivilegedRole(req.caller.role)) return true;
    auth::PermissionList list = auth::effectivePermissions(*req.db, req.caller.agentId);
    return list.ok &&
           std::find(list.permissions.begin(), list.permissions.end(), permission) != list.permissions.end();
}

}  // namespace

void customerHistory(httpd::Request& req, httpd::Response& res) {
    auto idValue = parseInt(req.param("id"));
    if (!idValue) {
        httpd::sendError(res, 400, "شناسه مشتری نامعتبر است");
        return;
    }
    int64_t id = *idValue;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    Customer customer;
    Lookup found = loadCustomer(*conn, id, customer, err);
    if (found == Lookup::Error) {
        httpd::sendError(res, 500, err);
        return;
    }
    if (found == Lookup::Missing) {
        httpd::sendError(res, 404, "مشتری یافت نشد");
        return;
    }
    bool hasAccounting = callerHas(req, "accounting:read");

    std::vector<Listing> owned = readListings(*conn, "owned properties", "customer_id", "sold_to_customer_id", id);
    std::vector<Listing> acquired =
        readListings(*conn, "acquired properties", "sold_to_customer_id", "customer_id", id);

    Json transactions = Json::array(), invoices = Json::array(), commissions = Json::array();
    double totalInvoiced = 0, totalPaid = 0, totalTransactions = 0;
    if (hasAccounting) {
        double income = 0, other = 0;
        bool ok = readSection(*conn, "transactions",
                              transactionSelect() + " WHERE t.customer_id = ? "
                              "ORDER BY t.transaction_date DESC, t.id DESC",
                              {id}, [&](db::Statement& st) {
                                  Json t = readTransaction(st);
                                  if (t["status"] != "draft") {
                                      double amount = t["amount"].get<double>();
                                      (t["type"] == "income" ? income : other) += amount;
                                  }
                                  transactions.push_back(std::move(t));
                              });
        if (ok) totalTransactions = income - other;
        else transactions = Json::array();

        double invoiced = 0, paid = 0;
        ok = readSection(*conn, "invoices",
                         "SELECT " + invoiceColumns() + " FROM invoices i WHERE i.customer_id = ? "
                         "ORDER BY i.issue_date DESC, i.id DESC",
                         {id}, [&](db::Statement& st) {
                             Json inv = readInvoice(st);
                             invoiced += inv["total_amount"].get<double>();
                             paid += inv["paid_amount"].get<double>();
                             invoices.push_back(std::move(inv));
                         });
        if (ok) {
            totalInvoiced = invoiced;
            totalPaid = paid;
        } else {
            invoices = Json::array();
        }

        ok = readSection(*conn, "commissions",
                         commissionSelect() + " WHERE c.invoice_id IN (SELECT id FROM invoices WHERE "
                         "customer_id = ?) ORDER BY c.created_at DESC",
                         {id}, [&](db::Statement& st) { commissions.push_back(readCommission(st)); });
        if (!ok) commissions = Json::array();
    }

    Json contractList = Json::array();
    if (!readSection(*conn, "contracts",
                     "SELECT " + contracts::contractColumns() +
                         " FROM contracts c WHERE EXISTS (SELECT 1 FROM melk m WHERE m.lat = c.property_lat AND "
                         "m.lng = c.property_lng AND (m.customer_id = ? OR m.sold_to_customer_id = ?)) "
                         "ORDER BY c.created_at DESC",
                     {id, id}, [&](db::Statement& st) {
                         contracts::Contract c = contracts::readContract(st);
                         c.customerName.clear();
                         contractList.push_back(contracts::contractJson(c));
                     }))
        contractList = Json::array();

    Json activityList = Json::array();
    if (!readSection(*conn, "activity",
                     "SELECT " + activityColumns() +
                         " FROM activity_log WHERE entity_type = 'customer' AND entity_id = ? ORDER BY id DESC "
                         "LIMIT 100",
                     {std::to_string(id)}, [&](db::Statement& st) { activityList.push_back(readActivity(st)); }))
        activityList = Json::array();

    Json smsList = Json::array();
    db::SqlArgs phones;
    for (const std::string* p : {&customer.phone1, &customer.phone2})
        if (!p->empty()) phones.emplace_back(*p);
    if (!phones.empty()) {
        std::string in = phones.size() == 2 ? "(?, ?)" : "(?)";
        if (!readSection(*conn, "sms",
                         "SELECT id, recipient, text, trigger, related_id, status, recid, error, created_at, "
                         "sent_at FROM sms_log WHERE recipient IN " + in + " ORDER BY id DESC LIMIT 200",
                         phones, [&](db::Statement& st) {
                             Json s;
                             s["id"] = st.i64(0);
                             s["recipient"] = st.text(1);
                             s["text"] = st.text(2);
                             s["trigger"] = st.text(3);
                             s["related_id"] = st.text(4);
                             s["status"] = st.text(5);
                             s["recid"] = st.text(6);
                             s["error"] = st.text(7);
                             s["created_at"] = st.text(8);
                             s["sent_at"] = st.text(9);
                             smsList.push_back(std::move(s));
                         }))
            smsList = Json::array();
    }

    int64_t propertiesOwned = 0, sales = 0, buys = 0, activeRentals = 0;
    for (const auto& l : owned) {
        if (l.property.status == "sold") ++sales;
        else if (l.property.status != "archived") ++propertiesOwned;
    }
    for (const auto& l : acquired) {
        if (l.property.status == "sold") ++buys;
        if (l.property.status == "rented") ++activeRentals;
    }
    Json summary;
    summary["properties_owned"] = propertiesOwned;
    summary["properties_acquired"] = static_cast<int64_t>(acquired.size());
    summary["active_rentals"] = activeRentals;
    summary["buys"] = buys;
    summary["sales"] = sales;
    summary["total_invoiced"] = jsonNumber(totalInvoiced);
    summary["total_paid"] = jsonNumber(totalPaid);
    summary["outstanding"] = jsonNumber(totalInvoiced - totalPaid);
    summary["total_transactions"] = jsonNumber(totalTransactions);

    Json out;
    out["customer"] = customerJson(customer);
    out["summary"] = std::move(summary);
    out["owned"] = Json::array();
    for (const auto& l : owned) out["owned"].push_back(listingJson(l));
    out["acquired"] = Json::array();
    for (const auto& l : acquired) out["acquired"].push_back(listingJson(l));
    out["transactions"] = std::move(transactions);
    out["invoices"] = std::move(invoices);
    out["commissions"] = std::move(commissions);
    out["contracts"] = std::move(contractList);
    out["activity"] = std::move(activityList);
    out["sms"] = std::move(smsList);
    out["has_accounting"] = hasAccounting;
    httpd::sendJson(res, out);
}

}  // namespace dravo::history
