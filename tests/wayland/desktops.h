// What each kind of test compositor provides, one file each (sway.cpp,
// weston.cpp, kwin.cpp, mutter.cpp, labwc.cpp, cage.cpp, phoc.cpp; the last
// three run inside a sway of the test's own, nested.cpp); compositor.cpp hands every operation of
// compositor.h to the kind the test started.
//
// Every kind provides the same operations:
// - Start: fills in pid, runtimeDir, socket (and busAddress, and its own
//   state) for compositor.options; its outputs show 1920x1080 modes at the
//   options' scales; the pointer rests in the middle of the first output;
//   throws std::runtime_error when it cannot start.
// - Stop: ends every process it started, frees its state, removes runtimeDir;
//   safe on a half-started or already stopped compositor.
// - Screenshot: an output's physical pixels.
// - Key / Button: sends one event and returns once the compositor has it.
// - PointerTo: moves the pointer to the middle of the first output, nudged
//   right by that many logical pixels.
// - RequestClose: the desktop's close action on the focused window.
// - SetPrimary: makes that output the desktop's primary one.
#pragma once

#include "compositor.h"

struct xkb_keymap;

void StartSway(TestCompositor& compositor);
void StopSway(TestCompositor& compositor);
Screenshot SwayScreenshot(const TestCompositor& compositor, int output);
void SwayKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down);
void SwayBurst(TestCompositor& compositor, const std::vector<KeyEvent>& events);
void SwayButton(TestCompositor& compositor, std::uint32_t button, bool down);
void SwayPointerTo(TestCompositor& compositor, int nudge);
bool SwayRequestClose(TestCompositor& compositor);
// Runs swaymsg with those arguments; returns its exit status.
int Swaymsg(const TestCompositor& compositor, const std::string& arguments);
// The output sway has given the focus (0 or 1), -1 if it cannot say.
int SwayFocusedOutput(const TestCompositor& compositor);

void StartWeston(TestCompositor& compositor);
void StopWeston(TestCompositor& compositor);
Screenshot WestonScreenshot(const TestCompositor& compositor, int output);
void WestonKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down);
void WestonButton(TestCompositor& compositor, std::uint32_t button, bool down);
void WestonPointerTo(TestCompositor& compositor, int nudge);

void StartKWin(TestCompositor& compositor);
void StopKWin(TestCompositor& compositor);
Screenshot KWinScreenshot(const TestCompositor& compositor, int output);
void KWinKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down);
void KWinBurst(TestCompositor& compositor, const std::vector<KeyEvent>& events);
void KWinButton(TestCompositor& compositor, std::uint32_t button, bool down);
void KWinPointerTo(TestCompositor& compositor, int nudge);
bool KWinRequestClose(TestCompositor& compositor);
// Runs a KWin script (JavaScript, as KWin's scripting takes it).
bool KWinRunScript(TestCompositor& compositor, const std::string& script);
bool KWinSetPrimary(TestCompositor& compositor, int output);
// Overscan (in per cent) and the RGB range of the first output, as the
// display settings set them; false where KWin does not take the range.
bool KWinSetOutputPicture(TestCompositor& compositor, std::uint32_t overscan, bool limitedRgb);

void StartMutter(TestCompositor& compositor);
void StopMutter(TestCompositor& compositor);
Screenshot MutterScreenshot(const TestCompositor& compositor, int output);
void MutterKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down);
void MutterButton(TestCompositor& compositor, std::uint32_t button, bool down);
void MutterPointerTo(TestCompositor& compositor, int nudge);
bool MutterRequestClose(TestCompositor& compositor);
bool MutterSetPrimary(TestCompositor& compositor, int output);

void StartLabwc(TestCompositor& compositor);
std::string WhyLabwcUnavailable(const CompositorOptions& options);
void StartCage(TestCompositor& compositor);
std::string WhyCageUnavailable(const CompositorOptions& options);
void StartPhoc(TestCompositor& compositor);
std::string WhyPhocUnavailable(const CompositorOptions& options);

// The three nested kinds share the rest (nested.cpp): Stop, Screenshot, Key,
// Button and PointerTo act on the sway they run in.
// Starts that sway (one output, or two side by side, at scale 1) and makes
// the compositor's runtime folder, where its config files go.
void PrepareNested(TestCompositor& compositor);
// Writes a file into that folder, readable by the compositor; returns its path.
std::string WriteNestedFile(const TestCompositor& compositor, const std::string& name,
                            const std::string& text);
// Starts the compositor (command, with these extra environment entries) in
// that sway; returns once it takes clients.
void LaunchNested(TestCompositor& compositor, const std::vector<std::string>& command,
                  const std::vector<std::string>& environment);
// Puts each of the compositor's outputs on its own output of sway's, which
// it fills, the first focused: it takes the keys. sway shows an output's
// window only once the compositor has drawn it (phoc draws nothing until
// something changes: setting its scales does).
void PlaceNestedWindows(TestCompositor& compositor);
// Returns once every output has the size of its window in sway.
void WaitForFullSizeOutputs(const TestCompositor& compositor);
void StopNested(TestCompositor& compositor);
Screenshot NestedScreenshot(const TestCompositor& compositor, int output);
void NestedKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down);
void NestedButton(TestCompositor& compositor, std::uint32_t button, bool down);
void NestedPointerTo(TestCompositor& compositor, int nudge);
// Runs wlr-randr against the compositor; returns its exit status.
int WlrRandr(const TestCompositor& compositor, const std::string& arguments);
// Sets the options' scales (the second output right of the first) through
// wlr-output-management; throws when the compositor refuses. wlr-randr sends
// each output's current size along with its scale: a size read before
// sway's configure took effect is set back, and sway, seeing no change of
// its own, never configures the window again. So where the compositor shows
// its windows without it, this comes after they are placed, and is followed
// by WaitForFullSizeOutputs.
void SetScalesWithWlrRandr(const TestCompositor& compositor);
bool OnPath(const char* program);

// Shared by the kinds (compositor.cpp).
// The keymap of a PC keyboard with a US layout, compiled once.
xkb_keymap* UsKeymap();
// A private 0700 runtime folder under /tmp, owned by uid/gid when given.
std::string MakeRuntimeDir(uid_t owner = static_cast<uid_t>(-1));
// The name of the first entry of folder that starts with prefix and ends
// with suffix ("" if none), leaving out lock files.
std::string FindInFolder(const std::string& folder, const std::string& prefix,
                         const std::string& suffix);
// In a child: adds the NAME=VALUE entries to the environment and runs the
// command, or ends the child with status 127.
[[noreturn]] void ExecWith(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment);
// Ends a process started by the test (SIGTERM, then SIGKILL after two
// seconds) and reaps it; sets pid to -1.
void EndProcess(pid_t& pid);
