/*
 * Carries a listing from a SELECT to the answer: propertyColumns writes the column list,
 * readProperty fills a Property from one row of it, and propertyJson turns a Property into the
 * record that is sent. The first two are tied by position alone, so a query must place the list
 * unbroken, starting at the column index handed to readProperty.
 */
#include "matching/property_record.h"

#include <nlohmann/json.hpp>

#include "core/numbers.h"
#include "text/text.h"

namespace dravo::matching {

std::string propertyColumns(const std::string& alias) {
    // Entry k is read by readProperty as column c + k ("status" is entry 13, read at c + 13), so
    // an insertion or a swap here needs the same change there.
    static constexpr const char* kCols[] = {
        "Type",  "metraj",   "dimension", "address",     "price",       "lat",         "lng",
        "phone", "desc",     "water",     "gas",         "electricity", "agent_id",    "status",
        "customer_id", "sold_to_customer_id", "prepaid_price", "monthly_rent", "deal_type", "publish_web",
        "share_cloud",
    };
    std::string out;
    for (const char* c : kCols) {
        if (!out.empty()) out += ", ";
        if (!alias.empty()) out += alias + ".";
        out += c;
    }
    return out;
}

Property readProperty(const db::Statement& st, int c) {
    Property p;
    p.type = st.text(c + 0);
    p.metraj = st.text(c + 1);
    p.dimension = st.text(c + 2);
    p.address = st.text(c + 3);
    p.price = st.f64(c + 4);
    p.lat = st.f64(c + 5);
    p.lng = st.f64(c + 6);
    p.phone = st.text(c + 7);
    p.desc = st.text(c + 8);
    p.water = st.i64(c + 9);
    p.gas = st.i64(c + 10);
    p.electricity = st.i64(c + 11);
    p.agentId = st.i64(c + 12);
    p.status = st.text(c + 13);
    p.customerId = st.i64(c + 14);
    p.soldToCustomerId = st.i64(c + 15);
    p.prepaidPrice = st.f64(c + 16);
    p.monthlyRent = st.f64(c + 17);
    p.dealType = st.text(c + 18);
    p.publishWeb = st.i64(c + 19);
    p.shareCloud = st.i64(c + 20);
    return p;
}

nlohmann::ordered_json propertyJson(const Property& p) {
    using server::wholeNumber;
    nlohmann::ordered_json j;
    // The column holds text but the answer carries a number; text that parseInt cannot read gives
    // 0.
    j["Type"] = parseInt(trim(p.type)).value_or(0);
    j["Metraj"] = p.metraj;
    j["Dimension"] = p.dimension;
    j["Address"] = p.address;
    j["Price"] = wholeNumber(p.price);
    j["Lat"] = wholeNumber(p.lat);
    j["Lng"] = wholeNumber(p.lng);
    j["Phone"] = p.phone;
    j["Desc"] = p.desc;
    j["Water"] = p.water;
    j["Gas"] = p.gas;
    j["Electricity"] = p.electricity;
    j["AgentID"] = p.agentId;
    j["Status"] = p.status;
    j["CustomerID"] = p.customerId;
    j["SoldToCustomerID"] = p.soldToCustomerId;
    j["PrepaidPrice"] = wholeNumber(p.prepaidPrice);
    j["MonthlyRent"] = wholeNumber(p.monthlyRent);
    j["DealType"] = p.dealType;
    j["PublishWeb"] = p.publishWeb;
    j["ShareCloud"] = p.shareCloud;
    // readProperty does not set these three, so a record straight from a row has 21 keys.
    if (!p.divarPostId.empty()) j["DivarPostID"] = p.divarPostId;
    if (!p.customerName.empty()) j["CustomerName"] = p.customerName;
    if (!p.soldToName.empty()) j["SoldToName"] = p.soldToName;
    return j;
}

}  // namespace dravo::matching
