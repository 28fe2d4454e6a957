/*
 * Turns a PNG sheet and its JSON index into named icons, and draws single icons from that sheet at
 * a requested size. parse decodes the PNG through Cairo into packed premultiplied pixels, then
 * checks each index entry against the sheet's size, because draw later reads the sheet through
 * those rectangles. draw resamples one icon, tints it when it is a distance field, and keeps the
 * result in a cache. The sheet and the icon table are not written after parse, so the mutex covers
 * only the cache.
 */
#include "sprite.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace dravo::maprender {
namespace {

struct PngReader {
    std::string_view data;
    size_t pos = 0;
};

// Feeds Cairo from memory, all or nothing: a request longer than the bytes left fails the decode.
// pos moves only after that check, so it stays at or below data.size() and the unsigned
// subtraction cannot wrap.
cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->data.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data.data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

double smoothstep(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

Result<std::shared_ptr<Sprite>> Sprite::parse(std::string_view indexJson, std::string_view png) {
    using R = Result<std::shared_ptr<Sprite>>;
    auto sprite = std::make_shared<Sprite>();
    if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
        return R::fail("parse street sprite: the image is not a PNG");
    PngReader reader{png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::string msg = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return R::fail("parse street sprite: " + msg);
    }
    // Normalise to ARGB32 whatever the PNG's own format was.
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(argb);
    sprite->sheet_.width = w;
    sprite->sheet_.height = h;
    sprite->sheet_.pixels.resize(static_cast<size_t>(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    int stride = cairo_image_surface_get_stride(argb);
    // Copied row by row because Cairo's rows are stride bytes apart, while sheet_ is packed at w
    // pixels per row.
    for (int y = 0; y < h; ++y) std::memcpy(&sprite->sheet_.pixels[static_cast<size_t>(y) * w], data + y * stride, w * 4);
    cairo_surface_destroy(argb);
    cairo_surface_destroy(s);

    auto index = nlohmann::json::parse(indexJson, nullptr, false);
    if (index.is_discarded() || !index.is_object()) return R::fail("parse street sprite: the index is not a JSON object");
    for (auto it = index.begin(); it != index.end(); ++it) {
        const auto& e = it.value();
        auto num = [&](const char* k) -> std::optional<double> {
            auto f = e.find(k);
            if (f == e.end() || !f->is_number()) return std::nullopt;
            return f->get<double>();
        };
        auto x = num("x"), y = num("y"), iw = num("width"), ih = num("height");
        // One bad entry fails the whole sprite. For an entry that is not an object find returns
        // end, so the four values are simply empty here.
        if (!e.is_object() || !x || !y || !iw || !ih)
            return R::fail("parse street sprite: icon \"" + it.key() + "\" lacks x, y, width or height");
        SpriteIcon icon;
        icon.x = static_cast<int>(*x);
        icon.y = static_cast<int>(*y);
        icon.width = static_cast<int>(*iw);
        icon.height = static_cast<int>(*ih);
        icon.pixelRatio = num("pixelRatio").value_or(1);
        if (auto sdf = e.find("sdf"); sdf != e.end() && sdf->is_boolean()) icon.sdf = sdf->get<bool>();
        // draw does no bounds check of its own and relies on this one. Touching the border is
        // allowed: in a sheet 64 wide, x 32 with width 32 passes and x 33 fails.
        if (icon.x < 0 || icon.y < 0 || icon.width <= 0 || icon.height <= 0 || icon.x + icon.width > w ||
            icon.y + icon.height > h || icon.pixelRatio <= 0)
            return R::fail("parse street sprite: icon \"" + it.key() + "\" lies outside the image");
        sprite->icons_[it.key()] = icon;
    }
    return {std::move(sprite), {}};
}

const SpriteIcon* Sprite::icon(std::string_view name) const {
    auto it = icons_.find(name);
    return it == icons_.end() ? nullptr : &it->second;
}

std::shared_ptr<const Bitmap> Sprite::draw(std::string_view name, double scale, Color tint) const {
    const SpriteIcon* icon = this->icon(name);
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!icon || !(scale > 0)) return nullptr;
    // A 32-pixel icon with pixelRatio 2 drawn at scale 3 gives k 1.5 and an output 48 pixels wide.
    double k = scale / icon->pixelRatio;  // output pixels per sheet pixel
    int ow = std::max(1, static_cast<int>(std::lround(icon->width * k)));
    int oh = std::max(1, static_cast<int>(std::lround(icon->height * k)));
    if (ow > 1024 || oh > 1024) return nullptr;
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    // The key holds the rounded size, so close scales that round alike share one bitmap. The tint
    // joins it only for SDF icons, since the others ignore it.
    std::string key = std::string(name) + "|" + std::to_string(ow) + "x" + std::to_string(oh);
    if (icon->sdf)
        key += "|" + std::to_string(byte(tint.r)) + "," + std::to_string(byte(tint.g)) + "," + std::to_string(byte(tint.b)) +
               "," + std::to_string(byte(tint.a));
    {
        std::lock_guard lock(cacheMutex_);
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
    }

    // Drawing happens outside the lock, so two threads may draw the same key at once; the later
    // one then replaces the entry.
    auto out = std::make_shared<Bitmap>();
    out->width = ow;
    out->height = oh;
    out->pixels.resize(static_cast<size_t>(ow) * oh);
    // Bilinear samples of the sheet inside the icon's own rectangle.
    auto sample = [&](double sx, double sy, int channel) {
        sx = std::clamp(sx, 0.0, icon->width - 1.0);
        sy = std::clamp(sy, 0.0, icon->height - 1.0);
        int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        int x1 = std::min(x0 + 1, icon->width - 1), y1 = std::min(y0 + 1, icon->height - 1);
        double fx = sx - x0, fy = sy - y0;
        auto px = [&](int x, int y) {
            uint32_t p = sheet_.pixels[static_cast<size_t>(icon->y + y) * sheet_.width + icon->x + x];
            return static_cast<double>((p >> (channel * 8)) & 0xFF);
        };
        double top = px(x0, y0) * (1 - fx) + px(x1, y0) * fx;
        double bottom = px(x0, y1) * (1 - fx) + px(x1, y1) * fx;
        return (top * (1 - fy) + bottom * fy) / 255.0;
    };
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            // Maps pixel centres to pixel centres. With k 2, output x 1 samples the sheet at 0.25,
            // while x 0 gives -0.25, which sample clamps to 0.
            double sx = (x + 0.5) / k - 0.5, sy = (y + 0.5) / k - 0.5;
            uint32_t p;
            if (icon->sdf) {
                double d = sample(sx, sy, 3);
                // Distances up to 0.51 are clear and from 0.75 solid; at the edge, 0.63,
                // smoothstep gives 0.5. The colours below are multiplied by a to stay
                // premultiplied.
                double a = smoothstep(kSdfEdge - kSdfTransition / 2, kSdfEdge + kSdfTransition / 2, d) * tint.a;
                p = (static_cast<uint32_t>(byte(a)) << 24) | (static_cast<uint32_t>(byte(tint.r * a)) << 16) |
                    (static_cast<uint32_t>(byte(tint.g * a)) << 8) | static_cast<uint32_t>(byte(tint.b * a));
            } else {
                p = 0;
                for (int c = 0; c < 4; ++c) p |= static_cast<uint32_t>(byte(sample(sx, sy, c))) << (c * 8);
            }
            out->pixels[static_cast<size_t>(y) * ow + x] = p;
        }
    }
    std::lock_guard lock(cacheMutex_);
    // Clearing drops only the cache's references; bitmaps already handed out live on through their
    // shared pointers.
    if (cache_.size() > 2048) cache_.clear();
    cache_[key] = out;
    return out;
}

}  // namespace dravo::maprender
