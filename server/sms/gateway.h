#pragma once
// The SMS gateway account (MeliPayamak's REST service): each call is a form POST to the base address
// followed by the method name, carrying the account's user name and password. Answers are a JSON object
// {"Value", "RetStatus", "StrRetStatus"} or plain text. Every call is limited to 12 seconds.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::sms {

inline constexpr const char* kDefaultGatewayUrl = "https://rest.payamak-panel.com/api/SendSMS/";
inline constexpr std::chrono::seconds kGatewayTimeout{12};

struct GatewayAccount {
    std::string baseUrl;  // empty: kDefaultGatewayUrl
    std::string username;
    std::string password;
};

struct GatewayResult {
    bool ok = false;
    std::string error;   // when !ok
    std::string value;   // "Value" of the answer (or the plain text)
    std::vector<std::string> list;  // numbers of GetUserNumbers
};

class Gateway {
public:
    explicit Gateway(GatewayAccount account, std::chrono::milliseconds timeout = kGatewayTimeout)
        : account_(std::move(account)), timeout_(timeout) {}

    // The gateway's message id ("recid") on success.
    GatewayResult sendSms(std::string_view to, std::string_view from, std::string_view text) const;
    GatewayResult getCredit() const;       // value: the credit as the gateway writes it
    GatewayResult getUserNumbers() const;  // list: the sender numbers of the account

    // One call of `method` with these fields besides username and password.
    GatewayResult call(std::string_view method, std::vector<std::pair<std::string, std::string>> fields) const;

private:
    GatewayAccount account_;
    std::chrono::milliseconds timeout_;
};

}  // namespace dravo::sms
