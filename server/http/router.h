#pragma once
// Route table: every route is one line naming its method, path (with :params), permission and
// whether it is refused on the archive database.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/request.h"

namespace dravo::httpd {

using Handler = std::function<void(Request&, Response&)>;

enum class Access {
    Open,  // no authentication
    Auth,  // authenticated caller
};

// Refused when the request targets the archive database.
inline constexpr bool RO = true;

// Largest request bodies, refused from the request's head before any of the body is read: open routes
// (the login) take small bodies only, the others JSON of a few MiB unless the route sets its own limit.
inline constexpr uint64_t kOpenRouteBody = 64 * 1024;
inline constexpr uint64_t kDefaultBody = 4u << 20;

struct Route {
    Method method;
    std::string pattern;
    std::vector<std::string> segments;
    Access access;
    std::string permission;  // empty: none beyond authentication
    bool readOnlyGuard;
    Handler handler;
    uint64_t maxBody = 0;  // 0: kOpenRouteBody or kDefaultBody

    // A limit of its own, for routes that take files.
    Route& bodyLimit(uint64_t bytes) {
        maxBody = bytes;
        return *this;
    }
    uint64_t bodyLimit() const { return maxBody ? maxBody : (access == Access::Open ? kOpenRouteBody : kDefaultBody); }
};

class Router {
public:
    // Each returns the route just added (valid until the next one is added), e.g. to set its body limit.
    Route& open(Method m, std::string pattern, Handler h);
    Route& add(Method m, std::string pattern, Handler h, std::string permission = {}, bool readOnlyGuard = false);

    Route& get(std::string p, Handler h, std::string perm = {}, bool ro = false) {
        return add(Method::Get, std::move(p), std::move(h), std::move(perm), ro);
    }
    Route& post(std::string p, Handler h, std::string perm = {}, bool ro = false) {
        return add(Method::Post, std::move(p), std::move(h), std::move(perm), ro);
    }
    Route& put(std::string p, Handler h, std::string perm = {}, bool ro = false) {
        return add(Method::Put, std::move(p), std::move(h), std::move(perm), ro);
    }
    Route& del(std::string p, Handler h, std::string perm = {}, bool ro = false) {
        return add(Method::Delete, std::move(p), std::move(h), std::move(perm), ro);
    }
    Route& patch(std::string p, Handler h, std::string perm = {}, bool ro = false) {
        return add(Method::Patch, std::move(p), std::move(h), std::move(perm), ro);
    }

    // The route for method+path with its parameters, or nullptr. Static segments win over parameters.
    const Route* match(Method m, std::string_view path,
                       std::vector<std::pair<std::string, std::string>>& params) const;
    // Does any route exist for this path under another method? (405 vs 404)
    bool pathKnown(std::string_view path) const;
    // Does an open route own this path under any method? A pattern without parameters must equal the
    // path; one ending in "/*name" owns every path below its prefix.
    bool openPath(std::string_view path) const;

    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

std::string_view methodName(Method m);

}  // namespace dravo::httpd
