// Build step: packs icons rasterised at a high resolution into one sprite sheet of signed distance
// fields, with its JSON index.
//   sprite_pack OUT.png OUT.json CELL_PIXELS RATIO name=icon.png...
// Each icon becomes CELL_PIXELS*RATIO square plus a border; the alpha channel holds the distance to
// the shape's edge (the edge itself at kSdfEdge), which lets the renderer tint and scale it cleanly.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sprite.h"

namespace {

// One byte per pixel, row by row without padding: 1 inside the shape, 0 outside.
struct Mask {
    int w = 0, h = 0;
    std::vector<uint8_t> inside;
};

// Reduces a PNG to its shape: a pixel is inside when its alpha is at least 128, and colour plays
// no part. On failure m is left untouched.
bool loadMask(const std::string& path, Mask& m) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    // A PNG may load in another pixel format, so it is painted onto an ARGB32 surface, where a
    // pixel has four bytes with alpha in the top eight bits.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                       cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before the pixels are read directly.
    cairo_surface_flush(argb);
    m.w = cairo_image_surface_get_width(argb);
    m.h = cairo_image_surface_get_height(argb);
    int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* d = cairo_image_surface_get_data(argb);
    m.inside.resize(static_cast<size_t>(m.w) * m.h);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            uint32_t p = *reinterpret_cast<const uint32_t*>(d + y * stride + x * 4);
            m.inside[static_cast<size_t>(y) * m.w + x] = (p >> 24) >= 128;
        }
    cairo_surface_destroy(argb);
    cairo_surface_destroy(s);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: sprite_pack OUT.png OUT.json CELL_PIXELS RATIO name=icon.png...\n");
        return 2;
    }
    const std::string outPng = argv[1], outJson = argv[2];
    const int cell = std::atoi(argv[3]);
    const int ratio = std::atoi(argv[4]);
    const int size = cell * ratio;       // icon pixels in the sheet
    const int border = 2 * ratio;        // room for the distance field outside the shape
    // A cell of 16 at ratio 2 gives a size of 32, a border of 4 and a box of 40.
    const int box = size + 2 * border;
    // Ratio 1 gives 0.32 and ratio 2 gives 0.16, so the field has the same slope over the icon at
    // either resolution.
    const double perPixel = 0.16 / ratio * 2;  // distance values per sheet pixel
    const int count = argc - 5;
    // The grid is close to square: 5 icons give 3 columns and 2 rows.
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
    const int rows = (count + columns - 1) / columns;

    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns * box, rows * box);
    cairo_surface_flush(sheet);
    unsigned char* data = cairo_image_surface_get_data(sheet);
    const int stride = cairo_image_surface_get_stride(sheet);
    std::string index = "{\n";
    for (int i = 0; i < count; ++i) {
        std::string arg = argv[5 + i];
        auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "sprite_pack: expected name=file, got %s\n", arg.c_str());
            return 1;
        }
        std::string name = arg.substr(0, eq), file = arg.substr(eq + 1);
        Mask m;
        if (!loadMask(file, m)) {
            std::fprintf(stderr, "sprite_pack: cannot read %s\n", file.c_str());
            return 1;
        }
        // The width sets the scale for both axes, so the source icon should be square. A mask 128
        // wide for a size of 32 gives k = 4.
        const double k = static_cast<double>(m.w) / size;  // mask pixels per sheet pixel
        // Search radius in mask pixels, one sheet pixel more than the border: (4 + 1) * 4 = 20.
        const int reach = static_cast<int>(std::ceil((border + 1) * k));
        const int ox = (i % columns) * box, oy = (i / columns) * box;
        for (int y = 0; y < box; ++y) {
            for (int x = 0; x < box; ++x) {
                // Maps the centre of the sheet pixel into the mask. Border pixels land outside it,
                // at negative positions on the left and top; floor keeps -0.5 at -1, where a plain
                // cast would give 0.
                double mx = (x - border + 0.5) * k, my = (y - border + 0.5) * k;
                int cx = static_cast<int>(std::floor(mx)), cy = static_cast<int>(std::floor(my));
                auto at = [&](int px, int py) {
                    return px >= 0 && py >= 0 && px < m.w && py < m.h && m.inside[static_cast<size_t>(py) * m.w + px];
                };
                bool in = at(cx, cy);
                // Looks for the nearest mask pixel on the other side of the edge. If there is none
                // in the window, the distance stays at reach.
                double best = reach;
                for (int dy = -reach; dy <= reach; ++dy)
                    for (int dx = -reach; dx <= reach; ++dx)
                        if (at(cx + dx, cy + dy) != in) best = std::min(best, std::hypot(dx, dy));
                // The edge lies between two pixel centres, so half a mask pixel comes off: a
                // direct neighbour at k = 4 gives 0.5 / 4 = 0.125.
                double dist = (best - 0.5) / k * (in ? 1 : -1);  // in sheet pixels, positive inside
                double v = std::clamp(dravo::maprender::kSdfEdge + dist * perPixel, 0.0, 1.0);
                // ARGB32 colours are premultiplied by alpha, so white at alpha a has a in all four
                // bytes.
                uint32_t a = static_cast<uint32_t>(std::lround(v * 255));
                *reinterpret_cast<uint32_t*>(data + (oy + y) * stride + (ox + x) * 4) = (a << 24) | (a << 16) | (a << 8) | a;
            }
        }
        char entry[256];
        // The last entry gets no comma, as JSON allows none before the closing brace.
        std::snprintf(entry, sizeof entry, "  \"%s\": {\"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"pixelRatio\": %d, \"sdf\": true}%s\n",
                      name.c_str(), ox, oy, box, box, ratio, i + 1 < count ? "," : "");
        index += entry;
    }
    index += "}\n";
    // Tells cairo that the pixels were changed directly, before it reads them for the PNG.
    cairo_surface_mark_dirty(sheet);
    if (cairo_surface_write_to_png(sheet, outPng.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "sprite_pack: cannot write %s\n", outPng.c_str());
        return 1;
    }
    cairo_surface_destroy(sheet);
    FILE* f = std::fopen(outJson.c_str(), "w");
    // fclose is checked too, since buffered text may reach the disk only then and a write error
    // can show up that late.
    if (!f || std::fputs(index.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "sprite_pack: cannot write %s\n", outJson.c_str());
        return 1;
    }
    return 0;
}
