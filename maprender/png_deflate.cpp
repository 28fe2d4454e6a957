#include "png_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace dravo::maprender {

namespace {

constexpr int kMaxMatch = 258;
constexpr size_t kWindow = 32768;
constexpr int kLitLenSymbols = 286, kDistSymbols = 30, kCodeLenSymbols = 19;

// Length symbol, extra bit count and extra value for each match length 3..258.
struct LengthCode {
    uint16_t symbol;
    uint8_t extraBits;
    uint16_t extra;
};

const std::array<LengthCode, kMaxMatch + 1>& lengthCodes() {
    static const auto table = [] {
        static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        std::array<LengthCode, kMaxMatch + 1> t{};
        for (int code = 0; code < 29; ++code) {
            int last = code == 28 ? 258 : std::min(base[code] + (1 << bits[code]) - 1, 257);
            for (int len = base[code]; len <= last; ++len)
                t[len] = {static_cast<uint16_t>(257 + code), static_cast<uint8_t>(bits[code]),
                          static_cast<uint16_t>(len - base[code])};
        }
        return t;
    }();
    return table;
}

struct DistCode {
    int symbol, extraBits, extra;
};

DistCode distCode(uint32_t d) {
    if (d <= 4) return {static_cast<int>(d) - 1, 0, 0};
    uint32_t v = d - 1;
    int top = 31 - __builtin_clz(v);  // v >= 4, so top >= 2
    return {2 * top + static_cast<int>((v >> (top - 1)) & 1), top - 1, static_cast<int>(v & ((1u << (top - 1)) - 1))};
}

// Huffman code lengths no longer than limit. Lengths are found by the usual merge of the two lightest
// nodes; when that runs past the limit the counts are flattened and the merge done again, which costs
// a few bits on a pathological picture and nothing on ordinary ones.
void buildLengths(const uint32_t* freqIn, int n, int limit, uint8_t* lengths) {
    // Every table is at most kLitLenSymbols long; fixed arrays keep the allocator out of each tile.
    std::array<uint32_t, kLitLenSymbols> freq{};
    std::copy(freqIn, freqIn + n, freq.begin());
    std::fill(lengths, lengths + n, 0);
    // A code of one symbol is not a complete code: give it a partner so every decoder accepts it.
    int used = static_cast<int>(std::count_if(freq.begin(), freq.begin() + n, [](uint32_t f) { return f > 0; }));
    for (int s = 0; used < 2 && s < n; ++s)
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    struct Node {
        uint64_t weight;
        int parent;
    };
    std::array<int, kLitLenSymbols> leaves;
    std::array<Node, 2 * kLitLenSymbols> nodes;
    std::array<int, 2 * kLitLenSymbols> depth;
    for (;;) {
        int m = 0;
        for (int s = 0; s < n; ++s)
            if (freq[s]) leaves[m++] = s;
        // Lighter first, and in symbol order among equals.
        std::sort(leaves.begin(), leaves.begin() + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
        for (int i = 0; i < m; ++i) nodes[i] = {freq[leaves[i]], -1};
        // Leaves in order, then merged nodes in the order made (their weights only grow): two queues.
        int nextLeaf = 0, nextInner = m, made = m;
        auto lightest = [&] {
            if (nextLeaf < m && (nextInner >= made || nodes[nextLeaf].weight <= nodes[nextInner].weight)) return nextLeaf++;
            return nextInner++;
        };
        while (made < 2 * m - 1) {
            int a = lightest(), b = lightest();
            nodes[made] = {nodes[a].weight + nodes[b].weight, -1};
            nodes[a].parent = nodes[b].parent = made;
            ++made;
        }
        depth[2 * m - 2] = 0;
        int deepest = 0;
        for (int i = 2 * m - 3; i >= 0; --i) {
            depth[i] = depth[nodes[i].parent] + 1;
            deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < m; ++i) lengths[leaves[i]] = static_cast<uint8_t>(depth[i]);
            return;
        }
        for (int s = 0; s < n; ++s)
            if (freq[s]) freq[s] = (freq[s] >> 1) | 1;
    }
}

inline unsigned reverse16(unsigned v) {
    v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
    v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
    v = ((v >> 4) & 0x0F0Fu) | ((v & 0x0F0Fu) << 4);
    return ((v >> 8) & 0x00FFu) | ((v & 0x00FFu) << 8);
}

// Canonical codes (RFC 1951, 3.2.2), bit-reversed because deflate sends Huffman codes first bit first.
void buildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
    int count[16] = {}, next[16] = {};
    for (int s = 0; s < n; ++s) count[lengths[s]]++;
    count[0] = 0;
    for (int bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (!len) {
            codes[s] = 0;
            continue;
        }
        const unsigned c = next[len]++;
        codes[s] = static_cast<uint16_t>(reverse16(c) >> (16 - len));
    }
}

// Writes a whole word after every code and moves on by the bytes completed, so there is no branch to
// mispredict; the buffer needs 8 bytes of room past the stream's end.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out), start_(out) {}
    // Up to 56 bits at once: the accumulator never holds more than 7 bits between calls.
    void put(uint64_t bits, int count) {
        acc_ |= bits << used_;
        used_ += count;
        std::memcpy(out_, &acc_, 8);  // deflate is little-endian, as is every machine this runs on
        out_ += used_ >> 3;
        acc_ >>= used_ & ~7;
        used_ &= 7;
    }
    size_t finish() {
        if (used_ > 0) *out_++ = static_cast<unsigned char>(acc_);
        return static_cast<size_t>(out_ - start_);
    }

private:
    unsigned char* out_;
    unsigned char* start_;
    uint64_t acc_ = 0;
    int used_ = 0;
};

// Long repeats (flat colour, rows like the row above) are most of a tile's bytes, so they are
// compared 16 bytes at a time where the processor has vector registers.
inline size_t matchLength(const unsigned char* a, const unsigned char* b, size_t limit) {
    size_t len = 0;
#if defined(__SSE2__)
    while (len + 16 <= limit) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (same != 0xFFFF) return len + static_cast<size_t>(std::countr_zero(~same));
        len += 16;
    }
#endif
    while (len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (uint64_t diff = x ^ y) return len + (__builtin_ctzll(diff) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// A match is its length with its distance above the 9 bits that hold it; a stretch of literals is
// its byte count with the top bit set (the bytes themselves are read from the input when written).
constexpr uint32_t kLiterals = 1u << 31;

struct Counts {
    uint32_t lit[kLitLenSymbols] = {}, dist[kDistSymbols] = {};
    uint64_t extraBits = 0;
};

inline uint64_t load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Finds the repeats. Where neither distance repeats, a whole pixel goes out as literals before the
// next try: a repeat starting inside a pixel is rare and short, and trying every byte cost three
// times as much on the anti-aliased edges and lettering that make up most of a tile's literals.
// Most tries fail within a few bytes, so both distances are first tried on one word without
// branching; mispredicted branches, not memory, were what this loop spent its time on.
template <int Bpp>
void tokenize(const unsigned char* data, size_t n, size_t rowBytes, int bppRuntime, size_t above, std::vector<uint32_t>& tokens,
              Counts& counts) {
    const size_t bpp = Bpp ? Bpp : static_cast<size_t>(bppRuntime);
    const auto& lengths = lengthCodes();
    const DistCode nearCode = distCode(static_cast<uint32_t>(bpp));
    const DistCode aboveCode = above ? distCode(static_cast<uint32_t>(above)) : DistCode{};
    size_t rowStart = 0;
    bool openLiterals = false;  // the last token is a stretch of literals
    for (size_t p = 0; p < n;) {
        const size_t limit = std::min<size_t>(kMaxMatch, n - p);
        size_t best = 0, dist = 0;
        if (above && p >= above && limit >= 8) {
            const uint64_t cur = load64(data + p);
            const size_t ln = static_cast<size_t>(std::countr_zero(cur ^ load64(data + p - bpp))) >> 3;
            const size_t la = static_cast<size_t>(std::countr_zero(cur ^ load64(data + p - above))) >> 3;
            if (ln >= la) {
                best = ln == 8 ? 8 + matchLength(data + p + 8, data + p + 8 - bpp, limit - 8) : ln;
                dist = bpp;
                if (ln == 8 && la == 8 && best < limit) {
                    size_t len = 8 + matchLength(data + p + 8, data + p + 8 - above, limit - 8);
                    if (len > best) {
                        best = len;
                        dist = above;
                    }
                }
            } else {
                best = la == 8 ? 8 + matchLength(data + p + 8, data + p + 8 - above, limit - 8) : la;
                dist = above;
            }
        } else {
            if (p >= bpp) {
                best = matchLength(data + p, data + p - bpp, limit);
                dist = bpp;
            }
            if (above && p >= above && best < limit) {
                size_t len = matchLength(data + p, data + p - above, limit);
                if (len > best) {
                    best = len;
                    dist = above;
                }
            }
        }
        if (best >= 3) {
            tokens.push_back(static_cast<uint32_t>(dist << 9 | best));
            openLiterals = false;
            counts.lit[lengths[best].symbol]++;
            const DistCode& dc = dist == bpp ? nearCode : aboveCode;
            counts.dist[dc.symbol]++;
            counts.extraBits += lengths[best].extraBits + dc.extraBits;
            p += best;
            continue;
        }
        while (p >= rowStart + rowBytes) rowStart += rowBytes;
        // Up to the end of this pixel; the filter byte that starts a row is a pixel of its own.
        size_t end = p == rowStart ? p + 1 : p + (bpp - (p - rowStart - 1) % bpp);
        end = std::min(end, n);
        const uint32_t count = static_cast<uint32_t>(end - p);
        if (count == bpp) {  // a whole pixel, as most literals are: no loop
            for (size_t i = 0; i < bpp; ++i) counts.lit[data[p + i]]++;
        } else {
            for (size_t i = p; i < end; ++i) counts.lit[data[i]]++;
        }
        // Literals after literals grow the stretch already open, which only a match closes.
        if (openLiterals && (tokens.back() & 0xFFFFFF) < 0xFFFF00) {
            tokens.back() += count;
        } else {
            tokens.push_back(kLiterals | count);
            openLiterals = true;
        }
        p = end;
    }
}

// One row of premultiplied ARGB words as PNG's R, G, B bytes (may write 4 bytes past the row), and
// the AND of the words, whose top byte says whether every pixel was opaque. Four pixels go out with
// one byte shuffle where the processor has it: a word at a time, the rows cost a third of the whole
// encoding.
uint32_t rgbRowPortable(const uint32_t* px, int w, unsigned char* out) {
    uint32_t all = 0xFFFFFFFFu;
    for (int i = 0; i < w; ++i, out += 3) {
        all &= px[i];
        const uint32_t rgb = __builtin_bswap32(px[i]) >> 8;  // R, G, B in memory order on little-endian
        std::memcpy(out, &rgb, 4);
    }
    return all;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) uint32_t rgbRowSsse3(const uint32_t* px, int w, unsigned char* out) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i all = _mm_set1_epi32(-1);
    int i = 0;
    for (; i + 4 <= w; i += 4, out += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        all = _mm_and_si128(all, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
    }
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(1, 0, 3, 2)));
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(all)) & rgbRowPortable(px + i, w - i, out);
}

// Eight pixels a step: the shuffle works within each half of the register, so each half's 12 bytes
// are stored on their own.
__attribute__((target("avx2"))) uint32_t rgbRowAvx2(const uint32_t* px, int w, unsigned char* out) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m256i all = _mm256_set1_epi32(-1);
    int i = 0;
    for (; i + 8 <= w; i += 8, out += 24) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
        all = _mm256_and_si256(all, v);
        const __m256i rgb = _mm256_shuffle_epi8(v, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(rgb, 1));
    }
    __m128i half = _mm_and_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    half = _mm_and_si128(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_and_si128(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half)) & rgbRowSsse3(px + i, w - i, out);
}
#endif

uint32_t rgbRow(const uint32_t* px, int w, unsigned char* out) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return rgbRowAvx2(px, w, out);
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return rgbRowSsse3(px, w, out);
#endif
    return rgbRowPortable(px, w, out);
}

}  // namespace

void zlibCompressScanlines(const unsigned char* data, size_t n, size_t rowBytes, int bpp, std::string& out) {
    thread_local std::vector<uint32_t> tokens;
    tokens.clear();
    tokens.reserve(n / 16 + 16);
    bpp = std::max(1, bpp);
    rowBytes = std::max<size_t>(1, rowBytes);
    const size_t near = static_cast<size_t>(bpp);
    const size_t above = rowBytes <= kWindow && rowBytes > near ? rowBytes : 0;
    const DistCode nearCode = distCode(static_cast<uint32_t>(near));
    const DistCode aboveCode = above ? distCode(static_cast<uint32_t>(above)) : DistCode{};
    Counts counts;
    switch (bpp) {
        case 1: tokenize<1>(data, n, rowBytes, bpp, above, tokens, counts); break;
        case 3: tokenize<3>(data, n, rowBytes, bpp, above, tokens, counts); break;
        case 4: tokenize<4>(data, n, rowBytes, bpp, above, tokens, counts); break;
        default: tokenize<0>(data, n, rowBytes, bpp, above, tokens, counts); break;
    }
    uint32_t* litFreq = counts.lit;
    uint32_t* distFreq = counts.dist;
    const uint64_t extraTotal = counts.extraBits;
    const auto& lengths = lengthCodes();
    litFreq[256] = 1;  // end of block

    uint8_t litLen[kLitLenSymbols], distLen[kDistSymbols];
    uint16_t litCode[kLitLenSymbols], distCodes[kDistSymbols];
    buildLengths(litFreq, kLitLenSymbols, 15, litLen);
    buildLengths(distFreq, kDistSymbols, 15, distLen);
    buildCodes(litLen, kLitLenSymbols, litCode);
    buildCodes(distLen, kDistSymbols, distCodes);

    // The two code length tables go out run-length coded (RFC 1951, 3.2.7).
    int hlit = kLitLenSymbols, hdist = kDistSymbols;
    while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
    while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;
    std::vector<uint8_t> all(litLen, litLen + hlit);
    all.insert(all.end(), distLen, distLen + hdist);
    struct Rle {
        uint8_t symbol, extra;
    };
    std::vector<Rle> rle;
    uint32_t clFreq[kCodeLenSymbols] = {};
    for (size_t i = 0; i < all.size();) {
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i]) ++run;
        size_t left = run;
        if (all[i] == 0) {
            while (left >= 11) {
                size_t k = std::min<size_t>(left, 138);
                rle.push_back({18, static_cast<uint8_t>(k - 11)});
                left -= k;
            }
            if (left >= 3) {
                rle.push_back({17, static_cast<uint8_t>(left - 3)});
                left = 0;
            }
        } else {
            rle.push_back({all[i], 0});
            --left;
            while (left >= 3) {
                size_t k = std::min<size_t>(left, 6);
                rle.push_back({16, static_cast<uint8_t>(k - 3)});
                left -= k;
            }
        }
        for (; left > 0; --left) rle.push_back({all[i], 0});
        i += run;
    }
    for (const auto& r : rle) clFreq[r.symbol]++;
    uint8_t clLen[kCodeLenSymbols];
    uint16_t clCode[kCodeLenSymbols];
    buildLengths(clFreq, kCodeLenSymbols, 7, clLen);
    buildCodes(clLen, kCodeLenSymbols, clCode);
    static const int order[kCodeLenSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = kCodeLenSymbols;
    while (hclen > 4 && clLen[order[hclen - 1]] == 0) --hclen;

    // The stream's exact size is known from the counts; the writer may run up to 8 bytes past its end.
    uint64_t bits = 3 + 14 + 3 * hclen;
    static const int extraBits[3] = {2, 3, 7};
    for (const auto& r : rle) bits += clLen[r.symbol] + (r.symbol >= 16 ? extraBits[r.symbol - 16] : 0);
    for (int s = 0; s < kLitLenSymbols; ++s) bits += static_cast<uint64_t>(litFreq[s]) * litLen[s];
    for (int s = 0; s < kDistSymbols; ++s) bits += static_cast<uint64_t>(distFreq[s]) * distLen[s];
    bits += extraTotal;
    const size_t bound = 2 + (bits + 7) / 8 + 8 + 4;
    const size_t at = out.size();
    out.resize(at + bound);
    auto* base = reinterpret_cast<unsigned char*>(out.data() + at);
    base[0] = 0x78;  // deflate, 32 KB window
    base[1] = 0x01;  // fastest level; makes the header a multiple of 31
    BitWriter w(base + 2);
    w.put(1, 1);  // the last block
    w.put(2, 2);  // dynamic Huffman codes
    w.put(static_cast<uint32_t>(hlit - 257), 5);
    w.put(static_cast<uint32_t>(hdist - 1), 5);
    w.put(static_cast<uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) w.put(clLen[order[i]], 3);
    for (const auto& r : rle) {
        w.put(clCode[r.symbol], clLen[r.symbol]);
        if (r.symbol >= 16) w.put(r.extra, extraBits[r.symbol - 16]);
    }

    const uint32_t nearBits = distCodes[nearCode.symbol] | static_cast<uint32_t>(nearCode.extra) << distLen[nearCode.symbol];
    const int nearCount = distLen[nearCode.symbol] + nearCode.extraBits;
    const uint32_t aboveBits =
        above ? distCodes[aboveCode.symbol] | static_cast<uint32_t>(aboveCode.extra) << distLen[aboveCode.symbol] : 0;
    const int aboveCount = above ? distLen[aboveCode.symbol] + aboveCode.extraBits : 0;
    // Codes are put several at a time: a match's length and distance as one, literals three at a time
    // (at most 45 bits), which halves the writer's work on the lettering and edges that make up most
    // of a tile's literals.
    uint32_t litEntry[kLitLenSymbols];  // code, and its length in the top half
    for (int sym = 0; sym < kLitLenSymbols; ++sym) litEntry[sym] = litCode[sym] | static_cast<uint32_t>(litLen[sym]) << 16;
    struct Put {
        uint64_t bits;
        int count;
    };
    std::array<Put, kMaxMatch + 1> lengthPut{};
    for (int len = 3; len <= kMaxMatch; ++len) {
        const LengthCode& lc = lengths[len];
        lengthPut[len] = {litCode[lc.symbol] | static_cast<uint64_t>(lc.extra) << litLen[lc.symbol], litLen[lc.symbol] + lc.extraBits};
    }
    const unsigned char* next = data;
    for (uint32_t t : tokens) {
        if (t & kLiterals) {
            const unsigned char* end = next + (t & 0xFFFFFF);
            for (; next + 3 <= end; next += 3) {
                const uint32_t a = litEntry[next[0]], b = litEntry[next[1]], c = litEntry[next[2]];
                const int la = static_cast<int>(a >> 16), lb = static_cast<int>(b >> 16);
                w.put((a & 0xFFFF) | static_cast<uint64_t>(b & 0xFFFF) << la | static_cast<uint64_t>(c & 0xFFFF) << (la + lb),
                      la + lb + static_cast<int>(c >> 16));
            }
            for (; next < end; ++next) w.put(litEntry[*next] & 0xFFFF, static_cast<int>(litEntry[*next] >> 16));
            continue;
        }
        next += t & 511;
        const Put& lp = lengthPut[t & 511];
        if ((t >> 9) == near) {
            w.put(lp.bits | static_cast<uint64_t>(nearBits) << lp.count, lp.count + nearCount);
        } else {
            w.put(lp.bits | static_cast<uint64_t>(aboveBits) << lp.count, lp.count + aboveCount);
        }
    }
    w.put(litCode[256], litLen[256]);
    size_t size = 2 + w.finish();
    out.resize(at + size + 4);
    base = reinterpret_cast<unsigned char*>(out.data() + at);
    const uint32_t adler = libdeflate_adler32(1, data, n);
    for (int shift = 24; shift >= 0; shift -= 8) base[size++] = static_cast<unsigned char>(adler >> shift);
}

// Street tiles are long runs of one colour, so four pixels are first compared with the four before
// them at once, and only a group that changes looks its colours up in the table (open addressing, at
// most a quarter full).
bool paletteScanlines(const uint32_t* pixels, size_t stride, int w, int h, std::vector<unsigned char>& rows,
                      std::vector<uint32_t>& colours) {
    w = std::max(0, w);
    h = std::max(0, h);
    const size_t rowBytes = 1 + static_cast<size_t>(w);
    rows.resize(rowBytes * h);
    colours.clear();
    constexpr uint32_t kSlots = 1024;
    uint32_t keys[kSlots];
    int16_t slot[kSlots];
    std::fill(slot, slot + kSlots, int16_t{-1});
    uint32_t last = 0;
    unsigned char lastIndex = 0;
    bool haveLast = false;
    auto lookup = [&](uint32_t c, unsigned char& index) {
        uint32_t i = (c * 2654435761u) >> 22;
        for (;; i = (i + 1) & (kSlots - 1)) {
            if (slot[i] < 0) {
                if (colours.size() == 256) return false;
                keys[i] = c;
                slot[i] = static_cast<int16_t>(colours.size());
                colours.push_back(c);
                break;
            }
            if (keys[i] == c) break;
        }
        index = static_cast<unsigned char>(slot[i]);
        return true;
    };
    for (int r = 0; r < h; ++r) {
        const uint32_t* px = pixels + static_cast<size_t>(r) * stride;
        unsigned char* out = rows.data() + static_cast<size_t>(r) * rowBytes;
        *out++ = 0;  // filter: none
        int x = 0;
        for (; x < w; ++x) {
            const uint32_t c = px[x];
            if (!haveLast || c != last) {
                if (!lookup(c, lastIndex)) return false;
                last = c;
                haveLast = true;
            }
            out[x] = lastIndex;
#if defined(__SSE2__)
            // Back to four at a time once a run starts again.
            if (x + 5 <= w && px[x + 1] == c) {
                const __m128i run = _mm_set1_epi32(static_cast<int>(c));
                int k = x + 1;
                for (; k + 4 <= w; k += 4) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, run)) != 0xFFFF) break;
                    std::memset(out + k, lastIndex, 4);
                }
                x = k - 1;
            }
#endif
        }
    }
    return true;
}

bool zlibCompressOpaquePixels(const uint32_t* pixels, size_t stride, int w, int h, std::string& out) {
    thread_local std::vector<unsigned char> rows;
    w = std::max(0, w);
    h = std::max(0, h);
    const size_t rowBytes = 1 + 3 * static_cast<size_t>(w);
    rows.resize(rowBytes * h + 4);  // room for the last row's whole words
    uint32_t all = 0xFFFFFFFFu;
    for (int r = 0; r < h; ++r) {
        unsigned char* row = rows.data() + static_cast<size_t>(r) * rowBytes;
        row[0] = 0;  // filter: none (written after the row before, which may have run over it)
        all &= rgbRow(pixels + static_cast<size_t>(r) * stride, w, row + 1);
    }
    if ((all >> 24) != 0xFF) return false;
    zlibCompressScanlines(rows.data(), rowBytes * h, rowBytes, 3, out);
    return true;
}

}  // namespace dravo::maprender
