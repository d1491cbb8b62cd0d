// The pixel values the back buffer writes in each format a display may use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/back_buffer.h"
#include "platform/platform.h"

namespace {

struct Format {
    const char* name;
    int bytesPerPixel;
    std::uint32_t red, green, blue;  // masks
    // The pixel for red, green, blue and white, in that order.
    std::uint32_t expected[4];
};

const Format Formats[] = {
    {"x8r8g8b8", 4, 0xFF0000, 0x00FF00, 0x0000FF, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
    {"x8b8g8r8", 4, 0x0000FF, 0x00FF00, 0xFF0000, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}},
    {"x2r10g10b10",
     4,
     0x3FF00000,
     0x000FFC00,
     0x000003FF,
     {0x3FF00000, 0x000FFC00, 0x000003FF, 0x3FFFFFFF}},
    {"r5g6b5", 2, 0xF800, 0x07E0, 0x001F, {0xF800, 0x07E0, 0x001F, 0xFFFF}},
};

// Colours are 0xBBGGRR.
const Colour Primaries[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

std::uint32_t PixelAt(const std::vector<unsigned char>& buffer, int offset, int bytesPerPixel) {
    if (bytesPerPixel == 2) {
        std::uint16_t pixel;
        std::memcpy(&pixel, buffer.data() + offset, 2);
        return pixel;
    }
    std::uint32_t pixel;
    std::memcpy(&pixel, buffer.data() + offset, 4);
    return pixel;
}

// Every primary lands at its channel's maximum, by each operation; black is 0;
// nothing is written outside the box or past a row's pixels.
TEST(BackBuffer, PrimariesAreExactInEveryFormat) {
    constexpr int Width = 5;
    constexpr int Height = 3;
    for (const Format& format : Formats) {
        SetPixelFormat(format.bytesPerPixel, format.red, format.green, format.blue);
        const int pitch = (Width * format.bytesPerPixel + 3) / 4 * 4 + 4;  // padded rows
        for (int i = 0; i < 4; ++i) {
            std::vector<unsigned char> buffer(static_cast<std::size_t>(pitch) * Height, 0xAA);
            AttachBackBuffer(buffer.data(), pitch, Width, Height);
            FillBox(0, 0, Width, Height, 0);
            FillBox(1, 0, 3, 2, Primaries[i]);
            PutPixel(4, 2, Primaries[i]);
            CopyRow(0, 2, 2);
            const auto at = [&](int x, int y) {
                return PixelAt(buffer, y * pitch + x * format.bytesPerPixel, format.bytesPerPixel);
            };
            const std::uint32_t ink = format.expected[i];
            const std::vector<std::uint32_t> seen = {at(0, 0), at(1, 0), at(3, 1), at(4, 1),
                                                     at(0, 2), at(1, 2), at(2, 2), at(4, 2)};
            EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, ink, ink, 0, 0, ink, 0, ink}))
                << format.name << " colour " << i;
            EXPECT_EQ(buffer[Width * format.bytesPerPixel], 0xAA) << format.name << ": padding";
        }
    }
    AttachBackBuffer(nullptr, 0, 0, 0);
}

}  // namespace
