#include "platform/back_buffer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

unsigned char* Pixels = nullptr;
std::ptrdiff_t Pitch = 0;
int BufferWidth = 0;
int BufferHeight = 0;
int BytesPerPixel = 4;
std::uint32_t RedMask = 0xFF0000;
std::uint32_t GreenMask = 0x00FF00;
std::uint32_t BlueMask = 0x0000FF;

// An 8-bit value scaled to the channel's own range, so that full on is the
// channel's maximum (1023 in 10 bits, 31 in 5), not 255 shifted up.
std::uint32_t Channel(std::uint32_t value, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const std::uint32_t maximum = mask >> shift;
    return (value * maximum + 127) / 255 << shift & mask;
}

std::uint32_t NativePixel(Colour colour) {
    return Channel(colour & 0xFF, RedMask) | Channel((colour >> 8) & 0xFF, GreenMask) |
           Channel((colour >> 16) & 0xFF, BlueMask);
}

unsigned char* At(int x, int y) {
    return Pixels + y * Pitch + static_cast<std::ptrdiff_t>(x) * BytesPerPixel;
}

template <typename Pixel>
void FillRow(unsigned char* start, int count, std::uint32_t pixel) {
    auto* first = reinterpret_cast<Pixel*>(start);
    std::fill(first, first + count, static_cast<Pixel>(pixel));
}

}  // namespace

void AttachBackBuffer(void* pixels, int pitch, int width, int height) {
    Pixels = static_cast<unsigned char*>(pixels);
    Pitch = pitch;
    BufferWidth = width;
    BufferHeight = height;
}

void SetPixelFormat(int bytesPerPixel, std::uint32_t redMask, std::uint32_t greenMask,
                    std::uint32_t blueMask) {
    BytesPerPixel = bytesPerPixel;
    RedMask = redMask;
    GreenMask = greenMask;
    BlueMask = blueMask;
}

int BackBufferBytesPerPixel() {
    return BytesPerPixel;
}

// Callers stay inside the frame; a frame that will never be shown has no
// pixels at all.
void PutPixel(int x, int y, Colour colour) {
    if (Pixels == nullptr) {
        return;
    }
    if (BytesPerPixel == 2) {
        *reinterpret_cast<std::uint16_t*>(At(x, y)) =
            static_cast<std::uint16_t>(NativePixel(colour));
    } else {
        *reinterpret_cast<std::uint32_t*>(At(x, y)) = NativePixel(colour);
    }
}

void FillBox(int x, int y, int width, int height, Colour colour) {
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, BufferWidth);
    const int bottom = std::min(y + height, BufferHeight);
    if (Pixels == nullptr || left >= right || top >= bottom) {
        return;
    }
    // The top row is filled once and copied down: copying a row that sits in
    // the cache runs at memset speed, a fill loop of pixel values does not.
    if (BytesPerPixel == 2) {
        FillRow<std::uint16_t>(At(left, top), right - left, NativePixel(colour));
    } else {
        FillRow<std::uint32_t>(At(left, top), right - left, NativePixel(colour));
    }
    const std::size_t bytes = static_cast<std::size_t>(right - left) * BytesPerPixel;
    for (int row = top + 1; row < bottom; ++row) {
        std::memcpy(At(left, row), At(left, top), bytes);
    }
}

void CopyRow(int fromY, int toY, int width) {
    const int count = std::min(width, BufferWidth);
    if (Pixels != nullptr && count > 0 && fromY >= 0 && fromY < BufferHeight && toY >= 0 &&
        toY < BufferHeight) {
        std::memcpy(At(0, toY), At(0, fromY), static_cast<std::size_t>(count) * BytesPerPixel);
    }
}
