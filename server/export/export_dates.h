#pragma once
// Date texts of the accounting workbook: the exclusive range ends used in queries, the range labels shown
// to people and the download file name.
#include <string>
#include <string_view>

namespace dravo::accexport {

struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Strict "YYYY-MM-DD" on the first ten characters, with a real calendar day.
bool parseIsoDate(std::string_view text, CivilDate& out);
std::string formatIsoDate(const CivilDate& d);
CivilDate addDays(const CivilDate& d, int days);

// The first `n` characters (code points, so a multi-byte letter is never split).
std::string firstChars(std::string_view text, size_t n);

// A date that opens a range: trimmed and cut to ten characters.
std::string rangeStart(std::string_view text);
// The day after a "YYYY-MM-DD..." text, so the range can be queried with "< end"; empty stays empty; anything
// else comes back trimmed and cut to ten characters.
std::string endExclusiveDate(std::string_view text);
// The inverse of endExclusiveDate for display: the day before a parseable date, other texts unchanged.
std::string inclusiveEnd(std::string_view exclusiveEnd);

// "همه تاریخ‌ها", "از ... تا ...", "از ..." or "تا ..." with Jalali dates.
std::string rangeLabel(std::string_view start, std::string_view exclusiveEnd);

// accounting-<today>.xlsx without a range, else accounting-<start>_to_<end>.xlsx ("all" for a missing side);
// dates in the Jalali calendar with "-" between their parts.
std::string downloadFileName(std::string_view start, std::string_view exclusiveEnd, std::string_view todayIso);

// Content-Disposition value for a download: an ASCII fallback name and the exact name as RFC 2231 UTF-8.
std::string attachmentDisposition(std::string_view fileName);

// Today's local date, "YYYY-MM-DD".
std::string todayIsoDate();

// Money inside sentences: no decimals, no separators.
std::string wholeAmount(double value);

}  // namespace dravo::accexport
