#pragma once
// The order every request runs through: cross-origin preflight, open routes, static uploads, the web UI,
// then authentication, permission, archive guard and the handler.
#include "http/router.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::httpd {

class Dispatcher {
public:
    Dispatcher(server::ServerContext& ctx, Router router) : ctx_(ctx), router_(std::move(router)) {}
    void handle(Request& req, Response& res) const;
    const Router& router() const { return router_; }

private:
    bool serveUploads(Request& req, Response& res) const;
    server::ServerContext& ctx_;
    Router router_;
};

}  // namespace dravo::httpd
