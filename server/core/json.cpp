#include "core/json.h"

#include <nlohmann/json.hpp>

namespace dravo::httpd {

void sendJson(Response& res, const nlohmann::json& body, int status) {
    res.status = status;
    res.contentType = "application/json; charset=utf-8";
    res.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    res.handled = true;
}

void sendJson(Response& res, const nlohmann::ordered_json& body, int status) {
    res.status = status;
    res.contentType = "application/json; charset=utf-8";
    res.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    res.handled = true;
}

void sendError(Response& res, int status, std::string_view message) {
    sendJson(res, nlohmann::json{{"error", std::string(message)}}, status);
}

void sendStatusOk(Response& res) { sendJson(res, nlohmann::json{{"status", "ok"}}); }

bool parseBody(const Request& req, Response& res, nlohmann::json& out, std::string_view invalidMessage) {
    out = nlohmann::json::parse(req.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        sendError(res, 400, invalidMessage);
        return false;
    }
    return true;
}

}  // namespace dravo::httpd
