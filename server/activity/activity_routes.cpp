#include "activity/activity_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "activity/log_page.h"
#include "activity/revert.h"
#include "core/context.h"
#include "core/json.h"
#include "http/answer.h"
#include "http/list_answer.h"
#include "http/params.h"
#include "sync/sync_hook.h"

namespace dravo::activity {

void listLog(httpd::Request& req, httpd::Response& res) {
    db::PageParams page = httpd::paginationParams(req);
    // The log lives in the main database, whichever one the caller is using.
    std::string err;
    auto conn = req.ctx->main->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    auto read = readLogPageJson(*conn, page);
    if (httpd::answerFailure(res, read)) return;
    httpd::sendListPageJson(res, read.value.entries, read.value.total, page, "entries");
}

void revert(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!httpd::pathInt(req, res, "id", id, "invalid id")) return;
    // The log and everything it reverts live in the main database, whichever one the caller is using.
    db::Database& database = *req.ctx->main;
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    auto reverted = revertActivity(database, *conn, id);
    if (httpd::answerFailure(res, reverted)) return;

    const Entry& e = reverted.value;
    writeActivityLogText(database, req.caller.agentId, req.caller.agentName, "revert", e.entityType, e.entityId,
                         "{}", nlohmann::json{{"reverted_activity_id", e.id}}.dump());
    double lat = 0, lng = 0;
    if (propertyCoordinates(e, lat, lng)) sync::scheduleSync("property_revert", lat, lng);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::activity
