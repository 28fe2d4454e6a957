#include "agents/agent_routes.h"

#include <nlohmann/json.hpp>

#include "auth/permissions.h"
#include "crypto/crypto.h"
#include "core/numbers.h"
#include "db/list_query.h"
#include "http/list_answer.h"
#include "core/json.h"
#include "core/log.h"
#include "text/text.h"
#include "http/params.h"

namespace dravo::agents {
namespace {

constexpr const char* kInvalidRequest = "invalid request";
constexpr const char* kNotFound = "agent not found";

const char* const kAgentColumns =
    "id, first_name, last_name, phone, national_id, role, branch, username, COALESCE(is_active,0), notes, "
    "created_at, updated_at, COALESCE(agency_share_percent,0)";

nlohmann::ordered_json readAgent(const db::Statement& st) {
    nlohmann::ordered_json j;
    j["id"] = st.i64(0);
    j["first_name"] = st.text(1);
    j["last_name"] = st.text(2);
    j["phone"] = st.text(3);
    j["national_id"] = st.text(4);
    j["role"] = st.text(5);
    j["branch"] = st.text(6);
    j["username"] = st.text(7);
    j["is_active"] = st.i64(8);
    j["notes"] = st.text(9);
    j["created_at"] = st.text(10);
    j["updated_at"] = st.text(11);
    j["agency_share_percent"] = server::wholeNumber(st.f64(12));
    return j;
}

// The write body. Members left out keep the stored value on update (a new agent gets the column defaults).
struct AgentRequest {
    std::optional<std::string> firstName, lastName, phone, nationalId, role, branch, username, password, notes;
    std::optional<int64_t> isActive;
    std::optional<double> agencySharePercent;
};

bool readText(const nlohmann::json& b, const char* key, std::optional<std::string>& out) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool parseAgentRequest(const httpd::Request& req, httpd::Response& res, AgentRequest& r) {
    nlohmann::json b;
    if (!httpd::parseBody(req, res, b, kInvalidRequest)) return false;
    bool ok = readText(b, "first_name", r.firstName) && readText(b, "last_name", r.lastName) &&
              readText(b, "phone", r.phone) && readText(b, "national_id", r.nationalId) &&
              readText(b, "role", r.role) && readText(b, "branch", r.branch) &&
              readText(b, "username", r.username) && readText(b, "password", r.password) &&
              readText(b, "notes", r.notes);
    if (ok) {
        if (auto it = b.find("is_active"); it != b.end() && !it->is_null()) {
            if (it->is_boolean()) r.isActive = it->get<bool>() ? 1 : 0;
            else if (it->is_number_integer()) r.isActive = it->get<int64_t>();
            else ok = false;
        }
        if (auto it = b.find("agency_share_percent"); it != b.end() && !it->is_null()) {
            if (it->is_number()) r.agencySharePercent = it->get<double>();
            else ok = false;
        }
    }
    if (!ok) httpd::sendError(res, 400, kInvalidRequest);
    return ok;
}

bool idParam(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid agent id");
}

// The national id column is unique: an empty one is stored as NULL so that many agents can leave it out.
void bindNationalId(db::Statement& st, int index, const std::string& v) {
    if (v.empty()) st.bind(index, nullptr);
    else st.bind(index, v);
}

// A failed write: a clash on a unique column (user name, national id) is a conflict, anything else ours.
void sendWriteError(httpd::Response& res, const std::string& error) {
    bool clash = error.find("UNIQUE constraint failed") != std::string::npos;
    httpd::sendError(res, clash ? 409 : 500, error);
}

enum class Lookup { Found, Missing, Error };

Lookup loadAgent(db::Connection& conn, int64_t id, nlohmann::ordered_json& out, std::string& err) {
    db::Statement st(conn, std::string("SELECT ") + kAgentColumns + " FROM agents WHERE id = ?");
    st.bind(1, id);
    if (st.step()) {
        out = readAgent(st);
        return Lookup::Found;
    }
    if (!st.ok()) {
        err = st.error();
        return Lookup::Error;
    }
    return Lookup::Missing;
}

}  // namespace

void createAgent(httpd::Request& req, httpd::Response& res) {
    AgentRequest r;
    if (!parseAgentRequest(req, res, r)) return;
    // An account without a password would let anyone who knows the user name log in with an empty one.
    if (r.username.value_or("").empty() || r.password.value_or("").empty()) {
        httpd::sendError(res, 400, "username and password are required");
        return;
    }
    std::string role = r.role.value_or("");
    if (role.empty()) role = "agent";
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    nlohmann::ordered_json stored;
    {
        db::Transaction tx(*conn);
        if (!tx.ok()) {
            httpd::sendError(res, 500, tx.error());
            return;
        }
        db::Statement st(*conn,
                         "INSERT INTO agents (first_name, last_name, phone, national_id, role, branch, username, "
                         "password, is_active, notes, agency_share_percent, created_at, updated_at) VALUES (?, ?, ?, "
                         "?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
        st.bind(1, r.firstName.value_or("")).bind(2, r.lastName.value_or("")).bind(3, r.phone.value_or(""));
        bindNationalId(st, 4, r.nationalId.value_or(""));
        st.bind(5, role).bind(6, r.branch.value_or("")).bind(7, *r.username).bind(8, sha256Hex(*r.password));
        st.bind(9, r.isActive.value_or(1)).bind(10, r.notes.value_or("")).bind(11, r.agencySharePercent.value_or(0));
        if (!st.run()) {
            sendWriteError(res, st.error());
            return;
        }
        int64_t id = conn->lastInsertId();
        db::Statement perms(*conn,
                            "INSERT INTO agent_permissions (agent_id, permissions, updated_at) VALUES (?, ?, "
                            "datetime('now','localtime')) ON CONFLICT(agent_id) DO UPDATE SET "
                            "permissions=excluded.permissions, updated_at=excluded.updated_at");
        perms.bindAll(id, auth::encodePermissionArray(auth::DefaultPermissions(role)));
        if (!perms.run()) {
            httpd::sendError(res, 500, perms.error());
            return;
        }
        if (loadAgent(*conn, id, stored, err) != Lookup::Found) {
            httpd::sendError(res, 500, err.empty() ? "agent vanished" : err);
            return;
        }
        if (db::Status s = tx.commit(); !s) {
            httpd::sendError(res, 500, s.error);
            return;
        }
    }
    httpd::sendJson(res, stored);
}

void updateAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    AgentRequest r;
    if (!parseAgentRequest(req, res, r)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    db::Transaction tx(*conn);
    if (!tx.ok()) {
        httpd::sendError(res, 500, tx.error());
        return;
    }
    nlohmann::ordered_json current;
    Lookup found = loadAgent(*conn, id, current, err);
    if (found == Lookup::Error) {
        httpd::sendError(res, 500, err);
        return;
    }
    if (found == Lookup::Missing) {
        httpd::sendError(res, 404, kNotFound);
        return;
    }
    auto text = [&](const std::optional<std::string>& v, const char* key) {
        return v ? *v : current[key].get<std::string>();
    };
    std::string role = text(r.role, "role");
    if (role.empty()) role = "agent";
    db::Statement st(*conn,
                     "UPDATE agents SET first_name = ?, last_name = ?, phone = ?, national_id = ?, role = ?, "
                     "branch = ?, username = ?, is_active = ?, notes = ?, agency_share_percent = ?, "
                     "updated_at = datetime('now','localtime') WHERE id = ?");
    st.bind(1, text(r.firstName, "first_name")).bind(2, text(r.lastName, "last_name")).bind(3, text(r.phone, "phone"));
    bindNationalId(st, 4, text(r.nationalId, "national_id"));
    st.bind(5, role).bind(6, text(r.branch, "branch")).bind(7, text(r.username, "username"));
    st.bind(8, r.isActive.value_or(current["is_active"].get<int64_t>())).bind(9, text(r.notes, "notes"));
    st.bind(10, r.agencySharePercent.value_or(current["agency_share_percent"].get<double>())).bind(11, id);
    if (!st.run()) {
        sendWriteError(res, st.error());
        return;
    }
    if (r.password && !r.password->empty()) {
        db::Statement pw(*conn, "UPDATE agents SET password = ? WHERE id = ?");
        pw.bindAll(sha256Hex(*r.password), id);
        if (!pw.run()) {
            httpd::sendError(res, 500, pw.error());
            return;
        }
    }
    if (db::Status s = tx.commit(); !s) {
        httpd::sendError(res, 500, s.error);
        return;
    }
    httpd::sendStatusOk(res);
}

void deleteAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    db::Transaction tx(*conn);
    if (!tx.ok()) {
        httpd::sendError(res, 500, tx.error());
        return;
    }
    db::Statement st(*conn, "DELETE FROM agents WHERE id = ?");
    st.bind(1, id);
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    if (conn->changes() == 0) {
        httpd::sendError(res, 404, kNotFound);
        return;
    }
    db::Statement perms(*conn, "DELETE FROM agent_permissions WHERE agent_id = ?");
    perms.bind(1, id);
    if (!perms.run()) {
        httpd::sendError(res, 500, perms.error());
        return;
    }
    if (db::Status s = tx.commit(); !s) {
        httpd::sendError(res, 500, s.error);
        return;
    }
    httpd::sendStatusOk(res);
}

void listAgents(httpd::Request& req, httpd::Response& res) {
    static const db::RowReader reader = [](db::Statement& row, nlohmann::ordered_json& out, std::string&) {
        out = readAgent(row);
        return true;
    };
    httpd::queryList(req, res, "SELECT COUNT(*) FROM agents",
                  std::string("SELECT ") + kAgentColumns + " FROM agents ORDER BY id DESC", {}, reader);
}

void getAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    nlohmann::ordered_json agent;
    Lookup found = loadAgent(*conn, id, agent, err);
    if (found == Lookup::Error) httpd::sendError(res, 500, err);
    else if (found == Lookup::Missing) httpd::sendError(res, 404, kNotFound);
    else httpd::sendJson(res, agent);
}

}  // namespace dravo::agents
