/*
 * Supplies the SQL text and the row readers that turn transactions, invoices, commissions and
 * activity entries into JSON. A caller runs a statement built on one of the texts and hands each
 * row to the matching reader. Readers take columns by zero-based position, so a text and its
 * reader must change together: a column added in the middle shifts every later index. Keys go out
 * in the order they are assigned, because ordered_json keeps insertion order.
 */
#include "customers/records.h"

#include <nlohmann/json.hpp>

#include "customers/customer_record.h"

namespace dravo::customers {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The left joins keep transactions that have no category or bank account, and a NULL link
// id reads as 0.
const std::string& transactionSelect() {
    static const std::string sql =
        "SELECT t.id, t.type, COALESCE(t.category_id,0), t.amount, t.description, t.transaction_date, "
        "t.property_lat, t.property_lng, COALESCE(t.customer_id,0), COALESCE(t.contract_id,0), "
        "COALESCE(t.agent_id,0), COALESCE(t.bank_account_id,0), t.status, t.notes, t.created_at, t.updated_at, "
        "COALESCE(tc.name,''), COALESCE(ba.name,'') FROM transactions t "
        "LEFT JOIN transaction_categories tc ON tc.id = t.category_id "
        "LEFT JOIN bank_accounts ba ON ba.id = t.bank_account_id";
    return sql;
}

nlohmann::ordered_json readTransaction(const db::Statement& st) {
    nlohmann::ordered_json j;
    j["id"] = st.i64(0);
    j["type"] = st.text(1);
    j["category_id"] = st.i64(2);
    j["amount"] = jsonNumber(st.f64(3));
    j["description"] = st.text(4);
    j["transaction_date"] = st.text(5);
    j["property_lat"] = jsonNumber(st.f64(6));
    j["property_lng"] = jsonNumber(st.f64(7));
    j["customer_id"] = st.i64(8);
    j["contract_id"] = st.i64(9);
    j["agent_id"] = st.i64(10);
    j["bank_account_id"] = st.i64(11);
    j["status"] = st.text(12);
    j["notes"] = st.text(13);
    j["created_at"] = st.text(14);
    j["updated_at"] = st.text(15);
    // A missing category joins as NULL, which COALESCE turns into '', and the key is then left out
    // instead of being sent empty. The bank account name follows the same rule.
    if (std::string v = st.text(16); !v.empty()) j["category_name"] = v;
    if (std::string v = st.text(17); !v.empty()) j["bank_account_name"] = v;
    return j;
}

// Only a column list: the caller writes the FROM clause and has to alias invoices as i.
const std::string& invoiceColumns() {
    static const std::string cols =
        "i.id, i.invoice_number, COALESCE(i.customer_id,0), i.issue_date, i.due_date, i.total_amount, "
        "i.paid_amount, i.status, i.property_lat, i.property_lng, i.notes, i.created_at, i.updated_at";
    return cols;
}

nlohmann::ordered_json readInvoice(const db::Statement& st) {
    nlohmann::ordered_json j;
    j["id"] = st.i64(0);
    j["invoice_number"] = st.text(1);
    j["customer_id"] = st.i64(2);
    j["issue_date"] = st.text(3);
    j["due_date"] = st.text(4);
    j["total_amount"] = jsonNumber(st.f64(5));
    j["paid_amount"] = jsonNumber(st.f64(6));
    j["status"] = st.text(7);
    j["property_lat"] = jsonNumber(st.f64(8));
    j["property_lng"] = jsonNumber(st.f64(9));
    j["notes"] = st.text(10);
    j["created_at"] = st.text(11);
    j["updated_at"] = st.text(12);
    return j;
}

// TRIM drops the joining space when a name part is missing: NULL and 'Karimi' give ' Karimi', then
// 'Karimi'; with no agent the result is ''.
const std::string& commissionSelect() {
    static const std::string sql =
        "SELECT c.id, c.agent_id, COALESCE(c.transaction_id,0), COALESCE(c.invoice_id,0), c.deal_type, "
        "c.deal_amount, c.commission_amount, c.percentage, c.status, c.paid_date, c.notes, c.created_at, "
        "c.updated_at, TRIM(COALESCE(a.first_name,'') || ' ' || COALESCE(a.last_name,'')), "
        "COALESCE(i.invoice_number,''), COALESCE(c.agency_commission_amount,0) FROM commissions c "
        "LEFT JOIN agents a ON a.id = c.agent_id LEFT JOIN invoices i ON i.id = c.invoice_id";
    return sql;
}

nlohmann::ordered_json readCommission(const db::Statement& st) {
    nlohmann::ordered_json j;
    j["id"] = st.i64(0);
    j["agent_id"] = st.i64(1);
    j["transaction_id"] = st.i64(2);
    j["invoice_id"] = st.i64(3);
    j["deal_type"] = st.text(4);
    j["deal_amount"] = jsonNumber(st.f64(5));
    j["commission_amount"] = jsonNumber(st.f64(6));
    j["percentage"] = jsonNumber(st.f64(7));
    j["status"] = st.text(8);
    // The date goes out as an object, so a NULL date (Valid false) stays distinct from an empty
    // text (Valid true).
    nlohmann::ordered_json paid;
    paid["String"] = st.text(9);
    paid["Valid"] = !st.isNull(9);
    j["paid_date"] = std::move(paid);
    j["notes"] = st.text(10);
    j["created_at"] = st.text(11);
    j["updated_at"] = st.text(12);
    if (std::string v = st.text(13); !v.empty()) j["agent_name"] = v;
    if (std::string v = st.text(14); !v.empty()) j["invoice_number"] = v;
    j["agency_commission_amount"] = jsonNumber(st.f64(15));
    return j;
}

// These names carry no alias, so joining another table that has an id or created_at would make
// them ambiguous.
const std::string& activityColumns() {
    static const std::string cols =
        "id, agent_id, agent_name, action, entity_type, entity_id, old_values, new_values, created_at, "
        "COALESCE(reverted,0)";
    return cols;
}

nlohmann::ordered_json readActivity(const db::Statement& st) {
    nlohmann::ordered_json j;
    j["id"] = st.i64(0);
    j["agent_id"] = st.i64(1);
    j["agent_name"] = st.text(2);
    j["action"] = st.text(3);
    j["entity_type"] = st.text(4);
    j["entity_id"] = st.text(5);
    // Old and new values are passed on as plain strings; JSON held in them is not parsed and comes
    // out escaped.
    j["old_values"] = st.text(6);
    j["new_values"] = st.text(7);
    j["created_at"] = st.text(8);
    j["reverted"] = st.i64(9);
    return j;
}

}  // namespace dravo::customers
