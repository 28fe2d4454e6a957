#include "contracts/contract_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "contracts/body_fields.h"
#include "contracts/contract_record.h"
#include "contracts/contract_text.h"
#include "db/list_query.h"
#include "http/list_answer.h"
#include "core/json.h"
#include "core/log.h"
#include "text/text.h"
#include "http/params.h"

namespace dravo::contracts {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kInvalidRequest = "invalid request";
constexpr const char* kTemplateNotFound = "template not found";
constexpr const char* kContractNotFound = "contract not found";

// ---- templates ----

const char* const kTemplateColumns = "id, name, type, category, body, created_at, updated_at";

Json readTemplate(const db::Statement& st) {
    Json j;
    j["id"] = st.i64(0);
    j["name"] = st.text(1);
    j["type"] = st.text(2);
    j["category"] = st.text(3);
    j["body"] = st.text(4);
    j["created_at"] = st.text(5);
    j["updated_at"] = st.text(6);
    return j;
}

const db::RowReader& templateReader() {
    static const db::RowReader reader = [](db::Statement& row, Json& out, std::string&) {
        out = readTemplate(row);
        return true;
    };
    return reader;
}

Lookup loadTemplate(db::Connection& conn, int64_t id, Json& out, std::string& err) {
    db::Statement st(conn, std::string("SELECT ") + kTemplateColumns + " FROM contract_templates WHERE id = ?");
    st.bind(1, id);
    if (st.step()) {
        out = readTemplate(st);
        return Lookup::Found;
    }
    if (!st.ok()) {
        err = st.error();
        return Lookup::Error;
    }
    return Lookup::Missing;
}

struct TemplateRequest {
    std::optional<std::string> name, type, category, body;
};

bool parseTemplate(const httpd::Request& req, httpd::Response& res, TemplateRequest& r) {
    nlohmann::json b;
    if (!httpd::parseBody(req, res, b, kInvalidRequest)) return false;
    if (!body::text(b, "name", r.name) || !body::text(b, "type", r.type) || !body::text(b, "category", r.category) ||
        !body::text(b, "body", r.body)) {
        httpd::sendError(res, 400, kInvalidRequest);
        return false;
    }
    return true;
}

bool idParam(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid id");
}

bool acquire(const httpd::Request& req, httpd::Response& res, db::PooledConnection& conn) {
    std::string err;
    conn = req.db->acquire(&err);
    if (!conn) httpd::sendError(res, 500, err);
    return static_cast<bool>(conn);
}

}  // namespace

void createTemplate(httpd::Request& req, httpd::Response& res) {
    TemplateRequest r;
    if (!parseTemplate(req, res, r)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    db::Statement st(*conn,
                     "INSERT INTO contract_templates (name, type, category, body, created_at, updated_at) VALUES (?, "
                     "?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(r.name.value_or(""), r.type.value_or(""), r.category.value_or(""), r.body.value_or(""));
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    int64_t id = conn->lastInsertId();
    Json stored;
    std::string err;
    if (loadTemplate(*conn, id, stored, err) != Lookup::Found) {
        httpd::sendError(res, 500, err.empty() ? "template vanished" : err);
        return;
    }
    activity::writeActivityLog(req, "create", "contract_template", std::to_string(id), Json::object(), stored);
    httpd::sendJson(res, stored);
}

void updateTemplate(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    TemplateRequest r;
    if (!parseTemplate(req, res, r)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    Json before, after;
    std::string err;
    Lookup found = loadTemplate(*conn, id, before, err);
    if (found != Lookup::Found) {
        httpd::sendError(res, found == Lookup::Missing ? 404 : 500, found == Lookup::Missing ? kTemplateNotFound : err);
        return;
    }
    db::Statement st(*conn,
                     "UPDATE contract_templates SET name = ?, type = ?, category = ?, body = ?, "
                     "updated_at = datetime('now','localtime') WHERE id = ?");
    st.bindAll(r.name.value_or(""), r.type.value_or(""), r.category.value_or(""), r.body.value_or(""), id);
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    loadTemplate(*conn, id, after, err);
    activity::writeActivityLog(req, "update", "contract_template", std::to_string(id), before, after);
    httpd::sendStatusOk(res);
}

void deleteTemplate(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    Json before;
    std::string err;
    Lookup found = loadTemplate(*conn, id, before, err);
    if (found != Lookup::Found) {
        httpd::sendError(res, found == Lookup::Missing ? 404 : 500, found == Lookup::Missing ? kTemplateNotFound : err);
        return;
    }
    db::Statement st(*conn, "DELETE FROM contract_templates WHERE id = ?");
    st.bind(1, id);
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    activity::writeActivityLog(req, "delete", "contract_template", std::to_string(id), before, Json::object());
    httpd::sendStatusOk(res);
}

void listContractTemplates(httpd::Request& req, httpd::Response& res) {
    const std::string where = " WHERE category = 'contract' OR category = '' OR category IS NULL";
    httpd::queryList(req, res, "SELECT COUNT(*) FROM contract_templates" + where,
                  std::string("SELECT ") + kTemplateColumns + " FROM contract_templates" + where + " ORDER BY id DESC",
                  {}, templateReader());
}

void listTemplates(httpd::Request& req, httpd::Response& res) {
    std::string where;
    db::SqlArgs args;
    if (std::string category = req.query("category"); !category.empty()) {
        where = " WHERE category=?";
        args.emplace_back(category);
    }
    httpd::queryList(req, res, "SELECT COUNT(*) FROM contract_templates" + where,
                  std::string("SELECT ") + kTemplateColumns + " FROM contract_templates" + where + " ORDER BY id DESC",
                  args, templateReader());
}

// ---- contracts ----

namespace {

struct ContractRequest {
    std::optional<int64_t> templateId, rentDurationDays, notificationDaysBefore;
    std::optional<double> lat, lng;
    std::optional<std::string> content, rentStartDate, rentEndDate;
};

bool parseContract(const httpd::Request& req, httpd::Response& res, ContractRequest& r) {
    nlohmann::json b;
    if (!httpd::parseBody(req, res, b, kInvalidRequest)) return false;
    if (!body::integer(b, "template_id", r.templateId) || !body::number(b, "property_lat", r.lat) ||
        !body::number(b, "property_lng", r.lng) || !body::text(b, "content", r.content) ||
        !body::text(b, "rent_start_date", r.rentStartDate) || !body::text(b, "rent_end_date", r.rentEndDate) ||
        !body::integer(b, "rent_duration_days", r.rentDurationDays) ||
        !body::integer(b, "notification_days_before", r.notificationDaysBefore)) {
        httpd::sendError(res, 400, kInvalidRequest);
        return false;
    }
    return true;
}

// The template's body; answers 404/500 itself when there is none.
bool templateBody(db::Connection& conn, httpd::Response& res, int64_t id, std::string& out) {
    Json t;
    std::string err;
    Lookup found = loadTemplate(conn, id, t, err);
    if (found != Lookup::Found) {
        httpd::sendError(res, found == Lookup::Missing ? 404 : 500, found == Lookup::Missing ? kTemplateNotFound : err);
        return false;
    }
    out = t["body"].get<std::string>();
    return true;
}

void sendResolveError(httpd::Response& res, const std::string& err) {
    httpd::sendError(res, startsWith(err, "property not found") ? 404 : 500, err);
}

const db::RowReader& contractReader() {
    static const db::RowReader reader = [](db::Statement& row, Json& out, std::string&) {
        out = contractJson(readContract(row));
        return true;
    };
    return reader;
}

}  // namespace

void createContract(httpd::Request& req, httpd::Response& res) {
    ContractRequest r;
    if (!parseContract(req, res, r)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    db::Transaction tx(*conn);
    if (!tx.ok()) {
        httpd::sendError(res, 500, tx.error());
        return;
    }
    std::string tpl, content, err;
    if (!templateBody(*conn, res, r.templateId.value_or(0), tpl)) return;
    double lat = r.lat.value_or(0), lng = r.lng.value_or(0);
    if (!resolveContractText(*conn, tpl, lat, lng, 0, content, err)) {
        sendResolveError(res, err);
        return;
    }
    db::Statement ins(*conn,
                      "INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, "
                      "rent_end_date, rent_duration_days, notification_days_before, created_at, updated_at) VALUES "
                      "(?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    ins.bindAll(r.templateId.value_or(0), lat, lng, content, r.rentStartDate.value_or(""), r.rentEndDate.value_or(""),
                r.rentDurationDays.value_or(0), r.notificationDaysBefore.value_or(30));
    if (!ins.run()) {
        httpd::sendError(res, 500, ins.error());
        return;
    }
    int64_t id = conn->lastInsertId();
    if (!resolveContractText(*conn, tpl, lat, lng, id, content, err)) {
        sendResolveError(res, err);
        return;
    }
    db::Statement up(*conn, "UPDATE contracts SET content = ? WHERE id = ?");
    up.bindAll(content, id);
    if (!up.run()) {
        httpd::sendError(res, 500, up.error());
        return;
    }
    Contract stored;
    loadContract(*conn, id, stored, err);
    if (db::Status s = tx.commit(); !s) {
        httpd::sendError(res, 500, s.error);
        return;
    }
    activity::writeActivityLog(req, "create", "contract", std::to_string(id), Json::object(), contractJson(stored));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"id", id}, {"content", content}});
}

void listContracts(httpd::Request& req, httpd::Response& res) {
    httpd::queryList(req, res, "SELECT COUNT(*) FROM contracts",
                  "SELECT " + contractColumns() + " FROM contracts c ORDER BY c.id DESC", {}, contractReader());
}

void getContract(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    Contract c;
    std::string err;
    switch (loadContract(*conn, id, c, err)) {
        case Lookup::Found: httpd::sendJson(res, contractJson(c)); break;
        case Lookup::Missing: httpd::sendError(res, 404, kContractNotFound); break;
        case Lookup::Error: httpd::sendError(res, 500, err); break;
    }
}

void updateContract(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    ContractRequest r;
    if (!parseContract(req, res, r)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    Contract before, after;
    std::string err;
    Lookup found = loadContract(*conn, id, before, err);
    if (found != Lookup::Found) {
        httpd::sendError(res, found == Lookup::Missing ? 404 : 500, found == Lookup::Missing ? kContractNotFound : err);
        return;
    }
    // Members left out keep their stored values: the text editor sends only "content", and a rental's
    // period must survive an edit of its text.
    after = before;
    if (r.content) after.content = *r.content;
    if (r.rentStartDate) after.rentStartDate = *r.rentStartDate;
    if (r.rentEndDate) after.rentEndDate = *r.rentEndDate;
    if (r.rentDurationDays) after.rentDurationDays = *r.rentDurationDays;
    if (r.notificationDaysBefore) after.notificationDaysBefore = *r.notificationDaysBefore;
    db::Statement st(*conn,
                     "UPDATE contracts SET content = ?, rent_start_date = ?, rent_end_date = ?, "
                     "rent_duration_days = ?, notification_days_before = ?, updated_at = datetime('now','localtime') "
                     "WHERE id = ?");
    st.bindAll(after.content, after.rentStartDate, after.rentEndDate, after.rentDurationDays,
               after.notificationDaysBefore, id);
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    activity::writeActivityLog(req, "update", "contract", std::to_string(id), contractJson(before),
                               contractJson(after));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                       {"content", after.content},
                                       {"rent_start_date", after.rentStartDate},
                                       {"rent_end_date", after.rentEndDate},
                                       {"rent_duration_days", after.rentDurationDays},
                                       {"notification_days_before", after.notificationDaysBefore}});
}

void deleteContract(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    Contract before;
    std::string err;
    Lookup found = loadContract(*conn, id, before, err);
    if (found != Lookup::Found) {
        httpd::sendError(res, found == Lookup::Missing ? 404 : 500, found == Lookup::Missing ? kContractNotFound : err);
        return;
    }
    db::Statement st(*conn, "DELETE FROM contracts WHERE id = ?");
    st.bind(1, id);
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    activity::writeActivityLog(req, "delete", "contract", std::to_string(id), contractJson(before), Json::object());
    httpd::sendStatusOk(res);
}

void previewContract(httpd::Request& req, httpd::Response& res) {
    ContractRequest r;
    if (!parseContract(req, res, r)) return;
    db::PooledConnection conn;
    if (!acquire(req, res, conn)) return;
    std::string tpl, content, err;
    if (!templateBody(*conn, res, r.templateId.value_or(0), tpl)) return;
    if (!resolveContractText(*conn, tpl, r.lat.value_or(0), r.lng.value_or(0), 0, content, err)) {
        sendResolveError(res, err);
        return;
    }
    httpd::sendJson(res, nlohmann::json{{"content", content}});
}

}  // namespace dravo::contracts
