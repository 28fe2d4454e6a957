#include "core/json.h"

#include <nlohmann/json.hpp>

#include "core/engine_errors.h"
#include "core/log.h"

namespace dravo::httpd {
namespace {

// The message a client may see: a failure of ours that carries the database engine's own words is logged
// and answered in general terms.
template <class J>
void hideEngineText(J& body, int status) {
    if (status < 500 || !body.is_object()) return;
    auto it = body.find("error");
    if (it == body.end() || !it->is_string()) return;
    const std::string message = it->template get<std::string>();
    if (!server::carriesEngineError(message)) return;
    log::error("Internal error answered", {{"status", status}, {"error", message}});
    *it = server::kInternalErrorText;
}

template <class J>
void send(Response& res, const J& given, int status) {
    res.status = status;
    res.contentType = "application/json; charset=utf-8";
    res.handled = true;
    if (status < 500) {
        res.body = given.dump(-1, ' ', false, J::error_handler_t::replace);
        return;
    }
    J body = given;  // only failures are ever changed, so only they are copied
    hideEngineText(body, status);
    res.body = body.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

void sendJson(Response& res, const nlohmann::json& body, int status) { send(res, body, status); }

void sendJson(Response& res, const nlohmann::ordered_json& body, int status) { send(res, body, status); }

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
