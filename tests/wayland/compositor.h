// A headless Wayland compositor of the test's own (sway, with wlroots'
// headless backend and software renderer), its output read back with grim,
// and a virtual keyboard and pointer on its seat.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

struct TestCompositor {
    pid_t pid = -1;
    std::string runtimeDir;  // the compositor's private XDG_RUNTIME_DIR
    std::string socket;      // absolute path of its Wayland socket
    std::string ipcSocket;   // for swaymsg
};

// One output, HEADLESS-1, of 1920x1080 at the given desktop scale. Run as
// an unprivileged user when the test runs as root, which sway refuses.
TestCompositor StartCompositor(double scale);
void StopCompositor(TestCompositor& compositor);
// Runs swaymsg with those arguments; returns its exit status.
int Swaymsg(const TestCompositor& compositor, const std::string& arguments);
// The environment entries that point the program at the compositor.
std::vector<std::string> CompositorEnvironment(const TestCompositor& compositor);

// The output's physical pixels, 0xRRGGBB row by row.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
Screenshot TakeScreenshot(const TestCompositor& compositor);
bool OutputShows(const TestCompositor& compositor, Picture picture, std::string* difference);
bool WaitForOutput(const TestCompositor& compositor, Picture picture, double seconds,
                   std::string* difference = nullptr);

// A virtual keyboard with a US evdev keymap and a virtual pointer; keys
// named by their XKB names, as on X11.
struct VirtualInput;
VirtualInput* ConnectVirtualInput(const TestCompositor& compositor);
void DisconnectVirtualInput(VirtualInput*& input);
void PressKey(VirtualInput* input, const char* xkbName);
void ReleaseKey(VirtualInput* input, const char* xkbName);
void TapKey(VirtualInput* input, const char* xkbName);
// Moves the pointer by a pixel near the middle of the output, as a hand on
// the mouse does.
void MovePointer(VirtualInput* input);
// Moves to the middle of the output and clicks there (evdev button code).
void Click(VirtualInput* input, std::uint32_t button);
