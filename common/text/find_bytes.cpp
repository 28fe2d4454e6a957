#include "text/find_bytes.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dravo {

const char* findBytes(const char* text, size_t size, const char* needle, size_t needleSize) {
    if (needleSize == 0) return text;
    if (needleSize > size) return nullptr;
    if (needleSize < 3) return static_cast<const char*>(memmem(text, size, needle, needleSize));
#if defined(__SSE2__)
    // Candidates are the places where the needle's second and last bytes both match, sixteen places at a
    // time: in UTF-8 those are continuation bytes, which tell letters apart, unlike the lead bytes.
    const size_t a = 1, b = needleSize - 1;
    const __m128i wantA = _mm_set1_epi8(needle[a]), wantB = _mm_set1_epi8(needle[b]);
    size_t i = 0;
    for (; i + 16 + b <= size; i += 16) {
        __m128i atA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + a));
        __m128i atB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + b));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(atA, wantA), _mm_cmpeq_epi8(atB, wantB))));
        while (mask) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
            if (memcmp(text + at, needle, needleSize) == 0) return text + at;
            mask &= mask - 1;
        }
    }
    // The tail, shorter than a block.
    const void* rest = memmem(text + i, size - i, needle, needleSize);
    return static_cast<const char*>(rest);
#else
    return static_cast<const char*>(memmem(text, size, needle, needleSize));
#endif
}

}  // namespace dravo
