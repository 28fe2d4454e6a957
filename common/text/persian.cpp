#include "text/persian.h"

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

}  // namespace

std::string foldPersian(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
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
  return out;
}

}  // namespace dravo
