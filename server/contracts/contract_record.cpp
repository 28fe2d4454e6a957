#include "contracts/contract_record.h"

#include <nlohmann/json.hpp>

#include "core/numbers.h"

namespace dravo::contracts {

const std::string& contractColumns() {
    // melk has no key, so the property is looked up with LIMIT 1 rather than joined (a join would repeat
    // the contract for every duplicate row at the same coordinates).
    static const std::string cols =
        "c.id, COALESCE(c.template_id,0), c.property_lat, c.property_lng, c.content, c.created_at, "
        "c.rent_start_date, c.rent_end_date, COALESCE(c.rent_duration_days,0), "
        "COALESCE(c.notification_days_before,0), "
        "COALESCE((SELECT m.address FROM melk m WHERE m.lat = c.property_lat AND m.lng = c.property_lng LIMIT 1),''), "
        "COALESCE((SELECT TRIM(COALESCE(cu.first_name,'') || ' ' || COALESCE(cu.last_name,'')) FROM melk m "
        "JOIN customers cu ON cu.id = (CASE WHEN COALESCE(m.sold_to_customer_id,0) != 0 THEN m.sold_to_customer_id "
        "ELSE m.customer_id END) WHERE m.lat = c.property_lat AND m.lng = c.property_lng LIMIT 1),''), "
        "COALESCE((SELECT TRIM(COALESCE(cu.first_name,'') || ' ' || COALESCE(cu.last_name,'')) FROM melk m "
        "JOIN customers cu ON cu.id = m.sold_to_customer_id WHERE m.lat = c.property_lat AND "
        "m.lng = c.property_lng AND COALESCE(m.sold_to_customer_id,0) != 0 LIMIT 1),'')";
    return cols;
}

Contract readContract(const db::Statement& st, int c) {
    Contract out;
    out.id = st.i64(c + 0);
    out.templateId = st.i64(c + 1);
    out.propertyLat = st.f64(c + 2);
    out.propertyLng = st.f64(c + 3);
    out.content = st.text(c + 4);
    out.createdAt = st.text(c + 5);
    out.rentStartDate = st.text(c + 6);
    out.rentEndDate = st.text(c + 7);
    out.rentDurationDays = st.i64(c + 8);
    out.notificationDaysBefore = st.i64(c + 9);
    out.propertyAddress = st.text(c + 10);
    out.customerName = st.text(c + 11);
    out.tenantName = st.text(c + 12);
    return out;
}

nlohmann::ordered_json contractJson(const Contract& c) {
    nlohmann::ordered_json j;
    j["id"] = c.id;
    j["template_id"] = c.templateId;
    j["property_lat"] = server::wholeNumber(c.propertyLat);
    j["property_lng"] = server::wholeNumber(c.propertyLng);
    j["content"] = c.content;
    j["created_at"] = c.createdAt;
    if (!c.rentStartDate.empty()) j["rent_start_date"] = c.rentStartDate;
    if (!c.rentEndDate.empty()) j["rent_end_date"] = c.rentEndDate;
    if (c.rentDurationDays != 0) j["rent_duration_days"] = c.rentDurationDays;
    if (c.notificationDaysBefore != 0) j["notification_days_before"] = c.notificationDaysBefore;
    if (!c.propertyAddress.empty()) j["property_address"] = c.propertyAddress;
    if (!c.customerName.empty()) j["customer_name"] = c.customerName;
    return j;
}

Lookup loadContract(db::Connection& conn, int64_t id, Contract& out, std::string& error) {
    db::Statement st(conn, "SELECT " + contractColumns() + " FROM contracts c WHERE c.id = ?");
    st.bind(1, id);
    if (st.step()) {
        out = readContract(st);
        return Lookup::Found;
    }
    if (!st.ok()) {
        error = st.error();
        return Lookup::Error;
    }
    return Lookup::Missing;
}

}  // namespace dravo::contracts
