// The record of what each back buffer holds, on buffers of the test's own,
// driven as the platform drives it: a buffer attached and its record named
// at BeginDrawing, the pattern's question, and the record written at
// EndDrawing.
#include "platform/held_pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/back_buffer.h"

namespace {

constexpr int Width = 8;
constexpr int Height = 6;
constexpr Colour White = 0xFFFFFF;
constexpr Colour Red = 0xFF;

std::vector<std::uint32_t> Buffers[2] = {std::vector<std::uint32_t>(Width * Height),
                                         std::vector<std::uint32_t>(Width* Height)};
HeldPicture Records[2];

struct Step {
    const char* what;
    int buffer;
    bool checkerboard;  // else a solid field
    int width, height;  // the area asked for
    Colour colour;
    int phase;
    bool held;  // the answer expected
    int bufferWidth = Width;
    int bytesPerPixel = 4;
};

// One frame: the buffer begun, the question, the drawing ended.
bool Ask(const Step& step) {
    SetPixelFormat(step.bytesPerPixel, 0xFF0000, 0xFF00, 0xFF);
    AttachBackBuffer(Buffers[step.buffer].data(), step.bufferWidth * 4, step.bufferWidth, Height);
    KeepPictureIn(&Records[step.buffer]);
    const bool held =
        step.checkerboard
            ? BackBufferHoldsCheckerboard(step.width - 1, step.height - 1, step.colour, step.phase)
            : BackBufferHoldsSolidField(step.width, step.height, step.colour);
    RecordPictureDrawn();
    AttachBackBuffer(nullptr, 0, 0, 0);
    return held;
}

TEST(HeldPictures, EachBufferIsAskedAboutWhatItHolds) {
    const Step steps[] = {
        {"a new buffer holds nothing known", 0, true, Width, Height, White, 0, false},
        {"the same picture again", 0, true, Width, Height, White, 0, true},
        {"the other buffer, the other phase", 1, true, Width, Height, White, 1, false},
        {"alternating: phase 0 in its buffer", 0, true, Width, Height, White, 0, true},
        {"alternating: phase 1 in its buffer", 1, true, Width, Height, White, 1, true},
        {"another phase into buffer 0", 0, true, Width, Height, White, 1, false},
        {"which it now holds", 0, true, Width, Height, White, 1, true},
        {"the phase counts as 0 or 1", 0, true, Width, Height, White, 3, true},
        {"another colour", 0, true, Width, Height, Red, 1, false},
        {"a solid field of that colour", 0, false, Width, Height, Red, 0, false},
        {"held", 0, false, Width, Height, Red, 0, true},
        {"a field smaller than the buffer", 0, false, Width - 1, Height, Red, 0, false},
        {"leaves the rest unknown", 0, false, Width - 1, Height, Red, 0, false},
        {"drawn whole again", 0, false, Width, Height, Red, 0, false},
        {"held", 0, false, Width, Height, Red, 0, true},
        {"a buffer of another size", 0, false, Width, Height, Red, 0, false, Width - 2},
        {"held at that size", 0, false, Width, Height, Red, 0, true, Width - 2},
        {"another pixel format", 0, false, Width, Height, Red, 0, false, Width - 2, 2},
        {"a checkerboard larger than the buffer", 1, true, Width + 1, Height, White, 1, false},
        {"is held as clipped", 1, true, Width + 1, Height, White, 1, true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Ask(step), step.held) << step.what;
    }
}

// Drawing without the question, or a buffer made anew, leaves nothing known.
TEST(HeldPictures, DrawingWithoutAskingForgetsWhatTheBufferHeld) {
    const Step picture = {"", 0, true, Width, Height, White, 0, false};
    Records[0] = HeldPicture{};
    EXPECT_FALSE(Ask(picture));
    EXPECT_TRUE(Ask(picture));
    AttachBackBuffer(Buffers[0].data(), Width * 4, Width, Height);
    KeepPictureIn(&Records[0]);
    FillBox(0, 0, 1, 1, Red);
    RecordPictureDrawn();
    EXPECT_FALSE(Ask(picture));
    EXPECT_TRUE(Ask(picture));
    Records[0] = HeldPicture{};
    EXPECT_FALSE(Ask(picture));
    // A frame that will never be shown has no buffer and no record.
    AttachBackBuffer(nullptr, 0, 0, 0);
    KeepPictureIn(nullptr);
    EXPECT_FALSE(BackBufferHoldsCheckerboard(Width - 1, Height - 1, White, 0));
    RecordPictureDrawn();
}

}  // namespace
