/*
 * Answers the property list, marker and search routes by turning request filters into SQL and
 * passing each result row through a reader that makes its record. A paged list is first asked of
 * the in-memory copy; when that cannot answer, the same filter runs as plain SQL. The readers take
 * columns by position, so a statement and its reader have to change together.
 */
#include "properties/property_list.h"

#include <nlohmann/json.hpp>

#include "core/numbers.h"
#include "properties/property_copy.h"
#include "properties/property_store.h"
#include "core/json.h"
#include "http/list_answer.h"
#include "text/text.h"

namespace dravo::properties {

using nlohmann::ordered_json;

namespace {

// A value that does not parse or is below 1 falls back to 20, and a larger one is cut to 50: "0"
// gives 20, "80" gives 50.
int64_t limitParam(const httpd::Request& req) {
    auto v = parseInt(req.query("limit"));
    if (!v || *v < 1) return 20;
    return *v > 50 ? 50 : *v;
}

}  // namespace

// Column 0 is the type because propertyTable() lists Type first; moving that entry would make this
// test another column.
bool sendablePropertyRow(const db::Statement& row, std::string& error) {
    if (!db::numericTextNumber(row.text(0))) {
        error = "property type is not a number: " + row.text(0);
        return false;
    }
    return true;
}

bool readPropertyRow(db::Statement& row, ordered_json& out, std::string& error) {
    // The check comes first, so a refused row leaves `out` untouched.
    if (!sendablePropertyRow(row, error)) return false;
    out = propertyTable().rowJson(row);
    return true;
}

bool readMarkerRow(db::Statement& row, ordered_json& out, std::string& error) {
    // Positions follow the select in markerQuery: lat, lng, Type, status. The type is stored as
    // text but sent as a number, so a text that is no number fails the read.
    auto type = db::numericTextNumber(row.text(2));
    if (!type) {
        error = "property type is not a number: " + row.text(2);
        return false;
    }
    out["lat"] = server::wholeNumber(row.f64(0));
    out["lng"] = server::wholeNumber(row.f64(1));
    out["type"] = *type;
    out["status"] = row.text(3);
    return true;
}

ListQuery propertyListQuery(const httpd::Request& req, const std::string& typeFilter, bool withDivar, bool paged) {
    return propertyListQuery(parsePropertyFilter(req, typeFilter), withDivar, paged);
}

ListQuery propertyListQuery(const PropertyFilter& filter, bool withDivar, bool paged) {
    db::Filter f = propertySqlFilter(filter);
    ListQuery q;
    // The count needs no joins, as a left join never drops a property. The same condition text
    // also goes into the joined select, so its column names must resolve in both statements.
    q.countSql = "SELECT COUNT(*) FROM melk" + f.sql();
    std::string head = "SELECT " + propertySelect("melk", withDivar, true) + " FROM melk" + kNameJoins;
    q.selectSql = head + f.sql();
    // Only pages need a fixed order; without this clause the plain list comes in whatever order
    // SQLite reads it.
    if (paged) q.selectSql += " ORDER BY melk.lat, melk.lng";
    q.args = f.args();
    q.seek = {head, "melk", "melk", f.sql(), " ORDER BY melk.lat, melk.lng"};
    return q;
}

namespace {

// The condition is empty because the copy has already applied the filter when it picks the rows.
// The order must stay equal to the one in propertyListQuery, or a page would differ between the
// two paths.
db::SeekPage copiedRows(bool withDivar) {
    return {"SELECT " + propertySelect("melk", withDivar, true) + " FROM melk" + kNameJoins, "melk", "melk", "",
            " ORDER BY melk.lat, melk.lng"};
}

}  // namespace

bool indexedPage(db::Database& database, const PropertyFilter& filter, bool withDivar, const db::PageParams& page,
                 int64_t& total, ordered_json& rows, std::string& error, bool& answered) {
    return db::readCopiedPage(
        database, *propertyListCopy(database), [&](db::Connection&) { return std::optional(propertyCopyQuery(filter)); },
        page, copiedRows(withDivar), readPropertyRow, total, rows, error, answered);
}

bool indexedPageJson(db::Database& database, const PropertyFilter& filter, bool withDivar, const db::PageParams& page,
                     int64_t& total, std::string& rows, std::string& error, bool& answered) {
    // Built once, on the first call, and shared by later requests.
    static const std::vector<db::JsonColumn> columns = db::jsonColumnsOf(propertyTable());
    return db::readCopiedPageJson(
        database, *propertyListCopy(database), [&](db::Connection&) { return std::optional(propertyCopyQuery(filter)); },
        page, copiedRows(withDivar), columns, sendablePropertyRow, total, rows, error, answered);
}

// Both ends of a bound are included: min_lat=35 with max_lat=36 keeps properties lying exactly on
// 35 or 36.
ListQuery markerQuery(const httpd::Request& req) {
    db::Filter f;
    f.number(req.query("min_lat"), "lat >= ?");
    f.number(req.query("max_lat"), "lat <= ?");
    f.number(req.query("min_lng"), "lng >= ?");
    f.number(req.query("max_lng"), "lng <= ?");
    ListQuery q;
    q.selectSql = "SELECT lat, lng, Type, status FROM melk" + f.sql();
    q.args = f.args();
    return q;
}

namespace {

void propertyList(httpd::Request& req, httpd::Response& res, const std::string& typeFilter) {
    if (!req.db) return httpd::sendError(res, 500, "database not open");
    bool withDivar = req.db->hasColumn("melk", "divar_post_id");
    PropertyFilter filter = parsePropertyFilter(req, typeFilter);
    const bool paged = req.hasQuery("page");
    if (paged) {
        db::PageParams page = httpd::paginationParams(req);
        int64_t total = 0;
        std::string rows;
        std::string error = "database not open";
        bool answered = false;
        if (!indexedPageJson(*req.db, filter, withDivar, page, total, rows, error, answered)) {
            return httpd::sendError(res, 500, error);
        }
        // When not answered, nothing has been sent yet, so the SQL path below can still write the
        // response.
        if (answered) return httpd::sendListPageJson(res, rows, total, page);
    }
    ListQuery q = propertyListQuery(filter, withDivar, paged);
    httpd::queryList(req, res, q.countSql, q.selectSql, q.args, readPropertyRow, &q.seek);
}

void plainList(httpd::Request& req, httpd::Response& res, const std::string& sql, const db::SqlArgs& args,
               const db::RowReader& reader) {
    // This text stays in place when req.db is null, since acquire() then never runs to replace it.
    std::string err = "database not open";
    db::PooledConnection conn;
    if (req.db) conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    ordered_json rows;
    if (!db::collectRows(*conn, sql, args, reader, rows, err)) return httpd::sendError(res, 500, err);
    // A list without rows is sent as null, not as [].
    httpd::sendJson(res, rows.empty() ? ordered_json(nullptr) : rows);
}

}  // namespace

void getAll(httpd::Request& req, httpd::Response& res) { propertyList(req, res, {}); }

void getDataByType(httpd::Request& req, httpd::Response& res) { propertyList(req, res, req.param("Type")); }

void markers(httpd::Request& req, httpd::Response& res) {
    ListQuery q = markerQuery(req);
    plainList(req, res, q.selectSql, q.args, readMarkerRow);
}

void search(httpd::Request& req, httpd::Response& res) {
    if (!req.db) return httpd::sendError(res, 500, "database not open");
    bool withDivar = req.db->hasColumn("melk", "divar_post_id");
    db::Filter f;
    // The description column is quoted because DESC is also an SQL keyword.
    f.foldedAny(req.query("q"), {"address", "\"desc\"", "metraj", "phone"});
    db::SqlArgs args = f.args();
    // Arguments bind in order, so the limit goes after those of the filter, as its placeholder is
    // last in the statement.
    args.emplace_back(limitParam(req));
    // Names are switched off because this statement has no customer joins. Their columns stay as
    // blanks, so readPropertyRow still finds each value in its place.
    std::string sql =
        "SELECT " + propertySelect("melk", withDivar, false) + " FROM melk" + f.sql() + " ORDER BY lat, lng LIMIT ?";
    plainList(req, res, sql, args, readPropertyRow);
}

}  // namespace dravo::properties
