/*
 * Writes one image row by row through libjpeg: each row is filled with a single colour mixed from
 * the two ends, and any failure to open or flush the file comes back as false with a message.
 */
#include "demo/placeholder_jpeg.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <vector>

namespace dravo::demo {

bool writeGradientJpeg(const std::string& path, int width, int height, Rgb top, Rgb bottom, std::string& error) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot create " + path;
        return false;
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 82, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Dividing by height - 1 makes the last row exactly `bottom`; a one-row image takes `top`
        // instead of dividing by zero.
        double t = height > 1 ? static_cast<double>(cinfo.next_scanline) / (height - 1) : 0.0;
        // The cast truncates, so 0.5 is added to round: 52 to 230 at t = 0.5 gives 141.5, stored
        // as 141.
        auto mix = [t](uint8_t a, uint8_t b) { return static_cast<JSAMPLE>(a + (b - a) * t + 0.5); };
        JSAMPLE r = mix(top.r, bottom.r), g = mix(top.g, bottom.g), b = mix(top.b, bottom.b);
        for (int x = 0; x < width; ++x) {
            row[static_cast<size_t>(x) * 3] = r;
            row[static_cast<size_t>(x) * 3 + 1] = g;
            row[static_cast<size_t>(x) * 3 + 2] = b;
        }
        JSAMPROW ptr = row.data();
        jpeg_write_scanlines(&cinfo, &ptr, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bool ok = std::fflush(out) == 0;
    // fclose stands first so that the file is closed even when the flush failed.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) error = "write " + path + " failed";
    return ok;
}

}  // namespace dravo::demo
