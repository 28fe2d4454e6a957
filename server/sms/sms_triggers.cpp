/*
 * Decides when customers get automatic messages and hands each one to sendOne. A background loop
 * calls runTimedTriggers, which runs the switched-on reminders in turn: dueRows collects the
 * candidate rows, and sendDue drops those already logged, has a compose callback look up phones
 * and values, and sends. The welcome message takes a separate path, from the customer-created hook
 * to a thread of its own. Nothing is remembered in memory between runs; sms_log alone keeps a
 * message from being repeated, so the queries may return the same row day after day.
 */
#include "sms/sms_triggers.h"

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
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

// Year-month-day with leading zeros sorts as text in date order, which the string comparisons in
// the queries below depend on.
std::string localToday() { return server::clockText("%Y-%m-%d"); }

std::string fullName(const std::string& first, const std::string& last) { return trim(first + " " + last); }

// A timed message ready to go: the numbers to try in order (the first mobile one receives it) and the
// values its text is filled with.
struct Message {
    std::vector<std::string> phones;
    // Keyed by placeholder name without the braces, as render looks them up.
    std::map<std::string, std::string> values;
};

// The rows of `sql` (both of its parameters are today) that `read` keeps.
template <class Row, class Read>
std::vector<Row> dueRows(db::Database& db, const std::string& event, const char* sql, const std::string& today,
                         Read read) {
    // Rows are copied out in full so that the query and its connection are finished before sendDue
    // starts on the slow gateway calls. If the query fails part way, the rows read so far are
    // still returned.
    std::vector<Row> due;
    auto conn = db.acquire();
    if (!conn) return due;
    db::Statement st(*conn, sql);
    st.bindAll(today, today);
    while (st.step())
        if (std::optional<Row> row = read(st)) due.push_back(std::move(*row));
    if (!st.ok()) log::error("sms " + event + ": query failed", {{"error", st.error()}});
    return due;
}

// Sends the event's message for every due row not messaged before; `compose` looks up its recipient and
// values (nothing: that row is passed over). The count of attempted sends.
template <class Row, class Compose>
int sendDue(server::ServerContext& ctx, const std::string& event, const char* idKey, const std::vector<Row>& due,
            Compose compose) {
    auto& db = *ctx.main;
    int attempted = 0;
    std::string body = templateBody(db, event);
    for (const auto& row : due) {
        std::string related = std::to_string(row.id);
        // Checked before compose to spare the lookups. The key is event plus row id, so a row gets
        // at most one logged attempt per event, even if that attempt failed.
        if (alreadyLogged(db, event, related)) continue;
        std::optional<Message> message;
        {
            // The inner block gives up this connection before sendOne acquires its own. Without
            // one, the run ends for this event, and the remaining rows have no log entry to keep
            // them from a later run.
            auto conn = db.acquire();
            if (!conn) return attempted;
            message = compose(*conn, row);
        }
        if (!message) continue;
        std::string to, err;
        bool reachable = false;
        // The assignment inside the condition is intended: the loop stops at the first number that
        // normalises and leaves it in `to`. For a contract, an owner's landline is passed over and
        // the property's phone tried next.
        for (const auto& phone : message->phones)
            if ((reachable = normalizeMobile(phone, to, err))) break;
        // No log row is written here, so the row is tried again on later runs while it is still
        // due, and goes out once a mobile number has been entered.
        if (!reachable) {
            log::warn("sms " + event + ": no mobile number", {{idKey, row.id}});
            continue;
        }
        // Counted before the call, so the total includes sends that sendOne refuses or the gateway
        // rejects.
        ++attempted;
        SendResult r = sendOne(ctx, to, render(body, message->values), event, related);
        if (!r.sent) log::warn(event + " sms failed", {{idKey, row.id}, {"error", r.error}});
    }
    return attempted;
}

std::optional<customers::Customer> customerOf(db::Connection& conn, int64_t id) {
    auto found = customers::loadCustomer(conn, id);
    if (!found) return std::nullopt;
    return std::move(found.value);
}

struct ExpiringContract {
    int64_t id = 0;
    std::string endDate;
    double lat = 0, lng = 0;
};

// A contract qualifies from its notice period up to and including its last day. The third
// parameter of the reader is days left: with today 2025-03-01 and an end date of 2025-03-25 it is
// 24, which passes the default notice of 30 but not a notice of 7, where the contract waits until
// 2025-03-18.
int contractExpiry(server::ServerContext& ctx, const std::string& today, const std::string& office) {
    auto due = dueRows<ExpiringContract>(
        *ctx.main, "contract_expiry",
        "SELECT id, substr(rent_end_date, 1, 10), property_lat, property_lng, "
        "CAST(julianday(substr(rent_end_date, 1, 10)) - julianday(?) AS INTEGER), "
        "COALESCE(notification_days_before, 0) FROM contracts "
        "WHERE rent_end_date IS NOT NULL AND substr(rent_end_date, 1, 10) >= ? ORDER BY id",
        today, [](db::Statement& st) -> std::optional<ExpiringContract> {
            int64_t days = st.i64(4), notice = st.i64(5);
            // A missing notice arrives as 0 through COALESCE; zero and negative values both mean
            // 30 days.
            if (notice <= 0) notice = 30;
            if (days > notice) return std::nullopt;
            return ExpiringContract{st.i64(0), st.text(1), st.f64(2), st.f64(3)};
        });
    return sendDue(ctx, "contract_expiry", "contract_id", due, [&](db::Connection& conn, const ExpiringContract& c) {
        std::string address, propertyPhone, name, ownerPhone;
        // The contract has no property id here; the property is found by exactly equal
        // coordinates. If none matches, both phones stay empty and sendDue skips the contract with
        // a warning.
        db::Statement p(conn, "SELECT address, phone, customer_id FROM melk WHERE lat = ? AND lng = ? LIMIT 1");
        p.bindAll(c.lat, c.lng);
        int64_t owner = 0;
        if (p.step()) {
            address = p.text(0);
            propertyPhone = p.text(1);
            owner = p.i64(2);
        }
        // An owner is optional: without one the name is filled in as empty and the message can
        // still go to the property's phone.
        if (auto cust = owner > 0 ? customerOf(conn, owner) : std::nullopt) {
            name = fullName(cust->firstName, cust->lastName);
            ownerPhone = cust->phone1;
        }
        return std::optional<Message>(Message{
            {ownerPhone, propertyPhone},
            {{"name", name}, {"office", office}, {"address", address}, {"end_date", jalaliDate(c.endDate)}}});
    });
}

struct OpenInvoice {
    int64_t id = 0, customerId = 0;
    std::string number, dueDate;
    double total = 0, paid = 0;
};

// Invoices go draft -> issued -> paid (or overdue, cancelled): "issued" and "overdue" are the ones a
// customer still owes on.
int invoiceReminder(server::ServerContext& ctx, const std::string& today, const std::string& office) {
    auto due = dueRows<OpenInvoice>(
        *ctx.main, "invoice_reminder",
        "SELECT id, invoice_number, customer_id, COALESCE(total_amount, 0), COALESCE(paid_amount, 0), "
        "substr(due_date, 1, 10) FROM invoices WHERE status IN ('issued', 'overdue') "
        "AND COALESCE(total_amount, 0) > COALESCE(paid_amount, 0) AND due_date IS NOT NULL "
        "AND substr(due_date, 1, 10) <= date(?, '+3 days') "
        "AND substr(due_date, 1, 10) >= date(?, '-30 days') ORDER BY id",
        today, [](db::Statement& st) {
            return std::optional<OpenInvoice>(
                OpenInvoice{st.i64(0), st.i64(2), st.text(1), st.text(5), st.f64(3), st.f64(4)});
        });
    return sendDue(ctx, "invoice_reminder", "invoice_id", due,
                   [&](db::Connection& conn, const OpenInvoice& inv) -> std::optional<Message> {
                       auto cust = inv.customerId > 0 ? customerOf(conn, inv.customerId) : std::nullopt;
                       if (!cust) return std::nullopt;
                       // Includes keys the default text does not use, such as amount and office,
                       // so a stored template can use them too.
                       return Message{{cust->phone1},
                                      {{"name", fullName(cust->firstName, cust->lastName)},
                                       {"office", office},
                                       {"invoice_number", inv.number},
                                       {"amount", money(inv.total)},
                                       {"remaining", money(inv.total - inv.paid)},
                                       {"due_date", jalaliDate(inv.dueDate)}}};
                   });
}

struct DueVisit {
    int64_t id = 0, customerId = 0;
    std::string start, agent, address;
};

// Planned visits of tomorrow: the customer hears of each once, the day before.
int visitReminder(server::ServerContext& ctx, const std::string& today, const std::string& office) {
    auto due = dueRows<DueVisit>(
        *ctx.main, "visit_reminder",
        "SELECT v.id, v.customer_id, v.start, TRIM(COALESCE(a.first_name,'') || ' ' || "
        "COALESCE(a.last_name,'')), COALESCE((SELECT address FROM melk WHERE lat = v.lat AND "
        "lng = v.lng LIMIT 1), '') FROM visits v LEFT JOIN agents a ON a.id = v.agent_id "
        "WHERE v.status = 'planned' AND v.start >= date(?, '+1 day') AND v.start < date(?, '+2 days') "
        "ORDER BY v.start, v.id",
        today, [](db::Statement& st) {
            return std::optional<DueVisit>(DueVisit{st.i64(0), st.i64(1), st.text(2), st.text(3), st.text(4)});
        });
    return sendDue(ctx, "visit_reminder", "visit_id", due,
                   [&](db::Connection& conn, const DueVisit& v) -> std::optional<Message> {
                       auto cust = customerOf(conn, v.customerId);
                       if (!cust) return std::nullopt;
                       return Message{
                           {cust->phone1},
                           {{"name", fullName(cust->firstName, cust->lastName)},
                            {"address", v.address},
                            {"date", jalaliDate(v.start)},
                            {"time", v.start.size() >= 16 ? v.start.substr(11, 5) : std::string()},
                            {"agent", v.agent},
                            {"office", office}}};
                   });
}

}  // namespace

// Settings are read on each run, so a switch changed by the office takes effect at the next one.
// The counts are attempts, not deliveries. Passing a date in todayIn replaces the local day for
// the whole run.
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

// Call it once: each call starts another endless, detached thread. The thread holds ctx by
// reference, so the context must outlive it. `every` is the pause after a run ends, not the time
// between starts, so runs of one loop cannot overlap.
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

// The switches are checked on the caller's thread and the rest happens on a detached one, so
// creating a customer does not wait for the gateway. The id is copied, but ctx is held by
// reference and must outlive the thread.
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
            auto found = customerOf(*conn, customerId);
            if (!found) return;
            c = std::move(*found);
        }
        // A customer without a phone is an ordinary case: it ends quietly, with no warning and no
        // log row.
        if (trim(c.phone1).empty()) return;
        std::string text = render(templateBody(db, "customer_welcome"),
                                  {{"name", fullName(c.firstName, c.lastName)},
                                   {"office", settings::getSetting(db, "office_name")}});
        SendResult r = sendOne(ctx, c.phone1, text, "customer_welcome", related);
        if (!r.sent) log::warn("customer_welcome sms failed", {{"customer_id", customerId}, {"error", r.error}});
    }).detach();
}

// The callback captures nothing and gets its context as an argument, so one registration serves
// every context in the process.
void installHooks() {
    static std::once_flag once;  // several contexts may open in one process (tests)
    std::call_once(once, [] {
        customers::onCustomerCreated([](server::ServerContext& ctx, int64_t id) { welcomeCustomer(ctx, id); });
    });
}

}  // namespace dravo::sms
