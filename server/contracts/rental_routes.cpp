// Rental contracts: a contract with a rental period (start, duration, end) and a warning lead time.
#include <nlohmann/json.hpp>

#include <ctime>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "contracts/body_fields.h"
#include "contracts/contract_record.h"
#include "contracts/contract_routes.h"
#include "contracts/contract_text.h"
#include "db/list_query.h"
#include "http/list_answer.h"
#include "core/json.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::contracts {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kInvalidRequest = "invalid request";

struct RentalInfo {
    Contract contract;
    int64_t daysRemaining = 0;
    bool expiringSoon = false;
};

Json rentalJson(const RentalInfo& r) {
    Json j = contractJson(r.contract);
    j.erase("property_address");
    j["property_address"] = r.contract.propertyAddress;
    j["tenant_name"] = r.contract.tenantName;
    j["days_remaining"] = r.daysRemaining;
    j["expiring_soon"] = r.expiringSoon;
    return j;
}

// Every contract with an end date, soonest end first, with its remaining days worked out now.
bool loadRentals(const httpd::Request& req, std::vector<RentalInfo>& out, std::string& err) {
    auto conn = req.db->acquire(&err);
    if (!conn) return false;
    db::Statement st(*conn, "SELECT " + contractColumns() +
                                " FROM contracts c WHERE c.rent_end_date IS NOT NULL AND c.rent_end_date != '' "
                                "ORDER BY c.rent_end_date ASC");
    std::time_t now = std::time(nullptr);
    while (st.step()) {
        RentalInfo info;
        info.contract = readContract(st);
        auto end = parseDay(info.contract.rentEndDate);
        if (!end) {
            log::warn("rental contract with an unreadable end date skipped",
                      {{"contract_id", info.contract.id}, {"rent_end_date", info.contract.rentEndDate}});
            continue;
        }
        info.daysRemaining = daysRemaining(*end, now);
        int64_t lead = info.contract.notificationDaysBefore > 0 ? info.contract.notificationDaysBefore : 30;
        info.expiringSoon = info.daysRemaining <= lead;
        out.push_back(std::move(info));
    }
    if (!st.ok()) {
        err = st.error();
        return false;
    }
    return true;
}

struct Period {
    std::string start, end;
    int64_t duration = 0, notify = 0;
};

// An empty or unreadable start is today; a duration ≤ 0 is a year; a lead ≤ 0 is 30 days.
Period periodOf(const std::optional<std::string>& start, std::optional<int64_t> duration,
                std::optional<int64_t> notify) {
    Period p;
    Day first = today();
    if (start && !start->empty()) {
        if (auto d = parseDay(*start)) first = *d;
    }
    p.duration = duration.value_or(0) > 0 ? *duration : 365;
    p.notify = notify.value_or(0) > 0 ? *notify : 30;
    p.start = formatDay(first);
    p.end = formatDay(addDays(first, p.duration));
    return p;
}

struct RentalRequest {
    std::optional<double> lat, lng;
    std::optional<int64_t> templateId, duration, notify;
    std::optional<std::string> start, content;
};

bool parseRental(const httpd::Request& req, httpd::Response& res, RentalRequest& r) {
    nlohmann::json b;
    if (!httpd::parseBody(req, res, b, kInvalidRequest)) return false;
    if (!body::number(b, "property_lat", r.lat) || !body::number(b, "property_lng", r.lng) ||
        !body::integer(b, "template_id", r.templateId) || !body::text(b, "rent_start_date", r.start) ||
        !body::integer(b, "rent_duration_days", r.duration) ||
        !body::integer(b, "notification_days_before", r.notify) || !body::text(b, "content", r.content)) {
        httpd::sendError(res, 400, kInvalidRequest);
        return false;
    }
    return true;
}

void sendList(httpd::Response& res, const std::vector<RentalInfo>& list) {
    Json out = Json::array();
    for (const auto& r : list) out.push_back(rentalJson(r));
    httpd::sendJson(res, out);
}

}  // namespace

void listRentalContracts(httpd::Request& req, httpd::Response& res) {
    std::vector<RentalInfo> all;
    std::string err;
    if (!loadRentals(req, all, err)) {
        httpd::sendError(res, 500, err);
        return;
    }
    if (!req.hasQuery("page")) {
        Json out;  // null when there is none, like every plain list
        for (const auto& r : all) out.push_back(rentalJson(r));
        httpd::sendJson(res, out);
        return;
    }
    db::PageParams page = httpd::paginationParams(req);
    Json data;
    for (int64_t i = page.offset(); i < static_cast<int64_t>(all.size()) && i < page.offset() + page.pageSize; ++i)
        data.push_back(rentalJson(all[static_cast<size_t>(i)]));
    Json out;
    out["data"] = std::move(data);
    out["total"] = static_cast<int64_t>(all.size());
    out["page"] = page.page;
    out["page_size"] = page.pageSize;
    out["total_pages"] = db::totalPages(static_cast<int64_t>(all.size()), page.pageSize);
    httpd::sendJson(res, out);
}

void expiringRentalContracts(httpd::Request& req, httpd::Response& res) {
    int64_t days = parseInt(trim(req.query("days"))).value_or(30);
    std::vector<RentalInfo> all, within;
    std::string err;
    if (!loadRentals(req, all, err)) {
        httpd::sendError(res, 500, err);
        return;
    }
    for (auto& r : all)
        if (r.daysRemaining >= 0 && r.daysRemaining <= days) within.push_back(std::move(r));
    sendList(res, within);
}

void checkExpiringRentals(httpd::Request& req, httpd::Response& res) {
    std::vector<RentalInfo> all;
    std::string err;
    if (!loadRentals(req, all, err)) {
        httpd::sendError(res, 500, err);
        return;
    }
    Json expiring = Json::array();
    for (const auto& r : all)
        if (r.expiringSoon) expiring.push_back(rentalJson(r));
    Json out;
    out["count"] = static_cast<int64_t>(expiring.size());
    out["expiring"] = std::move(expiring);
    httpd::sendJson(res, out);
}

void createRentalContract(httpd::Request& req, httpd::Response& res) {
    RentalRequest r;
    if (!parseRental(req, res, r)) return;
    double lat = r.lat.value_or(0), lng = r.lng.value_or(0);
    if (lat == 0 && lng == 0) {
        httpd::sendError(res, 400, "مشخصات ملک الزامی است");
        return;
    }
    Period period = periodOf(r.start, r.duration, r.notify);
    int64_t templateId = r.templateId.value_or(0);
    if (templateId <= 0) templateId = settings::readIntOrZero(*req.ctx->main, "default_rental_template_id");

    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    db::Transaction tx(*conn);
    if (!tx.ok()) {
        httpd::sendError(res, 500, tx.error());
        return;
    }
    {
        db::Statement st(*conn, "SELECT 1 FROM melk WHERE lat = ? AND lng = ? LIMIT 1");
        st.bindAll(lat, lng);
        if (!st.step()) {
            if (!st.ok()) httpd::sendError(res, 500, st.error());
            else httpd::sendError(res, 404, "ملک یافت نشد");
            return;
        }
    }
    std::optional<std::string> templateText;
    if (templateId > 0) {
        db::Statement st(*conn, "SELECT body FROM contract_templates WHERE id = ?");
        st.bind(1, templateId);
        if (st.step()) templateText = st.text(0);
    }
    std::string content = r.content.value_or("");
    bool fillFromTemplate = content.empty() && templateText;

    int64_t existingId = 0;
    {
        db::Statement st(*conn,
                         "SELECT id FROM contracts WHERE property_lat = ? AND property_lng = ? AND rent_end_date IS NOT "
                         "NULL AND rent_end_date != '' ORDER BY id DESC LIMIT 1");
        st.bindAll(lat, lng);
        if (st.step()) existingId = st.i64(0);
        else if (!st.ok()) {
            httpd::sendError(res, 500, st.error());
            return;
        }
    }

    int64_t id = existingId;
    Contract before;
    if (existingId != 0) {
        loadContract(*conn, existingId, before, err);
        if (fillFromTemplate && !resolveContractText(*conn, *templateText, lat, lng, existingId, content, err)) {
            httpd::sendError(res, 500, err);
            return;
        }
        // A registration without any text keeps the contract's stored text instead of wiping it.
        if (content.empty()) content = before.content;
        db::Statement up(*conn,
                         "UPDATE contracts SET template_id = ?, rent_start_date = ?, rent_end_date = ?, "
                         "rent_duration_days = ?, notification_days_before = ?, content = ?, "
                         "updated_at = datetime('now','localtime') WHERE id = ?");
        up.bindAll(templateId, period.start, period.end, period.duration, period.notify, content, existingId);
        if (!up.run()) {
            httpd::sendError(res, 500, up.error());
            return;
        }
    } else {
        if (fillFromTemplate && !resolveContractText(*conn, *templateText, lat, lng, 0, content, err)) {
            httpd::sendError(res, 500, err);
            return;
        }
        db::Statement ins(*conn,
                          "INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, "
                          "rent_end_date, rent_duration_days, notification_days_before, created_at, updated_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
        ins.bindAll(templateId, lat, lng, content, period.start, period.end, period.duration, period.notify);
        if (!ins.run()) {
            httpd::sendError(res, 500, ins.error());
            return;
        }
        id = conn->lastInsertId();
        if (fillFromTemplate) {
            if (!resolveContractText(*conn, *templateText, lat, lng, id, content, err)) {
                httpd::sendError(res, 500, err);
                return;
            }
            db::Statement up(*conn, "UPDATE contracts SET content = ? WHERE id = ?");
            up.bindAll(content, id);
            if (!up.run()) {
                httpd::sendError(res, 500, up.error());
                return;
            }
        }
    }
    Contract after;
    loadContract(*conn, id, after, err);
    if (db::Status s = tx.commit(); !s) {
        httpd::sendError(res, 500, s.error);
        return;
    }
    if (existingId != 0)
        activity::writeActivityLog(req, "update", "rental_contract", std::to_string(id), contractJson(before),
                                   contractJson(after));
    else
        activity::writeActivityLog(req, "create", "rental_contract", std::to_string(id), Json::object(),
                                   contractJson(after));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                       {"id", id},
                                       {"rent_start_date", period.start},
                                       {"rent_end_date", period.end},
                                       {"rent_duration_days", period.duration},
                                       {"notification_days_before", period.notify},
                                       {"template_id", templateId}});
}

void updateRentalContract(httpd::Request& req, httpd::Response& res) {
    auto idValue = parseInt(req.param("id"));
    if (!idValue) {
        httpd::sendError(res, 400, "invalid id");
        return;
    }
    int64_t id = *idValue;
    RentalRequest r;
    if (!parseRental(req, res, r)) return;
    Period period = periodOf(r.start, r.duration, r.notify);
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    Contract before, after;
    Lookup found = loadContract(*conn, id, before, err);
    if (found != Lookup::Found) {
        httpd::sendError(res, found == Lookup::Missing ? 404 : 500, found == Lookup::Missing ? "قرارداد یافت نشد" : err);
        return;
    }
    db::Statement up(*conn,
                     "UPDATE contracts SET rent_start_date = ?, rent_end_date = ?, rent_duration_days = ?, "
                     "notification_days_before = ?, updated_at = datetime('now','localtime') WHERE id = ?");
    up.bindAll(period.start, period.end, period.duration, period.notify, id);
    if (!up.run()) {
        httpd::sendError(res, 500, up.error());
        return;
    }
    loadContract(*conn, id, after, err);
    activity::writeActivityLog(req, "update", "rental_contract", std::to_string(id), contractJson(before),
                               contractJson(after));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                       {"id", id},
                                       {"rent_start_date", period.start},
                                       {"rent_end_date", period.end},
                                       {"rent_duration_days", period.duration},
                                       {"notification_days_before", period.notify}});
}

}  // namespace dravo::contracts
