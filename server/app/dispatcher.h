#pragma once
// The order every request runs through: cross-origin preflight, open routes, static uploads, the web UI,
// then authentication, permission, archive guard and the handler.
#include "core/request.h"
#include "http/listener.h"
#include "http/router.h"

namespace dravo::server {

struct ServerContext;

class Dispatcher {
public:
    Dispatcher(ServerContext& ctx, httpd::Router router) : ctx_(ctx), router_(std::move(router)) {}
    void handle(httpd::Request& req, httpd::Response& res) const;
    // Looks at a request before its body is read: a body beyond the route's limit is refused (413), one
    // without a length (chunked) too (411), and a large body for an authenticated route only comes in
    // after its token has been checked. False after filling `res` with the refusal.
    bool admit(httpd::Request& req, httpd::Response& res, const httpd::BodyAnnouncement& body) const;
    const httpd::Router& router() const { return router_; }

private:
    bool serveUploads(httpd::Request& req, httpd::Response& res) const;
    ServerContext& ctx_;
    httpd::Router router_;
};

}  // namespace dravo::server
