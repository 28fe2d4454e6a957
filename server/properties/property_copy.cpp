/*
 * Defines what the in-memory property list holds and turns a PropertyFilter into tests on it. The
 * enums number the columns of the SELECT after rowid, values first and then texts, so enums and
 * statement must change together. Both must also stay in step with propertySqlFilter, which puts
 * the same filter into SQL.
 */
#include "properties/property_copy.h"

#include "db/schema_defs.h"

namespace dravo::properties {

namespace {

// The values, in the order the copy's statement reads them, and the texts.
enum Value { kType, kDeal, kPrice, kMetraj, kStatus, kValues };
enum Text { kAddress, kDesc, kMetrajText, kPhone, kTexts };

}  // namespace

// Reads metraj twice: as a number for the range tests and as stored text for the search.
const db::ListCopySource& propertyCopySource() {
    // SQLite orders the rows as it orders the list, which the coordinates' index gives without a sort.
    static const db::ListCopySource s = db::ListCopySource::watching(
        db::schema::kPropertiesChange,
        "SELECT rowid, Type, COALESCE(deal_type,'sale'), price, CAST(metraj AS REAL), COALESCE(status,'available'), "
        "address, \"desc\", metraj, phone FROM melk ORDER BY lat, lng, rowid",
        kValues, kTexts);
    return s;
}

std::shared_ptr<db::ListCopy> propertyListCopy(db::Database& database) {
    return db::listCopyOf(database, "properties", propertyCopySource());
}

db::CopyQuery propertyCopyQuery(const PropertyFilter& f) {
    using C = db::CopyCondition;
    db::CopyQuery q;
    if (!f.routeType.empty()) q.conditions.push_back({C::Equal, kType, f.routeType});
    // The pair is a half-open span of texts: this one covers address through phone, while the
    // phone search below covers kPhone alone.
    if (!f.text.empty()) q.searches.push_back({kAddress, kTexts, f.text});
    // Added beside the route's type, not in its place, so two different types match no row.
    if (!f.propertyType.empty()) q.conditions.push_back({C::Equal, kType, f.propertyType});
    if (!f.dealType.empty()) q.conditions.push_back({C::Equal, kDeal, f.dealType});
    if (f.minPrice) q.conditions.push_back({C::AtLeast, kPrice, *f.minPrice});
    if (f.maxPrice) q.conditions.push_back({C::AtMost, kPrice, *f.maxPrice});
    if (f.minMetraj) q.conditions.push_back({C::AtLeast, kMetraj, *f.minMetraj});
    if (f.maxMetraj) q.conditions.push_back({C::AtMost, kMetraj, *f.maxMetraj});
    if (!f.phone.empty()) q.searches.push_back({kPhone, kPhone + 1, f.phone});
    if (f.status == PropertyFilter::Status::Active) q.conditions.push_back({C::Equal, kStatus, std::string("available")});
    if (f.status == PropertyFilter::Status::Archived)
        q.conditions.push_back({C::NotEqual, kStatus, std::string("available")});
    return q;
}

}  // namespace dravo::properties
