#pragma once
// The order every request runs through: cross-origin preflight, open routes, static uploads, the web UI,
// then authentication, permission, archive guard and the handler.
#include "core/request.h"
#include "http/router.h"

namespace dravo::server {

struct ServerContext;

class Dispatcher {
public:
    Dispatcher(ServerContext& ctx, httpd::Router router) : ctx_(ctx), router_(std::move(router)) {}
    void handle(httpd::Request& req, httpd::Response& res) const;
    const httpd::Router& router() const { return router_; }

private:
    bool serveUploads(httpd::Request& req, httpd::Response& res) const;
    ServerContext& ctx_;
    httpd::Router router_;
};

}  // namespace dravo::server
