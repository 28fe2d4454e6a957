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
        Case{"mixed_runs", "Pelak 12,ABC-ك  Tehran", "pelak 12,abc-ک tehran"},
        Case{"control_bytes_kept", "a\x01b", "a\x01b"},
        Case{"only_blanks", " \t\u00a0 ", ""},
        Case{"empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FoldPersianBytes, InvalidUtf8IsKeptNotLost) {
  const std::string broken = std::string("ab\xff") + "c\xd9";
  EXPECT_EQ(dravo::foldPersian(broken), broken);
}

// A search folds every row into one reused buffer: what was in it before never leaks into the next text.
TEST(FoldPersianBytes, FoldingIntoABufferReplacesItsContent) {
  std::string buffer = "a long text left over from the previous row";
  for (const char* typed : {"علي", "", "  Vanak  ", "x"}) {
    dravo::foldPersianInto(typed, buffer);
    EXPECT_EQ(buffer, dravo::foldPersian(typed)) << typed;
  }
}

// Runs of letters that fold to themselves are copied whole: every two-byte letter folds the same inside a run
// as on its own, and an overlong encoding is still read as the letter it spells.
TEST(FoldPersianBytes, LettersFoldTheSameInsideARun) {
  for (uint32_t cp = 0x80; cp < 0x800; ++cp) {
    const std::string ch = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    const std::string alone = dravo::foldPersian(ch);
    if (alone == " " || alone.empty()) continue;  // blanks and dropped marks have cases of their own
    EXPECT_EQ(dravo::foldPersian("ab" + ch + ch + "cd"), "ab" + alone + alone + "cd") << std::hex << cp;
  }
  EXPECT_EQ(dravo::foldPersian("x\xC1\x81y"), "xay");
}

TEST(FoldPersianBytes, FoldingIsStable) {
  const std::string once = dravo::foldPersian("كتاب‌هاي   علي ۱۲");
  EXPECT_EQ(dravo::foldPersian(once), once);
  EXPECT_EQ(once, "کتابهای علی 12");
}

}  // namespace
