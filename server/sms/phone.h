#pragma once
// Iranian mobile numbers as people write them, brought to the eleven digits the gateway takes.
#include <string>
#include <string_view>

namespace dravo::sms {

// "+98 912-345 6789", "0098912...", "98912...", "912..." and "0912..." all become "09123456789".
// Blanks, "-", "(" and ")" are dropped and Persian or Arabic-Indic digits read as 0-9. False with
// `error` ("invalid Iranian mobile number \"...\"") when the result is not 09 followed by nine digits.
bool normalizeMobile(std::string_view input, std::string& out, std::string& error);

}  // namespace dravo::sms
