// The customer history file: everything recorded about one customer, in one answer. Each section is read on
// its own with its owner's column table; a section that fails is logged and left empty, and the file is
// still answered.
#include "customer_history/customer_history.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "accounting/records.h"
#include "activity_log/activity_log.h"
#include "auth/permissions.h"
#include "contracts/contract_record.h"
#include "core/json.h"
#include "core/log.h"
#include "core/numbers.h"
#include "customers/customer_record.h"
#include "db/list_query.h"
#include "http/params.h"
#include "properties/property_store.h"
#include "text/text.h"
#include "visits/visit_record.h"

namespace dravo::history {
namespace {

using Json = nlohmann::ordered_json;
using server::wholeNumber;

// Runs a section's statement; each row goes through `row`. False (logged) when the statement fails.
bool readSection(db::Connection& conn, const char* section, const std::string& sql, const db::SqlArgs& args,
                 const std::function<void(db::Statement&)>& row) {
    // Both callers keep the SQL and its argument list side by side, because values are bound to
    // the ? marks by position.
    db::Statement st(conn, sql);
    db::bindArgs(st, args);
    while (st.step()) row(st);
    // The loop ends in the same way at the last row and at an error, so ok() tells the two apart.
    // Rows read before an error have already gone through `row`, which is why callers empty what
    // they collected when this returns false.
    if (!st.ok()) {
        log::error(std::string("customer history: ") + section, {{"error", st.error()}});
        return false;
    }
    return true;
}

// The records of one section through `table`, in `out` (left empty when the section fails).
template <class T>
std::vector<T> readRecords(db::Connection& conn, const char* section, const db::Record<T>& table,
                           const std::string& sql, const db::SqlArgs& args) {
    std::vector<T> out;
    // A statement can fail halfway, with some rows already in the list. They are dropped, so that
    // a failed section is plainly empty and not a short list that looks complete.
    if (!readSection(conn, section, sql, args, [&](db::Statement& st) { out.push_back(table.read(st)); }))
        out.clear();
    return out;
}

template <class T>
Json jsonList(const db::Record<T>& table, const std::vector<T>& rows) {
    // Starting from an explicit array makes a section without rows [] in the answer and not null.
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(table.json(r));
    return out;
}

// A listing with the customer on the other side of the deal. Id 0 and an empty name mean there is
// nobody, and listingJson then leaves the keys out.
struct Listing {
    properties::Property property;
    int64_t counterpartyId = 0;
    std::string counterpartyName;
};

Json listingJson(const Listing& l) {
    Json j = properties::propertyTable().json(l.property);
    // The two keys are tested apart: a counterparty whose customer row is gone, or has no name, is
    // still sent by id but without a name.
    if (!l.counterpartyName.empty()) j["counterparty_name"] = l.counterpartyName;
    if (l.counterpartyId != 0) j["counterparty_id"] = l.counterpartyId;
    return j;
}

// Listings tied to the customer through `ownColumn`; the counterparty is the customer in `otherColumn`.
std::vector<Listing> readListings(db::Connection& conn, const char* section, const char* ownColumn,
                                  const char* otherColumn, int64_t customerId) {
    // The id and the name are selected after the property's own columns, so with n property
    // columns they are read at index n and n + 1.
    const int kColumns = properties::propertyTable().size();
    // Column names can't be bound with ?, so they are joined into the text; both come from the
    // literals in customerHistory. The LEFT JOIN keeps listings that have no counterparty, and
    // COALESCE turns their NULL id into 0.
    std::string sql = "SELECT " + properties::propertySelect("m", false, false) + ", COALESCE(m." + otherColumn +
                      ",0), TRIM(COALESCE(o.first_name,'') || ' ' || COALESCE(o.last_name,'')) FROM melk m "
                      "LEFT JOIN customers o ON o.id = m." + otherColumn + " WHERE m." + ownColumn +
                      " = ? ORDER BY m.lat, m.lng";
    std::vector<Listing> out;
    bool ok = readSection(conn, section, sql, {customerId}, [&](db::Statement& st) {
        Listing l;
        l.property = properties::propertyTable().read(st);
        l.counterpartyId = st.i64(kColumns);
        if (l.counterpartyId != 0) l.counterpartyName = st.text(kColumns + 1);
        out.push_back(std::move(l));
    });
    if (!ok) out.clear();
    return out;
}

// Privileged roles pass without a look at the permission list. For everybody else the list must
// have been read properly: if it was not, the answer is no, so a database error closes a section
// and does not open it.
bool callerHas(const httpd::Request& req, const std::string& permission) {
    if (auth::isPrivilegedRole(req.caller.role)) return true;
    auth::PermissionList list = auth::effectivePermissions(*req.db, req.caller.agentId);
    return list.ok &&
           std::find(list.permissions.begin(), list.permissions.end(), permission) != list.permissions.end();
}

// The rows that need accounting:read. A default-made value stands for a caller without it: three
// empty lists, from which summaryOf gets sums of 0.
struct Accounts {
    std::vector<accounting::Transaction> transactions;
    std::vector<accounting::Invoice> invoices;
    std::vector<accounting::Commission> commissions;
};

Accounts readAccounts(db::Connection& conn, int64_t id) {
    using namespace accounting;
    Accounts a;
    // The three lists are read by separate statements, so a failure in one leaves the others
    // filled. Rows of the same date are ordered by id, latest first, which keeps the order stable.
    a.transactions = readRecords(conn, "transactions", transactionTable(),
                                 selectFrom(transactionTable(), transactionFrom()) +
                                     " WHERE t.customer_id = ? ORDER BY t.transaction_date DESC, t.id DESC",
                                 {id});
    a.invoices = readRecords(conn, "invoices", invoiceTable(),
                             selectFrom(invoiceTable(), invoiceFrom()) +
                                 " WHERE i.customer_id = ? ORDER BY i.issue_date DESC, i.id DESC",
                             {id});
    // A commission is tied to the customer only through its invoice, so the subquery finds the
    // customer's invoices itself. It does not use the list read above and still works when that
    // read failed.
    a.commissions = readRecords(conn, "commissions", commissionTable(),
                                selectFrom(commissionTable(), commissionFrom()) +
                                    " WHERE c.invoice_id IN (SELECT id FROM invoices WHERE customer_id = ?) "
                                    "ORDER BY c.created_at DESC",
                                {id});
    return a;
}

// The figures are added up from the rows already read, so they agree with the lists in the same
// answer. A section that failed or was withheld counts as 0 here.
Json summaryOf(const std::vector<Listing>& owned, const std::vector<Listing>& acquired, const Accounts& a) {
    int64_t propertiesOwned = 0, sales = 0, buys = 0, activeRentals = 0;
    for (const auto& l : owned) {
        // An owned listing is counted at most once: "sold" is a sale, "archived" is nothing, and
        // whatever else, rented ones included, is still owned.
        if (l.property.status == "sold") ++sales;
        else if (l.property.status != "archived") ++propertiesOwned;
    }
    // A listing with another status is counted in neither figure, but it is still part of
    // properties_acquired, which is the length of the list.
    for (const auto& l : acquired) {
        if (l.property.status == "sold") ++buys;
        if (l.property.status == "rented") ++activeRentals;
    }
    double invoiced = 0, paid = 0, income = 0, other = 0;
    // Invoices count whatever their status. Totals of 1000 and 500 with 400 and 500 paid give 1500
    // invoiced, 900 paid and 600 outstanding.
    for (const auto& i : a.invoices) invoiced += i.totalAmount, paid += i.paidAmount;
    // Drafts are left out, and every type but "income" is subtracted in the end: income of 1000
    // and an expense of 300 give 700, while a draft of 5000 changes nothing.
    for (const auto& t : a.transactions)
        if (t.status != "draft") (t.type == "income" ? income : other) += t.amount;
    Json summary;
    summary["properties_owned"] = propertiesOwned;
    summary["properties_acquired"] = static_cast<int64_t>(acquired.size());
    summary["active_rentals"] = activeRentals;
    summary["buys"] = buys;
    summary["sales"] = sales;
    summary["total_invoiced"] = wholeNumber(invoiced);
    summary["total_paid"] = wholeNumber(paid);
    summary["outstanding"] = wholeNumber(invoiced - paid);
    summary["total_transactions"] = wholeNumber(income - other);
    return summary;
}

Json contractsOf(db::Connection& conn, int64_t id) {
    Json out = Json::array();
    // A contract names a property by its coordinates, so the customer is found through the
    // listing, as owner or as buyer; hence the id is bound twice. EXISTS gives each contract once
    // even when several listings match, where a join would repeat it.
    if (!readSection(conn, "contracts",
                     "SELECT " + contracts::contractColumns() +
                         " FROM contracts c WHERE EXISTS (SELECT 1 FROM melk m WHERE m.lat = c.property_lat AND "
                         "m.lng = c.property_lng AND (m.customer_id = ? OR m.sold_to_customer_id = ?)) "
                         "ORDER BY c.created_at DESC",
                     {id, id}, [&](db::Statement& st) {
                         contracts::Contract c = contracts::readContract(st);
                         c.customerName.clear();  // it is this customer's own file
                         out.push_back(contracts::contractJson(c));
                     }))
        out = Json::array();
    return out;
}

// Text messages sent to either of the customer's phones.
struct Sms {
    int64_t id = 0;
    std::string recipient, text, trigger, relatedId, status, recid, error, createdAt, sentAt;
};

const db::Record<Sms>& smsTable() {
    // Built on the first call and kept, so the reference stays valid. smsOf takes the column list,
    // the row reader and the JSON from this one table, which keeps their order in step.
    static const db::Record<Sms> table = {
        {"id", "id", &Sms::id}, {"recipient", "recipient", &Sms::recipient}, {"text", "text", &Sms::text},
        {"trigger", "trigger", &Sms::trigger}, {"related_id", "related_id", &Sms::relatedId},
        {"status", "status", &Sms::status}, {"recid", "recid", &Sms::recid}, {"error", "error", &Sms::error},
        {"created_at", "created_at", &Sms::createdAt}, {"sent_at", "sent_at", &Sms::sentAt},
    };
    return table;
}

Json smsOf(db::Connection& conn, const customers::Customer& customer) {
    db::SqlArgs phones;
    // Empty phones are skipped, or they would match log rows that have an empty recipient.
    for (const std::string* p : {&customer.phone1, &customer.phone2})
        if (!p->empty()) phones.emplace_back(*p);
    // Without a phone there is nothing to put into the IN list, so no statement is run.
    if (phones.empty()) return Json::array();
    // One mark for each phone, to match the arguments: "0911" and "0922" give (?, ?), a single
    // phone gives (?).
    std::string in = phones.size() == 2 ? "(?, ?)" : "(?)";
    return jsonList(smsTable(), readRecords(conn, "sms", smsTable(),
                                            "SELECT " + smsTable().select() + " FROM sms_log WHERE recipient IN " +
                                                in + " ORDER BY id DESC LIMIT 200",
                                            phones));
}

// The customer's visits, latest first, with the agent and the listing's address beside each; agents see
// only the visits they lead.
Json visitsOf(db::Connection& conn, const httpd::Request& req, int64_t id) {
    Json out = Json::array();
    if (!callerHas(req, "visit:read")) return out;
    const auto& table = visits::visitTable();
    // The address comes from a subquery with LIMIT 1 and not from a join, so several listings at
    // the same coordinates can't repeat a visit.
    std::string sql = "SELECT " + table.select("v") +
                      ", TRIM(COALESCE(a.first_name,'') || ' ' || COALESCE(a.last_name,'')), COALESCE((SELECT "
                      "address FROM melk WHERE lat = v.lat AND lng = v.lng LIMIT 1), '') FROM visits v "
                      "LEFT JOIN agents a ON a.id = v.agent_id WHERE v.customer_id = ?";
    db::SqlArgs args = {id};
    // The condition and its argument are added together, and before ORDER BY, so the marks and the
    // values stay in step.
    if (!auth::isPrivilegedRole(req.caller.role)) {
        sql += " AND v.agent_id = ?";
        args.emplace_back(req.caller.agentId);
    }
    sql += " ORDER BY v.start DESC, v.id DESC LIMIT 200";
    if (!readSection(conn, "visits", sql, args, [&](db::Statement& st) {
            Json j = table.rowJson(st);
            // The agent's name and the address are selected after the table's own columns, so they
            // sit at size() and size() + 1.
            j["agent_name"] = st.text(table.size());
            j["address"] = st.text(table.size() + 1);
            out.push_back(std::move(j));
        }))
        out = Json::array();
    return out;
}

}  // namespace

// Every refusal comes before the first section is read. From there on readSection turns a failure
// into an empty section, so the status no longer changes.
void customerHistory(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!httpd::pathInt(req, res, "id", id, "شناسه مشتری نامعتبر است")) return;
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    auto customer = customers::loadCustomer(*conn, id);
    // A read that failed is told apart from a customer who does not exist: 500 for the first, 404
    // for the second.
    if (customer.failed()) return httpd::sendError(res, 500, customer.error);
    if (customer.missing()) return httpd::sendError(res, 404, "مشتری یافت نشد");
    bool hasAccounting = callerHas(req, "accounting:read");

    // The two calls swap the columns: owned listings match on customer_id and name the buyer,
    // acquired ones match on sold_to_customer_id and name the owner.
    std::vector<Listing> owned = readListings(*conn, "owned properties", "customer_id", "sold_to_customer_id", id);
    std::vector<Listing> acquired =
        readListings(*conn, "acquired properties", "sold_to_customer_id", "customer_id", id);
    // Without the permission the accounting rows are not even read; has_accounting tells the
    // client that the empty lists mean "withheld".
    Accounts accounts = hasAccounting ? readAccounts(*conn, id) : Accounts{};
    const auto& log = activity::logEntryTable();
    // The id is bound as text, the form in which the customer routes hand it to the activity log.
    auto activityRows = readRecords(*conn, "activity", log,
                                    "SELECT " + log.select() +
                                        " FROM activity_log WHERE entity_type = 'customer' AND entity_id = ? ORDER BY "
                                        "id DESC LIMIT 100",
                                    {std::to_string(id)});

    // ordered_json keeps keys in the order they are added, so the order of these lines is the
    // order of the answer, which the HTTP test checks.
    Json out;
    out["customer"] = customers::customerJson(customer.value);
    out["summary"] = summaryOf(owned, acquired, accounts);
    // The array is set before the loop so that a customer without listings still gets the key,
    // with [] in it.
    out["owned"] = Json::array();
    for (const auto& l : owned) out["owned"].push_back(listingJson(l));
    out["acquired"] = Json::array();
    for (const auto& l : acquired) out["acquired"].push_back(listingJson(l));
    out["transactions"] = jsonList(accounting::transactionTable(), accounts.transactions);
    out["invoices"] = jsonList(accounting::invoiceTable(), accounts.invoices);
    out["commissions"] = jsonList(accounting::commissionTable(), accounts.commissions);
    out["contracts"] = contractsOf(*conn, id);
    out["activity"] = jsonList(log, activityRows);
    out["sms"] = smsOf(*conn, customer.value);
    out["visits"] = visitsOf(*conn, req, id);
    out["has_accounting"] = hasAccounting;
    httpd::sendJson(res, out);
}

}  // namespace dravo::history
