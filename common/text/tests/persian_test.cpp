#include "text/persian.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  const char* typed;
  const char* folded;
};

class FoldPersian : public testing::TestWithParam<Case> {};

TEST_P(FoldPersian, FoldsToTheSameForm) {
  EXPECT_EQ(dravo::foldPersian(GetParam().typed), GetParam().folded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoldPersian,
    testing::Values(
        Case{"arabic_yeh", "علي", "علی"},
        Case{"alef_maksura", "موسى", "موسی"},
        Case{"arabic_kaf", "كرج", "کرج"},
        Case{"teh_marbuta", "مدرسة", "مدرسه"},
        Case{"hamza_alef", "أحمد إمام", "احمد امام"},
        Case{"madda_alef_kept", "آزادی", "آزادی"},
        Case{"non_joiner_dropped", "فایل\u200cها", "فایلها"},
        Case{"direction_marks_dropped", "\u200fتهران\u200e", "تهران"},
        Case{"persian_digits", "۰۹۱۲۳۴۵۶۷۸۹", "09123456789"},
        Case{"arabic_indic_digits", "٠٩١٢", "0912"},
        Case{"diacritics_and_tatweel", "مُحَمّـد", "محمد"},
        Case{"white_space_collapsed", "  خیابان \t  ولیعصر\n", "خیابان ولیعصر"},
        Case{"latin_lower_case", "Vanak SQUARE", "vanak square"},
        Case{"empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FoldPersianBytes, InvalidUtf8IsKeptNotLost) {
  const std::string broken = std::string("ab\xff") + "c\xd9";
  EXPECT_EQ(dravo::foldPersian(broken), broken);
}

TEST(FoldPersianBytes, FoldingIsStable) {
  const std::string once = dravo::foldPersian("كتاب‌هاي   علي ۱۲");
  EXPECT_EQ(dravo::foldPersian(once), once);
  EXPECT_EQ(once, "کتابهای علی 12");
}

}  // namespace
