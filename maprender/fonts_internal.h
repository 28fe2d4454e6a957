#pragma once
// The handles behind a Font, shared by text layout and drawing. HarfBuzz fonts are made immutable,
// so many renders may shape with one at once; Cairo locks its FreeType face itself.
#include <cairo.h>
#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dravo::maprender {

// Numbers every face ever loaded, so caches can tell a face from one loaded later at the same address.
uint64_t nextFontSerial();

struct Font {
    uint64_t serial = nextFontSerial();
    std::string family;
    std::shared_ptr<const std::string> bytes;
    hb_font_t* hb = nullptr;
    cairo_font_face_t* cairo = nullptr;
    double unitsPerEm = 1000;
    double ascender = 0, descender = 0;  // in em units of 1 (descender negative)

    ~Font();
};

}  // namespace dravo::maprender
