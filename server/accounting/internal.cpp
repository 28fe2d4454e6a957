#include "accounting/internal.h"

#include <cmath>

#include "core/context.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"
#include "http/list_answer.h"
#include "http/params.h"

namespace dravo::accounting::detail {

// ---- Body ---------------------------------------------------------------------------------------------

bool Body::has(const char* key) const { return j_.contains(key) && !j_[key].is_null(); }

std::string Body::str(const char* key) {
    if (!has(key)) return {};
    const auto& v = j_[key];
    if (!v.is_string()) {
        ok_ = false;
        return {};
    }
    return v.get<std::string>();
}

double Body::num(const char* key) {
    if (!has(key)) return 0;
    const auto& v = j_[key];
    if (!v.is_number()) {
        ok_ = false;
        return 0;
    }
    double d = v.get<double>();
    if (!std::isfinite(d)) ok_ = false;
    return d;
}

int64_t Body::id(const char* key) {
    if (!has(key)) return 0;
    const auto& v = j_[key];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
    }
    ok_ = false;
    return 0;
}

bool Body::flag(const char* key, bool fallback) {
    if (!has(key)) return fallback;
    const auto& v = j_[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    ok_ = false;
    return fallback;
}

const nlohmann::json* Body::array(const char* key) {
    if (!has(key)) return nullptr;
    const auto& v = j_[key];
    if (!v.is_array()) {
        ok_ = false;
        return nullptr;
    }
    return &v;
}

bool readBody(const httpd::Request& req, httpd::Response& res, nlohmann::json& out) {
    return httpd::parseBody(req, res, out, kBadRequest);
}

bool pathId(const httpd::Request& req, httpd::Response& res, std::string_view name, int64_t& out) {
    return httpd::pathInt(req, res, name, out, "invalid id");
}

db::PooledConnection connect(httpd::Request& req, httpd::Response& res) { return httpd::connectOr500(req, res); }

bool answerFailure(httpd::Response& res, const OpResult& r) {
    if (r) return false;
    httpd::sendError(res, r.status, r.error);
    return true;
}

// ---- Lists --------------------------------------------------------------------------------------------

namespace {

db::RowReader adapt(const RowReader& reader) {
    return [reader](db::Statement& row, ojson& out, std::string&) {
        out = reader(row);
        return true;
    };
}

}  // namespace

void sendList(httpd::Request& req, httpd::Response& res, const std::string& countSql, const std::string& select,
              const std::string& order, const db::SqlArgs& args, const RowReader& reader) {
    httpd::queryList(req, res, countSql, select + order, args, adapt(reader));
}

void sendKeysetOrList(httpd::Request& req, httpd::Response& res, const std::string& from, const std::string& select,
                      const db::Filter& where, const std::string& order, const std::string& idColumn,
                      const RowReader& reader) {
    if (httpd::wantsKeyset(req))
        return httpd::queryListKeyset(req, res, select, where.sql(), where.args(), idColumn, adapt(reader));
    sendList(req, res, "SELECT COUNT(*) FROM " + from + where.sql(), select + where.sql(), order, where.args(),
             reader);
}

void sendRows(httpd::Request& req, httpd::Response& res, const std::string& sql, const db::SqlArgs& args,
              const RowReader& reader) {
    auto conn = connect(req, res);
    if (!conn) return;
    ojson rows;
    std::string err;
    if (!db::collectRows(*conn, sql, args, adapt(reader), rows, err)) return httpd::sendError(res, 500, err);
    httpd::sendJson(res, rows.empty() ? ojson(nullptr) : rows);
}

Found readOne(db::Connection& conn, const std::string& sql, int64_t id, const RowReader& reader, ojson& out,
              std::string& error) {
    db::Statement st(conn, sql);
    st.bind(1, id);
    if (st.step()) {
        out = reader(st);
        return Found::Yes;
    }
    if (!st.ok()) {
        error = st.error();
        return Found::Error;
    }
    return Found::No;
}

ojson recordById(db::Connection& conn, const char* select, const char* idColumn, int64_t id, const RowReader& reader) {
    ojson out = ojson::object();
    std::string err;
    readOne(conn, std::string(select) + " WHERE " + idColumn + "=?", id, reader, out, err);
    return out;
}

// ---- Records ------------------------------------------------------------------------------------------

namespace {

void nameIfAny(ojson& o, const char* key, const std::string& value) {
    std::string v = trim(value);
    if (!v.empty()) o[key] = v;
}

#define PERSON(alias) \
    "CASE WHEN " alias ".id IS NULL THEN '' ELSE COALESCE(" alias ".first_name,'') || ' ' || COALESCE(" alias \
    ".last_name,'') END"

}  // namespace

const char* const kCategorySelect = "SELECT id, name, type, icon, created_at FROM transaction_categories";

ojson categoryRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["name"] = st.text(1);
    o["type"] = st.text(2);
    o["icon"] = st.text(3);
    o["created_at"] = st.text(4);
    return o;
}

const char* const kTransactionSelect =
    "SELECT t.id, t.type, t.category_id, t.amount, t.description, t.transaction_date, t.property_lat, "
    "t.property_lng, t.customer_id, t.contract_id, t.agent_id, t.bank_account_id, t.status, t.notes, t.created_at, "
    "t.updated_at, tc.name, " PERSON("cu") ", " PERSON("ag") ", ba.name FROM transactions t "
    "LEFT JOIN transaction_categories tc ON tc.id = t.category_id LEFT JOIN customers cu ON cu.id = t.customer_id "
    "LEFT JOIN agents ag ON ag.id = t.agent_id LEFT JOIN bank_accounts ba ON ba.id = t.bank_account_id";

ojson transactionRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["type"] = st.text(1);
    o["category_id"] = st.i64(2);
    o["amount"] = money(st.f64(3));
    o["description"] = st.text(4);
    o["transaction_date"] = st.text(5);
    o["property_lat"] = st.f64(6);
    o["property_lng"] = st.f64(7);
    o["customer_id"] = st.i64(8);
    o["contract_id"] = st.i64(9);
    o["agent_id"] = st.i64(10);
    o["bank_account_id"] = st.i64(11);
    o["status"] = st.text(12);
    o["notes"] = st.text(13);
    o["created_at"] = st.text(14);
    o["updated_at"] = st.text(15);
    nameIfAny(o, "category_name", st.text(16));
    nameIfAny(o, "customer_name", st.text(17));
    nameIfAny(o, "agent_name", st.text(18));
    nameIfAny(o, "bank_account_name", st.text(19));
    return o;
}

const char* const kBankAccountSelect =
    "SELECT id, name, account_number, bank_name, initial_balance, current_balance, currency, is_active, notes, "
    "created_at, updated_at FROM bank_accounts";

ojson bankAccountRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["name"] = st.text(1);
    o["account_number"] = st.text(2);
    o["bank_name"] = st.text(3);
    o["initial_balance"] = money(st.f64(4));
    o["current_balance"] = money(st.f64(5));
    o["currency"] = st.text(6);
    o["is_active"] = st.i64(7);
    o["notes"] = st.text(8);
    o["created_at"] = st.text(9);
    o["updated_at"] = st.text(10);
    return o;
}

const char* const kInvoiceSelect =
    "SELECT i.id, i.invoice_number, i.customer_id, i.issue_date, i.due_date, i.total_amount, i.paid_amount, "
    "i.status, i.property_lat, i.property_lng, i.notes, i.created_at, i.updated_at, " PERSON("cu") ", "
    "EXISTS (SELECT 1 FROM commissions cm WHERE cm.invoice_id = i.id) FROM invoices i "
    "LEFT JOIN customers cu ON cu.id = i.customer_id";

ojson invoiceRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["invoice_number"] = st.text(1);
    o["customer_id"] = st.i64(2);
    o["issue_date"] = st.text(3);
    o["due_date"] = st.text(4);
    o["total_amount"] = money(st.f64(5));
    o["paid_amount"] = money(st.f64(6));
    o["status"] = st.text(7);
    o["property_lat"] = st.f64(8);
    o["property_lng"] = st.f64(9);
    o["notes"] = st.text(10);
    o["created_at"] = st.text(11);
    o["updated_at"] = st.text(12);
    nameIfAny(o, "customer_name", st.text(13));
    if (st.i64(14) != 0) o["has_commission"] = true;
    return o;
}

const char* const kInvoiceItemSelect =
    "SELECT id, invoice_id, description, quantity, unit_price, total FROM invoice_items";

ojson invoiceItemRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["invoice_id"] = st.i64(1);
    o["description"] = st.text(2);
    o["quantity"] = money(st.f64(3));
    o["unit_price"] = money(st.f64(4));
    o["total"] = money(st.f64(5));
    return o;
}

const char* const kPaymentSelect =
    "SELECT p.id, p.invoice_id, p.transaction_id, p.bank_account_id, p.amount, p.payment_date, p.notes, "
    "p.created_at, ba.name FROM invoice_payments p LEFT JOIN bank_accounts ba ON ba.id = p.bank_account_id";

ojson paymentRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["invoice_id"] = st.i64(1);
    o["transaction_id"] = st.i64(2);
    o["bank_account_id"] = st.i64(3);
    o["amount"] = money(st.f64(4));
    o["payment_date"] = st.text(5);
    o["notes"] = st.text(6);
    o["created_at"] = st.text(7);
    nameIfAny(o, "bank_account_name", st.text(8));
    return o;
}

const char* const kCommissionSelect =
    "SELECT c.id, c.agent_id, c.transaction_id, c.invoice_id, c.deal_type, c.deal_amount, c.commission_amount, "
    "c.percentage, c.status, c.paid_date, c.notes, c.created_at, c.updated_at, " PERSON("ag") ", "
    "inv.invoice_number, c.agency_commission_amount FROM commissions c LEFT JOIN agents ag ON ag.id = c.agent_id "
    "LEFT JOIN invoices inv ON inv.id = c.invoice_id";

ojson commissionRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["agent_id"] = st.i64(1);
    o["transaction_id"] = st.i64(2);
    o["invoice_id"] = st.i64(3);
    o["deal_type"] = st.text(4);
    o["deal_amount"] = money(st.f64(5));
    o["commission_amount"] = money(st.f64(6));
    o["percentage"] = money(st.f64(7));
    o["status"] = st.text(8);
    o["paid_date"] = db::record::nullString(st, 9);
    o["notes"] = st.text(10);
    o["created_at"] = st.text(11);
    o["updated_at"] = st.text(12);
    nameIfAny(o, "agent_name", st.text(13));
    nameIfAny(o, "invoice_number", st.text(14));
    o["agency_commission_amount"] = money(st.f64(15));
    return o;
}

const char* const kSalaryConfigSelect =
    "SELECT sc.id, sc.agent_id, sc.base_salary, sc.commission_rate, sc.is_active, sc.created_at, sc.updated_at, "
    PERSON("a") " FROM agent_salary_config sc LEFT JOIN agents a ON a.id = sc.agent_id";

ojson salaryConfigRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["agent_id"] = st.i64(1);
    o["base_salary"] = money(st.f64(2));
    o["commission_rate"] = money(st.f64(3));
    o["is_active"] = st.isNull(4) || st.i64(4) != 0;
    o["created_at"] = st.text(5);
    o["updated_at"] = st.text(6);
    nameIfAny(o, "agent_name", st.text(7));
    return o;
}

const char* const kSalarySelect =
    "SELECT s.id, s.agent_id, s.year, s.month, s.base_salary, s.commission_total, s.advances, s.deductions, "
    "s.bonus, s.net_payable, s.status, s.paid_date, s.notes, s.created_at, s.updated_at, " PERSON("a") " "
    "FROM salaries s LEFT JOIN agents a ON a.id = s.agent_id";

ojson salaryRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["agent_id"] = st.i64(1);
    o["year"] = st.i64(2);
    o["month"] = st.i64(3);
    o["base_salary"] = money(st.f64(4));
    o["commission_total"] = money(st.f64(5));
    o["advances"] = money(st.f64(6));
    o["deductions"] = money(st.f64(7));
    o["bonus"] = money(st.f64(8));
    o["net_payable"] = money(st.f64(9));
    o["status"] = st.text(10);
    o["paid_date"] = db::record::nullString(st, 11);
    o["notes"] = st.text(12);
    o["created_at"] = st.text(13);
    o["updated_at"] = st.text(14);
    nameIfAny(o, "agent_name", st.text(15));
    return o;
}

const char* const kAdvanceSelect =
    "SELECT a.id, a.agent_id, a.amount, a.request_date, a.repay_month, a.repay_year, a.status, a.notes, "
    "a.created_at, a.updated_at, " PERSON("ag") " FROM salary_advances a LEFT JOIN agents ag ON ag.id = a.agent_id";

ojson advanceRecord(db::Statement& st) {
    ojson o = ojson::object();
    o["id"] = st.i64(0);
    o["agent_id"] = st.i64(1);
    o["amount"] = money(st.f64(2));
    o["request_date"] = st.text(3);
    o["repay_month"] = st.i64(4);
    o["repay_year"] = st.i64(5);
    o["status"] = st.text(6);
    o["notes"] = st.text(7);
    o["created_at"] = st.text(8);
    o["updated_at"] = st.text(9);
    nameIfAny(o, "agent_name", st.text(10));
    return o;
}

#undef PERSON

// ---- Settings-dependent helpers -----------------------------------------------------------------------

int64_t defaultBankAccount(httpd::Request& req) {
    if (!req.ctx || !req.ctx->main) return 0;
    return settings::readIntOrZero(*req.ctx->main, "default_bank_account_id");
}

int64_t invoiceSequenceFloor(httpd::Request& req) {
    if (!req.ctx) return 0;
    db::Database* other = req.db == req.ctx->main.get() ? req.ctx->archive.get() : req.ctx->main.get();
    if (!other || other == req.db) return 0;
    auto conn = other->acquire();
    if (!conn || !db::tableExists(*conn, "invoices")) return 0;
    int64_t seq = 0;
    std::string err;
    if (!maxInvoiceSequence(*conn, currentInvoiceYear(), &seq, &err)) {
        log::warn("invoice number check on the other database failed", {{"error", err}});
        return 0;
    }
    return seq;
}

}  // namespace dravo::accounting::detail
