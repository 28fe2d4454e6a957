#include "activity/activity_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "activity/revert.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "sync/sync_hook.h"
#include "text/text.h"

namespace dravo::activity {
namespace {

constexpr int64_t kDefaultPageSize = 50;
constexpr int64_t kMaxPageSize = 100;

int64_t pageParam(const httpd::Request& req) {
    auto v = parseInt(trim(req.query("page")));
    return v && *v >= 1 ? *v : 1;
}

int64_t pageSizeParam(const httpd::Request& req) {
    auto v = parseInt(trim(req.query("page_size")));
    if (!v || *v < 1) return kDefaultPageSize;
    return *v > kMaxPageSize ? kMaxPageSize : *v;
}

}  // namespace

void listLog(httpd::Request& req, httpd::Response& res) {
    db::Database& database = *req.ctx->main;
    int64_t page = pageParam(req), pageSize = pageSizeParam(req);
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    int64_t total = db::queryInt(*conn, "SELECT COUNT(*) FROM activity_log").value_or(0);

    db::Statement st(*conn,
                     "SELECT id, agent_id, agent_name, action, entity_type, entity_id, old_values, new_values, "
                     "created_at, reverted FROM activity_log ORDER BY id DESC LIMIT ? OFFSET ?");
    st.bindAll(pageSize, (page - 1) * pageSize);
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    while (st.step()) {
        nlohmann::ordered_json e;
        e["id"] = st.i64(0);
        e["agent_id"] = st.i64(1);
        e["agent_name"] = st.text(2);
        e["action"] = st.text(3);
        e["entity_type"] = st.text(4);
        e["entity_id"] = st.text(5);
        e["old_values"] = st.text(6);
        e["new_values"] = st.text(7);
        e["created_at"] = st.text(8);
        e["reverted"] = st.i64(9);
        entries.push_back(std::move(e));
    }
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    int64_t totalPages = total == 0 ? 1 : (total + pageSize - 1) / pageSize;
    nlohmann::ordered_json out;
    out["entries"] = std::move(entries);
    out["total"] = total;
    out["page"] = page;
    out["page_size"] = pageSize;
    out["total_pages"] = totalPages;
    httpd::sendJson(res, out);
}

void revert(httpd::Request& req, httpd::Response& res) {
    auto id = parseInt(req.param("id"));
    if (!id) return httpd::sendError(res, 400, "invalid id");
    db::Database& database = *req.ctx->main;
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);

    Entry e;
    {
        // The entry is read and marked inside one write transaction, so two users reverting the same
        // entry at once cannot both undo it.
        db::Transaction tx(*conn);
        if (!tx.ok()) return httpd::sendError(res, 500, tx.error());
        db::Statement st(*conn,
                         "SELECT id, action, entity_type, entity_id, COALESCE(old_values,''), "
                         "COALESCE(new_values,''), COALESCE(reverted,0) FROM activity_log WHERE id = ?");
        st.bind(1, *id);
        if (!st.step()) {
            if (!st.ok()) return httpd::sendError(res, 500, st.error());
            return httpd::sendError(res, 404, "activity not found");
        }
        e = {st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.i64(6) == 1};
        st.reset();
        if (e.reverted) return httpd::sendError(res, 400, "این عملیات قبلاً بازگردانی شده است");
        if (!isRevertibleAction(e.action)) return httpd::sendError(res, 400, "cannot revert this action type");
        if (const char* refusal = revertRefusal(e)) return httpd::sendError(res, 400, refusal);

        db::Status s = revertEntry(database, *conn, e);
        if (!s) {
            log::error("Revert failed", {{"activity_id", e.id}, {"error", s.error}});
            return httpd::sendError(res, 500, s.error);
        }
        db::Statement mark(*conn, "UPDATE activity_log SET reverted = 1 WHERE id = ?");
        mark.bind(1, e.id);
        if (db::Status m = mark.run(); !m) return httpd::sendError(res, 500, m.error);
        if (db::Status c = tx.commit(); !c) return httpd::sendError(res, 500, c.error);
    }

    writeActivityLogText(database, req.caller.agentId, req.caller.agentName, "revert", e.entityType, e.entityId,
                         "{}", nlohmann::json{{"reverted_activity_id", e.id}}.dump());
    double lat = 0, lng = 0;
    if (propertyCoordinates(e, lat, lng)) sync::scheduleSync("property_revert", lat, lng);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::activity
