/*
 * Keeps the routes in the order they were registered and finds the one for a request by comparing
 * path segments. A pattern is split once, at registration; a request's path is split at lookup and
 * scored against one route after another. match() keeps the best score for its method and only
 * then extracts parameters, while pathKnown() and openPath() ignore the method and answer yes or
 * no. Nothing locks the shared table, so registration has to be finished before lookups run on
 * other threads.
 */
#include "http/router.h"

#include "text/text.h"

namespace dravo::httpd {
namespace {

// Views into `path`, which outlives them: a request's path is split on every request, and copying its
// segments cost a tile (five of them) more allocations than the whole rest of its answer.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> out;
    out.reserve(8);
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        // Repeated and trailing slashes leave no empty segment: "//a/b/" gives "a" and "b".
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j;
    }
    return out;
}

// Score: number of static segments matched, so /agents/me beats /agents/:id; -1 when the route does not
// match. Nothing is copied: most routes are ruled out on their first segment.
int scoreSegments(const Route& r, const std::vector<std::string_view>& parts) {
    int score = 0;
    size_t n = r.segments.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& seg = r.segments[i];
        if (!seg.empty() && seg[0] == '*') return i < parts.size() ? score : -1;  // at least one segment
        if (i >= parts.size()) return -1;
        if (!seg.empty() && seg[0] == ':') {
            // ":name.ext" (the tile routes' ":y.png") takes the segment without its literal ending.
            size_t dot = seg.find('.');
            if (dot != std::string::npos) {
                std::string_view ending = std::string_view(seg).substr(dot);
                // Equal length is refused too, so the parameter is never empty: ":y.png" takes
                // "2.png" but not ".png".
                if (parts[i].size() <= ending.size() || !endsWith(parts[i], ending)) return -1;
            }
        } else if (seg == parts[i]) {
            ++score;
        } else {
            return -1;
        }
    }
    // Leftover path segments rule the route out, as /tiles/1/2/3 does for /tiles/:z/:x.
    return parts.size() == n ? score : -1;
}

// The parameters of a route that matched.
void takeParams(const Route& r, const std::vector<std::string_view>& parts,
                std::vector<std::pair<std::string, std::string>>& params) {
    // match() comes here only with a route found, so after a failed lookup the caller's vector
    // keeps its old contents.
    params.clear();
    size_t named = 0;
    for (const auto& seg : r.segments) named += !seg.empty() && (seg[0] == ':' || seg[0] == '*');
    if (named) params.reserve(named);
    // parts[i] stays in range because scoreSegments() accepted this route for the same parts.
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const std::string& seg = r.segments[i];
        if (!seg.empty() && seg[0] == '*') {
            std::string rest;
            for (size_t k = i; k < parts.size(); ++k) {
                rest += "/";
                rest += parts[k];
            }
            params.emplace_back(seg.substr(1), rest);
            return;
        }
        if (seg.empty() || seg[0] != ':') continue;
        size_t dot = seg.find('.');
        if (dot == std::string::npos) {
            params.emplace_back(seg.substr(1), std::string(parts[i]));
        } else {
            size_t ending = seg.size() - dot;
            // For ":y.png" and "6451.png", dot is 2 and ending 4, which leaves the name "y" and
            // the value "6451".
            params.emplace_back(seg.substr(1, dot - 1), std::string(parts[i].substr(0, parts[i].size() - ending)));
        }
    }
}

}  // namespace

std::string_view methodName(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
        case Method::Options: return "OPTIONS";
    }
    return "GET";
}

Route& Router::open(Method m, std::string pattern, Handler h) {
    // The views point into pattern, so their text is copied into segs before pattern is moved into
    // the route.
    auto views = splitPath(pattern);
    std::vector<std::string> segs(views.begin(), views.end());
    routes_.push_back({m, std::move(pattern), std::move(segs), Access::Open, {}, false, std::move(h), 0});
    return routes_.back();
}

Route& Router::add(Method m, std::string pattern, Handler h, std::string permission, bool readOnlyGuard) {
    auto views = splitPath(pattern);
    std::vector<std::string> segs(views.begin(), views.end());
    routes_.push_back({m, std::move(pattern), std::move(segs), Access::Auth, std::move(permission), readOnlyGuard,
                       std::move(h), 0});
    return routes_.back();
}

const Route* Router::match(Method m, std::string_view path,
                           std::vector<std::pair<std::string, std::string>>& params) const {
    auto parts = splitPath(path);
    const Route* best = nullptr;
    int bestScore = -1;
    for (const auto& r : routes_) {
        if (r.method != m) continue;
        int s = scoreSegments(r, parts);
        // Strictly greater: on a tie the route registered first wins. Starting at -1 lets a route
        // of parameters alone, with score 0, still match.
        if (s > bestScore) {
            bestScore = s;
            best = &r;
        }
    }
    if (best) takeParams(*best, parts, params);
    return best;
}

bool Router::pathKnown(std::string_view path) const {
    auto parts = splitPath(path);
    for (const auto& r : routes_)
        if (scoreSegments(r, parts) >= 0) return true;
    return false;
}

bool Router::openPath(std::string_view path) const {
    std::vector<std::string_view> parts;
    bool split = false;
    for (const auto& r : routes_) {
        if (r.access != Access::Open) continue;
        std::string_view pattern = r.pattern;
        if (auto star = pattern.rfind("/*"); star != std::string_view::npos) {
            if (startsWith(path, pattern.substr(0, star + 1))) return true;
        } else if (pattern.find(':') == std::string_view::npos) {
            if (path == pattern) return true;
        } else {
            // Split at most once, and only when a pattern with parameters needs it.
            if (!split) parts = splitPath(path), split = true;
            if (scoreSegments(r, parts) >= 0) return true;
        }
    }
    return false;
}

}  // namespace dravo::httpd
