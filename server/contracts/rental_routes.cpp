// Rental contracts: a contract with a rental period (start, duration, end) and a warning lead time.
#include <nlohmann/json.hpp>

#include <ctime>

#include "activity_log/activity_log.h"
#include "contracts/contract_record.h"
#include "contracts/contract_routes.h"
#include "contracts/contract_text.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "core/outcome.h"
#include "db/change.h"
#include "db/change_token.h"
#include "db/list_query.h"
#include "db/query_one.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/list_answer.h"
#include "http/params.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::contracts {
namespace {

using Json = nlohmann::ordered_json;
using server::Change;
using server::Outcome;

// A contract with the two values derived from the clock when it was read. They are not columns of
// the table, so they hold for the current request and are worked out again on the next one.
struct RentalInfo {
    Contract contract;
    int64_t daysRemaining = 0;
    bool expiringSoon = false;
};

// The address is erased before it is set because an ordered_json keeps the position of a key that
// already exists; this way it comes after the contract's own fields, next to the tenant's name.
Json rentalJson(const RentalInfo& r) {
    Json j = contractJson(r.contract);
    j.erase("property_address");
    j["property_address"] = r.contract.propertyAddress;
    j["tenant_name"] = r.contract.tenantName;
    j["days_remaining"] = r.daysRemaining;
    j["expiring_soon"] = r.expiringSoon;
    return j;
}

// The rental list: every contract with an end date, soonest end first; contracts ending on the same day by id,
// so that pages of the list neither repeat nor miss one of them.
constexpr const char* kRentalsWhere = " FROM contracts c WHERE c.rent_end_date IS NOT NULL AND c.rent_end_date != ''";
// End dates are compared as text, which matches date order because they are written year first
// with padded zeros. The full list, the ids and the page share this one clause, so a contract has
// the same place in each of them.
constexpr const char* kRentalsOrder = " ORDER BY c.rent_end_date ASC, c.id ASC";

// The contract's remaining days worked out now; false for an end date that cannot be read.
bool rentalOf(Contract contract, std::time_t now, RentalInfo& out) {
    auto end = parseDay(contract.rentEndDate);
    if (!end) {
        // One bad date costs its own row, not the whole list. readRentalKeys applies the same
        // parseDay test, which keeps the total in step with the rows shown.
        log::warn("rental contract with an unreadable end date skipped",
                  {{"contract_id", contract.id}, {"rent_end_date", contract.rentEndDate}});
        return false;
    }
    // `contract` is moved from here, so the lines below read the lead time from out.contract.
    out.contract = std::move(contract);
    out.daysRemaining = daysRemaining(*end, now);
    int64_t lead = out.contract.notificationDaysBefore > 0 ? out.contract.notificationDaysBefore : 30;
    // There is no lower bound, so a contract already past its end counts as expiring soon too.
    // With the default lead of 30, 30 days left is soon and 31 is not.
    out.expiringSoon = out.daysRemaining <= lead;
    return true;
}

// Every rental contract, in the list's order.
Outcome<std::vector<RentalInfo>> loadRentals(db::Connection& conn) {
    db::Statement st(conn, "SELECT " + contractColumns() + kRentalsWhere + kRentalsOrder);
    // Taken once before the loop, so that all rows are measured against the same moment.
    std::time_t now = std::time(nullptr);
    std::vector<RentalInfo> out;
    while (st.step()) {
        RentalInfo info;
        if (rentalOf(readContract(st), now, info)) out.push_back(std::move(info));
    }
    // step() returns false both at the end of the rows and on an error; without this test a broken
    // read would pass for a shorter list.
    if (!st.ok()) return Outcome<std::vector<RentalInfo>>::fail(500, st.error());
    return out;
}

// `total` counts the whole list, not the rows of this page.
struct RentalPage {
    std::vector<RentalInfo> rows;
    int64_t total = 0;
};

// The ids of the rental list in its order, its unreadable end dates left out: what a page is cut from.
struct RentalKeys {
    std::vector<int64_t> ids;
};

// A failed read gives a null pointer with `error` set, which keeps it apart from a list that is
// merely empty.
std::shared_ptr<const RentalKeys> readRentalKeys(db::Connection& conn, std::string& error) {
    auto keys = std::make_shared<RentalKeys>();
    // The end-date index holds these in the list's order; the contracts' texts are not read.
    db::Statement st(conn, std::string("SELECT c.id, c.rent_end_date") + kRentalsWhere + kRentalsOrder);
    while (st.step())
        if (parseDay(st.text(1))) keys->ids.push_back(st.i64(0));
    if (!st.ok()) {
        error = st.error();
        return nullptr;
    }
    return keys;
}

// One page of loadRentals' list without reading every contract: the list's ids, kept while the contracts are
// unchanged, say which contracts fall on the page, and only those are read whole (their texts and the
// listing's address and people), all in one state of the file.
Outcome<RentalPage> loadRentalPage(db::Database& database, db::Connection& conn, const db::PageParams& page) {
    // Opened before the change token is read, so that token, ids and rows belong together.
    // Otherwise a contract deleted between the two reads would leave the page a row short.
    db::ReadSnapshot snapshot(conn);
    std::string error;
    std::shared_ptr<const RentalKeys> keys;
    // Without a token there is no way to tell whether kept ids are still current, so the other
    // branch reads them afresh.
    if (auto token = db::readChangeToken(conn, db::schema::kContractsChange)) {
        auto kept = database.attachment<db::KeptWhileUnchanged<RentalKeys>>(
            "contracts.rental_keys", [] { return std::make_shared<db::KeptWhileUnchanged<RentalKeys>>(); });
        keys = kept->get({*token}, [&] { return readRentalKeys(conn, error); });
    } else {
        keys = readRentalKeys(conn, error);
    }
    if (!keys) return Outcome<RentalPage>::fail(500, error);
    RentalPage out;
    out.total = static_cast<int64_t>(keys->ids.size());
    const int64_t first = std::max<int64_t>(page.offset(), 0);
    // A page past the end has no rows but still reports the total. An empty list leaves here as
    // well, so the IN list below is not built for it.
    if (first >= out.total) return out;
    // With 45 ids, an offset of 40 and a page size of 20, `end` is min(45, 60) = 45 and the last
    // page holds five contracts.
    const int64_t end = std::min(out.total, first + page.pageSize);
    std::string sql = "SELECT " + contractColumns() + " FROM contracts c WHERE c.id IN (";
    for (int64_t i = first; i < end; ++i) sql += i > first ? ", ?" : "?";
    // IN does not return rows in the order of its ids, so the list's order has to be asked for
    // again.
    sql += std::string(")") + kRentalsOrder;
    db::Statement st(conn, sql);
    // Bind positions start at 1 while `i` starts at the page's offset: for an offset of 40, id
    // number 40 goes to position 1.
    for (int64_t i = first; i < end; ++i) st.bind(static_cast<int>(i - first + 1), keys->ids[static_cast<size_t>(i)]);
    std::time_t now = std::time(nullptr);
    while (st.step()) {
        RentalInfo info;
        if (rentalOf(readContract(st), now, info)) out.rows.push_back(std::move(info));
    }
    if (!st.ok()) return Outcome<RentalPage>::fail(500, st.error());
    return out;
}

// The rentals of the request's database; false after answering 500.
bool rentals(httpd::Request& req, httpd::Response& res, std::vector<RentalInfo>& out) {
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return false;
    auto all = loadRentals(*conn);
    if (httpd::answerFailure(res, all)) return false;
    out = std::move(all.value);
    return true;
}

// A period with its defaults already applied: duration and notify are above zero, and `end` is
// derived from `start`, so the three stored values agree.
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
    // Writing the parsed day back drops a time of day: a start of "2025-03-01 10:00:00" is stored
    // as 2025-03-01, and with 30 days it ends on 2025-03-31.
    p.start = formatDay(first);
    p.end = formatDay(addDays(first, p.duration));
    return p;
}

// The body shared by create and update, with absent values kept apart from zero or empty ones;
// periodOf and the create handler choose the defaults. An update uses only the start, duration and
// lead.
struct RentalInput {
    std::optional<double> lat, lng;
    std::optional<int64_t> templateId, duration, notify;
    std::optional<std::string> start, content;
};

// Answers 400 itself on the first field that cannot be read, so a caller must return without
// sending anything more.
bool readRental(const httpd::Request& req, httpd::Response& res, RentalInput& in) {
    httpd::BodyReader b(req);
    if (!b.parsed() || !b.number("property_lat", in.lat) || !b.number("property_lng", in.lng) ||
        !b.integer("template_id", in.templateId) || !b.text("rent_start_date", in.start) ||
        !b.integer("rent_duration_days", in.duration) || !b.integer("notification_days_before", in.notify) ||
        !b.text("content", in.content)) {
        httpd::sendError(res, 400, "invalid request");
        return false;
    }
    return true;
}

// Gives back the period as stored, after the defaults, so a client that left out the duration
// learns which end date it got.
nlohmann::json periodJson(int64_t id, const Period& p) {
    return {{"status", "ok"},
            {"id", id},
            {"rent_start_date", p.start},
            {"rent_end_date", p.end},
            {"rent_duration_days", p.duration},
            {"notification_days_before", p.notify}};
}

// For a new contract `existed` is false and change.before is just a default Contract, so it must
// not be logged as a former state.
struct Registered {
    int64_t id = 0;
    bool existed = false;
    Change<Contract> change;
};

// The property's newest rental contract (0 when it has none).
db::One<int64_t> rentalAt(db::Connection& conn, double lat, double lng) {
    // The end date condition passes over contracts without a rental period, so registering a
    // rental does not overwrite another kind of contract on the same property.
    return db::queryOne(conn,
                        "SELECT id FROM contracts WHERE property_lat = ? AND property_lng = ? AND rent_end_date IS NOT "
                        "NULL AND rent_end_date != '' ORDER BY id DESC LIMIT 1",
                        {lat, lng}, [](db::Statement& st) { return st.i64(0); });
}

// Registers the period on the property's rental contract, or on a new one. The text comes from the
// request, else from the template filled for the property, else (for an existing contract) stays.
Outcome<Registered> registerRental(db::Connection& conn, double lat, double lng, int64_t templateId,
                                   const Period& period, std::string content) {
    // Covers the lookup, the write and both fillings of the text. The one commit stands at the
    // end, so a failure at any step returns before it.
    db::Transaction tx(conn);
    if (!tx.ok()) return Outcome<Registered>::fail(500, tx.error());
    auto property = db::queryOne(conn, "SELECT 1 FROM melk WHERE lat = ? AND lng = ? LIMIT 1", {lat, lng},
                                 [](db::Statement&) { return true; });
    if (auto found = db::required(property, "ملک یافت نشد"); !found) return Outcome<Registered>::failedAs(found);
    std::optional<std::string> templateText;
    if (templateId > 0)
        if (auto t = loadTemplate(conn, templateId)) templateText = t.value.body;
    // Decided once, before `content` is filled. The insert branch needs the same answer later,
    // when content.empty() would no longer tell whether the text came from the request.
    bool fillFromTemplate = content.empty() && templateText;
    auto existing = rentalAt(conn, lat, lng);
    // A failed lookup must not be taken for "no contract yet", which would insert a second rental
    // contract for the property.
    if (existing.failed()) return Outcome<Registered>::fail(500, existing.error);

    Registered out;
    out.existed = existing.found == db::Found::Yes;
    out.id = out.existed ? existing.value : 0;
    std::string err;
    // Read before the update, since it serves both as the log's former state and as the source of
    // the text to keep.
    if (out.existed) out.change.before = loadContract(conn, out.id).value;
    // For a new contract the id is still 0 here, so a text that names its contract says 0 until
    // the second filling.
    if (fillFromTemplate && !resolveContractText(conn, *templateText, lat, lng, out.id, content, err))
        return Outcome<Registered>::fail(500, err);
    if (out.existed) {
        // A registration without any text keeps the contract's stored text instead of wiping it.
        if (content.empty()) content = out.change.before.content;
        db::Statement up(conn,
                         "UPDATE contracts SET template_id = ?, rent_start_date = ?, rent_end_date = ?, "
                         "rent_duration_days = ?, notification_days_before = ?, content = ?, "
                         "updated_at = datetime('now','localtime') WHERE id = ?");
        up.bindAll(templateId, period.start, period.end, period.duration, period.notify, content, out.id);
        if (auto s = up.run(); !s) return Outcome<Registered>::fail(500, s.error);
    } else {
        db::Statement ins(conn,
                          "INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, "
                          "rent_end_date, rent_duration_days, notification_days_before, created_at, updated_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
        ins.bindAll(templateId, lat, lng, content, period.start, period.end, period.duration, period.notify);
        if (auto s = ins.run(); !s) return Outcome<Registered>::fail(500, s.error);
        // The id exists only after the insert, which is why the text is written in two steps. The
        // second filling starts again from the template, not from the first result, so a contract
        // with id 57 reads 57 where the first text had 0.
        out.id = conn.lastInsertId();
        if (fillFromTemplate) {  // again, now that the text can name its contract
            if (!resolveContractText(conn, *templateText, lat, lng, out.id, content, err))
                return Outcome<Registered>::fail(500, err);
            db::Statement up(conn, "UPDATE contracts SET content = ? WHERE id = ?");
            up.bindAll(content, out.id);
            if (auto s = up.run(); !s) return Outcome<Registered>::fail(500, s.error);
        }
    }
    // Loaded after the last write and before the commit, so the log shows the row as this
    // transaction leaves it.
    out.change.after = loadContract(conn, out.id).value;
    if (auto s = tx.commit(); !s) return Outcome<Registered>::fail(500, s.error);
    return out;
}

// Changes the period and the update time but leaves the text and the template alone. The filled
// text has no placeholder for the period, so it needs no new filling.
Outcome<Change<Contract>> updatePeriod(db::Connection& conn, int64_t id, const Period& period) {
    return db::changeExisting(conn, id, loadContract, "قرارداد یافت نشد", [&] {
        db::Statement up(conn,
                         "UPDATE contracts SET rent_start_date = ?, rent_end_date = ?, rent_duration_days = ?, "
                         "notification_days_before = ?, updated_at = datetime('now','localtime') WHERE id = ?");
        up.bindAll(period.start, period.end, period.duration, period.notify, id);
        return up.run();
    });
}

}  // namespace

void listRentalContracts(httpd::Request& req, httpd::Response& res) {
    // The presence of "page" decides the shape of the answer: without it a plain list of all
    // rentals, with it an object holding one page under "data" together with the totals.
    if (!req.hasQuery("page")) {
        std::vector<RentalInfo> all;
        if (!rentals(req, res, all)) return;
        Json out;  // null when there is none, like every plain list
        for (const auto& r : all) out.push_back(rentalJson(r));
        return httpd::sendJson(res, out);
    }
    db::PageParams page = httpd::paginationParams(req);
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    auto found = loadRentalPage(*req.db, *conn, page);
    if (httpd::answerFailure(res, found)) return;
    Json data;
    for (const auto& r : found.value.rows) data.push_back(rentalJson(r));
    Json out;
    out["data"] = std::move(data);
    out["total"] = found.value.total;
    out["page"] = page.page;
    out["page_size"] = page.pageSize;
    out["total_pages"] = db::totalPages(found.value.total, page.pageSize);
    httpd::sendJson(res, out);
}

void expiringRentalContracts(httpd::Request& req, httpd::Response& res) {
    // Text that does not parse as a number falls back to 30 days.
    int64_t days = parseInt(trim(req.query("days"))).value_or(30);
    std::vector<RentalInfo> all;
    if (!rentals(req, res, all)) return;
    Json out = Json::array();
    // Measures against the requested days and ignores each contract's own lead time. The lower
    // bound leaves out contracts whose remaining days have turned negative.
    for (const auto& r : all)
        if (r.daysRemaining >= 0 && r.daysRemaining <= days) out.push_back(rentalJson(r));
    httpd::sendJson(res, out);
}

// Unlike the list by days, this goes by each contract's own lead time and includes ended ones. A
// contract with 40 days left and a lead of 60 appears here, but not in the other list at 30 days.
void checkExpiringRentals(httpd::Request& req, httpd::Response& res) {
    std::vector<RentalInfo> all;
    if (!rentals(req, res, all)) return;
    Json expiring = Json::array();
    for (const auto& r : all)
        if (r.expiringSoon) expiring.push_back(rentalJson(r));
    Json out;
    // Counted before the move on the next line, which empties `expiring`.
    out["count"] = static_cast<int64_t>(expiring.size());
    out["expiring"] = std::move(expiring);
    httpd::sendJson(res, out);
}

void createRentalContract(httpd::Request& req, httpd::Response& res) {
    RentalInput in;
    if (!readRental(req, res, in)) return;
    double lat = in.lat.value_or(0), lng = in.lng.value_or(0);
    // A missing coordinate counts as 0, and only both being 0 is refused here. A single missing
    // one goes on to the property lookup, which looks for a property at exactly 0 on that axis.
    if (lat == 0 && lng == 0) return httpd::sendError(res, 400, "مشخصات ملک الزامی است");
    Period period = periodOf(in.start, in.duration, in.notify);
    int64_t templateId = in.templateId.value_or(0);
    // A request without a template takes the one from the settings; if that is 0 too,
    // registerRental fills nothing in.
    if (templateId <= 0) templateId = settings::readIntOrZero(*req.ctx->main, "default_rental_template_id");
    auto out = httpd::perform(req, res,
                              [&](db::Connection& conn) { return registerRental(conn, lat, lng, templateId, period,
                                  in.content.value_or("")); });
    if (!out) return;
    const Registered& r = *out;
    // Runs after perform has succeeded. `existed` picks both the action and the former state,
    // which is an empty object for a new contract.
    activity::writeActivityLog(req, r.existed ? "update" : "create", "rental_contract", std::to_string(r.id),
                               r.existed ? contractJson(r.change.before) : Json::object(),
                               contractJson(r.change.after));
    nlohmann::json answer = periodJson(r.id, period);
    // The template actually used, which may be the default and not one the client sent.
    answer["template_id"] = templateId;
    httpd::sendJson(res, answer);
}

void updateRentalContract(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    RentalInput in;
    if (!httpd::pathInt(req, res, "id", id, "invalid id") || !readRental(req, res, in)) return;
    // The period is replaced as a whole: a field left out of the request takes its default, not
    // the stored value. Sending only a new lead time therefore also sets the start to today and
    // the duration to 365 days.
    Period period = periodOf(in.start, in.duration, in.notify);
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return updatePeriod(conn, id, period); });
    if (!out) return;
    activity::writeActivityLog(req, "update", "rental_contract", std::to_string(id), contractJson(out->before),
                               contractJson(out->after));
    httpd::sendJson(res, periodJson(id, period));
}

}  // namespace dravo::contracts
