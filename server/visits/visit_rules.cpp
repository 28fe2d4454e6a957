/*
 * Decides whether a visit may be written, and writes it. Create and update open a transaction, lay
 * the input over a default or stored visit and check whose it is, then pass it to store(), which
 * checks values, references and clashes before running the caller's statement. The row is read
 * again before the commit, so the caller gets what the database holds, including the times set by
 * SQL. A failure on the way returns before the commit. Deletion shares the ownership check with
 * update.
 */
#include "visits/visit_rules.h"

#include <chrono>
#include <regex>

#include "db/change.h"
#include "http/answer.h"
#include "jalali/jalali.h"
#include "text/text.h"

namespace dravo::visits {
namespace {

using server::Outcome;

// One day in minutes; a visit of exactly 1440 is still accepted.
constexpr int64_t kMaxDuration = 24 * 60;
constexpr const char* kNotYours = "فقط بازدیدهای خودتان را می‌توانید ثبت یا تغییر دهید";

// Copies only the members that are present, so an update can change a single field. An empty
// string counts as present and clears the notes. Start, status and outcome are trimmed because
// they are later compared with exact forms; notes stay as typed.
void apply(Visit& v, const VisitInput& in) {
    if (in.lat) v.lat = *in.lat;
    if (in.lng) v.lng = *in.lng;
    if (in.customerId) v.customerId = *in.customerId;
    if (in.agentId) v.agentId = *in.agentId;
    if (in.start) v.start = trim(*in.start);
    if (in.duration) v.duration = *in.duration;
    if (in.status) v.status = trim(*in.status);
    if (in.notes) v.notes = *in.notes;
    if (in.outcome) v.outcome = trim(*in.outcome);
}

// A calendar time written exactly "YYYY-MM-DD HH:MM:SS" (SQLite's own form, so that text order is time order
// and its date functions read it back unchanged). SQLite itself takes "02-30" as a date, so the calendar is
// checked here.
bool validStart(const std::string& start) {
    // The pattern limits each part to two or four digits, so std::stoi below can neither fail nor
    // overflow. "2023-02-29 10:00:00" fits the shape but fails day.ok(), as 2023 is not a leap
    // year; hour 24 is refused as well.
    static const std::regex shape(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}))");
    std::smatch m;
    if (!std::regex_match(start, m, shape)) return false;
    auto n = [&](int i) { return std::stoi(m[i].str()); };
    std::chrono::year_month_day day{std::chrono::year{n(1)}, std::chrono::month(static_cast<unsigned>(n(2))),
                                    std::chrono::day(static_cast<unsigned>(n(3)))};
    return day.ok() && n(4) < 24 && n(5) < 60 && n(6) < 60;
}

// Keeps a failed query apart from a missing row: the first is a 500, the second a successful
// outcome holding false. Callers must therefore test the outcome before its value.
Outcome<bool> exists(db::Connection& conn, const std::string& sql, const db::SqlArgs& args) {
    auto row = db::queryOne(conn, sql, args, [](db::Statement&) { return true; });
    if (row.failed()) return Outcome<bool>::fail(500, row.error);
    return row.found == db::Found::Yes;
}

// Shape and references of a visit about to be stored; nothing is written when one fails. A reference the
// write leaves as it was is not looked up again, so the outcome of a visit to a listing removed since can
// still be recorded.
Outcome<> check(db::Connection& conn, const Visit& v, const Visit* before) {
    if (!validStart(v.start)) return Outcome<>::fail(400, "زمان شروع بازدید نامعتبر است (قالب: YYYY-MM-DD HH:mm:ss)");
    if (v.duration < 1 || v.duration > kMaxDuration)
        return Outcome<>::fail(400, "مدت بازدید باید بین 1 تا 1440 دقیقه باشد");
    if (!isStatus(v.status)) return Outcome<>::fail(400, "وضعیت بازدید نامعتبر است");
    if (!isOutcome(v.outcome)) return Outcome<>::fail(400, "نتیجه بازدید نامعتبر است");
    struct Ref {
        bool same;
        const char* sql;
        db::SqlArgs args;
        const char* missing;
    };
    // On create `before` is null, so all three references are looked up. On update, moving only
    // the customer looks up only the customer; comparing the doubles exactly works because
    // unchanged coordinates were copied from the stored row.
    const Ref refs[] = {
        {before && before->lat == v.lat && before->lng == v.lng, "SELECT 1 FROM melk WHERE lat = ? AND lng = ? LIMIT 1",
         {v.lat, v.lng}, "ملک یافت نشد"},
        {before && before->customerId == v.customerId, "SELECT 1 FROM customers WHERE id = ?", {v.customerId},
         "مشتری یافت نشد"},
        {before && before->agentId == v.agentId, "SELECT 1 FROM agents WHERE id = ?", {v.agentId}, "مشاور یافت نشد"},
    };
    for (const auto& r : refs) {
        if (r.same) continue;
        auto found = exists(conn, r.sql, r.args);
        if (!found) return Outcome<>::failedAs(found);
        if (!found.value) return Outcome<>::fail(400, r.missing);
    }
    return {};
}

// Picks up values the statement computed itself, such as updated_at. A row missing here is a 500
// and not a 404, since the same transaction has just written it.
Outcome<Visit> reread(db::Connection& conn, int64_t id) {
    auto row = loadVisit(conn, id);
    if (!row) return Outcome<Visit>::fail(500, row.error.empty() ? "visit vanished" : row.error);
    return row.value;
}

// The checks, the clash rule, then the row written by `write`.
template <class Write>
Outcome<Visit> store(db::Connection& conn, const Visit& v, const Visit* before, Write&& write) {
    if (auto c = check(conn, v, before); !c) return Outcome<Visit>::failedAs(c);
    // Runs after check() because the overlap test relies on a valid start: for an unreadable time
    // SQLite's datetime() gives NULL, and the comparison would find no clash. A failed query keeps
    // its own error, while a non-empty message becomes a 409.
    auto clash = findClash(conn, v);
    if (!clash) return Outcome<Visit>::failedAs(clash);
    if (!clash.value.empty()) return Outcome<Visit>::fail(409, clash.value);
    if (db::Status s = write(); !s) return Outcome<Visit>::fail(500, s.error);
    // Only marks success; the callers fetch the stored row with reread().
    return Visit{};
}

// The stored visit the actor may change, refused when missing or not theirs.
Outcome<Visit> changeable(db::Connection& conn, int64_t id, const Actor& actor) {
    // Existence is settled first, since ownership is judged by the agent in the stored row.
    auto row = db::required(loadVisit(conn, id), "بازدید یافت نشد");
    if (!row) return row;
    if (!actor.privileged && row.value.agentId != actor.agentId)
        return Outcome<Visit>::fail(httpd::kForbidden, kNotYours);
    return row;
}

}  // namespace

bool isStatus(const std::string& s) {
    return s == "planned" || s == "done" || s == "cancelled" || s == "no_show";
}

bool isOutcome(const std::string& s) {
    return s.empty() || s == "interested" || s == "not_interested" || s == "offer";
}

// Leaves out the visit's own id, so an update does not clash with its stored self. With a stored
// visit from 10:30 to 11:00, a new one at 10:15 for 30 minutes clashes, as 10:30 < 10:45 and 11:00
// > 10:15. One at 10:00 for 30 minutes does not, as 10:30 < 10:30 is false: visits may follow each
// other directly.
Outcome<std::string> findClash(db::Connection& conn, const Visit& v) {
    if (v.status == "cancelled") return std::string();
    // Two spans overlap when each starts before the other ends; the agent's own clash is named first.
    auto row = db::queryOne(
        conn,
        "SELECT v.agent_id = ?, v.start, TRIM(COALESCE(a.first_name,'') || ' ' || COALESCE(a.last_name,'')), "
        "TRIM(COALESCE(c.first_name,'') || ' ' || COALESCE(c.last_name,'')) FROM visits v "
        "LEFT JOIN agents a ON a.id = v.agent_id LEFT JOIN customers c ON c.id = v.customer_id "
        "WHERE v.id != ? AND v.status != 'cancelled' AND (v.agent_id = ? OR (v.lat = ? AND v.lng = ?)) "
        "AND v.start < datetime(?, '+' || ? || ' minutes') AND datetime(v.start, '+' || v.duration || ' minutes') > ? "
        "ORDER BY 1 DESC, v.start LIMIT 1",
        {v.agentId, v.id, v.agentId, v.lat, v.lng, v.start, v.duration, v.start}, [](db::Statement& st) {
            struct Hit {
                bool sameAgent;
                std::string start, agent, customer;
            };
            return Hit{st.i64(0) != 0, st.text(1), st.text(2), st.text(3)};
        });
    if (row.failed()) return Outcome<std::string>::fail(500, row.error);
    if (row.missing()) return std::string();
    const auto& hit = row.value;
    std::string when = jalaliDateTime(hit.start);
    // The message names the party the user may not know: the other customer when the agent is
    // busy, the other agent when the listing is taken.
    if (hit.sameAgent)
        return "تداخل زمانی: مشاور «" + hit.agent + "» در " + when + " بازدید دیگری با «" + hit.customer + "» دارد";
    return "تداخل زمانی: این ملک در " + when + " با مشاور «" + hit.agent + "» بازدید دیگری دارد";
}

Outcome<Visit> createVisit(db::Connection& conn, const VisitInput& in, const Actor& actor) {
    db::Transaction tx(conn);
    if (!tx.ok()) return Outcome<Visit>::fail(500, tx.error());
    Visit v;
    // Set before apply(), so a body without agent_id books the visit for the caller, while one
    // that names an agent replaces this default.
    v.agentId = actor.agentId;
    apply(v, in);
    if (!actor.privileged && v.agentId != actor.agentId) return Outcome<Visit>::fail(httpd::kForbidden, kNotYours);
    auto stored = store(conn, v, nullptr, [&] {
        db::Statement st(conn,
                         "INSERT INTO visits (lat, lng, customer_id, agent_id, start, duration, status, notes, outcome, "
                         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), "
                         "datetime('now','localtime'))");
        // Values are bound by position and must follow the order of the column list; the two
        // timestamps are filled in by SQL and have no placeholder.
        st.bindAll(v.lat, v.lng, v.customerId, v.agentId, v.start, v.duration, v.status, v.notes, v.outcome);
        return st.run();
    });
    if (!stored) return stored;
    // The new id is known only to the connection that ran the INSERT, and has to be read before
    // that connection inserts anything else.
    auto after = reread(conn, conn.lastInsertId());
    if (after)
        if (auto s = tx.commit(); !s) return Outcome<Visit>::fail(500, s.error);
    return after;
}

Outcome<server::Change<Visit>> updateVisit(db::Connection& conn, int64_t id, const VisitInput& in, const Actor& actor) {
    using Out = Outcome<server::Change<Visit>>;
    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    auto before = changeable(conn, id, actor);
    if (!before) return Out::failedAs(before);
    Visit v = before.value;
    apply(v, in);
    // changeable() has checked the stored agent; this checks the new one, so an agent cannot hand
    // a visit over to a colleague.
    if (!actor.privileged && v.agentId != actor.agentId) return Out::fail(httpd::kForbidden, kNotYours);
    auto stored = store(conn, v, &before.value, [&] {
        db::Statement st(conn,
                         "UPDATE visits SET lat = ?, lng = ?, customer_id = ?, agent_id = ?, start = ?, duration = ?, "
                         "status = ?, notes = ?, outcome = ?, updated_at = datetime('now','localtime') WHERE id = ?");
        // The id comes last because its placeholder is in the WHERE clause.
        st.bindAll(v.lat, v.lng, v.customerId, v.agentId, v.start, v.duration, v.status, v.notes, v.outcome, id);
        return st.run();
    });
    if (!stored) return Out::failedAs(stored);
    auto after = reread(conn, id);
    if (!after) return Out::failedAs(after);
    if (auto s = tx.commit(); !s) return Out::fail(500, s.error);
    return server::Change<Visit>{before.value, after.value};
}

Outcome<Visit> deleteVisit(db::Connection& conn, int64_t id, const Actor& actor) {
    // Passes changeable() as the check, so a delete is refused on the same terms as an update:
    // missing, or belonging to another agent.
    return db::deleteChecked(conn, "visits", id, [&] { return changeable(conn, id, actor); });
}

}  // namespace dravo::visits
