/*
 * Maps contract and template rows to their structs and loads one of either by id. Each table entry
 * joins a column name, the SQL that yields it and the member it fills; the select list, the row
 * reading and the JSON come from the same table, so their order always agrees. A contract's
 * address and people are not stored with it but looked up by its coordinates at each read.
 */
#include "contracts/contract_record.h"

namespace dravo::contracts {

using db::Send;

// The "$" marks a column of the contracts row, so inside the subqueries it ties the lookup to the
// outer contract and not to melk. The coordinates are compared for exact equality and must be
// stored just as the property has them. With sold_to_customer_id 0 and customer_id 7,
// customer_name is that of customer 7 and tenant_name is empty.
const db::Record<Contract>& contractTable() {
    // melk has no key, so the property is looked up with LIMIT 1 rather than joined (a join would repeat
    // the contract for every duplicate row at the same coordinates).
    static const db::Record<Contract> table = {
        {"id", "$id", &Contract::id}, {"template_id", "COALESCE($template_id,0)", &Contract::templateId},
        {"property_lat", "$property_lat", &Contract::propertyLat, Send::Whole},
        {"property_lng", "$property_lng", &Contract::propertyLng, Send::Whole},
        {"content", "$content", &Contract::content}, {"created_at", "$created_at", &Contract::createdAt},
        {"rent_start_date", "$rent_start_date", &Contract::rentStartDate, Send::IfSet},
        {"rent_end_date", "$rent_end_date", &Contract::rentEndDate, Send::IfSet},
        {"rent_duration_days", "COALESCE($rent_duration_days,0)", &Contract::rentDurationDays, Send::IfSet},
        {"notification_days_before", "COALESCE($notification_days_before,0)", &Contract::notificationDaysBefore,
         Send::IfSet},
        {"property_address",
         "COALESCE((SELECT m.address FROM melk m WHERE m.lat = $property_lat AND m.lng = $property_lng LIMIT 1),'')",
         &Contract::propertyAddress, Send::IfSet},
        {"customer_name",
         "COALESCE((SELECT TRIM(COALESCE(cu.first_name,'') || ' ' || COALESCE(cu.last_name,'')) FROM melk m "
         "JOIN customers cu ON cu.id = (CASE WHEN COALESCE(m.sold_to_customer_id,0) != 0 THEN m.sold_to_customer_id "
         "ELSE m.customer_id END) WHERE m.lat = $property_lat AND m.lng = $property_lng LIMIT 1),'')",
         &Contract::customerName, Send::IfSet},
        {"tenant_name",
         "COALESCE((SELECT TRIM(COALESCE(cu.first_name,'') || ' ' || COALESCE(cu.last_name,'')) FROM melk m "
         "JOIN customers cu ON cu.id = m.sold_to_customer_id WHERE m.lat = $property_lat AND "
         "m.lng = $property_lng AND COALESCE(m.sold_to_customer_id,0) != 0 LIMIT 1),'')",
         &Contract::tenantName, Send::Never},
    };
    return table;
}

db::One<Contract> loadContract(db::Connection& conn, int64_t id) {
    // The alias c must stay, since contractColumns() builds its select list for it.
    return db::queryOne(conn, "SELECT " + contractColumns() + " FROM contracts c WHERE c.id = ?", {id},
                        [](db::Statement& st) { return readContract(st); });
}

const db::Record<Template>& templateTable() {
    // Used without an alias, so the expressions are bare column names with no "$".
    static const db::Record<Template> table = {
        {"id", "id", &Template::id}, {"name", "name", &Template::name}, {"type", "type", &Template::type},
        {"category", "category", &Template::category}, {"body", "body", &Template::body},
        {"created_at", "created_at", &Template::createdAt}, {"updated_at", "updated_at", &Template::updatedAt},
    };
    return table;
}

db::One<Template> loadTemplate(db::Connection& conn, int64_t id) {
    return db::queryOne(conn, "SELECT " + templateTable().select() + " FROM contract_templates WHERE id = ?", {id},
                        [](db::Statement& st) { return templateTable().read(st); });
}

}  // namespace dravo::contracts
