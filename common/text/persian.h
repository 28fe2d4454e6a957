#pragma once
// Persian text as people type it: the same word reaches the system in several spellings (Arabic
// keyboard letters, with or without zero-width non-joiners, Persian or Arabic-Indic digits).
// Searches compare folded forms on both sides so every spelling finds every other.
#include <string>
#include <string_view>

namespace dravo {

// Drops U+200C..U+200F, Arabic diacritics and tatweel; folds Arabic kaf, yeh, alef maksura, teh
// marbuta, heh with yeh above and hamza alef forms to the Persian letters; Persian and Arabic-Indic
// digits to 0-9; ASCII letters to lower case; runs of white space to one blank; trims. Bytes that
// are not valid UTF-8 are kept as they are, so folding never loses or invents text.
std::string foldPersian(std::string_view text);
// The same into `out` (replacing what it held), so a search folding every row reuses one buffer.
void foldPersianInto(std::string_view text, std::string& out);

}  // namespace dravo
