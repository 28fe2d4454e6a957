/*
 * Checks findBytes against std::string_view::find, first on chosen cases and then on 2000 random
 * ones from a fixed seed, so a failure can be repeated.
 */
#include "text/find_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace dravo {
namespace {

// Turns the returned pointer into an offset, and nullptr into npos, so the result compares
// directly with find.
size_t found(std::string_view text, std::string_view needle) {
    const char* at = findBytes(text.data(), text.size(), needle.data(), needle.size());
    return at ? static_cast<size_t>(at - text.data()) : std::string_view::npos;
}

TEST(FindBytes, AgreesWithFindOnCases) {
    // With 40 bytes in front, the Persian text starts in the middle of the third sixteen-byte
    // block.
    const std::string longText = std::string(40, 'x') + "خیابان ولیعصر" + std::string(40, 'y');
    const struct {
        std::string text, needle;
    } cases[] = {
        {"", ""},
        {"abc", ""},
        {"", "a"},
        {"a", "a"},
        {"ab", "abc"},
        {"abc", "abc"},
        {"xxabcxx", "bc"},
        {"xxabcxx", "cx"},
        {"آزادی", "زاد"},
        {"ولیعصر", "ولیعصر"},
        {"ولیعصر", "یعص"},
        {"ولیعصرولیعصر", "رو"},
        {longText, "ولیعصر"},
        {longText, "خیابان"},
        {longText, "xyz"},
        {longText, "yyy"},
        {longText + "ولیعصر", "ولیعصرz"},
        // A match that ends on the very last byte, past the last full block.
        {std::string(33, 'a') + "abcd", "abcd"},
        {std::string(47, 'a') + "abcd", "abcd"},
        {std::string(48, 'a') + "abcd", "abcd"},
        // Second and last bytes match while the first does not.
        {"zbcdzbcd abcd", "abcd"},
        {std::string("a\0c", 3) + "xa\0cd", std::string("a\0cd", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(c.text, c.needle), std::string_view(c.text).find(c.needle))
            << "text size " << c.text.size() << " needle " << c.needle;
    }
}

TEST(FindBytes, AgreesWithFindOnRandomTexts) {
    // A small alphabet makes near misses common, across every block boundary.
    std::mt19937 rng(7);
    // The Persian letter takes two bytes, so indexing picks from four single bytes and the texts
    // are often not valid UTF-8, which a byte search must not mind.
    const std::string alphabet = "abد";
    for (int round = 0; round < 2000; ++round) {
        std::string text, needle;
        // Texts of 0 to 89 bytes and needles of 1 to 6 reach the path for needles under 3 bytes,
        // the block loop, the tail, and needles longer than the text.
        const size_t size = rng() % 90, needleSize = 1 + rng() % 6;
        for (size_t i = 0; i < size; ++i) text += alphabet[rng() % alphabet.size()];
        for (size_t i = 0; i < needleSize; ++i) needle += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(found(text, needle), std::string_view(text).find(needle)) << text << " / " << needle;
    }
}

}  // namespace
}  // namespace dravo
