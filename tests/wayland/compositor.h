// Headless Wayland compositors of the test's own, one of each kind people
// run (sway, weston, KWin, mutter, and the kiosk, Raspberry Pi and phone
// compositors labwc, cage and phoc): started with one or two outputs at the
// desktop scales a test wants, their outputs' physical pixels read back,
// keys and clicks sent the way each compositor lets a test send them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

enum class Desktop { Sway, Weston, KWin, Mutter, Labwc, Cage, Phoc };
std::string DesktopName(Desktop desktop);

// Every output has a 1920x1080 mode (KWin's two outputs share one); the
// desktop shows each at its scale.
constexpr int OutputWidth = 1920;
constexpr int OutputHeight = 1080;

struct CompositorOptions {
    double scale = 1;         // of the first output
    double secondScale = 0;   // a second output at this scale; 0 for one output only
    bool nightLight = false;  // KWin: night light on, a constant 3000 K, from the start
    // mutter: its desktop laid out in logical pixels with scaled framebuffers
    // (an experimental feature, which fractional scales need); otherwise, as
    // on an install that never turned it on, in physical pixels, where a
    // window at scale 2 has half the mode's size
    bool scaledFramebuffers = false;
    // sway: the second output's mode, twice the first's each way (3840x2160),
    // so that at scale 2 it has the first's logical size
    bool secondTwiceTheMode = false;
    // sway and mutter: the first output's refresh rate
    int refreshHertz = 60;
    // sway: the first output's mode, where not OutputWidth x OutputHeight
    int firstWidth = 0;
    int firstHeight = 0;
};

// The first output's mode width and height.
int FirstOutputWidth(const CompositorOptions& options);
int FirstOutputHeight(const CompositorOptions& options);
// The second output's mode width and height.
int SecondOutputWidth(const CompositorOptions& options);
int SecondOutputHeight(const CompositorOptions& options);

struct SwayState;
struct WestonState;
struct KWinState;
struct MutterState;
struct NestedState;

struct TestCompositor {
    Desktop desktop = Desktop::Sway;
    CompositorOptions options;
    pid_t pid = -1;          // the compositor itself: killed by tests, its CPU measured
    std::string runtimeDir;  // its private XDG_RUNTIME_DIR, removed when it stops
    std::string socket;      // absolute path of its Wayland socket
    std::string busAddress;  // its own session bus, where it has one
    // What each kind keeps besides; only that kind's file looks inside.
    SwayState* sway = nullptr;
    WestonState* weston = nullptr;
    KWinState* kwin = nullptr;
    MutterState* mutter = nullptr;
    NestedState* nested = nullptr;  // labwc, cage, phoc: the sway they run in
};

// Why the compositor cannot run here with those options (not installed, or
// this version cannot set such a scale); "" when it can. A test skips with
// that reason.
std::string WhyUnavailable(Desktop desktop, CompositorOptions options = {});

// Starts the compositor with its outputs and its means of input ready, the
// pointer resting in the middle of the first output. Throws
// std::runtime_error when it cannot.
TestCompositor StartCompositor(Desktop desktop, CompositorOptions options = {});
void StopCompositor(TestCompositor& compositor);
// The environment entries that point the program at the compositor (its
// socket, its runtime folder, its session bus where it has one).
std::vector<std::string> CompositorEnvironment(const TestCompositor& compositor);

// An output's physical pixels, 0xRRGGBB row by row. A compositor that draws
// its pointer over every surface (KWin's virtual backend) names the box it
// covers; comparisons leave that box out.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    int skipX = 0, skipY = 0, skipWidth = 0, skipHeight = 0;
};
// output: 0 for the first, 1 for the second.
Screenshot TakeScreenshot(const TestCompositor& compositor, int output = 0);
bool OutputShows(const TestCompositor& compositor, Picture picture, std::string* difference,
                 int output = 0);
bool WaitForOutput(const TestCompositor& compositor, Picture picture, double seconds,
                   std::string* difference = nullptr, int output = 0);

// Keys named by their XKB names (their place on a PC keyboard), as on X11.
void PressKey(TestCompositor& compositor, const char* xkbName);
void ReleaseKey(TestCompositor& compositor, const char* xkbName);
void TapKey(TestCompositor& compositor, const char* xkbName);
// Key events sent so that they reach the program together, as from a
// remote desktop or a busy machine. Only where the compositor allows it
// (sway, KWin); throws elsewhere.
void SendBurst(TestCompositor& compositor, const std::vector<KeyEvent>& events);
// Moves the pointer by a pixel near the middle of the first output.
void MovePointer(TestCompositor& compositor);
// Moves to the middle of the first output and clicks there (evdev button code).
void Click(TestCompositor& compositor, std::uint32_t button);
// Asks the focused window to close, as the desktop's close action does;
// false where the compositor gives a test no way (weston).
bool RequestClose(TestCompositor& compositor);
// Makes an output the desktop's primary one, where the desktop has one
// (KWin, mutter); false elsewhere.
bool SetPrimaryOutput(TestCompositor& compositor, int output);

// The name the compositor gives an output (HEADLESS-1, Virtual-0, Meta-0,
// WL-1);
// "" for weston, whose one output the program names itself.
std::string OutputNameOf(const TestCompositor& compositor, int output);

// The evdev code of a key named by its XKB name, on a US PC keyboard.
std::uint32_t EvdevCode(const char* xkbName);
