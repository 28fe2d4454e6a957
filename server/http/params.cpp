/*
 * Turns a path parameter or a pooled connection into something a handler can use; on failure the
 * error answer is already in the Response, so the caller just returns.
 */
#include "http/params.h"

#include "core/json.h"
#include "text/text.h"

namespace dravo::httpd {

bool pathInt(const Request& req, Response& res, std::string_view name, int64_t& out, std::string_view invalidMessage,
             bool positiveOnly) {
    auto v = parseInt(req.param(name));
    if (!v || (positiveOnly && *v <= 0)) {
        sendError(res, 400, invalidMessage);
        return false;
    }
    // Not reached on a refusal, so the caller's out keeps its value.
    out = *v;
    return true;
}

db::PooledConnection connectOr500(Request& req, Response& res) {
    std::string err;
    db::PooledConnection conn = req.db ? req.db->acquire(&err) : db::PooledConnection();
    if (!conn) sendError(res, 500, err.empty() ? "database not available" : err);
    return conn;
}

}  // namespace dravo::httpd
