// The pixel operations on a back buffer in memory, shared by every way of
// presenting: 32-bit pixels (8 or 10 bits a channel) or 16-bit ones (5-6-5),
// the channels wherever the display keeps them.
#pragma once

#include <cstdint>

// Points the pixel operations at a buffer; pitch is in bytes.
void AttachBackBuffer(void* pixels, int pitch, int width, int height);

// The size of a pixel (2 or 4 bytes) and where red, green and blue sit in
// it: each mask a run of set bits.
void SetPixelFormat(int bytesPerPixel, std::uint32_t redMask, std::uint32_t greenMask,
                    std::uint32_t blueMask);
int BackBufferBytesPerPixel();
// The size of the buffer the pixel operations go to now (0 x 0 for none).
int BackBufferWidth();
int BackBufferHeight();
