#include "text/persian.h"

#include <array>
#include <cstdint>

namespace dravo {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes there are not valid.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return len;
}

void encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kDrop = 0xFFFFFFFF;
constexpr uint32_t kSpace = 0xFFFFFFFE;

uint32_t fold(uint32_t cp) {
  if (cp >= 0x200C && cp <= 0x200F) return kDrop;      // non-joiner, joiner, direction marks
  if (cp >= 0x064B && cp <= 0x065F) return kDrop;      // Arabic diacritics
  if (cp == 0x0640) return kDrop;                      // tatweel
  if (cp >= 0x06F0 && cp <= 0x06F9) return '0' + (cp - 0x06F0);
  if (cp >= 0x0660 && cp <= 0x0669) return '0' + (cp - 0x0660);
  switch (cp) {
    case 0x0643: return 0x06A9;                        // Arabic kaf → keheh
    case 0x064A: case 0x0649: return 0x06CC;           // Arabic yeh, alef maksura → Farsi yeh
    case 0x0629: case 0x06C0: return 0x0647;           // teh marbuta, heh with yeh above → heh
    case 0x0623: case 0x0625: case 0x0671: return 0x0627;  // hamza and wasla alef forms → alef
    case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
    case 0x00A0: case 0x202F: case 0x2009: return kSpace;
    default: break;
  }
  if (cp >= 'A' && cp <= 'Z') return cp + ('a' - 'A');
  return cp;
}

// Whether a two-byte code point (U+0080..U+07FF) folds to itself.
bool keptAsIs(uint32_t cp) {
  static const auto table = [] {
    std::array<bool, 0x800> t{};
    for (uint32_t c = 0x80; c < 0x800; ++c) t[c] = fold(c) == c;
    return t;
  }();
  return table[cp];
}

}  // namespace

void foldPersianInto(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
    // Most of a row is plain letters and digits that fold to themselves: copied as a run.
    size_t run = i;
    while (run < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x80) {
        if (c <= ' ' || (c >= 'A' && c <= 'Z')) break;
        ++run;
        continue;
      }
      // Two-byte letters (the Arabic script among them) that fold to themselves.
      if ((c & 0xE0) != 0xC0 || run + 1 >= text.size()) break;
      const unsigned char next = static_cast<unsigned char>(text[run + 1]);
      if ((next & 0xC0) != 0x80 || !keptAsIs(((c & 0x1Fu) << 6) | (next & 0x3Fu))) break;
      run += 2;
    }
    if (run > i) {
      if (pendingSpace && !out.empty()) out += ' ';
      pendingSpace = false;
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = decode(text, i, cp);
    if (len == 0) {  // not UTF-8: keep the byte as it is
      if (pendingSpace && !out.empty()) out += ' ';
      pendingSpace = false;
      out += text[i++];
      continue;
    }
    i += len;
    const uint32_t f = fold(cp);
    if (f == kDrop) continue;
    if (f == kSpace) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    encode(f, out);
  }
}

std::string foldPersian(std::string_view text) {
  std::string out;
  foldPersianInto(text, out);
  return out;
}

}  // namespace dravo
