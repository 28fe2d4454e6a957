#pragma once
// Substring search for long texts where the needle's first bytes are common: Persian letters in UTF-8
// all begin with one of a few lead bytes, which makes searches that key on a needle's first byte stop at
// nearly every letter.
#include <cstddef>

namespace dravo {

// Where `needle` first occurs in `text` (a pointer into `text`), or nullptr. An empty needle is found at
// the start.
const char* findBytes(const char* text, size_t size, const char* needle, size_t needleSize);

}  // namespace dravo
