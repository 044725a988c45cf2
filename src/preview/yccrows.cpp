#include "preview/yccrows.h"

#include "preview/boxscaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// In units of 1/16 of a level: chroma's offset from 128 and luma, times the
// JFIF factors, each split into a whole part and a fraction under one half
// (a signed 16-bit multiply's high half, floor(a * f / 65536)):
//   red   = y + cr + 0.40200 cr
//   green = y - cr + 0.28586 cr - 0.34414 cb
//   blue  = y + 2 cb - 0.22800 cb
constexpr int kShift = 4;
enum Fraction : short { kRedCr = 26345, kGreenCr = 18734, kGreenCb = 22554, kBlueCb = 14942 };

inline int mulHighSigned(int value, int factor) { return (value * factor) >> 16; }

inline std::uint8_t clampByte(int value) { return std::uint8_t(std::clamp((value + (1 << (kShift - 1))) >> kShift, 0, 255)); }

void rowPlain(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, int begin, int end, bool halfChroma,
              std::uint8_t *to)
{
    for (int i = begin; i < end; ++i) {
        const int c = halfChroma ? i / 2 : i;
        const int luma = y[i] << kShift;
        const int blueDiff = (cb[c] - 128) * (1 << kShift), redDiff = (cr[c] - 128) * (1 << kShift);
        std::uint8_t *out = to + 4 * i;
        out[0] = clampByte(luma + 2 * blueDiff - mulHighSigned(blueDiff, kBlueCb));
        out[1] = clampByte(luma - redDiff + mulHighSigned(redDiff, kGreenCr) - mulHighSigned(blueDiff, kGreenCb));
        out[2] = clampByte(luma + redDiff + mulHighSigned(redDiff, kRedCr));
        out[3] = 0xFF;
    }
}

#if defined(__SSE2__)
// Eight pixels a step, in 16-bit lanes.
void rowSse2(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, int width, bool halfChroma,
             std::uint8_t *to)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(128 << kShift);
    const __m128i half = _mm_set1_epi16(1 << (kShift - 1));
    const __m128i opaque = _mm_set1_epi16(0xFF); // packed as bytes of 0xFF
    const auto chroma = [&](const std::uint8_t *plane, int i) {
        __m128i v;
        if (halfChroma) {
            int four;
            std::memcpy(&four, plane + i / 2, sizeof four);
            v = _mm_cvtsi32_si128(four);
            v = _mm_unpacklo_epi8(v, v);
        } else {
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(plane + i));
        }
        return _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v, zero), kShift), offset);
    };
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i luma =
            _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + i)), zero), kShift);
        const __m128i blueDiff = chroma(cb, i), redDiff = chroma(cr, i);
        __m128i blue = _mm_sub_epi16(_mm_add_epi16(luma, _mm_add_epi16(blueDiff, blueDiff)),
                                     _mm_mulhi_epi16(blueDiff, _mm_set1_epi16(kBlueCb)));
        __m128i green = _mm_sub_epi16(_mm_add_epi16(_mm_sub_epi16(luma, redDiff), _mm_mulhi_epi16(redDiff, _mm_set1_epi16(kGreenCr))),
                                      _mm_mulhi_epi16(blueDiff, _mm_set1_epi16(kGreenCb)));
        __m128i red = _mm_add_epi16(_mm_add_epi16(luma, redDiff), _mm_mulhi_epi16(redDiff, _mm_set1_epi16(kRedCr)));
        blue = _mm_srai_epi16(_mm_add_epi16(blue, half), kShift);
        green = _mm_srai_epi16(_mm_add_epi16(green, half), kShift);
        red = _mm_srai_epi16(_mm_add_epi16(red, half), kShift);
        // b0-7 g0-7 and r0-7 x0-7, to b r pairs and g x pairs, to b g r x.
        const __m128i blueGreen = _mm_packus_epi16(blue, green);
        const __m128i redOpaque = _mm_packus_epi16(red, opaque);
        const __m128i blueRed = _mm_unpacklo_epi8(blueGreen, redOpaque);
        const __m128i greenOpaque = _mm_unpackhi_epi8(blueGreen, redOpaque);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4 * i), _mm_unpacklo_epi8(blueRed, greenOpaque));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4 * i + 16), _mm_unpackhi_epi8(blueRed, greenOpaque));
    }
    rowPlain(y, cb, cr, i, width, halfChroma, to);
}

#define LUMORA_AVX2 __attribute__((target("avx2")))

// Sixteen chroma samples (eight, each twice, with `halfChroma`) for pixel i
// on, offset from 128, in units of 1/16.
LUMORA_AVX2 inline __m256i chromaAvx2(const std::uint8_t *plane, int i, bool halfChroma, __m256i offset)
{
    __m128i v;
    if (halfChroma) {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(plane + i / 2));
        v = _mm_unpacklo_epi8(v, v);
    } else {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane + i));
    }
    return _mm256_sub_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(v), kShift), offset);
}

// Sixteen pixels a step; AVX2 packs and unpacks within each 128-bit half, so
// the halves are put back in order at the store.
LUMORA_AVX2 void rowAvx2(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, int width,
                         bool halfChroma, std::uint8_t *to)
{
    const __m256i offset = _mm256_set1_epi16(128 << kShift);
    const __m256i half = _mm256_set1_epi16(1 << (kShift - 1));
    const __m256i opaque = _mm256_set1_epi16(0xFF); // packed as bytes of 0xFF
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m256i luma =
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + i))), kShift);
        const __m256i blueDiff = chromaAvx2(cb, i, halfChroma, offset), redDiff = chromaAvx2(cr, i, halfChroma, offset);
        __m256i blue = _mm256_sub_epi16(_mm256_add_epi16(luma, _mm256_add_epi16(blueDiff, blueDiff)),
                                        _mm256_mulhi_epi16(blueDiff, _mm256_set1_epi16(kBlueCb)));
        __m256i green = _mm256_sub_epi16(
            _mm256_add_epi16(_mm256_sub_epi16(luma, redDiff), _mm256_mulhi_epi16(redDiff, _mm256_set1_epi16(kGreenCr))),
            _mm256_mulhi_epi16(blueDiff, _mm256_set1_epi16(kGreenCb)));
        __m256i red = _mm256_add_epi16(_mm256_add_epi16(luma, redDiff), _mm256_mulhi_epi16(redDiff, _mm256_set1_epi16(kRedCr)));
        blue = _mm256_srai_epi16(_mm256_add_epi16(blue, half), kShift);
        green = _mm256_srai_epi16(_mm256_add_epi16(green, half), kShift);
        red = _mm256_srai_epi16(_mm256_add_epi16(red, half), kShift);
        const __m256i blueGreen = _mm256_packus_epi16(blue, green);
        const __m256i redOpaque = _mm256_packus_epi16(red, opaque);
        const __m256i blueRed = _mm256_unpacklo_epi8(blueGreen, redOpaque);
        const __m256i greenOpaque = _mm256_unpackhi_epi8(blueGreen, redOpaque);
        // Pixels 0-3 | 8-11 and 4-7 | 12-15.
        const __m256i low = _mm256_unpacklo_epi8(blueRed, greenOpaque);
        const __m256i high = _mm256_unpackhi_epi8(blueRed, greenOpaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 4 * i), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 4 * i + 32), _mm256_permute2x128_si256(low, high, 0x31));
    }
    // The last eight or more (648 wide leaves eight) by the SSE2 level.
    const int chromaStart = halfChroma ? i / 2 : i;
    rowSse2(y + i, cb + chromaStart, cr + chromaStart, width - i, halfChroma, to + 4 * i);
}
#undef LUMORA_AVX2
#endif

} // namespace

void yccToRgb32Row(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, int width, bool halfChroma,
                   std::uint8_t *to)
{
    switch (scaleLevel()) {
#if defined(__SSE2__)
    case ScaleLevel::Sse2: return rowSse2(y, cb, cr, width, halfChroma, to);
    case ScaleLevel::Avx2: return rowAvx2(y, cb, cr, width, halfChroma, to);
#endif
    default: return rowPlain(y, cb, cr, 0, width, halfChroma, to);
    }
}
