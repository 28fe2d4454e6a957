#include "customers/customer_routes.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "auth/permissions.h"
#include "customers/customer_record.h"
#include "db/list_query.h"
#include "http/list_answer.h"
#include "core/json.h"
#include "core/log.h"
#include "text/text.h"
#include "http/params.h"

namespace dravo::customers {
namespace {

constexpr const char* kInvalidRequest = "invalid request";

// The write body ("first", "last", "phone1", ..., "desired_deal_type").
struct CustomerRequest {
    std::string first, last, phone1, phone2, national, email, address, note, desiredLocation, desiredDealType;
    double budgetMin = 0, budgetMax = 0, sizeMin = 0, sizeMax = 0;
    double prepaidMin = 0, prepaidMax = 0, rentMin = 0, rentMax = 0;
    int64_t desiredType = 0, agentId = 0;
};

bool readText(const nlohmann::json& body, const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool readNumber(const nlohmann::json& body, const char* key, double& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

bool readInteger(const nlohmann::json& body, const char* key, int64_t& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
        out = it->get<int64_t>();
        return true;
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

bool parseCustomerRequest(const nlohmann::json& b, CustomerRequest& r) {
    return readText(b, "first", r.first) && readText(b, "last", r.last) && readText(b, "phone1", r.phone1) &&
           readText(b, "phone2", r.phone2) && readText(b, "national", r.national) &&
           readText(b, "email", r.email) && readText(b, "address", r.address) && readText(b, "note", r.note) &&
           readNumber(b, "budget_min", r.budgetMin) && readNumber(b, "budget_max", r.budgetMax) &&
           readText(b, "desired_location", r.desiredLocation) && readInteger(b, "desired_type", r.desiredType) &&
           readNumber(b, "size_min", r.sizeMin) && readNumber(b, "size_max", r.sizeMax) &&
           readInteger(b, "agent_id", r.agentId) && readNumber(b, "prepaid_budget_min", r.prepaidMin) &&
           readNumber(b, "prepaid_budget_max", r.prepaidMax) && readNumber(b, "monthly_rent_min", r.rentMin) &&
           readNumber(b, "monthly_rent_max", r.rentMax) && readText(b, "desired_deal_type", r.desiredDealType);
}

bool readRequest(const httpd::Request& req, httpd::Response& res, CustomerRequest& out) {
    nlohmann::json body;
    if (!httpd::parseBody(req, res, body, kInvalidRequest)) return false;
    if (!parseCustomerRequest(body, out)) {
        httpd::sendError(res, 400, kInvalidRequest);
        return false;
    }
    if (out.phone1.empty()) {
        httpd::sendError(res, 400, "شماره تماس (phone1) الزامی است");
        return false;
    }
    return true;
}

bool idParam(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid customer id");
}

// Managers and admins may change any customer; everybody else only the customers assigned to them.
bool mayChange(const httpd::Request& req, const Customer& c) {
    if (auth::isPrivilegedRole(req.caller.role)) return true;
    return c.agentId != 0 && c.agentId == req.caller.agentId;
}

void sendForbidden(httpd::Response& res, const char* message) {
    httpd::sendJson(res, nlohmann::json{{"status", "forbidden"}, {"error", message}}, 403);
}

// Another customer (id != exceptId) already holding the value in `column`? nullopt on a database error.
std::optional<bool> taken(db::Connection& conn, const char* column, const std::string& value, int64_t exceptId,
                          std::string& error) {
    db::Statement st(conn, std::string("SELECT 1 FROM customers WHERE ") + column + " = ? AND id != ? LIMIT 1");
    st.bindAll(value, exceptId);
    if (st.step()) return true;
    if (!st.ok()) {
        error = st.error();
        return std::nullopt;
    }
    return false;
}

// 409 answers for a phone or national id already in use; true when the request may go on.
bool checkUnique(db::Connection& conn, httpd::Response& res, const CustomerRequest& r, int64_t exceptId,
                 bool update) {
    std::string err;
    auto phone = taken(conn, "phone1_new", r.phone1, exceptId, err);
    if (!phone) {
        httpd::sendError(res, 500, err);
        return false;
    }
    if (*phone) {
        httpd::sendError(res, 409, update ? "مشتری دیگر با این شماره تماس قبلاً ثبت شده است"
                                          : "مشتری با این شماره تماس قبلاً ثبت شده است");
        return false;
    }
    if (!r.national.empty()) {
        auto national = taken(conn, "national_id_new", r.national, exceptId, err);
        if (!national) {
            httpd::sendError(res, 500, err);
            return false;
        }
        if (*national) {
            httpd::sendError(res, 409, update ? "مشتری دیگر با این کد ملی قبلاً ثبت شده است"
                                              : "مشتری با این کد ملی قبلاً ثبت شده است");
            return false;
        }
    }
    return true;
}

// Older files declare the legacy columns NOT NULL or unique, so they still get a value on insert: phone1
// a placeholder unique to this moment when empty, a national id as a number when it is one.
std::string legacyPhone1(const std::string& phone1) {
    if (!phone1.empty()) return phone1;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return "-" + std::to_string(ns);
}

void bindLegacyNationalId(db::Statement& st, int index, const std::string& national) {
    if (national.empty()) st.bind(index, nullptr);
    else if (auto n = parseInt(national)) st.bind(index, *n);
    else st.bind(index, national);
}

// The archive keeps a copy of every customer so that archived deals still name them. An existing copy is
// left as it is.
void mirrorToArchive(const httpd::Request& req, int64_t id) {
    db::Database* archive = req.ctx ? req.ctx->archive.get() : nullptr;
    if (!archive || archive == req.db) return;
    std::string err;
    auto src = req.db->acquire(&err);
    auto dst = src ? archive->acquire(&err) : db::PooledConnection();
    if (!src || !dst) {
        log::error("archive customer mirror failed", {{"customer_id", id}, {"error", err}});
        return;
    }
    db::Statement row(*src,
                      "SELECT first_name, last_name, phone1, phone2, national_id, typeof(national_id), email, "
                      "address, notes, budget_min, budget_max, desired_location, desired_type, size_min, size_max, "
                      "agent_id, prepaid_budget_min, prepaid_budget_max, monthly_rent_min, monthly_rent_max, "
                      "desired_deal_type, phone1_new, phone2_new, national_id_new FROM customers WHERE id = ?");
    row.bind(1, id);
    if (!row.step()) {
        log::error("archive customer mirror failed", {{"customer_id", id}, {"error", row.ok() ? "row vanished" : row.error()}});
        return;
    }
    db::Statement ins(*dst,
                      "INSERT OR IGNORE INTO customers (id, first_name, last_name, phone1, phone2, national_id, "
                      "email, address, notes, budget_min, budget_max, desired_location, desired_type, size_min, "
                      "size_max, agent_id, prepaid_budget_min, prepaid_budget_max, monthly_rent_min, "
                      "monthly_rent_max, desired_deal_type, phone1_new, phone2_new, national_id_new) VALUES "
                      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto textOrNull = [&](int dstIndex, int srcCol) {
        if (row.isNull(srcCol)) ins.bind(dstIndex, nullptr);
        else ins.bind(dstIndex, row.text(srcCol));
    };
    ins.bind(1, id);
    textOrNull(2, 0);
    textOrNull(3, 1);
    textOrNull(4, 2);
    textOrNull(5, 3);
    std::string nationalType = row.text(5);
    if (nationalType == "integer") ins.bind(6, row.i64(4));
    else textOrNull(6, 4);
    textOrNull(7, 6);
    textOrNull(8, 7);
    textOrNull(9, 8);
    ins.bind(10, row.f64(9));
    ins.bind(11, row.f64(10));
    textOrNull(12, 11);
    textOrNull(13, 12);
    ins.bind(14, row.f64(13));
    ins.bind(15, row.f64(14));
    ins.bind(16, row.i64(15));
    ins.bind(17, row.f64(16));
    ins.bind(18, row.f64(17));
    ins.bind(19, row.f64(18));
    ins.bind(20, row.f64(19));
    textOrNull(21, 20);
    textOrNull(22, 21);
    textOrNull(23, 22);
    textOrNull(24, 23);
    if (!ins.run()) {
        log::error("archive customer mirror failed", {{"customer_id", id}, {"error", ins.error()}});
        return;
    }
    if (dst->changes() == 0) log::warn("archive customer mirror skipped (constraint conflict)", {{"customer_id", id}});
}

}  // namespace

void createCustomer(httpd::Request& req, httpd::Response& res) {
    CustomerRequest r;
    if (!readRequest(req, res, r)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    int64_t id = 0;
    Customer stored;
    {
        db::Transaction tx(*conn);
        if (!tx.ok()) {
            httpd::sendError(res, 500, tx.error());
            return;
        }
        if (!checkUnique(*conn, res, r, 0, false)) return;
        db::Statement st(*conn,
                         "INSERT INTO customers (first_name, last_name, phone1, phone2, national_id, email, address, "
                         "notes, budget_min, budget_max, desired_location, desired_type, size_min, size_max, agent_id, "
                         "prepaid_budget_min, prepaid_budget_max, monthly_rent_min, monthly_rent_max, "
                         "desired_deal_type, phone1_new, phone2_new, national_id_new) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        st.bind(1, r.first).bind(2, r.last).bind(3, legacyPhone1(r.phone1));
        if (r.phone2.empty()) st.bind(4, nullptr);
        else st.bind(4, r.phone2);
        bindLegacyNationalId(st, 5, r.national);
        st.bind(6, r.email).bind(7, r.address).bind(8, r.note).bind(9, r.budgetMin).bind(10, r.budgetMax);
        st.bind(11, r.desiredLocation).bind(12, r.desiredType).bind(13, r.sizeMin).bind(14, r.sizeMax);
        st.bind(15, r.agentId).bind(16, r.prepaidMin).bind(17, r.prepaidMax).bind(18, r.rentMin);
        st.bind(19, r.rentMax).bind(20, r.desiredDealType).bind(21, r.phone1).bind(22, r.phone2).bind(23, r.national);
        if (!st.run()) {
            httpd::sendError(res, 500, st.error());
            return;
        }
        id = conn->lastInsertId();
        if (loadCustomer(*conn, id, stored, err) != Lookup::Found) {
            httpd::sendError(res, 500, err.empty() ? "customer vanished" : err);
            return;
        }
        if (db::Status s = tx.commit(); !s) {
            httpd::sendError(res, 500, s.error);
            return;
        }
    }
    nlohmann::ordered_json record = customerJson(stored);
    activity::writeActivityLog(req, "create", "customer", std::to_string(id), nlohmann::ordered_json::object(),
                               record);
    mirrorToArchive(req, id);
    httpd::sendJson(res, record);
}

void updateCustomer(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    CustomerRequest r;
    if (!readRequest(req, res, r)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    Customer before, after;
    {
        db::Transaction tx(*conn);
        if (!tx.ok()) {
            httpd::sendError(res, 500, tx.error());
            return;
        }
        Lookup found = loadCustomer(*conn, id, before, err);
        if (found == Lookup::Error) {
            httpd::sendError(res, 500, err);
            return;
        }
        if (found == Lookup::Missing) {
            httpd::sendError(res, 404, "customer not found");
            return;
        }
        if (!mayChange(req, before)) {
            sendForbidden(res, "You can only edit your own customers");
            return;
        }
        if (!checkUnique(*conn, res, r, id, true)) return;
        db::Statement st(*conn,
                         "UPDATE customers SET first_name = ?, last_name = ?, phone1_new = ?, phone2_new = ?, "
                         "national_id_new = ?, email = ?, notes = ?, address = ?, budget_min = ?, budget_max = ?, "
                         "size_min = ?, size_max = ?, prepaid_budget_min = ?, prepaid_budget_max = ?, "
                         "monthly_rent_min = ?, monthly_rent_max = ?, desired_location = ?, desired_type = ?, "
                         "agent_id = ?, desired_deal_type = ? WHERE id = ?");
        st.bindAll(r.first, r.last, r.phone1, r.phone2, r.national, r.email, r.note, r.address, r.budgetMin,
                   r.budgetMax, r.sizeMin, r.sizeMax, r.prepaidMin, r.prepaidMax, r.rentMin, r.rentMax,
                   r.desiredLocation, r.desiredType, r.agentId, r.desiredDealType, id);
        if (!st.run()) {
            httpd::sendError(res, 500, st.error());
            return;
        }
        if (loadCustomer(*conn, id, after, err) != Lookup::Found) {
            httpd::sendError(res, 500, err.empty() ? "customer vanished" : err);
            return;
        }
        if (db::Status s = tx.commit(); !s) {
            httpd::sendError(res, 500, s.error);
            return;
        }
    }
    activity::writeActivityLog(req, "update", "customer", std::to_string(id), customerJson(before),
                               customerJson(after));
    mirrorToArchive(req, id);
    httpd::sendStatusOk(res);
}

void deleteCustomer(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    Customer before;
    {
        db::Transaction tx(*conn);
        if (!tx.ok()) {
            httpd::sendError(res, 500, tx.error());
            return;
        }
        Lookup found = loadCustomer(*conn, id, before, err);
        if (found == Lookup::Error) {
            httpd::sendError(res, 500, err);
            return;
        }
        if (found == Lookup::Missing) {
            httpd::sendError(res, 404, "customer not found");
            return;
        }
        if (!mayChange(req, before)) {
            sendForbidden(res, "You can only delete your own customers");
            return;
        }
        db::Statement st(*conn, "DELETE FROM customers WHERE id = ?");
        st.bind(1, id);
        if (!st.run()) {
            httpd::sendError(res, 500, st.error());
            return;
        }
        if (db::Status s = tx.commit(); !s) {
            httpd::sendError(res, 500, s.error);
            return;
        }
    }
    activity::writeActivityLog(req, "delete", "customer", std::to_string(id), customerJson(before),
                               nlohmann::ordered_json::object());
    httpd::sendStatusOk(res);
}

namespace {

const db::RowReader& customerReader() {
    static const db::RowReader reader = [](db::Statement& row, nlohmann::ordered_json& out, std::string&) {
        out = customerJson(readCustomer(row));
        return true;
    };
    return reader;
}

constexpr const char* kSearchCondition =
    "(first_name LIKE ? OR last_name LIKE ? OR COALESCE(phone1_new,'') LIKE ? OR COALESCE(phone2_new,'') LIKE ?)";

}  // namespace

void listCustomers(httpd::Request& req, httpd::Response& res) {
    db::Filter f;
    f.like(req.query("q"), kSearchCondition, 4)
        .text(req.query("desired_type"), "CAST(COALESCE(desired_type,'0') AS INTEGER) = CAST(? AS INTEGER)")
        .text(req.query("deal_type"), "COALESCE(desired_deal_type,'') = ?")
        .number(req.query("min_budget"), "COALESCE(budget_max,0) >= ?")
        .number(req.query("max_budget"), "COALESCE(budget_min,0) <= ?")
        .number(req.query("min_size"), "COALESCE(size_max,0) >= ?")
        .number(req.query("max_size"), "COALESCE(size_min,0) <= ?")
        .like(req.query("phone"), "(COALESCE(phone1_new,'') LIKE ? OR COALESCE(phone2_new,'') LIKE ?)", 2)
        .like(req.query("location"), "COALESCE(desired_location,'') LIKE ?")
        .text(req.query("agent_id"), "agent_id = ?");
    httpd::queryList(req, res, "SELECT COUNT(*) FROM customers" + f.sql(),
                  "SELECT " + customerColumns() + " FROM customers" + f.sql() + " order by id desc", f.args(),
                  customerReader());
}

void searchCustomers(httpd::Request& req, httpd::Response& res) {
    int64_t limit = 20;
    if (auto l = parseInt(trim(req.query("limit")))) limit = *l < 1 ? 20 : (*l > 50 ? 50 : *l);
    std::string where;
    db::SqlArgs args;
    std::string id = req.query("id");
    std::string q = req.query("q");
    if (!id.empty()) {
        where = " WHERE id = ?";
        args.emplace_back(id);
    } else if (!q.empty()) {
        where = std::string(" WHERE ") + kSearchCondition;
        for (int i = 0; i < 4; ++i) args.emplace_back(db::likeArg(q));
    }
    args.emplace_back(limit);
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    nlohmann::ordered_json rows;
    if (!db::collectRows(*conn, "SELECT " + customerColumns() + " FROM customers" + where + " ORDER BY id DESC LIMIT ?",
                         args, customerReader(), rows, err)) {
        httpd::sendError(res, 500, err);
        return;
    }
    if (rows.empty()) rows = nullptr;  // like every plain list without rows
    httpd::sendJson(res, rows);
}

}  // namespace dravo::customers
