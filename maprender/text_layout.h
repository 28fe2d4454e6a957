#pragma once
// Turns a label into positioned glyphs: FriBidi finds the directional runs and puts them in visual
// order, HarfBuzz shapes each run (Persian letters joined, right-to-left runs laid out right to left,
// digits inside them left to right).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::maprender {

struct Font;

struct ShapedGlyph {
    unsigned index = 0;    // glyph number in the font
    unsigned cluster = 0;  // position of its first character in the text (in characters)
    double x = 0, y = 0;   // pen position in pixels; x grows to the right, y downwards from the baseline
};

struct ShapedText {
    std::vector<ShapedGlyph> glyphs;  // left to right as drawn
    double width = 0;
    double ascent = 0, descent = 0;   // above and below the baseline, both positive
    double size = 0;
    const Font* font = nullptr;
    bool rightToLeft = false;         // the paragraph's base direction
};

ShapedText shapeText(const Font& font, std::string_view utf8, double size);

// shapeText through a cache shared by every render: street names repeat over neighbouring tiles and
// every zoom, and shaping is most of what a label costs. Safe to call from many renders at once.
std::shared_ptr<const ShapedText> shapeTextCached(const Font& font, std::string_view utf8, double size);

// UTF-8 to code points; malformed bytes become U+FFFD.
std::u32string decodeUtf8(std::string_view s);

}  // namespace dravo::maprender
