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

// Each 8-bit channel value as it sits in a pixel, looked up rather than
// scaled for every pixel drawn.
struct ChannelTables {
    std::uint32_t red[256], green[256], blue[256];
};
ChannelTables Channels;

// An 8-bit value scaled to the channel's own range, so that full on is the
// channel's maximum (1023 in 10 bits, 31 in 5), not 255 shifted up.
std::uint32_t Channel(std::uint32_t value, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const std::uint32_t maximum = mask >> shift;
    return (value * maximum + 127) / 255 << shift & mask;
}

void FillTables(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask) {
    for (std::uint32_t value = 0; value < 256; ++value) {
        Channels.red[value] = Channel(value, redMask);
        Channels.green[value] = Channel(value, greenMask);
        Channels.blue[value] = Channel(value, blueMask);
    }
}

// Until a display sets its own, pixels are x8r8g8b8.
const bool DefaultFormat = (FillTables(0xFF0000, 0x00FF00, 0x0000FF), true);

std::uint32_t NativePixel(Colour colour) {
    return Channels.red[colour & 0xFF] | Channels.green[(colour >> 8) & 0xFF] |
           Channels.blue[(colour >> 16) & 0xFF];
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
    FillTables(redMask, greenMask, blueMask);
}

int BackBufferBytesPerPixel() {
    return BytesPerPixel;
}

int BackBufferWidth() {
    return Pixels != nullptr ? BufferWidth : 0;
}

int BackBufferHeight() {
    return Pixels != nullptr ? BufferHeight : 0;
}

// A pixel outside the frame is not set, whatever the caller asks; a frame
// that will never be shown has no pixels at all.
void PutPixel(int x, int y, Colour colour) {
    if (Pixels == nullptr || x < 0 || y < 0 || x >= BufferWidth || y >= BufferHeight) {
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
