#pragma once
// Place names in the one form that search compares: direction and zero-width marks dropped, Arabic
// letter forms folded to Persian ones, digits folded to 0-9, Latin letters in lower case, anything that
// is neither letter nor digit turned into a blank, blanks collapsed and trimmed.
#include <string>
#include <string_view>

namespace dravo::geocode {

std::string normalizeName(std::string_view text);

// Number of characters (code points) in UTF-8 text.
size_t charCount(std::string_view utf8);

}  // namespace dravo::geocode
