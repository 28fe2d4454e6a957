/*
 * Turns a template body into the text of a contract and does the day arithmetic behind rental
 * periods. resolveContractText reads the property by its coordinates, follows the ids in that row
 * to the type, the customers and the agent, gathers the results in one map and fills the body from
 * it. The date functions share the Day type: parseDay reads text into it, addDays shifts it and
 * formatDay writes it back. Only today and daysRemaining depend on the local time zone.
 */
#include "contracts/contract_text.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "jalali/civil.h"
#include "jalali/jalali.h"
#include "text/substitute.h"

namespace dravo::contracts {
namespace {

// Rounds to a whole number and adds no grouping: 1500000.6 gives 1500001.
std::string money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

std::string escapeHtml(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendReplaced(out, s, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
    return out;
}

struct Person {
    std::string first, last, phone, nationalId, address;
};

// Id 0 stands for no customer, and an id without a row ends the same way: all fields are empty, so
// the placeholders are filled with nothing.
Person loadCustomer(db::Connection& conn, int64_t id) {
    Person p;
    if (id == 0) return p;
    db::Statement st(conn, "SELECT first_name, last_name, phone1_new, national_id_new, address FROM customers WHERE id = ?");
    st.bind(1, id);
    if (st.step()) p = {st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)};
    return p;
}

// Accepts plain digits, no sign or space. Callers pass slices of two or four characters, which
// keeps the result within an int; after a refusal `out` may hold a partial value.
bool digits(std::string_view s, int& out) {
    if (s.empty()) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

}  // namespace

// The coordinates are compared exactly, so they must equal the stored doubles. Only a missing
// property or a failed read of it returns false, and `out` is then left as it was.
bool resolveContractText(db::Connection& conn, std::string_view body, double lat, double lng, int64_t contractId,
                         std::string& out, std::string& error) {
    db::Statement prop(conn,
                       "SELECT Type, metraj, dimension, address, price, phone, desc, status, prepaid_price, "
                       "monthly_rent, water, gas, electricity, COALESCE(customer_id,0), "
                       "COALESCE(sold_to_customer_id,0), COALESCE(agent_id,0) FROM melk WHERE lat = ? AND lng = ? "
                       "LIMIT 1");
    prop.bindAll(lat, lng);
    if (!prop.step()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%f,%f", lat, lng);
        error = "property not found: " + (prop.ok() ? std::string("no property at ") + buf : prop.error());
        return false;
    }
    // The transparent comparator lets a string_view key be looked up without building a string.
    std::map<std::string, std::string, std::less<>> v;
    v["property.address"] = prop.text(3);
    v["property.metraj"] = prop.text(1);
    v["property.dimension"] = prop.text(2);
    v["property.phone"] = prop.text(5);
    v["property.desc"] = prop.text(6);
    v["property.status"] = prop.text(7);
    v["property.price"] = money(prop.f64(4));
    v["property.prepaid_price"] = money(prop.f64(8));
    v["property.monthly_rent"] = money(prop.f64(9));
    auto label = [](int64_t flag) { return flag == 1 ? std::string("دارد") : std::string("ندارد"); };
    v["water_label"] = label(prop.i64(10));
    v["gas_label"] = label(prop.i64(11));
    v["electricity_label"] = label(prop.i64(12));
    {
        db::Statement type(conn, "SELECT name FROM types WHERE id = ?");
        type.bind(1, prop.text(0));
        v["property.type_name"] = type.step() ? type.text(0) : std::string();
    }
    Person seller = loadCustomer(conn, prop.i64(13));
    Person buyer = loadCustomer(conn, prop.i64(14));
    for (auto [prefix, p] : {std::pair<const char*, Person*>{"seller.", &seller}, {"buyer.", &buyer}}) {
        std::string pre = prefix;
        v[pre + "first_name"] = p->first;
        v[pre + "last_name"] = p->last;
        v[pre + "phone"] = p->phone;
        v[pre + "national_id"] = p->nationalId;
        v[pre + "address"] = p->address;
    }
    {
        std::string first, last, phone, role, branch;
        // The five agent keys are set even without an agent, since an absent key would leave the
        // raw placeholder in the contract.
        if (int64_t agentId = prop.i64(15); agentId != 0) {
            db::Statement ag(conn, "SELECT first_name, last_name, phone, role, branch FROM agents WHERE id = ?");
            ag.bind(1, agentId);
            if (ag.step()) first = ag.text(0), last = ag.text(1), phone = ag.text(2), role = ag.text(3), branch = ag.text(4);
        }
        v["agent.first_name"] = first;
        v["agent.last_name"] = last;
        v["agent.phone"] = phone;
        v["agent.role"] = role;
        v["agent.branch"] = branch;
    }
    v["date"] = jalaliDate(formatDay(today()));
    v["contract_id"] = std::to_string(contractId);

    // One pass over the body, so a value that itself contains "{{…}}" is never filled in again.
    out = fillPlaceholders(
        body,
        [&](std::string_view key, std::string& text) {
            auto it = v.find(key);
            if (it == v.end()) return false;
            text += escapeHtml(it->second);
            return true;
        },
        true);
    return true;
}

std::optional<Day> parseDay(std::string_view s) {
    // The length is tested first because the fixed positions below are read without a bounds
    // check.
    if (s.size() != 10 && s.size() != 19) return std::nullopt;
    Day d;
    if (s[4] != '-' || s[7] != '-' || !digits(s.substr(0, 4), d.year) || !digits(s.substr(5, 2), d.month) ||
        !digits(s.substr(8, 2), d.day))
        return std::nullopt;
    // The month is tested before its length is asked for. 2023-02-29 is refused, 2024-02-29
    // passes.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > gregorianMonthLength(d.year, d.month)) return std::nullopt;
    if (s.size() == 19) {
        int h, m, sec;
        if (s[10] != ' ' || s[13] != ':' || s[16] != ':' || !digits(s.substr(11, 2), h) ||
            !digits(s.substr(14, 2), m) || !digits(s.substr(17, 2), sec) || h > 23 || m > 59 || sec > 59)
            return std::nullopt;
    }
    return d;
}

std::string formatDay(const Day& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Counting in serial days carries over month ends and leap days: 2024-02-28 plus 2 is 2024-03-01.
Day addDays(const Day& d, int64_t days) {
    CivilDay c = civilFromDays(daysFromCivil(d.year, d.month, d.day) + days);
    return {c.year, c.month, c.day};
}

Day today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// With an end of 10 March, 8 March 18:00 is 30 hours before, 1.25 days, and gives 1. On 10 March
// at 18:00 it is -0.75 days and gives 0, so a contract turns negative only a full 24 hours after
// that midnight.
int64_t daysRemaining(const Day& end, std::time_t now) {
    std::tm t{};
    t.tm_year = end.year - 1900;
    t.tm_mon = end.month - 1;
    t.tm_mday = end.day;
    // -1 makes mktime work out for itself whether summer time applies on that day.
    t.tm_isdst = -1;
    std::time_t endTime = std::mktime(&t);
    double hours = std::difftime(endTime, now) / 3600.0;
    return static_cast<int64_t>(std::trunc(hours / 24.0));
}

}  // namespace dravo::contracts
