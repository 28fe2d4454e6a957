// The scanline compressor against zlib's own decoder, on bytes that are not pictures as well.
#include "maprender/png_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using namespace dravo::maprender;

namespace {

// uncompress() also verifies the stream's checksum. The 16 spare bytes let output that is slightly
// too long show up as a mismatch instead of a full buffer.
std::string inflateAll(const std::string& z, size_t expected) {
    std::string out(expected + 16, '\0');
    uLongf size = out.size();
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()), z.size());
    EXPECT_EQ(rc, Z_OK);
    out.resize(rc == Z_OK ? size : 0);
    return out;
}

TEST(PngDeflate, StreamsInflateToTheirInput) {
    std::mt19937 rng(5);
    struct Case {
        const char* name;
        std::string bytes;
        size_t rowBytes;
        int bpp;
    };
    std::string random(100000, '\0');
    for (auto& c : random) c = static_cast<char>(rng());
    std::string fewValues(70000, '\0');
    for (auto& c : fewValues) c = static_cast<char>("\x00\xF2\xEF\xE9"[rng() % 4]);
    std::string periodic;
    while (periodic.size() < 50000) periodic += "abcdefg";
    std::string runsOfEveryLength;
    // Lengths 1 to 599 go past 258, the longest match deflate can encode, so long runs must be
    // split. The byte value wraps at 256 but still differs between neighbouring runs.
    for (int len = 1; len < 600; ++len) runsOfEveryLength.append(len, static_cast<char>(len));
    std::string repeatedRows;
    std::string row(769, '\0');
    for (auto& c : row) c = static_cast<char>(rng());
    // Every fifth row is flat, so the random row repeats directly above itself only within groups
    // of four.
    for (int i = 0; i < 40; ++i) repeatedRows += (i % 5 ? row : std::string(769, static_cast<char>(i)));
    // The last case uses rows of 40000 bytes, beyond deflate's 32768-byte window, so a match
    // against the row above cannot be encoded.
    const Case cases[] = {
        {"empty", "", 1, 3},
        {"one byte", "x", 1, 3},
        {"two bytes", "xy", 2, 4},
        {"a byte repeated", std::string(100000, '\xAB'), 769, 3},
        {"random", random, 769, 3},
        {"a few values", fewValues, 1025, 4},
        {"a period neither distance finds", periodic, 769, 3},
        {"runs of every length", runsOfEveryLength, 1000, 1},
        {"rows repeating", repeatedRows, 769, 3},
        {"rows farther apart than the window", std::string(40000, 'q') + random.substr(0, 40000), 40000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string z = "prefix";  // appends, leaving what is there
        zlibCompressScanlines(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.rowBytes, c.bpp, z);
        ASSERT_EQ(z.compare(0, 6, "prefix"), 0);
        z.erase(0, 6);
        EXPECT_EQ(inflateAll(z, c.bytes.size()), c.bytes);
        // Limits growth on data that does not compress: 100000 random bytes must stay under
        // 102700, and the constant leaves room for headers on tiny inputs.
        EXPECT_LT(z.size(), c.bytes.size() * 102 / 100 + 700);
    }
}

}  // namespace
