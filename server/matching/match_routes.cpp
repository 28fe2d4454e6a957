#include "matching/match_routes.h"

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "customers/customer_record.h"
#include "core/json.h"
#include "core/log.h"
#include "http/list_answer.h"
#include "matching/matching.h"
#include "text/text.h"

namespace dravo::matching {
namespace {

using Json = nlohmann::ordered_json;

// Listings always come from the main database: the archive holds no available listing.
db::Database& listingsDb(const httpd::Request& req) { return *req.ctx->main; }

// Customers of the request's database matched against the listings of the main one; null after answering 500.
std::shared_ptr<const MatchAll> matchEveryCustomer(const httpd::Request& req, httpd::Response& res) {
    std::string err;
    auto m = sharedMatchAll(*req.db, listingsDb(req), err);
    if (!m) {
        log::error("match all failed", {{"error", err}});
        httpd::sendError(res, 500, err);
    }
    return m;
}

void sendText(httpd::Response& res, std::string body) {
    res.status = 200;
    res.contentType = "application/json; charset=utf-8";
    res.body = std::move(body);
    res.handled = true;
}

}  // namespace

void matchCustomer(httpd::Request& req, httpd::Response& res) {
    auto id = parseInt(req.param("id"));
    if (!id) {
        httpd::sendError(res, 400, "invalid customer id");
        return;
    }
    std::string err;
    customers::Customer customer;
    {
        auto conn = req.db->acquire(&err);
        if (!conn) {
            httpd::sendError(res, 500, err);
            return;
        }
        auto found = customers::loadCustomer(*conn, *id);
        if (found.failed()) return httpd::sendError(res, 500, found.error);
        if (found.missing()) return httpd::sendError(res, 404, "Customer not found");
        customer = found.value;
    }
    std::vector<Property> matches;
    auto conn = listingsDb(req).acquire(&err);
    if (!conn || !queryMatch(*conn, criteriaOf(customer), matches, err))
        log::error("matchPropertiesForCustomer: " + err, {{"customer_id", *id}});
    Json out = Json::array();
    for (const auto& p : matches) out.push_back(properties::propertyTable().json(p));
    httpd::sendJson(res, out);
}

void matchAllCustomers(httpd::Request& req, httpd::Response& res) {
    auto m = matchEveryCustomer(req, res);
    if (!m) return;
    if (req.hasQuery("page")) return sendText(res, matchAllPageBody(*m, httpd::paginationParams(req)));
    // Every customer's matches together run to hundreds of megabytes in a large office: written while they
    // are sent instead of first gathered. The matching itself is done; what is written needs no database.
    res.status = 200;
    res.contentType = "application/json; charset=utf-8";
    res.handled = true;
    res.stream = [m](const httpd::Response::BodyWriter& write) { writeMatchAll(*m, write); };
}

void customerDashboard(httpd::Request& req, httpd::Response& res) {
    auto m = matchEveryCustomer(req, res);
    if (!m) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    // Counting every customer costs as much as a page may: kept, like the matching, while they are unchanged.
    const CustomerFigures figures = sharedCustomerFigures(*req.db, *conn);
    if (!req.hasQuery("page")) return sendText(res, dashboardBody(*conn, *m, nullptr, &figures));
    db::PageParams page = httpd::paginationParams(req);
    sendText(res, dashboardBody(*conn, *m, &page, &figures));
}

}  // namespace dravo::matching
