#include "fonts.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>

#include <atomic>
#include <mutex>

#include "fonts_internal.h"

namespace dravo::maprender {
namespace {

// One FreeType library for the process, never released: Cairo may hold faces made from it until exit.
FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}

const cairo_user_data_key_t kFaceKey{};

void releaseFace(void* face) {
    std::lock_guard lock(libraryMutex());
    FT_Done_Face(static_cast<FT_Face>(face));
}

}  // namespace

uint64_t nextFontSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

Font::~Font() {
    if (hb) hb_font_destroy(hb);
    if (cairo) cairo_font_face_destroy(cairo);
}

FontManager::FontManager() = default;
FontManager::~FontManager() = default;

std::string FontManager::loadFontBytes(const std::string& family, std::string_view bytes) {
    if (bytes.empty()) return "font data is empty";
    auto font = std::make_unique<Font>();
    font->family = family;
    font->bytes = std::make_shared<const std::string>(bytes);

    FT_Face face = nullptr;
    {
        std::lock_guard lock(libraryMutex());
        if (!library()) return "FreeType could not start";
        if (FT_New_Memory_Face(library(), reinterpret_cast<const FT_Byte*>(font->bytes->data()),
                               static_cast<FT_Long>(font->bytes->size()), 0, &face) != 0)
            return "not a font file FreeType can read";
    }
    font->cairo = cairo_ft_font_face_create_for_ft_face(face, 0);
    // The FreeType face (and the bytes under it) must live as long as Cairo keeps the font face.
    auto* keepBytes = new std::shared_ptr<const std::string>(font->bytes);
    static const cairo_user_data_key_t kBytesKey{};
    if (cairo_font_face_set_user_data(font->cairo, &kFaceKey, face, releaseFace) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(font->cairo, &kBytesKey, keepBytes,
                                      [](void* p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }) !=
            CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(font->cairo);
        font->cairo = nullptr;
        delete keepBytes;
        releaseFace(face);
        return "Cairo could not take the font";
    }

    hb_blob_t* blob = hb_blob_create(font->bytes->data(), static_cast<unsigned>(font->bytes->size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hbFace = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    font->unitsPerEm = hb_face_get_upem(hbFace);
    font->hb = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    int upem = static_cast<int>(font->unitsPerEm);
    hb_font_set_scale(font->hb, upem, upem);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(font->hb, &ext);
    font->ascender = ext.ascender / font->unitsPerEm;
    font->descender = ext.descender / font->unitsPerEm;
    hb_font_make_immutable(font->hb);

    if (!default_) default_ = font.get();
    fonts_.push_back(std::move(font));
    return {};
}

void FontManager::setDefault(const std::string& family) {
    if (const Font* f = find(family)) default_ = f;
}

const Font* FontManager::find(std::string_view family) const {
    for (const auto& f : fonts_)
        if (f->family == family) return f.get();
    return nullptr;
}

const Font* FontManager::pick(const std::vector<std::string>& stack) const {
    for (const auto& name : stack)
        if (const Font* f = find(name)) return f;
    return default_;
}

}  // namespace dravo::maprender
