/*
 * Reads a PNG down to plain RGBA and writes it again in fewer bytes. recompressPng decodes the
 * input, picks palette or true colour by counting colours, filters and compresses the rows two
 * ways, and keeps the smallest result. That result goes back through decodePng and must equal the
 * first decoding, so an encoding mistake ends in nullopt and not in a wrong picture. Compressors
 * and decompressors are kept per thread; nothing else is shared between calls.
 */
#include "maps/png_recode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace dravo::maps {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Far above a tile; keeps a damaged header from asking for gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// PNG stores its numbers high byte first: the bytes 0, 0, 1, 0 give 256.
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void putBe32(std::string& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}

// The checksum covers the type and the data but not the length, hence the start mark taken after
// the length is written. Each chunk costs 12 bytes beyond its data.
void putChunk(std::string& out, const char type[4], std::string_view data) {
    putBe32(out, static_cast<uint32_t>(data.size()));
    const size_t from = out.size();
    out.append(type, 4);
    out.append(data);
    putBe32(out, libdeflate_crc32(0, out.data() + from, out.size() - from));
}

// Picks whichever of left, above and upper left lies nearest to a + b - c. With 10, 20 and 15 the
// estimate is 15, so c wins with distance 0. Ties go to a, then b; encoder and decoder must agree
// on that order or the pixels come out wrong.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The first bytes of the image data: the zlib header, whose level mark tells how hard it was compressed.
std::optional<std::string_view> firstImageData(std::string_view png) {
    if (png.substr(0, 8) != kSignature) return std::nullopt;
    size_t pos = 8;
    // 12 bytes are the least a chunk can take (length, type, checksum). The loop condition also
    // keeps the subtraction below from wrapping.
    while (pos + 12 <= png.size()) {
        auto* p = reinterpret_cast<const unsigned char*>(png.data() + pos);
        uint32_t len = be32(p);
        // Written as a subtraction so that a huge length in a damaged file cannot overflow a sum.
        // Checksums are not looked at here; decodePng does that.
        if (len > png.size() - pos - 12) return std::nullopt;
        if (png.compare(pos + 4, 4, "IDAT") == 0) return png.substr(pos + 8, len);
        pos += 12 + len;
    }
    return std::nullopt;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Level 9: on the demonstration tiles about 20 ms a tile for a sixth to a fifth fewer bytes; level 12
// found a few per cent more at ten times the time, which a busy office server would feel.
libdeflate_compressor* strongCompressor() {
    // One per thread, because a libdeflate compressor must not be used by two threads at once;
    // keeping it saves an allocation per tile. It is null if the allocation failed.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(9));
    return c.get();
}

libdeflate_decompressor* decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    return d.get();
}

// Scanlines (each led by its filter byte) of `rows` bytes of `rowBytes` each, pixels of `bpp` bytes,
// filtered per row: `fixed` 0-4 for that filter on every row, -1 for the row's smallest sum of absolute
// (signed) differences, the usual guess at what deflate codes shortest.
std::vector<uint8_t> filterRows(const std::vector<uint8_t>& raw, size_t rowBytes, int height, int bpp, int fixed) {
    // One extra byte per row for the filter number: 256 by 256 pixels at 3 bytes make 256 * 769 =
    // 196864 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(height) * (rowBytes + 1));
    std::vector<uint8_t> zero(rowBytes, 0);
    std::array<std::vector<uint8_t>, 5> trial;
    for (auto& t : trial) t.resize(rowBytes);
    const size_t b = static_cast<size_t>(bpp);
    for (int y = 0; y < height; ++y) {
        const uint8_t* cur = raw.data() + static_cast<size_t>(y) * rowBytes;
        // The row above the first counts as all zeros, as PNG defines it, so the filters need no
        // special case for the top row.
        const uint8_t* up = y > 0 ? cur - rowBytes : zero.data();
        uint8_t* dst = out.data() + static_cast<size_t>(y) * (rowBytes + 1);
        auto apply = [&](int f, uint8_t* o) {
            for (size_t i = 0; i < rowBytes; ++i) {
                // a is the same channel one pixel to the left, u the one above, c the one above
                // left. They come from the unfiltered picture, which is what the decoder will have
                // rebuilt by then.
                int a = i >= b ? cur[i - b] : 0, c = i >= b ? up[i - b] : 0, u = up[i];
                int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? u : f == 3 ? (a + u) / 2 : paeth(a, u, c);
                // The difference wraps at 256: 3 with a prediction of 5 is stored as 254, and the
                // decoder's addition wraps back to 3.
                o[i] = static_cast<uint8_t>(cur[i] - pred);
            }
        };
        int chosen = fixed;
        if (fixed < 0) {
            uint64_t best = UINT64_MAX;
            for (int f = 0; f < 5; ++f) {
                apply(f, trial[f].data());
                uint64_t sum = 0;
                // Bytes from 128 up stand for negative differences, so 254 counts as 2 and not as
                // 254.
                for (uint8_t v : trial[f]) sum += v < 128 ? v : 256 - v;
                // Strictly smaller, so on a tie the lower filter number stays; a row of zeros
                // keeps filter 0.
                if (sum < best) {
                    best = sum;
                    chosen = f;
                }
            }
            std::memcpy(dst + 1, trial[chosen].data(), rowBytes);
        } else {
            apply(fixed, dst + 1);
        }
        dst[0] = static_cast<uint8_t>(chosen);
    }
    return out;
}

std::string zlibStrong(const std::vector<uint8_t>& data) {
    libdeflate_compressor* c = strongCompressor();
    if (!c) return {};
    // The bound is the largest size the compressor can need for this input, so the output fits
    // even if the data does not shrink.
    std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
    size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

// Palette and alphas are left empty for true colour, and their chunks are then omitted. The order
// is fixed by PNG: PLTE before tRNS, both before IDAT.
std::string assemble(int width, int height, int colorType, std::string_view palette, std::string_view alphas,
                     std::string_view idat) {
    std::string out;
    out.reserve(idat.size() + palette.size() + alphas.size() + 64);
    out.append(kSignature);
    std::string ihdr;
    putBe32(ihdr, static_cast<uint32_t>(width));
    putBe32(ihdr, static_cast<uint32_t>(height));
    // 8 bits a channel; the three zero bytes after the colour type are compression method, filter
    // method and no interlacing.
    ihdr += static_cast<char>(8);
    ihdr += static_cast<char>(colorType);
    ihdr.append(3, '\0');
    putChunk(out, "IHDR", ihdr);
    if (!palette.empty()) putChunk(out, "PLTE", palette);
    if (!alphas.empty()) putChunk(out, "tRNS", alphas);
    putChunk(out, "IDAT", idat);
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace

std::optional<PngPixels> decodePng(std::string_view png) {
    if (png.size() < 8 || png.substr(0, 8) != kSignature) return std::nullopt;
    int width = 0, height = 0, colorType = -1;
    std::string palette, alphas, data;
    bool ended = false;
    size_t pos = 8;
    while (pos + 12 <= png.size() && !ended) {
        auto* p = reinterpret_cast<const unsigned char*>(png.data() + pos);
        uint32_t len = be32(p);
        // Checked before the body and its checksum are touched, so both lie inside the input.
        if (len > png.size() - pos - 12) return std::nullopt;
        std::string_view type = png.substr(pos + 4, 4), body = png.substr(pos + 8, len);
        if (be32(p + 8 + len) != libdeflate_crc32(0, p + 4, len + 4)) return std::nullopt;
        if (type == "IHDR") {
            if (len != 13) return std::nullopt;
            auto* h = reinterpret_cast<const unsigned char*>(body.data());
            uint32_t w = be32(h), hh = be32(h + 4);
            // The limits come before any buffer is sized from the header. 8192 by 8192 is exactly
            // the pixel limit and passes; 8192 by 8193 is refused.
            if (w == 0 || hh == 0 || w > 65535 || hh > 65535 || uint64_t{w} * hh > kMaxPixels) return std::nullopt;
            if (h[8] != 8 || (h[9] != 2 && h[9] != 3 && h[9] != 6) || h[10] != 0 || h[11] != 0 || h[12] != 0) return std::nullopt;
            width = static_cast<int>(w);
            height = static_cast<int>(hh);
            colorType = h[9];
        } else if (type == "PLTE") {
            palette.assign(body);
        } else if (type == "tRNS") {
            alphas.assign(body);
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks at arbitrary places, so the
            // parts are joined before decompressing.
            data.append(body);
        } else if (type == "IEND") {
            ended = true;
        }
        pos += 12 + len;
    }
    // A file without its IEND chunk is taken as cut short, one without IHDR has no size to work
    // with.
    if (!ended || colorType < 0) return std::nullopt;
    // Three bytes an entry and at most 256 entries make 768. tRNS may list fewer alphas than there
    // are colours, but not more.
    if (colorType == 3 && (palette.empty() || palette.size() % 3 != 0 || palette.size() > 768 || alphas.size() > palette.size() / 3))
        return std::nullopt;
    const int bpp = colorType == 2 ? 3 : colorType == 6 ? 4 : 1;
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    const size_t expected = static_cast<size_t>(height) * (rowBytes + 1);
    std::vector<uint8_t> scan(expected);
    size_t got = 0;
    // The length must match exactly: given a place for the size, libdeflate also reports success
    // for a stream that ends early, which would leave rows blank.
    if (libdeflate_zlib_decompress(decompressor(), data.data(), data.size(), scan.data(), scan.size(), &got) != LIBDEFLATE_SUCCESS ||
        got != expected)
        return std::nullopt;
    std::vector<uint8_t> raw(static_cast<size_t>(height) * rowBytes);
    const size_t b = static_cast<size_t>(bpp);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = scan.data() + static_cast<size_t>(y) * (rowBytes + 1);
        uint8_t* cur = raw.data() + static_cast<size_t>(y) * rowBytes;
        const uint8_t* up = y > 0 ? cur - rowBytes : nullptr;
        const int filter = in[0];
        ++in;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Predictions use bytes already restored in cur and the row above, so rows must run
            // top to bottom and bytes left to right.
            int a = i >= b ? cur[i - b] : 0, u = up ? up[i] : 0, c = up && i >= b ? up[i - b] : 0;
            int pred;
            switch (filter) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = u; break;
                case 3: pred = (a + u) / 2; break;
                case 4: pred = paeth(a, u, c); break;
                default: return std::nullopt;
            }
            cur[i] = static_cast<uint8_t>(in[i] + pred);
        }
    }
    PngPixels out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* o = out.rgba.data() + i * 4;
        if (colorType == 3) {
            size_t k = raw[i];
            // A palette index past the last entry makes the whole file invalid; without the check
            // it would read beyond the palette.
            if (k * 3 >= palette.size()) return std::nullopt;
            o[0] = static_cast<uint8_t>(palette[k * 3]);
            o[1] = static_cast<uint8_t>(palette[k * 3 + 1]);
            o[2] = static_cast<uint8_t>(palette[k * 3 + 2]);
            o[3] = k < alphas.size() ? static_cast<uint8_t>(alphas[k]) : 255;
        } else {
            const uint8_t* s = raw.data() + i * b;
            o[0] = s[0];
            o[1] = s[1];
            o[2] = s[2];
            o[3] = colorType == 6 ? s[3] : 255;
        }
    }
    return out;
}

bool quicklyCompressed(std::string_view png) {
    // A second byte of 0x01 gives level 0 and answers true; 0xDA gives 3 and answers false. Input
    // without image data answers false as well.
    auto idat = firstImageData(png);
    // The zlib header's second byte: its top two bits are the level mark, 0 for the fastest.
    return idat && idat->size() >= 2 && (static_cast<unsigned char>((*idat)[1]) >> 6) == 0;
}

std::optional<std::string> recompressPng(std::string_view png) {
    auto pixels = decodePng(png);
    if (!pixels) return std::nullopt;
    const int w = pixels->width, h = pixels->height;
    const size_t n = static_cast<size_t>(w) * h;
    const uint8_t* px = pixels->rgba.data();
    bool opaque = true;
    for (size_t i = 0; i < n && opaque; ++i) opaque = px[i * 4 + 3] == 255;

    // The original is the first best, so a candidate has to be strictly smaller to replace it, and
    // of two equal candidates the earlier one stays.
    std::string best(png);
    auto consider = [&](std::string candidate) {
        if (!candidate.empty() && candidate.size() < best.size()) best = std::move(candidate);
    };

    // Up to 256 colours: a palette, one byte a pixel. See-through entries go first so that tRNS, which
    // lists the alphas of the first entries only, stays short.
    std::unordered_map<uint32_t, int> index;
    index.reserve(512);
    bool fits = true;
    uint32_t last = 0;
    bool haveLast = false;
    for (size_t i = 0; i < n && fits; ++i) {
        uint32_t c;
        std::memcpy(&c, px + i * 4, 4);
        // Map tiles have long runs of one colour; skipping repeats saves most of the hash lookups.
        if (haveLast && c == last) continue;
        last = c;
        haveLast = true;
        // The 257th distinct colour ends the count, since a palette index has to fit in one byte.
        if (index.emplace(c, 0).second && index.size() > 256) fits = false;
    }
    if (fits) {
        std::vector<uint32_t> colours;
        for (const auto& [c, _] : index) colours.push_back(c);
        auto alphaOf = [](uint32_t c) { return uint8_t(c >> 24); };  // RGBA bytes read little-endian
        // Sorting by value within each group also makes the output the same on every run, which
        // the hash map's own order would not promise.
        std::sort(colours.begin(), colours.end(), [&](uint32_t a, uint32_t b) {
            bool sa = alphaOf(a) != 255, sb = alphaOf(b) != 255;
            return sa != sb ? sa : a < b;
        });
        std::string palette, alphas;
        for (size_t k = 0; k < colours.size(); ++k) {
            // Replaces the placeholder 0 from the counting pass with the colour's final place in
            // the palette.
            index[colours[k]] = static_cast<int>(k);
            uint32_t c = colours[k];
            palette += static_cast<char>(c & 0xFF);
            palette += static_cast<char>((c >> 8) & 0xFF);
            palette += static_cast<char>((c >> 16) & 0xFF);
            // The see-through colours were sorted to the front, so the position in alphas equals
            // the palette index. With one see-through colour among 40, tRNS holds a single byte.
            if (alphaOf(c) != 255) alphas += static_cast<char>(alphaOf(c));
        }
        std::vector<uint8_t> raw(n);
        for (size_t i = 0; i < n; ++i) {
            uint32_t c;
            std::memcpy(&c, px + i * 4, 4);
            raw[i] = static_cast<uint8_t>(index[c]);
        }
        // Filters rarely help indices, whose neighbours' differences mean nothing; no filter first.
        for (int f : {0, -1}) consider(assemble(w, h, 3, palette, alphas, zlibStrong(filterRows(raw, static_cast<size_t>(w), h, 1, f))));
    } else {
        // An opaque picture drops its alpha: 256 by 256 pixels then take 196608 bytes before
        // compression instead of 262144. Decoding fills 255 back in, so the comparison at the end
        // still holds.
        const int bpp = opaque ? 3 : 4;
        std::vector<uint8_t> raw(n * bpp);
        for (size_t i = 0; i < n; ++i) std::memcpy(raw.data() + i * bpp, px + i * 4, static_cast<size_t>(bpp));
        const size_t rowBytes = static_cast<size_t>(w) * bpp;
        for (int f : {-1, 0})
            consider(assemble(w, h, opaque ? 2 : 6, {}, {}, zlibStrong(filterRows(raw, rowBytes, h, bpp, f))));
    }
    // Nothing beat the original, so there is no need for the second decoding.
    if (best.size() >= png.size()) return std::nullopt;
    // Only ever the same pixels: the new file is read back and compared before it is handed out.
    auto again = decodePng(best);
    if (!again || !(*again == *pixels)) return std::nullopt;
    return best;
}

}  // namespace dravo::maps
