#include <gtest/gtest.h>

#include "maprender/fonts.h"
#include "maprender/street_kit.h"
#include "maprender/text_layout.h"

using namespace dravo::maprender;

namespace {

const Font* regular() {
    static FontManager fonts;
    static bool loaded = fonts.loadFontBytes("Vazirmatn Regular", embeddedAsset("Vazirmatn-Regular.ttf")).empty();
    return loaded ? fonts.find("Vazirmatn Regular") : nullptr;
}

// Clusters of the glyphs from left to right, as drawn.
std::vector<unsigned> clustersLeftToRight(const ShapedText& t) {
    std::vector<unsigned> out;
    for (const auto& g : t.glyphs) out.push_back(g.cluster);
    return out;
}

TEST(TextLayout, PersianRunsRightToLeft) {
    const Font* font = regular();
    ASSERT_NE(font, nullptr) << "the build carries no Vazirmatn font";
    ShapedText t = shapeText(*font, "خیابان ولیعصر", 16);
    EXPECT_TRUE(t.rightToLeft);
    auto c = clustersLeftToRight(t);
    ASSERT_GE(c.size(), 5u);
    // The first letter of the text is drawn at the right end.
    EXPECT_EQ(c.back(), 0u);
    EXPECT_GT(c.front(), c.back());
    for (size_t i = 1; i < c.size(); ++i) EXPECT_LE(c[i], c[i - 1]) << "glyph " << i;
    EXPECT_GT(t.width, 50);
}

TEST(TextLayout, PersianLettersJoin) {
    const Font* font = regular();
    ASSERT_NE(font, nullptr);
    // Joined forms differ from the isolated ones: the same letter alone and inside a word.
    ShapedText alone = shapeText(*font, "ب", 16);
    ShapedText inWord = shapeText(*font, "ببب", 16);
    ASSERT_EQ(alone.glyphs.size(), 1u);
    ASSERT_EQ(inWord.glyphs.size(), 3u);
    for (const auto& g : inWord.glyphs) EXPECT_NE(g.index, alone.glyphs[0].index);
    EXPECT_NE(inWord.glyphs[0].index, inWord.glyphs[1].index);  // final form differs from medial
}

TEST(TextLayout, DigitsInsidePersianStayLeftToRight) {
    const Font* font = regular();
    ASSERT_NE(font, nullptr);
    // "Street 1234": letters right to left, the number in reading order left to right.
    std::string text = "خیابان 1234";
    ShapedText t = shapeText(*font, text, 16);
    auto c = clustersLeftToRight(t);
    // Characters: 6 letters, a space, then digits at positions 7..10.
    std::vector<unsigned> digits;
    for (unsigned k : c)
        if (k >= 7) digits.push_back(k);
    EXPECT_EQ(digits, (std::vector<unsigned>{7, 8, 9, 10}));
    // The number sits left of the word that comes before it.
    size_t firstDigitPos = 0, firstLetterPos = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        if (c[i] == 7) firstDigitPos = i;
        if (c[i] == 0) firstLetterPos = i;
    }
    EXPECT_LT(firstDigitPos, firstLetterPos);
    // Persian digits behave the same way.
    ShapedText p = shapeText(*font, "کوچه ۱۲", 16);
    std::vector<unsigned> pd;
    for (const auto& g : p.glyphs)
        if (g.cluster >= 5) pd.push_back(g.cluster);
    EXPECT_EQ(pd, (std::vector<unsigned>{5, 6}));
}

TEST(TextLayout, LatinStaysLeftToRight) {
    const Font* font = regular();
    ASSERT_NE(font, nullptr);
    ShapedText t = shapeText(*font, "Vanak 12", 16);
    EXPECT_FALSE(t.rightToLeft);
    auto c = clustersLeftToRight(t);
    for (size_t i = 1; i < c.size(); ++i) EXPECT_GT(c[i], c[i - 1]);
}

TEST(TextLayout, MalformedUtf8IsReplacedNotFatal) {
    auto cps = decodeUtf8(std::string("a\xff\xc3(b\xe2\x82", 7));
    EXPECT_EQ(cps.size(), 7u);  // a, two bad bytes, "(b", a cut-off sequence of two bytes
    EXPECT_EQ(cps[1], U'\uFFFD');
    const Font* font = regular();
    ASSERT_NE(font, nullptr);
    ShapedText t = shapeText(*font, std::string("\xff\xfe", 2), 12);
    EXPECT_FALSE(t.glyphs.empty());
}

TEST(TextLayout, CachedShapesMatchFreshOnesPerTextFontAndSize) {
    const Font* font = regular();
    ASSERT_NE(font, nullptr);
    // A second face of the same family must not be handed the first one's glyphs.
    FontManager other;
    ASSERT_EQ(other.loadFontBytes("Vazirmatn Bold", embeddedAsset("Vazirmatn-Bold.ttf")), "");
    const Font* bold = other.find("Vazirmatn Bold");
    struct Case {
        const Font* font;
        const char* text;
        double size;
    };
    for (const Case& c : {Case{font, "خیابان ولیعصر", 16}, Case{font, "خیابان ولیعصر", 24}, Case{bold, "خیابان ولیعصر", 16},
                          Case{font, "کوچه ۱۴", 16}, Case{font, "Tehran 14", 16}, Case{font, "", 16}}) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.size));
        ShapedText fresh = shapeText(*c.font, c.text, c.size);
        auto cached = shapeTextCached(*c.font, c.text, c.size);
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached, shapeTextCached(*c.font, c.text, c.size)) << "asked twice, shaped once";
        EXPECT_EQ(cached->font, c.font);
        EXPECT_DOUBLE_EQ(cached->width, fresh.width);
        ASSERT_EQ(cached->glyphs.size(), fresh.glyphs.size());
        for (size_t i = 0; i < fresh.glyphs.size(); ++i) {
            EXPECT_EQ(cached->glyphs[i].index, fresh.glyphs[i].index);
            EXPECT_DOUBLE_EQ(cached->glyphs[i].x, fresh.glyphs[i].x);
        }
    }
    EXPECT_NE(shapeTextCached(*font, "خیابان ولیعصر", 16)->width, shapeTextCached(*font, "خیابان ولیعصر", 24)->width);
}

}  // namespace
