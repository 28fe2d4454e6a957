// Profit and loss, the commission report and the accounting dashboard.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "text/text.h"

namespace dravo::accounting {

using namespace detail;

namespace {

// Encoded answers kept for a short time. Keys carry the database file, so the archive never sees the main
// database's figures; expired entries are dropped on every store and the map never grows past `cap`.
class AnswerCache {
public:
    // cap must be at least 1, since put() evicts while the size has reached cap and needs an entry
    // to evict.
    AnswerCache(std::chrono::seconds ttl, size_t cap) : ttl_(ttl), cap_(cap) {}

    // Returns a copy of the body, so the caller can use it after the lock is released and another
    // thread has replaced the entry.
    std::optional<std::string> get(const std::string& key) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = entries_.find(key);
        // An entry counts as expired from the very instant of its expiry. It is only reported as a
        // miss here; the next put() removes it.
        if (it == entries_.end() || it->second.expires <= Clock::now()) return std::nullopt;
        return it->second.body;
    }

    // Expired entries go first, so a live one is evicted only when the live ones alone fill the
    // map.
    void put(const std::string& key, std::string body) {
        std::lock_guard<std::mutex> lock(mu_);
        auto now = Clock::now();
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.expires <= now ? entries_.erase(it) : std::next(it);
        // Every entry gets the same lifetime, so the earliest expiry marks the oldest stored
        // answer. With cap 8 and eight live entries, one is erased and the insertion brings the
        // count back to eight.
        while (entries_.size() >= cap_) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.expires < oldest->second.expires) oldest = it;
            entries_.erase(oldest);
        }
        entries_[key] = {now + ttl_, std::move(body)};
    }

private:
    using Clock = std::chrono::steady_clock;
    // The expiry is taken from a steady clock, so setting the system time neither prolongs nor
    // shortens an entry's life.
    struct Entry {
        Clock::time_point expires;
        std::string body;
    };
    std::chrono::seconds ttl_;
    size_t cap_;
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

// Each distinct date range is an entry of its own, hence the larger cap. A new booking may take up
// to 60 seconds to appear in a range already cached.
AnswerCache& pnlCache() {
    static AnswerCache cache(std::chrono::seconds(60), 256);
    return cache;
}

// The dashboard has no parameters, so one entry per database file is enough and a small cap
// suffices.
AnswerCache& dashboardCache() {
    static AnswerCache cache(std::chrono::seconds(30), 8);
    return cache;
}

// The body is already encoded JSON, so the response fields are set directly instead of encoding it
// a second time.
void sendCached(httpd::Response& res, std::string body) {
    res.status = 200;
    res.contentType = "application/json; charset=utf-8";
    res.body = std::move(body);
    res.handled = true;
}

// Checks the shape only: "2024-02-30" passes here and is caught by the calendar check in
// nextDay().
bool isPlainDate(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "YYYY-MM-DD" of the following day; the text itself when it is not a valid date.
std::string nextDay(const std::string& s) {
    using namespace std::chrono;
    // The fixed offsets and std::stoi rely on isPlainDate() having accepted the text; other input
    // could make the conversion throw.
    year_month_day d{year(std::stoi(s.substr(0, 4))), month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                     day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
    if (!d.ok()) return s;
    // Adding the day on the serial day count carries over months and years: 2024-02-28 gives
    // 2024-02-29, and 2024-12-31 gives 2025-01-01.
    year_month_day n{sys_days(d) + days(1)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(n.year()), static_cast<unsigned>(n.month()),
                  static_cast<unsigned>(n.day()));
    return buf;
}

// endShown keeps the end as the caller gave it for the answer, while the queries compare against
// endExclusive.
struct Range {
    std::string start;         // inclusive
    std::string endExclusive;  // exclusive
    std::string endShown;
};

// Bounds are compared as text, which matches time order because the stored dates are zero-padded
// from year down to second. A missing bound becomes an extreme value, so the same query serves
// open ranges.
Range rangeOf(const httpd::Request& req) {
    Range r;
    r.start = req.query("start");
    if (r.start.empty()) r.start = "0000-01-01";
    std::string end = req.query("end");
    if (end.empty()) {
        r.endShown = r.endExclusive = "9999-12-31 23:59:59";
    } else {
        r.endShown = end;
        // A plain end date includes that whole day: "2024-03-31" becomes "2024-04-01", and
        // "2024-03-31 18:00:00" sorts below it. An end that carries a time is used unchanged and
        // is itself excluded.
        r.endExclusive = isPlainDate(end) ? nextDay(end) : end;
    }
    return r;
}

std::string dbKey(const httpd::Request& req) { return req.db ? req.db->path() : std::string(); }

// A NULL status counts as confirmed, and drafts stay out of the totals. The text needs
// transactions under the alias t.
constexpr const char* kConfirmed = "COALESCE(t.status,'confirmed') = 'confirmed'";

}  // namespace

void profitAndLossReport(httpd::Request& req, httpd::Response& res) {
    Range range = rangeOf(req);
    std::string key = dbKey(req) + "\npnl|" + range.start + "|" + range.endExclusive;
    // A hit is answered before a connection is requested, so it costs no database work.
    if (auto hit = pnlCache().get(key)) return sendCached(res, *hit);
    auto conn = connect(req, res);
    if (!conn) return;

    double income = 0, expense = 0;
    {
        // The CASE has no ELSE, so rows of the other type become NULL and SUM skips them. COALESCE
        // turns the NULL sum of an empty range into 0.
        db::Statement st(*conn, std::string("SELECT COALESCE(SUM(CASE WHEN t.type='income' THEN t.amount END),0), "
                                            "COALESCE(SUM(CASE WHEN t.type='expense' THEN t.amount END),0) FROM "
                                            "transactions t WHERE ") +
                                    kConfirmed + " AND t.transaction_date >= ? AND t.transaction_date < ?");
        st.bindAll(range.start, range.endExclusive);
        if (!st.step()) return httpd::sendError(res, 500, st.error());
        income = st.f64(0);
        expense = st.f64(1);
    }
    ojson categories = ojson::array();
    {
        // Grouping by category and type gives a category used both ways two lines. Expense lines
        // come before income lines by alphabet, each block with the largest total first.
        db::Statement st(*conn, std::string("SELECT t.category_id, COALESCE(tc.name, 'بدون دسته'), t.type, "
                                            "SUM(t.amount), COUNT(*) FROM transactions t LEFT JOIN "
                                            "transaction_categories tc ON tc.id = t.category_id WHERE ") +
                                    kConfirmed +
                                    " AND t.transaction_date >= ? AND t.transaction_date < ? GROUP BY t.category_id, "
                                    "t.type ORDER BY t.type, SUM(t.amount) DESC");
        st.bindAll(range.start, range.endExclusive);
        while (st.step()) {
            ojson c = ojson::object();
            c["category_id"] = st.i64(0);
            c["category_name"] = st.text(1);
            c["type"] = st.text(2);
            c["total"] = money(st.f64(3));
            c["count"] = st.i64(4);
            categories.push_back(std::move(c));
        }
        // step() returns false both at the end of the rows and on an error; without this check a
        // partial list would be sent and cached.
        if (!st.ok()) return httpd::sendError(res, 500, st.error());
    }
    ojson body = ojson::object();
    body["start_date"] = range.start;
    body["end_date"] = range.endShown;
    body["total_income"] = money(income);
    body["total_expense"] = money(expense);
    // A loss comes out negative: income 300 and expense 500 give -200.
    body["net_profit"] = money(income - expense);
    body["by_category"] = std::move(categories);
    httpd::sendJson(res, body);
    // The cache takes the encoded body, so this must follow sendJson(). Failures return earlier
    // and are therefore not cached.
    pnlCache().put(key, res.body);
}

void commissionReport(httpd::Request& req, httpd::Response& res) {
    Range range = rangeOf(req);
    auto conn = connect(req, res);
    if (!conn) return;
    // The range applies to the commission's creation time, not its payment date. ORDER BY 3 and
    // the st reads below go by column position, so inserting a column shifts them. With 100
    // pending, 50 approved and 30 paid, an agent shows a total of 180, pending 150 and paid 30;
    // any other status counts in the total alone.
    db::Statement st(*conn,
                     "SELECT c.agent_id, CASE WHEN ag.id IS NULL THEN '' ELSE COALESCE(ag.first_name,'') || ' ' || "
                     "COALESCE(ag.last_name,'') END, COALESCE(SUM(c.commission_amount),0), "
                     "COALESCE(SUM(c.agency_commission_amount),0), COUNT(*), "
                     "COALESCE(SUM(CASE WHEN c.status IN ('pending','approved') THEN c.commission_amount END),0), "
                     "COALESCE(SUM(CASE WHEN c.status = 'paid' THEN c.commission_amount END),0) "
                     "FROM commissions c LEFT JOIN agents ag ON ag.id = c.agent_id "
                     "WHERE c.created_at >= ? AND c.created_at < ? GROUP BY c.agent_id ORDER BY 3 DESC");
    st.bindAll(range.start, range.endExclusive);
    ojson rows = ojson::array();
    while (st.step()) {
        ojson r = ojson::object();
        r["agent_id"] = st.i64(0);
        r["agent_name"] = trim(st.text(1));
        r["total_commission"] = money(st.f64(2));
        r["total_agency_commission"] = money(st.f64(3));
        r["total_deals"] = st.i64(4);
        r["pending_amount"] = money(st.f64(5));
        r["paid_amount"] = money(st.f64(6));
        rows.push_back(std::move(r));
    }
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    // A range without commissions answers null, not an empty array.
    httpd::sendJson(res, rows.empty() ? ojson(nullptr) : rows);
}

void dashboardReport(httpd::Request& req, httpd::Response& res) {
    std::string key = dbKey(req) + "\ndashboard";
    if (auto hit = dashboardCache().get(key)) return sendCached(res, *hit);
    auto conn = connect(req, res);
    if (!conn) return;
    // Scalar subqueries without an outer FROM always give one row, so a failed step() here means
    // an error. Using one statement also takes all six figures from the same state of the
    // database.
    db::Statement st(*conn,
                     std::string("SELECT (SELECT COALESCE(SUM(t.amount),0) FROM transactions t WHERE t.type='income' "
                                 "AND ") + kConfirmed +
                         "), (SELECT COALESCE(SUM(t.amount),0) FROM transactions t WHERE t.type='expense' AND " +
                         kConfirmed +
                         "), (SELECT COALESCE(SUM(commission_amount),0) FROM commissions WHERE status IN "
                         "('pending','approved')), (SELECT COALESCE(SUM(net_payable),0) FROM salaries WHERE "
                         "status='pending'), (SELECT COALESCE(SUM(current_balance),0) FROM bank_accounts WHERE "
                         "is_active=1), (SELECT COUNT(*) FROM bank_accounts WHERE is_active=1)");
    if (!st.step()) return httpd::sendError(res, 500, st.error());
    ojson body = ojson::object();
    double income = st.f64(0), expense = st.f64(1);
    body["total_income"] = money(income);
    body["total_expense"] = money(expense);
    body["net_profit"] = money(income - expense);
    body["pending_commissions"] = money(st.f64(2));
    body["unpaid_salaries"] = money(st.f64(3));
    body["total_bank_balance"] = money(st.f64(4));
    body["bank_accounts_count"] = st.i64(5);
    ojson recent = ojson::array();
    // This filter is looser than kConfirmed: it leaves out drafts only, so a row with some other
    // status would be listed without counting in the totals. The id settles the order of rows
    // created in the same second.
    db::Statement rt(*conn, std::string(kTransactionSelect) +
                                " WHERE COALESCE(t.status,'confirmed') != 'draft' ORDER BY t.created_at DESC, t.id "
                                "DESC LIMIT 10");
    while (rt.step()) recent.push_back(transactionRecord(rt));
    if (!rt.ok()) return httpd::sendError(res, 500, rt.error());
    body["recent_transactions"] = std::move(recent);
    httpd::sendJson(res, body);
    dashboardCache().put(key, res.body);
}

}  // namespace dravo::accounting
