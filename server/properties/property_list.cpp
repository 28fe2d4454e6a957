#include "properties/property_list.h"

#include <nlohmann/json.hpp>

#include "db/json_record.h"
#include "core/json.h"
#include "http/list_answer.h"
#include "text/text.h"

namespace dravo::properties {

using nlohmann::ordered_json;
namespace rec = db::record;

namespace {

// Columns of the property record, in record order; the owner's and buyer's names come from customers.
std::string propertyColumns(bool withDivar, bool withNames) {
    std::string cols =
        "melk.Type, melk.metraj, melk.dimension, melk.address, melk.price, melk.lat, melk.lng, melk.phone, "
        "melk.\"desc\", melk.water, melk.gas, melk.electricity, melk.agent_id, melk.status, melk.customer_id, "
        "melk.sold_to_customer_id, melk.prepaid_price, melk.monthly_rent, melk.deal_type, melk.publish_web, "
        "COALESCE(melk.share_cloud, 1), ";
    cols += withDivar ? "melk.divar_post_id, " : "'', ";
    cols += withNames ? "TRIM(COALESCE(owner.first_name, '') || ' ' || COALESCE(owner.last_name, '')), "
                        "TRIM(COALESCE(buyer.first_name, '') || ' ' || COALESCE(buyer.last_name, ''))"
                      : "'', ''";
    return cols;
}

const char* kNameJoins =
    " LEFT JOIN customers owner ON owner.id = melk.customer_id"
    " LEFT JOIN customers buyer ON buyer.id = melk.sold_to_customer_id";

bool readType(db::Statement& row, int col, int64_t& out) {
    std::string t = row.text(col);
    if (auto v = parseInt(trim(t))) {
        out = *v;
        return true;
    }
    if (auto d = parseDouble(trim(t)); d && *d == static_cast<double>(static_cast<int64_t>(*d))) {
        out = static_cast<int64_t>(*d);
        return true;
    }
    return false;
}

int64_t limitParam(const httpd::Request& req) {
    auto v = parseInt(req.query("limit"));
    if (!v || *v < 1) return 20;
    return *v > 50 ? 50 : *v;
}

}  // namespace

bool readPropertyRow(db::Statement& row, ordered_json& out, std::string& error) {
    int64_t type = 0;
    if (!readType(row, 0, type)) {
        error = "property type is not a number: " + row.text(0);
        return false;
    }
    out["Type"] = type;
    out["Metraj"] = row.text(1);
    out["Dimension"] = row.text(2);
    out["Address"] = row.text(3);
    out["Price"] = rec::num(row, 4);
    out["Lat"] = rec::num(row, 5);
    out["Lng"] = rec::num(row, 6);
    out["Phone"] = row.text(7);
    out["Desc"] = row.text(8);
    out["Water"] = row.i64(9);
    out["Gas"] = row.i64(10);
    out["Electricity"] = row.i64(11);
    out["AgentID"] = row.i64(12);
    out["Status"] = row.text(13);
    out["CustomerID"] = row.i64(14);
    out["SoldToCustomerID"] = row.i64(15);
    out["PrepaidPrice"] = rec::num(row, 16);
    out["MonthlyRent"] = rec::num(row, 17);
    out["DealType"] = row.text(18);
    out["PublishWeb"] = row.i64(19);
    out["ShareCloud"] = row.i64(20);
    rec::putIfNotEmpty(out, "DivarPostID", row.text(21));
    rec::putIfNotEmpty(out, "CustomerName", row.text(22));
    rec::putIfNotEmpty(out, "SoldToName", row.text(23));
    return true;
}

bool readMarkerRow(db::Statement& row, ordered_json& out, std::string& error) {
    int64_t type = 0;
    if (!readType(row, 2, type)) {
        error = "property type is not a number: " + row.text(2);
        return false;
    }
    out["lat"] = rec::num(row, 0);
    out["lng"] = rec::num(row, 1);
    out["type"] = type;
    out["status"] = row.text(3);
    return true;
}

ListQuery propertyListQuery(const httpd::Request& req, const std::string& typeFilter, bool withDivar, bool paged) {
    db::Filter f;
    if (!typeFilter.empty()) f.add("melk.Type = ?", {typeFilter});
    f.like(req.query("q"), "(melk.address LIKE ? OR melk.\"desc\" LIKE ? OR melk.metraj LIKE ? OR melk.phone LIKE ?)", 4);
    f.text(req.query("property_type"), "melk.Type = ?");
    f.text(req.query("deal_type"), "COALESCE(melk.deal_type,'sale') = ?");
    f.number(req.query("min_price"), "melk.price >= ?");
    f.number(req.query("max_price"), "melk.price <= ?");
    f.number(req.query("min_metraj"), "CAST(melk.metraj AS REAL) >= ?");
    f.number(req.query("max_metraj"), "CAST(melk.metraj AS REAL) <= ?");
    f.like(req.query("phone"), "melk.phone LIKE ?");
    std::string mode = req.query("status_mode");
    if (mode == "active") f.add("COALESCE(melk.status,'available') = 'available'");
    else if (mode == "archived") f.add("COALESCE(melk.status,'available') != 'available'");

    ListQuery q;
    q.countSql = "SELECT COUNT(*) FROM melk" + f.sql();
    q.selectSql = "SELECT " + propertyColumns(withDivar, true) + " FROM melk" + kNameJoins + f.sql();
    if (paged) q.selectSql += " ORDER BY melk.lat, melk.lng";
    q.args = f.args();
    return q;
}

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
    ListQuery q = propertyListQuery(req, typeFilter, withDivar, req.hasQuery("page"));
    httpd::queryList(req, res, q.countSql, q.selectSql, q.args, readPropertyRow);
}

void plainList(httpd::Request& req, httpd::Response& res, const std::string& sql, const db::SqlArgs& args,
               const db::RowReader& reader) {
    std::string err = "database not open";
    db::PooledConnection conn;
    if (req.db) conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    ordered_json rows;
    if (!db::collectRows(*conn, sql, args, reader, rows, err)) return httpd::sendError(res, 500, err);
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
    f.like(req.query("q"), "(address LIKE ? OR \"desc\" LIKE ? OR metraj LIKE ? OR phone LIKE ?)", 4);
    db::SqlArgs args = f.args();
    args.emplace_back(limitParam(req));
    std::string sql =
        "SELECT " + propertyColumns(withDivar, false) + " FROM melk" + f.sql() + " ORDER BY lat, lng LIMIT ?";
    plainList(req, res, sql, args, readPropertyRow);
}

}  // namespace dravo::properties
