/*
 * Turns the agent HTTP requests into calls on the agent store and answers them with JSON. The
 * three writes run their store function through performAs and touch sessions, the change log and
 * the success answer only once it has returned a value. The two reads query directly and use
 * kAgentRecord for the same JSON shape. When idParam or performAs gives nothing back, the response
 * is already filled in and the handler just returns.
 */
#include "agents/agent_routes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>
#include <utility>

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

// Sends no answer itself; both callers turn false into a 400. The member reads are not checked one
// by one, as b.ok() gives the verdict for all of them at the end.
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

// Runs the business function `work(conn, actor)` for the caller on the request's database. Its value, or
// nothing once the refusal or failure has been answered.
template <class Work>
auto performAs(httpd::Request& req, httpd::Response& res, Work&& work) -> std::optional<
    std::decay_t<decltype(work(std::declval<db::Connection&>(), std::declval<const auth::Actor&>()).value)>> {
    // The actor is settled before this function takes a connection. The return type follows the
    // `value` of what work returns, so a lambda giving Outcome<Agent> makes this an
    // optional<Agent>.
    auth::Actor actor;
    if (!auth::currentActor(req, res, actor)) return std::nullopt;
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return std::nullopt;
    auto out = work(*conn, actor);
    if (httpd::answerFailure(res, out)) return std::nullopt;
    return std::move(out.value);
}

}  // namespace

void createAgent(httpd::Request& req, httpd::Response& res) {
    AgentInput in;
    if (!readAgentInput(req, in)) return httpd::sendError(res, 400, kInvalidRequest);
    auto created = performAs(req, res, [&](db::Connection& c, const auth::Actor& a) { return insertAgent(c, a, in); });
    if (!created) return;
    auto record = kAgentRecord.json(*created);
    // The store has committed by now, so a failed log write cannot undo the new agent. The
    // connection performAs held is out of scope too, before the log write acquires its own.
    activity::writeActivityLog(req, "create", "agent", std::to_string(created->id), nlohmann::ordered_json(), record);
    httpd::sendJson(res, record);
}

void updateAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    AgentInput in;
    if (!readAgentInput(req, in)) return httpd::sendError(res, 400, kInvalidRequest);
    auto change =
        performAs(req, res, [&](db::Connection& c, const auth::Actor& a) { return changeAgent(c, a, id, in); });
    if (!change) return;
    // A new password ends the account's other sessions; deactivation, deletion and role changes reach
    // open sessions by themselves (each request reads the current account).
    if (change->passwordChanged)
        req.ctx->sessions.removeAgent(id, id == req.caller.agentId ? auth::bearerToken(req) : std::string());
    // Both sides are full records, not just the changed members. A password change leaves no trace
    // in them, since the record has no password member.
    activity::writeActivityLog(req, "update", "agent", std::to_string(id), kAgentRecord.json(change->before),
                               kAgentRecord.json(change->after));
    httpd::sendStatusOk(res);
}

void deleteAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    auto deleted = performAs(req, res, [&](db::Connection& c, const auth::Actor& a) { return removeAgent(c, a, id); });
    if (!deleted) return;
    // No token is passed as an exception here, unlike the update, which hands over the caller's
    // own when agents change their own password.
    req.ctx->sessions.removeAgent(id);
    activity::writeActivityLog(req, "delete", "agent", std::to_string(id), kAgentRecord.json(*deleted),
                               nlohmann::ordered_json());
    httpd::sendStatusOk(res);
}

void listAgents(httpd::Request& req, httpd::Response& res) {
    // Captures nothing, so one static instance can serve every request.
    static const db::RowReader reader = [](db::Statement& row, nlohmann::ordered_json& out, std::string&) {
        out = kAgentRecord.json(kAgentRecord.read(row));
        return true;
    };
    // The count and the row query both run without a filter; a condition added to one must go into
    // the other, or the total stops matching the rows.
    httpd::queryList(req, res, "SELECT COUNT(*) FROM agents",
                     "SELECT " + kAgentRecord.select() + " FROM agents ORDER BY id DESC", {}, reader);
}

void getAgent(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    // db::required turns a missing row into a failure with this text, so answerFailure covers both
    // that and a failed query.
    auto agent = db::required(loadAgent(*conn, id), "agent not found");
    if (httpd::answerFailure(res, agent)) return;
    httpd::sendJson(res, kAgentRecord.json(agent.value));
}

}  // namespace dravo::agents
