/*
 * Answers the geocode requests with JSON taken from the current place index. Each handler first
 * obtains the index and stops if a 502 was sent, then turns the query texts into bounded values
 * and asks the index. For place lookups, answerFailure replies when the lookup failed, otherwise
 * answerPlaces writes the list. Unreadable limits and radii fall back to defaults, while bad
 * coordinates are refused with 400.
 */
#include "geocode/geocode_routes.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "geocode/place_search.h"
#include "http/answer.h"

namespace dravo::geocode {
namespace {

using httpd::Request;
using httpd::Response;

// The index, or null after answering 502 with the hint to build it.
std::shared_ptr<PlaceIndex> indexOr502(Response& res) {
    // The caller's shared pointer keeps this index alive for the whole request, even if another
    // one is made current meanwhile.
    auto idx = currentIndex();
    if (idx && idx->built()) return idx;
    httpd::sendJson(res, nlohmann::json{{"error", "geocode index not built"}, {"hint", "run: dravo-server --geocode-index"}}, 502);
    return nullptr;
}

// The whole text must be a number, so "12km" and " 5" give nothing. from_chars also accepts "inf"
// and "nan", hence the finite check.
std::optional<double> number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Text such as "5x" or a value too large for int gives the fallback. "-3" does parse, and the
// callers' clamp raises it to 1.
int integer(const std::string& s, int fallback) {
    if (s.empty()) return fallback;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

void answerPlaces(Response& res, const std::vector<Place>& places) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : places) {
        nlohmann::ordered_json r;
        r["id"] = p.id;
        r["name"] = p.name;
        r["name_en"] = p.nameEn;
        r["kind"] = p.kind;
        r["kind_label"] = p.kindLabel;
        r["lat"] = p.lat;
        r["lng"] = p.lng;
        r["population"] = p.population;
        r["src"] = p.src;
        list.push_back(std::move(r));
    }
    nlohmann::ordered_json body;
    body["count"] = places.size();
    body["results"] = std::move(list);
    httpd::sendJson(res, body);
}

// "lat" and "lng" when present must both be numbers in range.
bool readCentre(const Request& req, std::optional<double>& lat, std::optional<double>& lng, bool required) {
    bool hasLat = req.hasQuery("lat") && !req.query("lat").empty();
    bool hasLng = req.hasQuery("lng") && !req.query("lng").empty();
    // With neither given, a search goes on without a centre, but a reverse lookup cannot.
    if (!hasLat && !hasLng) return !required;
    // Half a pair is refused: lat=35.7 with an empty lng leaves lng unset and the result false.
    lat = number(req.query("lat"));
    lng = number(req.query("lng"));
    return lat && lng && *lat >= -90 && *lat <= 90 && *lng >= -180 && *lng <= 180;
}

}  // namespace

void search(Request& req, Response& res) {
    auto idx = indexOr502(res);
    if (!idx) return;
    SearchQuery q;
    q.q = req.query("q");
    // A limit of 100 becomes 20, 0 becomes 1, and unreadable text becomes 8.
    q.limit = std::clamp(integer(req.query("limit"), 8), 1, 20);
    if (!readCentre(req, q.lat, q.lng, false)) return httpd::sendError(res, 400, "invalid coordinates");
    // An unreadable radius keeps the default of SearchQuery; 50 is raised to 100.
    if (auto r = number(req.query("radius"))) q.radius = std::clamp(*r, 100.0, 800000.0);
    auto out = idx->search(q);
    if (httpd::answerFailure(res, out)) return;
    answerPlaces(res, out.value);
}

void cities(Request& req, Response& res) {
    auto idx = indexOr502(res);
    if (!idx) return;
    int limit = std::clamp(integer(req.query("limit"), 20), 1, 50);
    auto out = idx->cities(req.query("q"), limit);
    if (httpd::answerFailure(res, out)) return;
    answerPlaces(res, out.value);
}

void reverse(Request& req, Response& res) {
    auto idx = indexOr502(res);
    if (!idx) return;
    std::optional<double> lat, lng;
    if (!readCentre(req, lat, lng, true)) return httpd::sendError(res, 400, "invalid coordinates");
    double radius = 5000;
    // Zero or a negative radius keeps 5000 here instead of being raised to a minimum; 60000 is
    // lowered to 50000.
    if (auto r = number(req.query("radius")); r && *r > 0) radius = std::min(*r, 50000.0);
    auto out = idx->reverse(*lat, *lng, radius);
    if (httpd::answerFailure(res, out)) return;
    answerPlaces(res, out.value);
}

void status(Request& req, Response& res) {
    auto idx = indexOr502(res);
    if (!idx) return;
    IndexStatus s = idx->status();
    nlohmann::ordered_json body;
    body["built"] = s.built;
    body["phase"] = s.phase;
    // The count is held as text; atoll turns empty text into 0.
    body["place_count"] = std::atoll(s.placeCount.c_str());
    body["updated_at"] = s.updatedAt;
    httpd::sendJson(res, body);
}

}  // namespace dravo::geocode
