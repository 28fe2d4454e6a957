/*
 * Turns the query parameters of the customer list into one parsed filter, and that filter into two
 * equal tests: a WHERE clause for SQLite and a query over an in-memory copy of the rows. Every
 * condition therefore stands twice, in customerSqlFilter and in customerCopyQuery, and a change to
 * one must be made in the other. The copy's columns are found by the enum positions, which follow
 * the order of the SELECT in customerCopySource.
 */
#include "customers/customer_list.h"

#include "db/schema_defs.h"
#include "text/text.h"

namespace dravo::customers {

namespace {

// The copy's values, in the order its statement reads them, and its texts.
enum Value { kDesiredType, kDeal, kBudgetMax, kBudgetMin, kSizeMax, kSizeMin, kAgent, kValues };
// Searches name a range of texts whose end is not included: kFirst to kPhone2 + 1 covers both
// names and both phones, so these four must stay next to each other.
enum Text { kFirst, kLast, kPhone1, kPhone2, kLocation, kTexts };

}  // namespace

CustomerFilter parseCustomerFilter(const httpd::Request& req) {
    CustomerFilter f;
    f.text = req.query("q");
    f.desiredType = req.query("desired_type");
    f.dealType = req.query("deal_type");
    f.minBudget = db::numberArg(req.query("min_budget"));
    f.maxBudget = db::numberArg(req.query("max_budget"));
    f.minSize = db::numberArg(req.query("min_size"));
    f.maxSize = db::numberArg(req.query("max_size"));
    f.phone = req.query("phone");
    f.location = req.query("location");
    f.agentId = req.query("agent_id");
    return f;
}

db::Filter& customerSearch(db::Filter& f, std::string_view typed) {
    return f.foldedAny(typed, {"first_name", "last_name", "COALESCE(phone1_new,'')", "COALESCE(phone2_new,'')"});
}

db::Filter customerSqlFilter(const CustomerFilter& c) {
    db::Filter f;
    customerSearch(f, c.text);
    f.text(c.desiredType, "CAST(COALESCE(desired_type,'0') AS INTEGER) = CAST(? AS INTEGER)");
    f.text(c.dealType, "COALESCE(desired_deal_type,'') = ?");
    // The asked range has to overlap the customer's, so the minimum is tested against the
    // customer's maximum and the other way round. A customer with 100 to 200 passes min_budget
    // 150, since 200 >= 150. NULL counts as 0.
    if (c.minBudget) f.add("COALESCE(budget_max,0) >= ?", {*c.minBudget});
    if (c.maxBudget) f.add("COALESCE(budget_min,0) <= ?", {*c.maxBudget});
    if (c.minSize) f.add("COALESCE(size_max,0) >= ?", {*c.minSize});
    if (c.maxSize) f.add("COALESCE(size_min,0) <= ?", {*c.maxSize});
    f.foldedAny(c.phone, {"COALESCE(phone1_new,'')", "COALESCE(phone2_new,'')"});
    f.foldedAny(c.location, {"COALESCE(desired_location,'')"});
    f.text(c.agentId, "agent_id = ?");
    return f;
}

const db::ListCopySource& customerCopySource() {
    // After rowid come the seven values and then the five texts, in the order of the two enums; a
    // column added here needs its enum entry at the same place.
    static const db::ListCopySource s = db::ListCopySource::watching(
        db::schema::kCustomersChange,
        "SELECT rowid, CAST(COALESCE(desired_type,'0') AS INTEGER), COALESCE(desired_deal_type,''), "
        "COALESCE(budget_max,0), COALESCE(budget_min,0), COALESCE(size_max,0), COALESCE(size_min,0), agent_id, "
        "first_name, last_name, COALESCE(phone1_new,''), COALESCE(phone2_new,''), COALESCE(desired_location,'') "
        "FROM customers ORDER BY id DESC",
        kValues, kTexts);
    return s;
}

std::shared_ptr<db::ListCopy> customerListCopy(db::Database& database) {
    return db::listCopyOf(database, "customers", customerCopySource());
}

std::optional<db::CopyQuery> customerCopyQuery(const CustomerFilter& c, db::Connection& conn) {
    using C = db::CopyCondition;
    db::CopyQuery q;
    if (!c.text.empty()) q.searches.push_back({kFirst, kPhone2 + 1, c.text});
    if (!c.desiredType.empty()) {
        // SQLite does the conversion because its CAST has rules of its own: '12abc' becomes 12,
        // for example, and text without a leading number becomes 0.
        db::Statement cast(conn, "SELECT CAST(? AS INTEGER)");
        cast.bind(1, c.desiredType);
        if (!cast.step()) return std::nullopt;
        q.conditions.push_back({C::Equal, kDesiredType, cast.i64(0)});
    }
    if (!c.dealType.empty()) q.conditions.push_back({C::Equal, kDeal, c.dealType});
    if (c.minBudget) q.conditions.push_back({C::AtLeast, kBudgetMax, *c.minBudget});
    if (c.maxBudget) q.conditions.push_back({C::AtMost, kBudgetMin, *c.maxBudget});
    if (c.minSize) q.conditions.push_back({C::AtLeast, kSizeMax, *c.minSize});
    if (c.maxSize) q.conditions.push_back({C::AtMost, kSizeMin, *c.maxSize});
    if (!c.phone.empty()) q.searches.push_back({kPhone1, kPhone2 + 1, c.phone});
    if (!c.location.empty()) q.searches.push_back({kLocation, kLocation + 1, c.location});
    if (!c.agentId.empty()) {
        // The column's affinity turns a text that is a plain whole number into that number before comparing;
        // anything else is compared as SQLite's rules say, which only the SQL follows.
        auto id = parseInt(c.agentId);
        if (!id) return std::nullopt;
        q.conditions.push_back({C::Equal, kAgent, *id});
    }
    return q;
}

}  // namespace dravo::customers
