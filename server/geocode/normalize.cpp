#include "geocode/normalize.h"

#include <cstdint>

namespace dravo::geocode {
namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Next code point of s from i (advanced past it); malformed bytes read as U+FFFD.
char32_t next(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t v = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        v = (v << 6) | (cc & 0x3F);
    }
    i += len;
    return v;
}

// Letter forms folded to the Persian ones an office types.
char32_t fold(char32_t c) {
    switch (c) {
        case 0x0623: case 0x0625: case 0x0671: return 0x0627;  // alef with hamza above/below, wasla -> alef
        case 0x0629: return 0x0647;                              // teh marbuta -> heh
        case 0x06C0: return 0x0647;                              // heh with yeh above -> heh
        case 0x0643: return 0x06A9;                              // Arabic kaf -> keheh
        case 0x064A: case 0x0649: return 0x06CC;                 // Arabic yeh, alef maksura -> Farsi yeh
        default: break;
    }
    if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);  // Persian digits
    if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);  // Arabic-Indic digits
    if (c >= U'A' && c <= U'Z') return c + 32;
    return c;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Letters of the scripts place names come in; marks, punctuation and symbols are not letters.
bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x0300 && c <= 0x036F) return false;  // combining marks
    if (c >= 0x0600 && c <= 0x06FF) {              // Arabic block: letters only
        return (c >= 0x0620 && c <= 0x063F) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x066E && c <= 0x066F) ||
               (c >= 0x0671 && c <= 0x06D3) || c == 0x06D5 || (c >= 0x06EE && c <= 0x06EF) || (c >= 0x06FA && c <= 0x06FC) ||
               c == 0x06FF;
    }
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
    if (c >= 0x3000 && c <= 0x303F) return false;
    if (c >= 0xFE00 && c <= 0xFE0F) return false;  // variation selectors
    if (c >= 0xFE10 && c <= 0xFE6F) return false;  // vertical and small forms
    if (c == 0xFEFF || c == 0xFFFD || (c >= 0xFFF0 && c <= 0xFFFF)) return false;
    if (c >= 0x1F000) return false;                // emoji and pictographs
    return true;
}

}  // namespace

std::string normalizeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = next(text, i);
        if (c >= 0x200C && c <= 0x200F) continue;  // zero-width and direction marks vanish
        if (c == 0x0640) continue;                  // tatweel stretches a letter; it is not one
        if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED))
            continue;                               // vowel signs and other marks sit on a letter
        c = fold(c);
        if (isLetter(c) || isDigit(c)) {
            if (pendingBlank && !out.empty()) out += ' ';
            pendingBlank = false;
            appendUtf8(out, c);
        } else {
            pendingBlank = true;
        }
    }
    return out;
}

size_t charCount(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace dravo::geocode
