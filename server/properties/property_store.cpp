/*
 * Maps a property between its melk row, its struct and its JSON record. One table drives the
 * select list, the row reading and the JSON, while decoding and inserting name their fields
 * themselves. A new field therefore has to be added to the table, decodeProperty and
 * insertProperty alike.
 */
#include "properties/property_store.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/numbers.h"
#include "http/body_reader.h"

namespace dravo::properties {

using db::Send;

// Each entry ties a record name to an SQL expression and a struct member, and the order of entries
// is the column order of the select. The two name entries use the aliases owner and buyer from
// kNameJoins. TRIM removes the joining space when a part is missing: no first name and last name
// "B" gives "B", and no customer gives '', which Send::IfSet leaves out.
const db::Record<Property>& propertyTable() {
    static const db::Record<Property> table = {
        {"Type", "$Type", &Property::type}, {"Metraj", "$metraj", &Property::metraj},
        {"Dimension", "$dimension", &Property::dimension}, {"Address", "$address", &Property::address},
        {"Price", "$price", &Property::price, Send::Whole}, {"Lat", "$lat", &Property::lat, Send::Whole},
        {"Lng", "$lng", &Property::lng, Send::Whole}, {"Phone", "$phone", &Property::phone},
        {"Desc", "$\"desc\"", &Property::desc}, {"Water", "$water", &Property::water},
        {"Gas", "$gas", &Property::gas}, {"Electricity", "$electricity", &Property::electricity},
        {"AgentID", "$agent_id", &Property::agentId}, {"Status", "$status", &Property::status},
        {"CustomerID", "$customer_id", &Property::customerId},
        {"SoldToCustomerID", "$sold_to_customer_id", &Property::soldToCustomerId},
        {"PrepaidPrice", "$prepaid_price", &Property::prepaidPrice, Send::Whole},
        {"MonthlyRent", "$monthly_rent", &Property::monthlyRent, Send::Whole},
        {"DealType", "$deal_type", &Property::dealType}, {"PublishWeb", "$publish_web", &Property::publishWeb},
        // ShareCloud: unknown counts as shared
        {"ShareCloud", "COALESCE($share_cloud, 1)", &Property::shareCloud},
        {"DivarPostID", "$divar_post_id", &Property::divarPostId, Send::IfSet},
        {"CustomerName", "TRIM(COALESCE(owner.first_name, '') || ' ' || COALESCE(owner.last_name, ''))",
         &Property::customerName, Send::IfSet},
        {"SoldToName", "TRIM(COALESCE(buyer.first_name, '') || ' ' || COALESCE(buyer.last_name, ''))",
         &Property::soldToName, Send::IfSet},
    };
    return table;
}

// Left joins keep a property whose customer ids match no customer.
const char* const kNameJoins =
    " LEFT JOIN customers owner ON owner.id = melk.customer_id"
    " LEFT JOIN customers buyer ON buyer.id = melk.sold_to_customer_id";

// Blanked columns stay in the select as '', so the positions of the others do not move. The
// strings must equal the entry names in propertyTable().
std::string propertySelect(const std::string& alias, bool withDivar, bool withNames) {
    std::vector<std::string_view> blank;
    if (!withDivar) blank.push_back("DivarPostID");
    if (!withNames) blank.insert(blank.end(), {"CustomerName", "SoldToName"});
    return propertyTable().select(alias, blank);
}

bool decodeProperty(const nlohmann::json& body, Property& p) {
    httpd::BodyReader b(body, httpd::kLegacyBody);
    // The type is text in the struct but an integer in the request, so it goes through a number
    // that starts from the value `p` already holds.
    int64_t type = db::numericTextValue(p.type.text);
    // Reading stops at the first member of the wrong kind. The members before it are already
    // written by then, so `p` is of use only when this returns true.
    bool ok = b.integer("Type", type) && b.text("Metraj", p.metraj) && b.text("Dimension", p.dimension) &&
              b.text("Address", p.address) && b.number("Price", p.price) && b.number("Lat", p.lat) &&
              b.number("Lng", p.lng) && b.text("Phone", p.phone) && b.text("Desc", p.desc) &&
              b.integer("Water", p.water) && b.integer("Gas", p.gas) && b.integer("Electricity", p.electricity) &&
              b.integer("AgentID", p.agentId) && b.text("Status", p.status) &&
              b.integer("CustomerID", p.customerId) && b.integer("SoldToCustomerID", p.soldToCustomerId) &&
              b.number("PrepaidPrice", p.prepaidPrice) && b.number("MonthlyRent", p.monthlyRent) &&
              b.text("DealType", p.dealType) && b.integer("PublishWeb", p.publishWeb) &&
              b.integer("ShareCloud", p.shareCloud) && b.text("DivarPostID", p.divarPostId);
    p.type.text = std::to_string(type);
    return ok;
}

nlohmann::ordered_json propertyRecord(const Property& p) {
    return propertyTable().json(p, db::Numbers::AsStored);
}

db::One<Property> loadProperty(db::Database& database, db::Connection& conn, double lat, double lng,
                               bool withNames) {
    // melk is named even without joins, because both the select list and the condition refer to
    // it. Asking for the column first keeps the statement valid on a file that lacks it.
    std::string sql = "SELECT " + propertySelect("melk", database.hasColumn("melk", "divar_post_id"), withNames) +
                      " FROM melk" + (withNames ? kNameJoins : "") + " WHERE melk.lat = ? AND melk.lng = ? LIMIT 1";
    return db::queryOne(conn, sql, {lat, lng}, [](db::Statement& st) { return propertyTable().read(st); });
}

// The rules change `p` before the insert runs, so `p` differs from the request even when the
// insert then fails.
db::Status insertProperty(db::Database& database, db::Connection& conn, Property& p) {
    if (p.dealType.empty()) p.dealType = "sale";
    // Only both coordinates at zero count as missing: lat 0 with lng 51 keeps its post id.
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
    // 22 placeholders with the Divar column, 21 without it.
    sql += divar ? ", divar_post_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                 : ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    db::Statement st(conn, sql);
    // These 21 values must follow the column list above one for one, since they are bound by
    // position. shareCloud can be dereferenced because it was given a value earlier.
    st.bindAll(db::numericTextValue(p.type.text), p.metraj, p.dimension, p.address, p.price, p.lat, p.lng, p.phone,
               p.desc, p.water, p.gas, p.electricity, p.agentId, p.status, p.customerId, p.soldToCustomerId,
               p.prepaidPrice, p.monthlyRent, p.dealType, p.publishWeb, *p.shareCloud);
    // The Divar id is the last column, so it takes position 22, which exists only in the longer
    // statement.
    if (divar) st.bind(22, p.divarPostId);
    // Nothing was stored for it, so the caller's record must not show it.
    if (!divar) p.divarPostId.clear();
    return st.run();
}

std::string propertyEntityId(double lat, double lng) {
    return server::coordinateText(lat) + "," + server::coordinateText(lng);
}

}  // namespace dravo::properties
