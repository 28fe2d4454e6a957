#include "jalali/jalali.h"
#include "jalali/jalali_days.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "jalali/civil.h"

namespace dravo {
namespace {

struct DateCase {
    const char* in;
    const char* date;
    const char* dateTime;
};

TEST(Jalali, ConvertsDatesAndTimes) {
    const DateCase cases[] = {
        {"2024-03-20", "1403/01/01", "1403/01/01"},  // first day of the Persian year
        {"2024-03-19", "1402/12/29", "1402/12/29"},
        {"2025-03-21 14:35:10", "1404/01/01", "1404/01/01 14:35"},
        {"2025-03-21T14:35:10Z", "1404/01/01", "1404/01/01 14:35"},
        {"  2025-03-20  ", "1403/12/30", "1403/12/30"},  // 1403 is a leap year
        {"2021-03-20", "1399/12/30", "1399/12/30"},
        {"2026-12-15 09:05", "1405/09/24", "1405/09/24 09:05"},
        {"2024-03-20 9:0", "1403/01/01", "1403/01/01"},  // too short to carry hours and minutes
        {"2000-01-01", "1378/10/11", "1378/10/11"},
        {"n/a", "n/a", "n/a"},
        {"", "", ""},
        {"  spaced  ", "spaced", "spaced"},
        {"2024-13-01", "2024-13-01", "2024-13-01"},
        {"2023-02-29", "2023-02-29", "2023-02-29"},  // no such day
        {"0000-01-01", "0000-01-01", "0000-01-01"},  // converted year not positive
        {"2024/03/20", "2024/03/20", "2024/03/20"},
    };
    // The reused strings start out holding other text, then each earlier answer: nothing of it may remain.
    std::string date = "stale text longer than any date", dateTime = date;
    // The remembering converter answers the same, for a day it meets the first time and again later.
    JalaliDays days;
    std::string remembered = date, rememberedTime = date;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            EXPECT_EQ(jalaliDate(c.in), c.date) << c.in;
            EXPECT_EQ(jalaliDateTime(c.in), c.dateTime) << c.in;
            jalaliDateInto(c.in, date);
            jalaliDateTimeInto(c.in, dateTime);
            EXPECT_EQ(date, c.date) << c.in;
            EXPECT_EQ(dateTime, c.dateTime) << c.in;
            days.dateInto(c.in, remembered);
            days.dateTimeInto(c.in, rememberedTime);
            EXPECT_EQ(remembered, c.date) << c.in << " pass " << pass;
            EXPECT_EQ(rememberedTime, c.dateTime) << c.in << " pass " << pass;
        }
    }
}

TEST(Jalali, RememberedDaysStayRightAsTheirNumberGrows) {
    // Forty years of days, far more than the converter first makes room for, in an order that jumps about,
    // each with a different time; then all of them again once every day is known.
    JalaliDays days;
    std::string expected, got;
    const int64_t first = daysFromCivil(1990, 1, 1), count = daysFromCivil(2030, 1, 1) - first;
    for (int pass = 0; pass < 2; ++pass) {
        for (int64_t i = 0; i < count; ++i) {
            CivilDay d = civilFromDays(first + (i * 7919) % count);
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", d.year, d.month, d.day,
                          static_cast<int>(i % 24), static_cast<int>(i % 60));
            jalaliDateTimeInto(text, expected);
            days.dateTimeInto(text, got);
            ASSERT_EQ(got, expected) << text << " pass " << pass;
            jalaliDateInto(text, expected);
            days.dateInto(text, got);
            ASSERT_EQ(got, expected) << text << " pass " << pass;
        }
    }
}

TEST(Jalali, MonthNames) {
    EXPECT_EQ(jalaliMonthName(1), "فروردین");
    EXPECT_EQ(jalaliMonthName(7), "مهر");
    EXPECT_EQ(jalaliMonthName(12), "اسفند");
    EXPECT_EQ(jalaliMonthName(0), "0");
    EXPECT_EQ(jalaliMonthName(13), "13");
}

TEST(Jalali, EveryDayOfAYearMapsToADistinctConsecutiveDay) {
    // Walking the Gregorian days of 2024 must walk the Persian calendar without gaps or repeats.
    JalaliDay prev = gregorianToJalali(2023, 12, 31);
    static constexpr int kLen[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= kLen[m - 1]; ++d) {
            JalaliDay j = gregorianToJalali(2024, m, d);
            bool nextDay = j.year == prev.year && j.month == prev.month && j.day == prev.day + 1;
            bool nextMonth = j.year == prev.year && j.month == prev.month + 1 && j.day == 1;
            bool nextYear = j.year == prev.year + 1 && j.month == 1 && j.day == 1 && prev.month == 12;
            ASSERT_TRUE(nextDay || nextMonth || nextYear) << m << "-" << d;
            prev = j;
        }
    }
}

}  // namespace
}  // namespace dravo
