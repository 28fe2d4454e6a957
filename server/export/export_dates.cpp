/*
 * Turns the range dates of an export into bounds for queries, Jalali labels for people and the
 * name and header of the download. An end date travels as the day after the last included one:
 * endExclusiveDate adds that day, and rangeLabel and downloadFileName take it off again through
 * inclusiveEnd before showing it. Text that does not parse as a date is not rejected; it is
 * shortened or passed on as it stands.
 */
#include "export/export_dates.h"

#include <cstdio>
#include <ctime>

#include "jalali/civil.h"
#include "jalali/jalali.h"
#include "text/text.h"

namespace dravo::accexport {

namespace {

// There is no overflow check: the callers pass four or two characters, so 9999 is the largest
// value. An empty text stores 0 but still returns false.
bool digits(std::string_view s, int& out) {
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return !s.empty();
}

std::string dashedJalali(std::string_view date) {
    std::string j = jalaliDate(date);
    for (auto& c : j)
        if (c == '/') c = '-';
    return j;
}

}  // namespace

// Text after the tenth character is ignored, so "2025-01-09 10:00:00" parses as the 9th. `out` is
// written only on success.
bool parseIsoDate(std::string_view text, CivilDate& out) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    CivilDate d;
    if (!digits(text.substr(0, 4), d.year) || !digits(text.substr(5, 2), d.month) ||
        !digits(text.substr(8, 2), d.day))
        return false;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > gregorianMonthLength(d.year, d.month)) return false;
    out = d;
    return true;
}

std::string formatIsoDate(const CivilDate& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Going through a day number carries over months and years: 2024-12-31 plus 1 gives 2025-01-01.
CivilDate addDays(const CivilDate& d, int days) {
    CivilDay c = civilFromDays(daysFromCivil(d.year, d.month, d.day) + days);
    return {c.year, c.month, c.day};
}

std::string firstChars(std::string_view text, size_t n) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the letter's length: 0xD8 >> 5 is 6, so two bytes. A stray
        // continuation byte counts as one character, which keeps the loop advancing.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++count;
    }
    // A letter cut off at the end of the text can push i past its size, hence the min.
    return std::string(text.substr(0, std::min(i, text.size())));
}

std::string rangeStart(std::string_view text) { return firstChars(trimView(text), 10); }

std::string endExclusiveDate(std::string_view text) {
    std::string_view t = trimView(text);
    if (t.empty()) return {};
    CivilDate d;
    // Both "2025-01-31" and "2025-01-31 18:00" become "2025-02-01"; the time is dropped.
    if (parseIsoDate(t, d)) return formatIsoDate(addDays(d, 1));
    return firstChars(t, 10);
}

std::string inclusiveEnd(std::string_view exclusiveEnd) {
    CivilDate d;
    if (parseIsoDate(exclusiveEnd, d)) return formatIsoDate(addDays(d, -1));
    return std::string(exclusiveEnd);
}

std::string rangeLabel(std::string_view start, std::string_view exclusiveEnd) {
    if (start.empty() && exclusiveEnd.empty()) return "همه تاریخ‌ها";
    std::string end = exclusiveEnd.empty() ? std::string() : jalaliDate(inclusiveEnd(exclusiveEnd));
    if (start.empty()) return "تا " + end;
    std::string from = jalaliDate(start);
    if (exclusiveEnd.empty()) return "از " + from;
    return "از " + from + " تا " + end;
}

std::string downloadFileName(std::string_view start, std::string_view exclusiveEnd, std::string_view todayIso) {
    if (start.empty() && exclusiveEnd.empty()) return "accounting-" + dashedJalali(todayIso) + ".xlsx";
    std::string from = start.empty() ? "all" : dashedJalali(start);
    std::string to = exclusiveEnd.empty() ? "all" : dashedJalali(inclusiveEnd(exclusiveEnd));
    return "accounting-" + from + "_to_" + to + ".xlsx";
}

std::string attachmentDisposition(std::string_view fileName) {
    // The plain parameter only ever carries safe ASCII; the exact name travels percent-encoded, so nothing
    // the caller typed into a date can break out of the header.
    std::string plain, encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : fileName) {
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        // Continuation bytes (10xxxxxx) add nothing to the plain name but are still encoded below:
        // the bytes D8 B3 give "_" here and "%D8%B3" there.
        if ((c & 0xC0) != 0x80) plain += safe ? static_cast<char>(c) : '_';  // one mark per letter
        if (safe) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::string todayIsoDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return formatIsoDate({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

std::string wholeAmount(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

}  // namespace dravo::accexport
