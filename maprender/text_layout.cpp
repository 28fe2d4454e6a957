/*
 * Turns UTF-8 label text into glyphs placed from left to right. shapeText decodes the bytes, has
 * FriBidi give the characters their levels, cuts the text into runs of equal level, reorders those
 * runs for display and lets HarfBuzz shape them one after another along a single pen. Positions in
 * the decoded text are the common index for levels, runs and glyph clusters. shapeTextCached puts
 * a process-wide table in front of this, locked only while the table itself is touched.
 */
#include "text_layout.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "fonts_internal.h"

namespace dravo::maprender {

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        // U+FFFD and a step of one byte are the answer for a bad byte. A failed sequence falls
        // back to them, so decoding resumes at the very next byte: C3 28 gives U+FFFD and then
        // "(".
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6) {
            len = 2;
        } else if ((c >> 4) == 0xE) {
            len = 3;
        } else if ((c >> 3) == 0x1E) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > s.size()) {
                len = 1;
            } else {
                // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F
                // for three and 0x07 for four.
                char32_t v = c & (0xFF >> (len + 1));
                bool ok = true;
                for (size_t k = 1; k < len; ++k) {
                    unsigned char cc = static_cast<unsigned char>(s[i + k]);
                    if ((cc >> 6) != 0x2) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (cc & 0x3F);
                }
                // Smallest code point allowed for a length, indexed by len. It rejects overlong
                // forms such as C0 80, whose value 0 is below 0x80.
                static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
                if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                } else {
                    len = 1;
                }
            }
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

ShapedText shapeText(const Font& font, std::string_view utf8, double size) {
    ShapedText out;
    out.size = size;
    out.font = &font;
    out.ascent = font.ascender * size;
    out.descent = -font.descender * size;
    std::u32string text = decodeUtf8(utf8);
    // Control characters are replaced one for one, not removed, so cluster positions still match
    // the decoded text.
    for (auto& c : text)
        if (c < 0x20 || c == 0x7F) c = ' ';
    const int n = static_cast<int>(text.size());
    if (n == 0) return out;

    std::vector<FriBidiChar> chars(text.begin(), text.end());
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n, 0);
    fribidi_get_bidi_types(chars.data(), n, types.data());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    // ON leaves the direction to the text: FriBidi takes it from the first strong character and
    // writes it back into base.
    FriBidiParType base = FRIBIDI_PAR_ON;
    // Zero means failure; the text is then treated as one left-to-right run.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0)
        std::fill(levels.begin(), levels.end(), 0);
    out.rightToLeft = FRIBIDI_IS_RTL(base);

    struct Run {
        int start, length, level;
    };
    std::vector<Run> runs;
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && levels[j] == levels[i]) ++j;
        runs.push_back({i, j - i, levels[i]});
        i = j;
    }
    // Visual order: from the highest level down to the lowest odd one, reverse every stretch of runs
    // at that level or above.
    int maxLevel = 0, minOdd = 1000;
    for (const auto& r : runs) {
        maxLevel = std::max(maxLevel, r.level);
        if (r.level % 2) minOdd = std::min(minOdd, r.level);
    }
    // For a six-letter Persian word, a space and "1234", the runs have levels 1 and 2. Level 2
    // reverses a single run, which changes nothing; level 1 swaps the two, so the number comes out
    // left of the word. Without an odd level minOdd stays 1000 and the loop is skipped.
    for (int level = maxLevel; level >= minOdd && level > 0; --level) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < runs.size() && runs[j].level >= level) ++j;
            std::reverse(runs.begin() + i, runs.begin() + j);
            i = j;
        }
    }

    const double scale = size / font.unitsPerEm;
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buf(hb_buffer_create(), hb_buffer_destroy);
    hb_language_t persian = hb_language_from_string("fa", -1);
    double pen = 0;
    for (const auto& r : runs) {
        // This also resets direction and language, so both are set again for the next run.
        hb_buffer_clear_contents(buf.get());
        // The whole text goes in as context so letters join across run edges.
        hb_buffer_add_utf32(buf.get(), reinterpret_cast<const uint32_t*>(text.data()), n, r.start, r.length);
        hb_buffer_set_direction(buf.get(), (r.level % 2) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_language(buf.get(), persian);
        // Fills in only what is still unset, here the script.
        hb_buffer_guess_segment_properties(buf.get());
        hb_shape(font.hb, buf.get(), nullptr, 0);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &count);
        for (unsigned g = 0; g < count; ++g) {
            ShapedGlyph sg;
            sg.index = info[g].codepoint;
            sg.cluster = info[g].cluster;
            // Offsets shift this glyph alone while the pen moves by the advance. HarfBuzz counts y
            // upwards, hence the minus sign below.
            sg.x = pen + pos[g].x_offset * scale;
            sg.y = -pos[g].y_offset * scale;
            pen += pos[g].x_advance * scale;
            out.glyphs.push_back(sg);
        }
    }
    out.width = pen;
    return out;
}

namespace {

// Holds all that the shaping result depends on. The font goes in by serial, since an address can
// be reused after a font is freed.
struct ShapeKey {
    uint64_t font;
    double size;
    std::string text;
    bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
    size_t operator()(const ShapeKey& k) const {
        size_t h = std::hash<std::string>()(k.text);
        h ^= std::hash<uint64_t>()(k.font) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<double>()(k.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

// Bounded by forgetting everything once full: a city's labels at the sizes the style uses fit many
// times over, so this happens only with unusual styles, and costs no bookkeeping per hit.
constexpr size_t kShapeCacheEntries = 20000;

// The mutex guards entries; the layouts themselves are const and can be read without it.
struct ShapeCache {
    std::mutex mutex;
    std::unordered_map<ShapeKey, std::shared_ptr<const ShapedText>, ShapeKeyHash> entries;
};

ShapeCache& shapeCache() {
    static ShapeCache* cache = new ShapeCache;  // never destroyed: renders may run while the program exits
    return *cache;
}

}  // namespace

// The caller shares ownership, so its layout survives a clearing of the table. The layout holds
// only a plain pointer to the font, which must outlive its use.
std::shared_ptr<const ShapedText> shapeTextCached(const Font& font, std::string_view utf8, double size) {
    ShapeKey key{font.serial, size, std::string(utf8)};
    ShapeCache& cache = shapeCache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
    }
    // Shaped outside the lock; two renders shaping the same new label both keep the same answer.
    auto shaped = std::make_shared<const ShapedText>(shapeText(font, utf8, size));
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() >= kShapeCacheEntries) cache.entries.clear();
    // If another thread stored this key first, emplace keeps that entry and this caller returns
    // its own equal copy.
    cache.entries.emplace(std::move(key), shaped);
    return shaped;
}

}  // namespace dravo::maprender
