#pragma once
// Gregorian-to-Persian calendar conversion used by every document the programs write for people.
#include <string>
#include <string_view>

namespace dravo {

struct JalaliDay {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Converts a proleptic Gregorian date to the Persian (Jalali) calendar.
JalaliDay gregorianToJalali(int gy, int gm, int gd);

// "YYYY-MM-DD..." -> "YYYY/MM/DD" in the Persian calendar; anything unparseable comes back trimmed.
std::string jalaliDate(std::string_view text);

// As jalaliDate, followed by " HH:MM" when the text carries a time after the date.
std::string jalaliDateTime(std::string_view text);

// The same texts written into `out` (replaced): a reused string allocates nothing once it has room, which
// matters where hundreds of thousands of dates are converted in a row.
void jalaliDateInto(std::string_view text, std::string& out);
void jalaliDateTimeInto(std::string_view text, std::string& out);

// Persian name of a Jalali month (1..12); other numbers are written in digits.
std::string jalaliMonthName(int month);

}  // namespace dravo
