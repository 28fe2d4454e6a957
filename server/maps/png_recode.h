#pragma once
// Street tiles again, smaller: the renderer writes its PNGs with a deflate built for speed (the cold render
// waits for it); once a tile is cached there is time for a stronger one. The same pixels, re-encoded with
// per-row filters and a strong libdeflate level (or a palette where a tile has few colours), checked
// against the original before it is used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::maps {

// A picture as straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom.
struct PngPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool operator==(const PngPixels&) const = default;
};

// Decodes the PNGs this server writes and re-reads: 8 bits a channel, RGB, RGBA or palette (with tRNS),
// not interlaced. Anything else, or a damaged file, gives nullopt.
std::optional<PngPixels> decodePng(std::string_view png);

// True for a PNG whose image data was written with zlib's fastest-level mark, as the renderer's own
// encoder writes it; a PNG re-encoded here carries a stronger mark and is not tried again.
bool quicklyCompressed(std::string_view png);

// A smaller PNG of exactly the same pixels, or nullopt when none was found (or the input is not one
// decodePng reads).
std::optional<std::string> recompressPng(std::string_view png);

}  // namespace dravo::maps
