/*
 * A fake of the platform layer that keeps everything in memory, so tests can drive the program's
 * logic without a display. Each call is appended to FakeLog, and drawing goes into FakeFrame, a
 * row-major grid of FakeWidth by FakeHeight. ResetFake must come first; it sizes the frame and
 * clears the log, counters and key script. Pixels may be written only between BeginDrawing and
 * EndDrawing. Each WaitWhileIdle starts a new pass, which picks the keys KeyActive reports from
 * FakeKeysByPass and can trigger the resize scripted by FakeResizeAtPass in ScreenSizeNow.
 */
#include "fake/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

std::vector<std::string> FakeLog;
std::vector<Colour> FakeFrame;
// Counts every write through Pixel, including repeated writes to the same pixel.
long FakePixelsSet = 0;
int FakeWidth = 0;
int FakeHeight = 0;
// Entry i holds the keys active during pass i. Passes beyond the end see only Escape.
std::vector<std::set<int>> FakeKeysByPass;
// A value of -1 means no resize is scripted.
int FakeResizeAtPass = -1;
DesktopSize FakeResizeTo = {0, 0};
bool FakeBackBufferHolds = false;
int FakeHoldQuestions = 0;

namespace {

// The number of WaitWhileIdle calls since ResetFake.
std::size_t PassIndex = 0;
bool Drawing = false;

// Throws rather than writing out of bounds or outside drawing. The index is y times width plus x,
// so on a frame 4 wide, (1, 2) is element 9.
Colour& Pixel(int x, int y) {
    if (!Drawing || x < 0 || y < 0 || x >= FakeWidth || y >= FakeHeight) {
        throw std::logic_error("pixel set outside the frame or outside drawing");
    }
    ++FakePixelsSet;
    return FakeFrame[static_cast<std::size_t>(y) * FakeWidth + x];
}

// Colours without a name print as six hex digits, so 0x123456 becomes "123456".
std::string ColourName(Colour colour) {
    switch (colour) {
        case 0:
            return "black";
        case 0xFF:
            return "red";
        case 0xFF00:
            return "green";
        case 0xFF0000:
            return "blue";
        case 0xFFFFFF:
            return "white";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06X", colour);
    return text;
}

// The colour of the first non-black pixel, or black.
Colour Ink() {
    for (Colour pixel : FakeFrame) {
        if (pixel != 0) {
            return pixel;
        }
    }
    return 0;
}

// A pixel is inked when (x + y + phase) is odd for a checkerboard, or (x + phase) for stripes. At
// phase 0, (0, 0) is black and (1, 0) is inked.
bool FrameMatches(Colour ink, int phase, bool stripes) {
    for (int y = 0; y < FakeHeight; ++y) {
        for (int x = 0; x < FakeWidth; ++x) {
            const int coloured = ((stripes ? x : x + y) + phase) & 1;
            if (FakeFrame[static_cast<std::size_t>(y) * FakeWidth + x] != (coloured ? ink : 0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void ResetFake(int width, int height) {
    FakeLog.clear();
    FakeWidth = width;
    FakeHeight = height;
    FakeFrame.assign(static_cast<std::size_t>(width) * height, 0);
    FakePixelsSet = 0;
    FakeKeysByPass.clear();
    PassIndex = 0;
    Drawing = false;
    FakeResizeAtPass = -1;
    FakeBackBufferHolds = false;
    FakeHoldQuestions = 0;
}

// Solid is tested first, so an all-black frame, whose Ink is 0, reads "solid black". After that,
// phase 0 comes before phase 1 and checkerboard before stripes. Anything else is "mixed".
std::string DescribeFrame() {
    const Colour ink = Ink();
    if (std::all_of(FakeFrame.begin(), FakeFrame.end(), [&](Colour c) { return c == ink; })) {
        return "solid " + ColourName(ink);
    }
    for (int phase = 0; phase < 2; ++phase) {
        if (FrameMatches(ink, phase, false)) {
            return "checkerboard " + ColourName(ink) + " phase " + std::to_string(phase);
        }
        if (FrameMatches(ink, phase, true)) {
            return "stripes " + ColourName(ink) + " phase " + std::to_string(phase);
        }
    }
    return "mixed";
}

const char* KeyName(int key) {
    static const char* const names[KeyCount] = {"LeftButton", "Escape", "Shift", "Ctrl", "0",
                                                "1",          "2",      "3",     "4"};
    // Keys outside 0 to KeyCount - 1 are named "?".
    return key >= 0 && key < KeyCount ? names[key] : "?";
}

const char* RequestedMonitor = nullptr;

void InitDisplay() {
    FakeLog.push_back("InitDisplay");
}

void ListMonitors() {
    FakeLog.push_back("ListMonitors");
}

DesktopSize PrimaryDesktopSize() {
    FakeLog.push_back("PrimaryDesktopSize");
    return {FakeWidth, FakeHeight};
}

void OpenDisplay(int width, int height, int depth, const char* title) {
    FakeLog.push_back("OpenDisplay " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                      std::to_string(depth) + " \"" + title + "\"");
}

// Once PassIndex reaches FakeResizeAtPass, the first call adopts FakeResizeTo, logs it and blanks
// the frame. Later calls find the size already equal to the target and change nothing.
DesktopSize ScreenSizeNow() {
    const bool resized = FakeWidth == FakeResizeTo.Width && FakeHeight == FakeResizeTo.Height;
    if (FakeResizeAtPass >= 0 && static_cast<int>(PassIndex) >= FakeResizeAtPass && !resized) {
        FakeLog.push_back("Resized " + std::to_string(FakeResizeTo.Width) + "x" +
                          std::to_string(FakeResizeTo.Height));
        FakeWidth = FakeResizeTo.Width;
        FakeHeight = FakeResizeTo.Height;
        FakeFrame.assign(static_cast<std::size_t>(FakeWidth) * FakeHeight, 0);
    }
    return {FakeWidth, FakeHeight};
}

void CloseDisplay() {
    FakeLog.push_back("CloseDisplay");
}
void ReleasePlatform() {
    FakeLog.push_back("ReleasePlatform");
}

void BeginDrawing() {
    Drawing = true;
    FakeLog.push_back("BeginDrawing");
}

void PutPixel(int x, int y, Colour colour) {
    Pixel(x, y) = colour;
}

void FillBox(int x, int y, int width, int height, Colour colour) {
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            Pixel(column, row) = colour;
        }
    }
}

void CopyRow(int fromY, int toY, int width) {
    for (int x = 0; x < width; ++x) {
        // The source is read with at() for bounds checking, and the write goes through Pixel, so
        // it counts and needs drawing to be on.
        const Colour source = FakeFrame.at(static_cast<std::size_t>(fromY) * FakeWidth + x);
        Pixel(x, toY) = source;
    }
}

// Both back-buffer questions ignore their arguments, answer with FakeBackBufferHolds and are
// counted in FakeHoldQuestions.
bool BackBufferHoldsCheckerboard(int, int, Colour, int) {
    ++FakeHoldQuestions;
    return FakeBackBufferHolds;
}

bool BackBufferHoldsSolidField(int, int, Colour) {
    ++FakeHoldQuestions;
    return FakeBackBufferHolds;
}

void EndDrawing() {
    Drawing = false;
    FakeLog.push_back("EndDrawing");
}

void NameCheckerboardFrame(Colour, int) {}
void NameSolidFieldFrame(Colour) {}

void PrintAlternationSummary() {}

// Logs the frame's description, so tests compare shown frames as text.
void ShowFrame() {
    FakeLog.push_back("ShowFrame " + DescribeFrame());
}

bool KeyActive(int key) {
    FakeLog.push_back(std::string("KeyActive ") + KeyName(key));
    if (PassIndex >= FakeKeysByPass.size()) {
        // With the script run out, only Escape reads as held, which ends the program's loop.
        return key == KeyEscape;
    }
    return FakeKeysByPass[PassIndex].count(key) != 0;
}

void WaitWhileIdle() {
    FakeLog.push_back("WaitWhileIdle");
    ++PassIndex;
}

int StopSignal() {
    return 0;
}
// These endings throw instead of ending the process, so the test sees them.
void EndBySignal(int) {
    throw std::logic_error("EndBySignal");
}
void Die(const char*, ...) {
    throw std::logic_error("Die");
}
void DieOfUsage(const char*, ...) {
    throw std::logic_error("DieOfUsage");
}
