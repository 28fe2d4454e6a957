// Salary settings, monthly salaries and salary advances.
#include <cstdio>

#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "activity_log/activity_log.h"

namespace dravo::accounting {

using namespace detail;

namespace {

// Answers for ids that match no row. Clients receive these texts as they stand.
constexpr const char* kConfigNotFound = "salary config not found";
constexpr const char* kSalaryNotFound = "حقوق یافت نشد";
constexpr const char* kAdvanceNotFound = "salary advance not found";

// The alias in each id column has to fit its own select, and `a` changes meaning: in the config
// and salary selects it supplies the agent's first_name, in the advance select it is the advance
// itself. The selects are passed by address, so building these globals need not read a string that
// another source file may not have initialized yet.
const Entity kConfig{"salary_config", &kSalaryConfigSelect, "sc.id", salaryConfigRecord};
const Entity kSalary{"salary", &kSalarySelect, "s.id", salaryRecord};
const Entity kAdvance{"salary_advance", &kAdvanceSelect, "a.id", advanceRecord};

// Narrows a JSON integer for the int fields. Values beyond one million either way become 0 instead
// of wrapping: a plain cast would typically turn 4294968699 into 1403, which looks like a real
// year.
int smallInt(int64_t v) { return (v < -1000000 || v > 1000000) ? 0 : static_cast<int>(v); }

// Shared by create and update, so both accept the same fields. False means the error response is
// already written and the caller must just return. The amount is not range-checked here.
bool readAdvance(const httpd::Request& req, httpd::Response& res, AdvanceInput& in) {
    return readInput(req, res, [&](Body& b) {
        in.agentId = b.id("agent_id");
        in.amount = b.money("amount");
        // Only the size is limited here; a month such as 13 passes through unchanged to the
        // operation.
        in.repayMonth = smallInt(b.id("repay_month"));
        in.repayYear = smallInt(b.id("repay_year"));
        in.notes = b.str("notes");
    });
}

// A deducted advance is part of a salary month already worked out; deleting it would leave that month's
// figures without their reason.
OpResult removeAdvance(db::Connection& conn, int64_t id) {
    constexpr const char* kDeducted = "این پیش‌پرداخت از حقوق کسر شده است و حذف نمی‌شود";
    // This read exists to give the reason for a refusal. An unknown id yields an empty record, so
    // the status falls back to "" and the DELETE below decides.
    if (kAdvance.byId(conn, id).value("status", "") == "deducted") return OpResult::fail(400, kDeducted);
    // The condition is repeated so that an advance deducted after the read above still survives.
    // COALESCE is needed because NULL != 'deducted' is NULL in SQL, which would leave advances
    // without a status undeletable.
    db::Statement st(conn, "DELETE FROM salary_advances WHERE id=? AND COALESCE(status,'') != 'deducted'");
    st.bind(1, id);
    if (db::Status s = st.run(); !s) return OpResult::fail(500, s.error);
    if (conn.changes() == 0) {
        // Deducted in the meantime, or not there at all.
        bool exists = !kAdvance.byId(conn, id).empty();
        return OpResult::fail(exists ? 400 : 404, exists ? kDeducted : kAdvanceNotFound);
    }
    return OpResult::success();
}

}  // namespace

// ---- Salary settings ----------------------------------------------------------------------------------

void listSalaryConfigs(httpd::Request& req, httpd::Response& res) {
    // Agents may share a first name; the id ends each of these orders so that equal rows keep one order from
    // page to page (SQLite gives ties no order, and a LIMIT can change the one it happens to give).
    sendList(req, res, "SELECT COUNT(*) FROM agent_salary_config", kSalaryConfigSelect, " ORDER BY a.first_name, sc.id",
             {}, salaryConfigRecord);
}

// Looks up by the agent's id, taken from the path parameter "agentId", not by the config's own id
// as the update and delete routes do.
void getSalaryConfigOfAgent(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kSalaryConfigSelect, "sc.agent_id", salaryConfigRecord, kConfigNotFound, {}, "agentId");
}

void createSalaryConfig(httpd::Request& req, httpd::Response& res) {
    SalaryConfigInput in;
    // On failure readInput has already answered, so the handler returns without sending anything
    // more.
    if (!readInput(req, res, [&](Body& b) {
            in.agentId = b.id("agent_id");
            in.baseSalary = b.money("base_salary");
            in.commissionRate = b.num("commission_rate");
            in.isActive = b.flag("is_active", true);
        }))
        return;
    auto conn = connect(req, res);
    if (!conn) return;
    int64_t id = 0;
    // The upsert reports the row it wrote through id, which the log entry below needs to read the
    // record back as stored.
    if (answerFailure(res, upsertSalaryConfig(*conn, in, &id))) return;
    activity::writeActivityLog(req, "create", "salary_config", std::to_string(id), ojson(), kConfig.byId(*conn, id));
    httpd::sendStatusOk(res);
}

// Base salary and rate are written on every update, while is_active may be left out and then keeps
// its stored value.
void updateSalaryConfig(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    double base = 0, rate = 0;
    bool hasActive = false, active = true;
    if (!readInput(req, res, [&](Body& b) {
            base = b.money("base_salary");
            rate = b.num("commission_rate");
            hasActive = b.has("is_active");
            active = b.flag("is_active", true);
        }))
        return;
    // Written as !(x >= 0) because each comparison with NaN is false: x < 0 would let NaN through,
    // this form refuses it. Zero is accepted for both.
    if (!(base >= 0) || !(rate >= 0)) return httpd::sendError(res, 400, "مبلغ نامعتبر است");
    auto conn = connect(req, res);
    if (!conn) return;
    // Must be read before the UPDATE: it supplies both the fallback for is_active and the log's
    // old values.
    ojson old = kConfig.byId(*conn, id);
    // Without this, renewing the base salary of a config stored as inactive would switch it on
    // again, since the flag defaults to true. For an unknown id the record is empty, active stays
    // true and the UPDATE matches nothing.
    if (!hasActive && old.contains("is_active")) active = old["is_active"].get<bool>();
    db::Statement st(*conn,
                     "UPDATE agent_salary_config SET base_salary=?, commission_rate=?, is_active=?, "
                     "updated_at=datetime('now','localtime') WHERE id=?");
    st.bindAll(base, rate, active ? 1 : 0, id);
    if (db::Status s = st.run(); !s) return httpd::sendError(res, 500, s.error);
    // SQLite counts matched rows even when the new values equal the old, so zero means that the id
    // does not exist, not that nothing differed.
    if (conn->changes() == 0) return httpd::sendError(res, 404, kConfigNotFound);
    activity::writeActivityLog(req, "update", "salary_config", std::to_string(id), old, kConfig.byId(*conn, id));
    httpd::sendStatusOk(res);
}

void deleteSalaryConfig(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kConfig,
                 [](db::Connection& c, int64_t id) { return deleteRow(c, "agent_salary_config", id, kConfigNotFound); });
}

// ---- Salaries -----------------------------------------------------------------------------------------

void listSalaries(httpd::Request& req, httpd::Response& res) {
    // The same filter goes into the count and the list, so the total fits the pages. Conditions
    // may use only the alias s, because the count query does not join the table behind a.
    db::Filter f;
    f.integer(req.query("year"), "s.year = ?");
    f.integer(req.query("month"), "s.month = ?");
    f.integer(req.query("agent_id"), "s.agent_id = ?");
    sendList(req, res, "SELECT COUNT(*) FROM salaries s" + f.sql(), kSalarySelect + f.sql(),
             " ORDER BY s.year DESC, s.month DESC, a.first_name, s.id", f.args(), salaryRecord);
}

void getSalary(httpd::Request& req, httpd::Response& res) {
    answerById(req, res, kSalarySelect, "s.id", salaryRecord, kSalaryNotFound);
}

// The request carries no base salary. createSalary depends on the agent's salary settings, and an
// agent without them is refused with 400.
void createSalaryRoute(httpd::Request& req, httpd::Response& res) {
    SalaryInput in;
    if (!readInput(req, res, [&](Body& b) {
            in.agentId = b.id("agent_id");
            in.year = smallInt(b.id("year"));
            in.month = smallInt(b.id("month"));
            in.bonus = b.money("bonus");
            in.deductions = b.money("deductions");
            in.notes = b.str("notes");
        }))
        return;
    answerCreated(req, res, kSalary,
                  [&](db::Connection& c, int64_t* id) { return createSalary(c, in, id); });
}

// Only deductions, bonus and notes can be changed here; the agent, year and month of a salary stay
// as created.
void updateSalaryRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    double deductions = 0, bonus = 0;
    std::string notes;
    if (!readInput(req, res, [&](Body& b) {
            deductions = b.money("deductions");
            bonus = b.money("bonus");
            notes = b.str("notes");
        }))
        return;
    // Deductions come before bonus in this call. Both are doubles, so the compiler would not
    // notice them being swapped.
    answerChanged(req, res, kSalary, id,
                  [&](db::Connection& c) { return updateSalary(c, id, deductions, bonus, notes); });
}

void paySalaryRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    // The account is the default one, not a field of the request, so a client cannot choose it
    // here.
    int64_t bank = defaultBankAccount(req);
    auto conn = connect(req, res);
    if (!conn) return;
    SalaryPayment pay;
    // On success pay holds the month, amount and transaction id used below. Nothing may be logged
    // or answered before this check.
    if (answerFailure(res, paySalary(*conn, id, bank, req.caller.agentId, &pay))) return;
    char buf[256];
    // The amount is printed without decimals: month 1 of 1403 with 15000000 gives "حقوق 1403/1 با
    // مبلغ 15000000 پرداخت شد". snprintf cuts off a text that exceeds the buffer instead of
    // writing past it.
    std::snprintf(buf, sizeof buf, "حقوق %d/%d با مبلغ %.0f پرداخت شد", pay.year, pay.month, pay.amount);
    ojson newValues = ojson::object();
    newValues["status"] = "paid";
    newValues["transaction_id"] = pay.transactionId;
    newValues["message"] = std::string(buf);
    ojson oldValues = ojson::object();
    oldValues["status"] = "pending";
    activity::writeActivityLog(req, "pay", "salary", std::to_string(id), oldValues, newValues);
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"transaction_id", pay.transactionId}});
}

// ---- Advances -----------------------------------------------------------------------------------------

void listAdvances(httpd::Request& req, httpd::Response& res) {
    db::Filter f;
    // The last argument is the table alias the rule applies to. It must match the alias of
    // salary_advances in both queries below.
    f.draftRule(req.query("show_drafts"), req.query("status"), "a");
    f.integer(req.query("agent_id"), "a.agent_id = ?");
    // Advances made in the same second are told apart by their id, newest first.
    sendList(req, res, "SELECT COUNT(*) FROM salary_advances a" + f.sql(), kAdvanceSelect + f.sql(),
             " ORDER BY a.created_at DESC, a.id DESC", f.args(), advanceRecord);
}

void createAdvanceRoute(httpd::Request& req, httpd::Response& res) {
    answerCreate<AdvanceInput>(req, res, kAdvance, readAdvance, createAdvance);
}

// The reader takes no status, so saving an advance's other fields does not carry one; the status
// has its own route below.
void updateAdvanceRoute(httpd::Request& req, httpd::Response& res) {
    answerUpdate<AdvanceInput>(req, res, kAdvance, readAdvance, updateAdvance);
}

// The status is passed on as received and judged by setAdvanceStatus, which answers an unknown
// word such as "bogus" with 400.
void setAdvanceStatusRoute(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!pathId(req, res, "id", id)) return;
    std::string status;
    if (!readInput(req, res, [&](Body& b) { status = b.str("status"); })) return;
    answerChanged(req, res, kAdvance, id,
                  [&](db::Connection& c) { return setAdvanceStatus(c, id, status); });
}

// Uses removeAdvance instead of a plain row deletion, so that deducted advances are kept.
void deleteAdvanceRoute(httpd::Request& req, httpd::Response& res) {
    answerDelete(req, res, kAdvance, removeAdvance);
}

}  // namespace dravo::accounting
