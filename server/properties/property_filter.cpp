/*
 * Parses the list request's query parameters into a PropertyFilter and builds SQL conditions from
 * it. Typed values are passed as arguments, never joined into the SQL text. A condition changed
 * here must change in propertyCopyQuery too, or the copy and the statement would give different
 * rows.
 */
#include "properties/property_filter.h"

namespace dravo::properties {

PropertyFilter parsePropertyFilter(const httpd::Request& req, const std::string& routeType) {
    PropertyFilter f;
    f.routeType = routeType;
    f.text = req.query("q");
    f.phone = req.query("phone");
    f.propertyType = req.query("property_type");
    f.dealType = req.query("deal_type");
    f.minPrice = db::numberArg(req.query("min_price"));
    f.maxPrice = db::numberArg(req.query("max_price"));
    f.minMetraj = db::numberArg(req.query("min_metraj"));
    f.maxMetraj = db::numberArg(req.query("max_metraj"));
    // Any other mode, including none, leaves the status at Any.
    std::string mode = req.query("status_mode");
    if (mode == "active") f.status = PropertyFilter::Status::Active;
    else if (mode == "archived") f.status = PropertyFilter::Status::Archived;
    return f;
}

db::Filter propertySqlFilter(const PropertyFilter& p) {
    db::Filter f;
    if (!p.routeType.empty()) f.add("melk.Type = ?", {p.routeType});
    f.foldedAny(p.text, {"melk.address", "melk.\"desc\"", "melk.metraj", "melk.phone"});
    f.text(p.propertyType, "melk.Type = ?");
    // A property with no deal type is found under "sale".
    f.text(p.dealType, "COALESCE(melk.deal_type,'sale') = ?");
    if (p.minPrice) f.add("melk.price >= ?", {*p.minPrice});
    if (p.maxPrice) f.add("melk.price <= ?", {*p.maxPrice});
    // SQLite's CAST reads the leading number, so '120 متر' counts as 120 and 'abc' as 0, while a
    // NULL metraj fails either bound.
    if (p.minMetraj) f.add("CAST(melk.metraj AS REAL) >= ?", {*p.minMetraj});
    if (p.maxMetraj) f.add("CAST(melk.metraj AS REAL) <= ?", {*p.maxMetraj});
    f.foldedAny(p.phone, {"melk.phone"});
    if (p.status == PropertyFilter::Status::Active) f.add("COALESCE(melk.status,'available') = 'available'");
    else if (p.status == PropertyFilter::Status::Archived) f.add("COALESCE(melk.status,'available') != 'available'");
    return f;
}

}  // namespace dravo::properties
