#pragma once
// Arithmetic on proleptic Gregorian dates, for the date ranges the documents and sheets compute.
#include <cstdint>

namespace dravo {

struct CivilDay {
    int year = 0;
    int month = 0;
    int day = 0;
};

int gregorianMonthLength(int year, int month);
// Days since 1970-01-01, and back (H. Hinnant's civil calendar algorithms).
int64_t daysFromCivil(int year, int month, int day);
CivilDay civilFromDays(int64_t days);

}  // namespace dravo
