#pragma once
// Filling a template's {{placeholders}} for a property, and the calendar arithmetic of rental periods.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"

namespace dravo::contracts {

// Replaces every known placeholder of `body` with its value for the property at (lat, lng) and the given
// contract id ("0" in previews). Values are HTML-escaped, since the text is an HTML document; unknown
// placeholders stay as written. False with "property not found: …" when no property is at the coordinates.
bool resolveContractText(db::Connection& conn, std::string_view body, double lat, double lng, int64_t contractId,
                         std::string& out, std::string& error);

// A calendar date without a time zone.
struct Day {
    int year = 0, month = 0, day = 0;
};
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", exactly, with a real calendar day and time.
std::optional<Day> parseDay(std::string_view text);
std::string formatDay(const Day& d);
Day addDays(const Day& d, int64_t days);
Day today();  // local time
// Whole days from `now` to local midnight at the start of `end`, truncated toward zero (negative once past).
int64_t daysRemaining(const Day& end, std::time_t now);

}  // namespace dravo::contracts
