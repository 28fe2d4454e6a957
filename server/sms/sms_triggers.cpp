#include "sms/sms_triggers.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/context.h"
#include "customers/created_hook.h"
#include "customers/customer_record.h"
#include "jalali/jalali.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "sms/phone.h"
#include "sms/sms_service.h"
#include "text/text.h"

namespace dravo::sms {
namespace {

std::string localToday() { return server::clockText("%Y-%m-%d"); }

std::string fullName(const std::string& first, const std::string& last) { return trim(first + " " + last); }

struct ExpiringContract {
    int64_t id = 0;
    std::string endDate;
    double lat = 0, lng = 0;
};

int contractExpiry(server::ServerContext& ctx, const std::string& today, const std::string& office) {
    auto& db = *ctx.main;
    std::vector<ExpiringContract> due;
    {
        auto conn = db.acquire();
        if (!conn) return 0;
        db::Statement st(*conn,
                         "SELECT id, substr(rent_end_date, 1, 10), property_lat, property_lng, "
                         "CAST(julianday(substr(rent_end_date, 1, 10)) - julianday(?) AS INTEGER), "
                         "COALESCE(notification_days_before, 0) FROM contracts "
                         "WHERE rent_end_date IS NOT NULL AND substr(rent_end_date, 1, 10) >= ? ORDER BY id");
        st.bindAll(today, today);
        while (st.step()) {
            int64_t days = st.i64(4), notice = st.i64(5);
            if (notice <= 0) notice = 30;
            if (days <= notice) due.push_back({st.i64(0), st.text(1), st.f64(2), st.f64(3)});
        }
        if (!st.ok()) log::error("sms contract_expiry: query failed", {{"error", st.error()}});
    }
    int attempted = 0;
    std::string body = templateBody(db, "contract_expiry");
    for (const auto& c : due) {
        std::string related = std::to_string(c.id);
        if (alreadyLogged(db, "contract_expiry", related)) continue;
        std::string address, propertyPhone, name, ownerPhone;
        {
            auto conn = db.acquire();
            if (!conn) return attempted;
            db::Statement p(*conn, "SELECT address, phone, customer_id FROM melk WHERE lat = ? AND lng = ? LIMIT 1");
            p.bindAll(c.lat, c.lng);
            int64_t owner = 0;
            if (p.step()) {
                address = p.text(0);
                propertyPhone = p.text(1);
                owner = p.i64(2);
            }
            if (auto cust = owner > 0 ? customers::loadCustomer(*conn, owner) : db::One<customers::Customer>{}) {
                name = fullName(cust.value.firstName, cust.value.lastName);
                ownerPhone = cust.value.phone1;
            }
        }
        std::string to, err;
        if (!normalizeMobile(ownerPhone, to, err) && !normalizeMobile(propertyPhone, to, err)) {
            log::warn("sms contract_expiry: no mobile number", {{"contract_id", c.id}});
            continue;
        }
        std::string text = render(body, {{"name", name}, {"office", office}, {"address", address},
                                         {"end_date", jalaliDate(c.endDate)}});
        ++attempted;
        SendResult r = sendOne(ctx, to, text, "contract_expiry", related);
        if (!r.sent) log::warn("contract_expiry sms failed", {{"contract_id", c.id}, {"error", r.error}});
    }
    return attempted;
}

struct OpenInvoice {
    int64_t id = 0, customerId = 0;
    std::string number, dueDate;
    double total = 0, paid = 0;
};

// Invoices go draft -> issued -> paid (or overdue, cancelled): "issued" and "overdue" are the ones a
// customer still owes on.
int invoiceReminder(server::ServerContext& ctx, const std::string& today, const std::string& office) {
    auto& db = *ctx.main;
    std::vector<OpenInvoice> due;
    {
        auto conn = db.acquire();
        if (!conn) return 0;
        db::Statement st(*conn,
                         "SELECT id, invoice_number, customer_id, COALESCE(total_amount, 0), COALESCE(paid_amount, 0), "
                         "substr(due_date, 1, 10) FROM invoices WHERE status IN ('issued', 'overdue') "
                         "AND COALESCE(total_amount, 0) > COALESCE(paid_amount, 0) AND due_date IS NOT NULL "
                         "AND substr(due_date, 1, 10) <= date(?, '+3 days') "
                         "AND substr(due_date, 1, 10) >= date(?, '-30 days') ORDER BY id");
        st.bindAll(today, today);
        while (st.step()) due.push_back({st.i64(0), st.i64(2), st.text(1), st.text(5), st.f64(3), st.f64(4)});
        if (!st.ok()) log::error("sms invoice_reminder: query failed", {{"error", st.error()}});
    }
    int attempted = 0;
    std::string body = templateBody(db, "invoice_reminder");
    for (const auto& inv : due) {
        std::string related = std::to_string(inv.id);
        if (alreadyLogged(db, "invoice_reminder", related)) continue;
        customers::Customer cust;
        {
            auto conn = db.acquire();
            if (!conn) return attempted;
            if (inv.customerId <= 0) continue;
            auto found = customers::loadCustomer(*conn, inv.customerId);
            if (!found) continue;
            cust = std::move(found.value);
        }
        std::string to, err;
        if (!normalizeMobile(cust.phone1, to, err)) {
            log::warn("sms invoice_reminder: no mobile number", {{"invoice_id", inv.id}});
            continue;
        }
        std::string text = render(body, {{"name", fullName(cust.firstName, cust.lastName)},
                                         {"office", office},
                                         {"invoice_number", inv.number},
                                         {"amount", money(inv.total)},
                                         {"remaining", money(inv.total - inv.paid)},
                                         {"due_date", jalaliDate(inv.dueDate)}});
        ++attempted;
        SendResult r = sendOne(ctx, to, text, "invoice_reminder", related);
        if (!r.sent) log::warn("invoice_reminder sms failed", {{"invoice_id", inv.id}, {"error", r.error}});
    }
    return attempted;
}

struct DueVisit {
    int64_t id = 0, customerId = 0;
    std::string start, agent, address;
};

// Planned visits of tomorrow: the customer hears of each once, the day before.
int visitReminder(server::ServerContext& ctx, const std::string& today, const std::string& office) {
    auto& db = *ctx.main;
    std::vector<DueVisit> due;
    {
        auto conn = db.acquire();
        if (!conn) return 0;
        db::Statement st(*conn,
                         "SELECT v.id, v.customer_id, v.start, TRIM(COALESCE(a.first_name,'') || ' ' || "
                         "COALESCE(a.last_name,'')), COALESCE((SELECT address FROM melk WHERE lat = v.lat AND "
                         "lng = v.lng LIMIT 1), '') FROM visits v LEFT JOIN agents a ON a.id = v.agent_id "
                         "WHERE v.status = 'planned' AND v.start >= date(?, '+1 day') AND v.start < date(?, '+2 days') "
                         "ORDER BY v.start, v.id");
        st.bindAll(today, today);
        while (st.step()) due.push_back({st.i64(0), st.i64(1), st.text(2), st.text(3), st.text(4)});
        if (!st.ok()) log::error("sms visit_reminder: query failed", {{"error", st.error()}});
    }
    int attempted = 0;
    std::string body = templateBody(db, "visit_reminder");
    for (const auto& v : due) {
        std::string related = std::to_string(v.id);
        if (alreadyLogged(db, "visit_reminder", related)) continue;
        customers::Customer cust;
        {
            auto conn = db.acquire();
            if (!conn) return attempted;
            auto found = customers::loadCustomer(*conn, v.customerId);
            if (!found) continue;
            cust = std::move(found.value);
        }
        std::string to, err;
        if (!normalizeMobile(cust.phone1, to, err)) {
            log::warn("sms visit_reminder: no mobile number", {{"visit_id", v.id}});
            continue;
        }
        std::string text = render(body, {{"name", fullName(cust.firstName, cust.lastName)},
                                         {"address", v.address},
                                         {"date", jalaliDate(v.start)},
                                         {"time", v.start.size() >= 16 ? v.start.substr(11, 5) : std::string()},
                                         {"agent", v.agent},
                                         {"office", office}});
        ++attempted;
        SendResult r = sendOne(ctx, to, text, "visit_reminder", related);
        if (!r.sent) log::warn("visit_reminder sms failed", {{"visit_id", v.id}, {"error", r.error}});
    }
    return attempted;
}

}  // namespace

TriggerCounts runTimedTriggers(server::ServerContext& ctx, const std::string& todayIn) {
    TriggerCounts counts;
    Settings s = readSettings(ctx);
    if (!s.enabled) return counts;
    std::string today = todayIn.empty() ? localToday() : todayIn;
    std::string office = settings::getSetting(*ctx.main, "office_name");
    if (s.triggers["contract_expiry"]) counts.contractExpiry = contractExpiry(ctx, today, office);
    if (s.triggers["invoice_reminder"]) counts.invoiceReminder = invoiceReminder(ctx, today, office);
    if (s.triggers["visit_reminder"]) counts.visitReminder = visitReminder(ctx, today, office);
    return counts;
}

void startTriggerLoop(server::ServerContext& ctx, std::chrono::milliseconds first, std::chrono::milliseconds every) {
    std::thread([&ctx, first, every] {
        std::this_thread::sleep_for(first);
        while (true) {
            TriggerCounts c = runTimedTriggers(ctx);
            if (c.contractExpiry || c.invoiceReminder || c.visitReminder)
                log::info("sms triggers ran", {{"contract_expiry", c.contractExpiry},
                                               {"invoice_reminder", c.invoiceReminder},
                                               {"visit_reminder", c.visitReminder}});
            std::this_thread::sleep_for(every);
        }
    }).detach();
}

void welcomeCustomer(server::ServerContext& ctx, int64_t customerId) {
    Settings s = readSettings(ctx);
    if (!s.enabled || !s.triggers["customer_welcome"]) return;
    std::thread([&ctx, customerId] {
        auto& db = *ctx.main;
        std::string related = std::to_string(customerId);
        if (alreadyLogged(db, "customer_welcome", related)) return;
        customers::Customer c;
        {
            auto conn = db.acquire();
            if (!conn) return;
            auto found = customers::loadCustomer(*conn, customerId);
            if (!found) return;
            c = std::move(found.value);
        }
        if (trim(c.phone1).empty()) return;
        std::string text = render(templateBody(db, "customer_welcome"),
                                  {{"name", fullName(c.firstName, c.lastName)},
                                   {"office", settings::getSetting(db, "office_name")}});
        SendResult r = sendOne(ctx, c.phone1, text, "customer_welcome", related);
        if (!r.sent) log::warn("customer_welcome sms failed", {{"customer_id", customerId}, {"error", r.error}});
    }).detach();
}

void installHooks() {
    static std::once_flag once;  // several contexts may open in one process (tests)
    std::call_once(once, [] {
        customers::onCustomerCreated([](server::ServerContext& ctx, int64_t id) { welcomeCustomer(ctx, id); });
    });
}

}  // namespace dravo::sms
