/*
 * Brings a hand-typed Iranian mobile number to the form 09 followed by nine digits, or refuses it.
 * Digits become ASCII first, then separators go, then the prefix is rewritten.
 */
#include "sms/phone.h"

#include "text/text.h"

namespace dravo::sms {

namespace {

// Persian (U+06F0..U+06F9) and Arabic-Indic (U+0660..U+0669) digits as ASCII; other text unchanged.
std::string asciiDigits(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c0 = static_cast<unsigned char>(s[i]);
        // Both digit sets are two bytes in UTF-8: DB B0 to DB B9 for Persian, D9 A0 to D9 A9 for
        // Arabic-Indic. DB B5 thus becomes '5', and the extra ++i skips its second byte.
        if (i + 1 < s.size() && (c0 == 0xDB || c0 == 0xD9)) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if (c0 == 0xDB && c1 >= 0xB0 && c1 <= 0xB9) {
                out.push_back(static_cast<char>('0' + (c1 - 0xB0)));
                ++i;
                continue;
            }
            if (c0 == 0xD9 && c1 >= 0xA0 && c1 <= 0xA9) {
                out.push_back(static_cast<char>('0' + (c1 - 0xA0)));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c0));
    }
    return out;
}

}  // namespace

bool normalizeMobile(std::string_view input, std::string& out, std::string& error) {
    std::string n;
    for (char c : asciiDigits(input)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '(' || c == ')') continue;
        n.push_back(c);
    }
    if (!n.empty() && n[0] == '+') n.erase(0, 1);
    if (n.rfind("00", 0) == 0) n.erase(0, 2);
    // The length test keeps a ten-digit number that merely starts with 98 out of this rule.
    if (n.rfind("98", 0) == 0 && n.size() >= 12) n = "0" + n.substr(2);
    if (n.size() == 10 && n[0] == '9') n = "0" + n;
    bool digits = !n.empty();
    for (char c : n) digits = digits && c >= '0' && c <= '9';
    if (!digits || n.size() != 11 || n.rfind("09", 0) != 0) {
        error = "invalid Iranian mobile number " + quotedText(input);
        return false;
    }
    // out is set only on success.
    out = std::move(n);
    return true;
}

}  // namespace dravo::sms
