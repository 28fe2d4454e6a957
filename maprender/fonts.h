#pragma once
// Font faces for labels, loaded from bytes (the program carries its fonts). Shaping and drawing use
// the same face, so HarfBuzz glyph numbers are the ones Cairo draws.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::maprender {

struct Font;  // HarfBuzz and Cairo handles; see fonts_internal.h

class FontManager {
public:
    FontManager();
    ~FontManager();
    FontManager(const FontManager&) = delete;
    FontManager& operator=(const FontManager&) = delete;

    // Registers a family under its name ("Vazirmatn Regular"); empty on success, else the reason.
    // The first family loaded is the default until setDefault names another.
    std::string loadFontBytes(const std::string& family, std::string_view bytes);
    void setDefault(const std::string& family);

    // The first family of a "text-font" stack that is known, else the default; null when none is loaded.
    const Font* pick(const std::vector<std::string>& stack) const;
    const Font* find(std::string_view family) const;
    bool empty() const { return fonts_.empty(); }

private:
    std::vector<std::unique_ptr<Font>> fonts_;
    const Font* default_ = nullptr;
};

}  // namespace dravo::maprender
