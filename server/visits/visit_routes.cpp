/*
 * Turns HTTP requests into visit operations and the results into JSON. The list handler builds its
 * own filtered query, while the writing handlers read the id or body, run the matching rule
 * function through httpd::perform, log the change and then answer. A handler returns at the first
 * step that fails, so nothing is logged for a refused write.
 */
#include "visits/visit_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "auth/permissions.h"
#include "core/json.h"
#include "db/list_query.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/list_answer.h"
#include "http/params.h"
#include "text/text.h"
#include "visits/visit_rules.h"

namespace dravo::visits {
namespace {

// On false the 400 has already been sent, so the caller must return without answering again. Wrong
// members are not tested one by one: the reader is asked once, after the last of them.
bool readInput(const httpd::Request& req, httpd::Response& res, VisitInput& in) {
    httpd::BodyReader b(req);
    if (!b.parsed()) {
        httpd::sendError(res, 400, "invalid request");
        return false;
    }
    b.number("lat", in.lat);
    b.number("lng", in.lng);
    b.integer("customer_id", in.customerId);
    b.integer("agent_id", in.agentId);
    b.text("start", in.start);
    b.integer("duration", in.duration);
    b.text("status", in.status);
    b.text("notes", in.notes);
    b.text("outcome", in.outcome);
    if (!b.ok()) {
        httpd::sendError(res, 400, b.error());
        return false;
    }
    return true;
}

// A new visit names its listing and customer; the time has no default either.
bool complete(httpd::Response& res, const VisitInput& in) {
    // Tests presence, not value: a latitude of 0 counts as given, and an empty start passes here
    // to be refused later by validStart(). Updates skip this test because absent members keep
    // their stored value.
    if (in.lat && in.lng && in.customerId && in.start) return true;
    httpd::sendError(res, 400, "ملک، مشتری و زمان بازدید الزامی است");
    return false;
}

// The writer's identity comes from the request's caller, not from the body, so an agent_id in the
// body can name whose visit it is but not who is writing.
Actor actorOf(const httpd::Request& req) { return {req.caller.agentId, auth::isPrivilegedRole(req.caller.role)}; }

nlohmann::ordered_json record(const Visit& v) { return visitTable().json(v); }

// A list row: the visit, then the names the screens show beside it.
const db::RowReader& listReader() {
    // The joined columns come after the visit's own 12, so customer_name is read from column 12
    // and address from column 15. Their order must match the end of the SELECT list in listVisits.
    static const db::RowReader reader = [](db::Statement& row, nlohmann::ordered_json& out, std::string&) {
        out = visitTable().rowJson(row);
        int col = visitTable().size();
        out["customer_name"] = row.text(col);
        out["customer_phone"] = row.text(col + 1);
        out["agent_name"] = row.text(col + 2);
        out["address"] = row.text(col + 3);
        return true;
    };
    return reader;
}

// "YYYY-MM-DD" alone as the upper bound means the whole day: every stored time of that day sorts below it.
std::string upperBound(std::string to) {
    // "2024-05-01" becomes "2024-05-01 24", which sorts after "2024-05-01 23:59:59" and before
    // "2024-05-02". A value of any other length is compared as it was given.
    to = trim(to);
    return to.size() == 10 ? to + " 24" : to;
}

}  // namespace

void listVisits(httpd::Request& req, httpd::Response& res) {
    db::Filter f;
    f.text(trim(req.query("from")), "v.start >= ?")
        .text(req.query("to").empty() ? std::string() : upperBound(req.query("to")), "v.start <= ?")
        .integer(req.query("customer_id"), "v.customer_id = ?")
        .text(trim(req.query("status")), "v.status = ?");
    // Agents see their own visits only, whatever they ask for.
    if (auth::isPrivilegedRole(req.caller.role)) f.integer(req.query("agent_id"), "v.agent_id = ?");
    else f.add("v.agent_id = ?", {req.caller.agentId});
    // Either parameter alone enters this branch, and then both must parse as numbers. The match is
    // exact equality, so a client has to send the coordinates as they are stored.
    if (!req.query("lat").empty() || !req.query("lng").empty()) {
        auto lat = parseDouble(trim(req.query("lat"))), lng = parseDouble(trim(req.query("lng")));
        if (!lat || !lng) return httpd::sendError(res, 400, "lat and lng: expected numbers");
        f.add("v.lat = ? AND v.lng = ?", {*lat, *lng});
    }
    // LEFT JOIN keeps a visit in the list when its customer, agent or listing no longer exists.
    // The subquery picks a single melk row, so several listings at the same point do not repeat
    // the visit.
    const std::string from =
        " FROM visits v LEFT JOIN customers c ON c.id = v.customer_id LEFT JOIN agents a ON a.id = v.agent_id "
        "LEFT JOIN melk m ON m.rowid = (SELECT rowid FROM melk WHERE lat = v.lat AND lng = v.lng LIMIT 1)";
    // A deep page steps over the visits' index alone; the names and the listing's address are looked up
    // for the page's own rows. The id ends the order, so visits at the same time keep one order.
    const db::SeekPage seek{"SELECT " + visitTable().select("v") +
                                ", TRIM(COALESCE(c.first_name,'') || ' ' || COALESCE(c.last_name,'')), "
                                "COALESCE(c.phone1_new,''), TRIM(COALESCE(a.first_name,'') || ' ' || "
                                "COALESCE(a.last_name,'')), COALESCE(m.address,'')" + from,
                            "visits v", "v", f.sql(), " ORDER BY v.start, v.id"};
    // The count needs no joins because the filter names only columns of v. Both queries take the
    // same f.args(), so they must share the same WHERE text.
    httpd::queryList(req, res, "SELECT COUNT(*) FROM visits v" + f.sql(), seek.head + seek.where + seek.order,
                     f.args(), listReader(), &seek);
}

void createVisit(httpd::Request& req, httpd::Response& res) {
    VisitInput in;
    if (!readInput(req, res, in) || !complete(res, in)) return;
    // The inner call is the overload from the visit rules that takes a connection, chosen by its
    // arguments.
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return createVisit(conn, in, actorOf(req)); });
    if (!out) return;
    auto rec = record(*out);
    activity::writeActivityLog(req, "create", "visit", std::to_string(out->id), nlohmann::ordered_json::object(), rec);
    httpd::sendJson(res, rec);
}

void updateVisit(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    VisitInput in;
    if (!httpd::pathInt(req, res, "id", id, "شناسه بازدید نامعتبر است") || !readInput(req, res, in)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return updateVisit(conn, id, in, actorOf(req)); });
    if (!out) return;
    auto after = record(out->after);
    // Both rows come from the rule function, which read them inside its transaction, so the log
    // shows what was stored rather than what the body asked for.
    activity::writeActivityLog(req, "update", "visit", std::to_string(id), record(out->before), after);
    httpd::sendJson(res, after);
}

void deleteVisit(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!httpd::pathInt(req, res, "id", id, "شناسه بازدید نامعتبر است")) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return deleteVisit(conn, id, actorOf(req)); });
    if (!out) return;
    // The visit returned by the rule function supplies the log's "before" side; the empty object
    // stands for nothing being left.
    activity::writeActivityLog(req, "delete", "visit", std::to_string(id), record(*out),
                               nlohmann::ordered_json::object());
    httpd::sendStatusOk(res);
}

}  // namespace dravo::visits
