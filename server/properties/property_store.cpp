#include "properties/property_store.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "properties/json_fields.h"

namespace dravo::properties {

bool decodeProperty(const nlohmann::json& body, Property& p) {
    using namespace fields;
    return readInt(body, "Type", p.type) && readText(body, "Metraj", p.metraj) &&
           readText(body, "Dimension", p.dimension) && readText(body, "Address", p.address) &&
           readDouble(body, "Price", p.price) && readDouble(body, "Lat", p.lat) && readDouble(body, "Lng", p.lng) &&
           readText(body, "Phone", p.phone) && readText(body, "Desc", p.desc) && readInt(body, "Water", p.water) &&
           readInt(body, "Gas", p.gas) && readInt(body, "Electricity", p.electricity) &&
           readInt(body, "AgentID", p.agentId) && readText(body, "Status", p.status) &&
           readInt(body, "CustomerID", p.customerId) && readInt(body, "SoldToCustomerID", p.soldToCustomerId) &&
           readDouble(body, "PrepaidPrice", p.prepaidPrice) && readDouble(body, "MonthlyRent", p.monthlyRent) &&
           readText(body, "DealType", p.dealType) && readInt(body, "PublishWeb", p.publishWeb) &&
           readOptionalInt(body, "ShareCloud", p.shareCloud) && readText(body, "DivarPostID", p.divarPostId);
}

nlohmann::ordered_json propertyRecord(const Property& p) {
    nlohmann::ordered_json j;
    j["Type"] = p.type;
    j["Metraj"] = p.metraj;
    j["Dimension"] = p.dimension;
    j["Address"] = p.address;
    j["Price"] = p.price;
    j["Lat"] = p.lat;
    j["Lng"] = p.lng;
    j["Phone"] = p.phone;
    j["Desc"] = p.desc;
    j["Water"] = p.water;
    j["Gas"] = p.gas;
    j["Electricity"] = p.electricity;
    j["AgentID"] = p.agentId;
    j["Status"] = p.status;
    j["CustomerID"] = p.customerId;
    j["SoldToCustomerID"] = p.soldToCustomerId;
    j["PrepaidPrice"] = p.prepaidPrice;
    j["MonthlyRent"] = p.monthlyRent;
    j["DealType"] = p.dealType;
    j["PublishWeb"] = p.publishWeb;
    j["ShareCloud"] = p.shareCloud.value_or(1);
    if (!p.divarPostId.empty()) j["DivarPostID"] = p.divarPostId;
    if (!p.customerName.empty()) j["CustomerName"] = p.customerName;
    if (!p.soldToName.empty()) j["SoldToName"] = p.soldToName;
    return j;
}

Found loadProperty(db::Database& database, db::Connection& conn, double lat, double lng, Property& p,
                   std::string& error, bool withNames) {
    bool divar = database.hasColumn("melk", "divar_post_id");
    std::string sql =
        "SELECT melk.Type, melk.metraj, melk.dimension, melk.address, melk.price, melk.lat, melk.lng, melk.phone, "
        "melk.desc, melk.water, melk.gas, melk.electricity, melk.agent_id, melk.status, melk.customer_id, "
        "melk.sold_to_customer_id, melk.prepaid_price, melk.monthly_rent, melk.deal_type, melk.publish_web, "
        "melk.share_cloud, ";
    sql += divar ? "melk.divar_post_id" : "''";
    if (withNames) {
        sql +=
            ", TRIM(COALESCE(o.first_name,'') || ' ' || COALESCE(o.last_name,'')), "
            "TRIM(COALESCE(b.first_name,'') || ' ' || COALESCE(b.last_name,'')) FROM melk "
            "LEFT JOIN customers o ON o.id = melk.customer_id AND melk.customer_id != 0 "
            "LEFT JOIN customers b ON b.id = melk.sold_to_customer_id AND melk.sold_to_customer_id != 0";
    } else {
        sql += " FROM melk";
    }
    sql += " WHERE melk.lat = ? AND melk.lng = ? LIMIT 1";
    db::Statement st(conn, sql);
    st.bindAll(lat, lng);
    if (!st.step()) {
        if (st.ok()) return Found::No;
        error = st.error();
        return Found::Error;
    }
    p.type = st.i64(0);
    p.metraj = st.text(1);
    p.dimension = st.text(2);
    p.address = st.text(3);
    p.price = st.f64(4);
    p.lat = st.f64(5);
    p.lng = st.f64(6);
    p.phone = st.text(7);
    p.desc = st.text(8);
    p.water = st.i64(9);
    p.gas = st.i64(10);
    p.electricity = st.i64(11);
    p.agentId = st.i64(12);
    p.status = st.text(13);
    p.customerId = st.i64(14);
    p.soldToCustomerId = st.i64(15);
    p.prepaidPrice = st.f64(16);
    p.monthlyRent = st.f64(17);
    p.dealType = st.text(18);
    p.publishWeb = st.i64(19);
    p.shareCloud = st.isNull(20) ? 1 : st.i64(20);
    p.divarPostId = st.text(21);
    if (withNames) {
        p.customerName = st.text(22);
        p.soldToName = st.text(23);
    }
    return Found::Yes;
}

db::Status insertProperty(db::Database& database, db::Connection& conn, Property& p) {
    if (p.dealType.empty()) p.dealType = "sale";
    if (p.lat == 0 && p.lng == 0 && !p.divarPostId.empty()) {
        log::warn("create: dropping divar_post_id on a property with no coordinates");
        p.divarPostId.clear();
    }
    if (!p.shareCloud) p.shareCloud = 1;
    bool divar = database.hasColumn("melk", "divar_post_id");
    std::string sql =
        "INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, electricity, "
        "agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, deal_type, publish_web, "
        "share_cloud";
    sql += divar ? ", divar_post_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                 : ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    db::Statement st(conn, sql);
    st.bindAll(p.type, p.metraj, p.dimension, p.address, p.price, p.lat, p.lng, p.phone, p.desc, p.water, p.gas,
               p.electricity, p.agentId, p.status, p.customerId, p.soldToCustomerId, p.prepaidPrice, p.monthlyRent,
               p.dealType, p.publishWeb, *p.shareCloud);
    if (divar) st.bind(22, p.divarPostId);
    if (!divar) p.divarPostId.clear();
    return st.run();
}

}  // namespace dravo::properties
