/*
 * Reads Gregorian dates from text and writes them in the Persian calendar, either converting each
 * time or through JalaliDays, which keeps finished dates in a hash table. Both routes trim the
 * text, then use parseGregorian and putDay, and give back the trimmed text when either refuses.
 * The date-time forms finish with putClock, which relies on the first ten characters having been
 * accepted as a date.
 */
#include "jalali.h"
#include "jalali_days.h"

#include <array>

#include "text/text.h"

namespace dravo {

// A month outside 1 to 12 gives an all-zero date; the day is not checked here.
JalaliDay gregorianToJalali(int gy, int gm, int gd) {
    static constexpr std::array<int, 12> kDaysBefore = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (gm < 1 || gm > 12) return {};
    // The leap day of `gy` itself counts only from March on, as kDaysBefore holds common-year
    // totals.
    long gy2 = gm > 2 ? gy + 1 : gy;
    // For 2024-03-20 this gives 1094997: 90 cycles of 12053 days leave 10227, which is exactly 7
    // groups of 1461, so the year is -1595 + 2970 + 28 = 1403 and day 0 becomes 1403/01/01.
    long days = 355666L + 365L * gy + (gy2 + 3) / 4 - (gy2 + 99) / 100 + (gy2 + 399) / 400 + gd + kDaysBefore[gm - 1];
    long jy = -1595 + 33 * (days / 12053);
    days %= 12053;
    jy += 4 * (days / 1461);
    days %= 1461;
    // The first year of a four-year group has 366 days, so 0 to 365 stay in it: 365 becomes 12/30.
    // The later years have 365 each.
    if (days > 365) {
        jy += (days - 1) / 365;
        days = (days - 1) % 365;
    }
    JalaliDay out;
    out.year = static_cast<int>(jy);
    // The first six months have 31 days, 186 in all; the rest are counted in thirties.
    if (days < 186) {
        out.month = static_cast<int>(1 + days / 31);
        out.day = static_cast<int>(1 + days % 31);
    } else {
        out.month = static_cast<int>(7 + (days - 186) / 30);
        out.day = static_cast<int>(1 + (days - 186) % 30);
    }
    return out;
}

namespace {

// `out` is written only on success. The callers pass at most four characters, so the sum cannot
// overflow.
bool parseDigits(std::string_view s, int& out) {
    if (s.empty()) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Strict "YYYY-MM-DD" on the first ten characters, with a real calendar day.
bool parseGregorian(std::string_view s, int& y, int& m, int& d) {
    // The length test comes first so that the indexing stays in range. Anything after the tenth
    // character is ignored.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    if (!parseDigits(s.substr(0, 4), y) || !parseDigits(s.substr(5, 2), m) || !parseDigits(s.substr(8, 2), d)) return false;
    if (m < 1 || m > 12 || d < 1) return false;
    static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int len = kLen[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= len;
}

}  // namespace

namespace {

// Digits come out lowest first, so the padding goes in ahead of them and the buffer is then
// emptied backwards: 5 at width 2 gives "05".
void putDigits(std::string& out, int value, int width) {
    char buf[12];
    int n = 0;
    unsigned v = static_cast<unsigned>(value);
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += buf[--n];
}

// The converted date of a parsed day, false (and nothing written) when its Persian year is not positive.
bool putDay(int y, int m, int d, std::string& out) {
    JalaliDay j = gregorianToJalali(y, m, d);
    if (j.year <= 0) return false;
    putDigits(out, j.year, 4);
    out += '/';
    putDigits(out, j.month, 2);
    out += '/';
    putDigits(out, j.day, 2);
    return true;
}

// The converted date of a trimmed text, false (and nothing written) when it is no date.
bool putJalali(std::string_view trimmed, std::string& out) {
    int y, m, d;
    return parseGregorian(trimmed, y, m, d) && putDay(y, m, d, out);
}

// " HH:MM" after a converted date, when the trimmed text carries a time after its date.
void putClock(std::string_view trimmed, std::string& out) {
    // substr(10) would throw on a shorter text. "T14:35:10Z" yields " 14:35", while " 9:0" trims
    // to three characters and adds nothing.
    std::string_view rest = trimmed.substr(10);
    if (!rest.empty() && rest.front() == 'T') rest.remove_prefix(1);
    rest = trimView(rest);
    if (rest.size() >= 5) (out += ' ').append(rest.substr(0, 5));
}

}  // namespace

// `text` must not point into `out`, which is cleared before `text` is read.
void jalaliDateInto(std::string_view text, std::string& out) {
    out.clear();
    std::string_view trimmed = trimView(text);
    if (!putJalali(trimmed, out)) out.assign(trimmed);
}

void jalaliDateTimeInto(std::string_view text, std::string& out) {
    out.clear();
    std::string_view trimmed = trimView(text);
    if (!putJalali(trimmed, out)) {
        out.assign(trimmed);
        return;
    }
    putClock(trimmed, out);
}

std::string jalaliDate(std::string_view text) {
    std::string out;
    jalaliDateInto(text, out);
    return out;
}

std::string jalaliDateTime(std::string_view text) {
    std::string out;
    jalaliDateTimeInto(text, out);
    return out;
}

bool JalaliDays::put(std::string_view trimmed, std::string& out) {
    int y, m, d;
    if (!parseGregorian(trimmed, y, m, d)) return false;
    // Every parsed day has a key of its own, never 0: the year has four digits, the month and day five bits each.
    uint32_t key = (static_cast<uint32_t>(y) << 10 | static_cast<uint32_t>(m) << 5 | static_cast<uint32_t>(d));
    if (slots_.empty()) grow();
    // The table length is a power of two, so the mask keeps every index in range.
    size_t mask = slots_.size() - 1;
    size_t at = (key * 0x9E3779B1u >> 7) & mask;
    while (slots_[at].key != 0 && slots_[at].key != key) at = (at + 1) & mask;
    if (slots_[at].key == 0) {
        std::string text;
        Slot fresh;
        fresh.key = key;
        // A refused day is stored too, with size 0, so it is not converted again. An accepted one
        // takes ten characters, kept without a terminator.
        if (putDay(y, m, d, text)) {
            fresh.size = static_cast<uint8_t>(text.size());
            text.copy(fresh.text, sizeof fresh.text);
        }
        slots_[at] = fresh;
        // Staying at most half full guarantees that probing meets a free slot. The 257th day in
        // 512 slots triggers growth, which moves entries and makes `at` stale; the repeated call
        // finds the key and counts nothing twice.
        if (++used_ * 2 > slots_.size()) {
            grow();
            return put(trimmed, out);
        }
    }
    const Slot& s = slots_[at];
    if (s.size == 0) return false;
    out.append(s.text, s.size);
    return true;
}

void JalaliDays::grow() {
    std::vector<Slot> old(slots_.empty() ? 512 : slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    // Positions depend on the mask, so each entry is placed afresh. Keys are distinct, so looking
    // for a free slot is enough.
    for (const Slot& s : old) {
        if (s.key == 0) continue;
        size_t at = (s.key * 0x9E3779B1u >> 7) & mask;
        while (slots_[at].key != 0) at = (at + 1) & mask;
        slots_[at] = s;
    }
}

void JalaliDays::dateInto(std::string_view text, std::string& out) {
    out.clear();
    std::string_view trimmed = trimView(text);
    if (!put(trimmed, out)) out.assign(trimmed);
}

// Only the date is remembered; the clock is taken from each text anew.
void JalaliDays::dateTimeInto(std::string_view text, std::string& out) {
    out.clear();
    std::string_view trimmed = trimView(text);
    if (!put(trimmed, out)) {
        out.assign(trimmed);
        return;
    }
    putClock(trimmed, out);
}

std::string jalaliMonthName(int month) {
    static const char* const kNames[] = {"فروردین", "اردیبهشت", "خرداد", "تیر", "مرداد", "شهریور",
                                         "مهر",      "آبان",     "آذر",   "دی",  "بهمن",  "اسفند"};
    if (month >= 1 && month <= 12) return kNames[month - 1];
    return std::to_string(month);
}

}  // namespace dravo
