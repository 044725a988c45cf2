#pragma once
// JPEG's YCbCr to 32-bit pixels (BGRX, as QImage::Format_RGB32), one shown
// row at a time, after each plane has been scaled to the shown size: the
// colour is worked out once per shown pixel. Fixed point, the same bytes at
// every level (plain, SSE2, AVX2, as the scaler's level says), within one
// level of the exact JFIF conversion.

#include <cstdint>

// `width` pixels from luma `y` and chroma `cb`, `cr`: one chroma sample a
// pixel, or with `halfChroma` one for each two pixels side by side. The
// fourth byte of each pixel is 0xFF.
void yccToRgb32Row(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, int width, bool halfChroma,
                   std::uint8_t *to);
