#include "agents/agent_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "agents/agent_store.h"
#include "auth/middleware.h"
#include "core/context.h"
#include "core/json.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/list_answer.h"
#include "http/params.h"

namespace dravo::agents {
namespace {

constexpr const char* kInvalidRequest = "invalid request";
// is_active comes as a number or as true/false.
constexpr httpd::BodyStyle kAgentBody{false, true};

bool readAgentInput(const httpd::Request& req, AgentInput& in) {
    httpd::BodyReader b(req, kAgentBody);
    if (!b.parsed()) return false;
    b.text("first_name", in.firstName);
    b.text("last_name", in.lastName);
    b.text("phone", in.phone);
    b.text("national_id", in.nationalId);
    b.text("role", in.role);
    b.text("branch", in.branch);
    b.text("username", in.username);
    b.text("password", in.password);
    b.text("notes", in.notes);
    b.integer("is_active", in.isActive);
    b.number("agency_share_percent", in.agencySharePercent);
    return b.ok();
}

bool idParam(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid agent id");
}

// The route's common start: the body, the caller's rights and a connection. False after answering.
bool begin(httpd::Request& req, httpd::Response& res, auth::Actor& actor, db::PooledConnection& conn) {
    if (!auth::currentActor(req, res, actor)) return false;
    conn = httpd::connectOr500(req, res);
    return static_cast<bool>(conn);
}

}  // namespace

void createAgent(httpd::Request& req, httpd::Response& res) {
    AgentInput in;
    if (!readAgentInput(req, in)) return httpd::sendError(res, 400, kInvalidRequest);
    auth::Actor actor;
    db::PooledConnection conn;
    if (!begin(req, res, actor, conn)) return;
    auto created = insertAgent(*conn, actor, in);
    if (httpd::answerFailure(res, created)) return;
    auto record = kAgentRecord.json(created.value);
    activity::writeActivityLog(req, "create", "agent", std::to_string(created.value.id), nlohmann::ordered_json(),
                               record);
    httpd::sendJson(res, record);
}

void updateAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    AgentInput in;
    if (!readAgentInput(req, in)) return httpd::sendError(res, 400, kInvalidRequest);
    auth::Actor actor;
    db::PooledConnection conn;
    if (!begin(req, res, actor, conn)) return;
    auto change = changeAgent(*conn, actor, id, in);
    if (httpd::answerFailure(res, change)) return;
    // A new password ends the account's other sessions; deactivation, deletion and role changes reach
    // open sessions by themselves (each request reads the current account).
    if (change.value.passwordChanged)
        req.ctx->sessions.removeAgent(id, id == req.caller.agentId ? auth::bearerToken(req) : std::string());
    activity::writeActivityLog(req, "update", "agent", std::to_string(id), kAgentRecord.json(change.value.before),
                               kAgentRecord.json(change.value.after));
    httpd::sendStatusOk(res);
}

void deleteAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    auth::Actor actor;
    db::PooledConnection conn;
    if (!begin(req, res, actor, conn)) return;
    auto deleted = removeAgent(*conn, actor, id);
    if (httpd::answerFailure(res, deleted)) return;
    req.ctx->sessions.removeAgent(id);
    activity::writeActivityLog(req, "delete", "agent", std::to_string(id), kAgentRecord.json(deleted.value),
                               nlohmann::ordered_json());
    httpd::sendStatusOk(res);
}

void listAgents(httpd::Request& req, httpd::Response& res) {
    static const db::RowReader reader = [](db::Statement& row, nlohmann::ordered_json& out, std::string&) {
        out = kAgentRecord.json(kAgentRecord.read(row));
        return true;
    };
    httpd::queryList(req, res, "SELECT COUNT(*) FROM agents",
                     "SELECT " + kAgentRecord.select() + " FROM agents ORDER BY id DESC", {}, reader);
}

void getAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    auto agent = loadAgent(*conn, id);
    if (agent.failed()) return httpd::sendError(res, 500, agent.error);
    if (!agent) return httpd::sendError(res, 404, "agent not found");
    httpd::sendJson(res, kAgentRecord.json(agent.value));
}

}  // namespace dravo::agents
