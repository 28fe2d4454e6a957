/*
 * Sends form posts to the SMS gateway and turns its different answer shapes into one
 * GatewayResult. Every request goes through Gateway::call, which adds the account, checks
 * transport and HTTP status, then reads the body as a JSON object or as plain text. The public
 * methods are thin wrappers that judge or trim that result, so callers need look only at ok,
 * error, value and list.
 */
#include "sms/gateway.h"

#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "text/text.h"

namespace dravo::sms {
namespace {

// Null, arrays and objects give "", which readers take as no value. A number with a fraction keeps
// its JSON form, so 12.5 becomes "12.5".
std::string scalarText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) {
        nlohmann::json copy = v;
        return copy.dump();
    }
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return {};
}

// MeliPayamak's RetStatus 1 is success; the others name the refusal (wrong account, no credit, ...).
void readJsonAnswer(const nlohmann::json& j, GatewayResult& r) {
    nlohmann::json value = j.contains("Value") ? j["Value"] : nlohmann::json();
    r.value = scalarText(value);
    // A Data array takes over as the source of the list, while r.value keeps the text of "Value".
    if (j.contains("Data") && j["Data"].is_array()) value = j["Data"];
    if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_object()) {
                // The first spelling found wins and ends the search, so one object gives at most
                // one number.
                for (const char* k : {"Number", "number", "LineNumber"})
                    if (item.contains(k)) {
                        r.list.push_back(scalarText(item[k]));
                        break;
                    }
            } else if (auto t = scalarText(item); !t.empty()) {
                r.list.push_back(t);
            }
        }
    } else if (!r.value.empty()) {
        for (auto& part : split(r.value, ','))
            if (auto t = trim(part); !t.empty()) r.list.push_back(t);
    }
    // An answer without RetStatus counts as success. A RetStatus text that is not a number becomes
    // 0 and so is refused.
    int ret = 1;
    if (j.contains("RetStatus")) {
        const auto& rs = j["RetStatus"];
        if (rs.is_number_integer()) ret = rs.get<int>();
        else if (rs.is_string()) ret = static_cast<int>(parseInt(rs.get<std::string>()).value_or(0));
    }
    std::string str = j.contains("StrRetStatus") ? scalarText(j["StrRetStatus"]) : std::string();
    // value and list are already filled at this point, so a caller must go by ok and not by
    // whether value is empty.
    if (ret != 1) {
        r.error = "SMS gateway refused (RetStatus " + std::to_string(ret) + (str.empty() ? "" : ": " + str) + ")";
        return;
    }
    r.ok = true;
}

}  // namespace

GatewayResult Gateway::call(std::string_view method, std::vector<std::pair<std::string, std::string>> fields) const {
    GatewayResult r;
    std::string base = account_.baseUrl.empty() ? std::string(kDefaultGatewayUrl) : account_.baseUrl;
    // The method name is appended directly, so the base must end in a slash: "host/api" becomes
    // "host/api/SendSMS".
    if (!base.empty() && base.back() != '/') base.push_back('/');
    fields.insert(fields.begin(), {{"username", account_.username}, {"password", account_.password}});

    http::Request req;
    req.method = "POST";
    req.url = base + std::string(method);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.set("Accept", "application/json, text/plain");
    req.body = http::formEncode(fields);
    req.timeout = timeout_;
    http::Response resp = http::send(req);
    // An empty text from either check means no failure, which also leaves r.error empty for the
    // success path.
    if (r.error = http::transportFailure(resp, "SMS gateway: "); !r.error.empty()) return r;
    if (r.error = http::statusFailure(resp, "SMS gateway HTTP "); !r.error.empty()) return r;
    std::string body = trim(resp.body);
    if (body.empty()) {
        r.error = "SMS gateway returned empty response";
        return r;
    }
    // Exceptions are off here, so a body that is not JSON gives a discarded value instead of
    // throwing. It is neither object nor string and falls through to the plain-text reading, as
    // does a bare number.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
        readJsonAnswer(j, r);
        return r;
    }
    if (j.is_string()) body = j.get<std::string>();  // a JSON-quoted plain answer
    r.value = body;
    for (auto& part : split(body, ','))
        if (auto t = trim(part); !t.empty()) r.list.push_back(t);
    r.ok = true;
    return r;
}

GatewayResult Gateway::sendSms(std::string_view to, std::string_view from, std::string_view text) const {
    GatewayResult r = call("SendSMS", {{"to", std::string(to)},
                                       {"from", std::string(from)},
                                       {"text", std::string(text)},
                                       {"isFlash", "false"}});
    // A plain answer is the message id; small numbers are the gateway's refusal codes instead.
    if (r.ok) {
        auto n = parseInt(r.value);
        // Applies to JSON answers too. A value of "15" is refused as code 15 and an empty one as
        // code "?", while a long id passes.
        if (r.value.empty() || (n && *n >= 0 && *n < 100)) {
            r.ok = false;
            r.error = "SMS gateway refused the message (code " + (r.value.empty() ? "?" : r.value) + ")";
        }
    }
    // call also splits the message id into the list, where it would pass for a sender number.
    r.list.clear();
    return r;
}

GatewayResult Gateway::getCredit() const {
    GatewayResult r = call("GetCredit", {});
    r.list.clear();
    return r;
}

GatewayResult Gateway::getUserNumbers() const { return call("GetUserNumbers", {}); }

}  // namespace dravo::sms
