#pragma once
// A zlib stream for PNG scanlines of flat-coloured pictures, written without a general match finder.
// Street tiles are long stretches of one colour and rows that repeat the row above; the only repeats
// worth looking for are the previous pixel and the pixel above, so those two distances are all this
// compressor tries. libdeflate's fastest level (the quickest deflate in Debian) spent more time on a
// tile than drawing it; this finds nearly the same repeats in a fraction of the time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dravo::maprender {

// Appends the zlib stream of data (n bytes of scanlines, each rowBytes long with pixels of bpp
// bytes) to out. Any bytes are accepted: the distances only decide which repeats are found.
void zlibCompressScanlines(const unsigned char* data, size_t n, size_t rowBytes, int bpp, std::string& out);

// Appends the zlib stream of the PNG scanlines (RGB, no filter) of an opaque picture given as Cairo's
// premultiplied ARGB words, w x h with rows `stride` words apart. False, with nothing appended, when a
// pixel is not opaque (the picture needs RGBA rows).
bool zlibCompressOpaquePixels(const uint32_t* pixels, size_t stride, int w, int h, std::string& out);

// PNG palette scanlines (one index byte a pixel, no filter) of a picture of at most 256 distinct
// premultiplied ARGB words, w x h with rows `stride` words apart: rows gets (1 + w) * h bytes and colours
// the words in index order. False at the 257th colour (rows and colours are then left unfinished).
bool paletteScanlines(const uint32_t* pixels, size_t stride, int w, int h, std::vector<unsigned char>& rows,
                      std::vector<uint32_t>& colours);

}  // namespace dravo::maprender
