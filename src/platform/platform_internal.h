// What the platform files share among themselves, beside the operations of
// platform.h: the backend in use and the pieces the backends build on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// backend.cpp: the window system chosen once at start-up.
enum class Backend { X11, Wayland, Console };
extern Backend ActiveBackend;

// The descriptor that becomes readable when the window system has news.
int DisplayConnectionFd();
// Reads every event the window system has sent so far: input into the
// latches, window-system requests answered.
void ServiceEvents();
// Counts frames presented and raw input events read, for the idle wait.
extern unsigned long FramesShown;
extern unsigned long InputEventsRead;
// The backend's own drawing and presenting, under the platform operations.
void BackendBeginDrawing();
void BackendEndDrawing();
void BackendShowFrame();
// What the program asks of the desktop once the first frame is up, so that
// nothing delays it.
void AfterFirstFrame();
// The alternation count's tag of the frame BackendShowFrame presents.
extern std::int64_t PresentedFrameTag;

// drawing.cpp: a frame held back while a backlog of input is worked
// through is shown once no press waits any more.
void ShowFrameHeldBack();

// signals.cpp: SIGINT, SIGTERM and SIGHUP arrive through a descriptor.
void WatchStopSignals();
int StopSignalFd();

// desktop_screen_saver.cpp: asks the desktop's session-bus screen saver,
// when there is one, not to start while the program shows its patterns,
// without waiting; its answer is read as it comes, and the release waits
// briefly for it, once the window is gone.
void InhibitDesktopScreenSaver();
void ReadScreenSaverAnswer();
void ReleaseDesktopScreenSaver();

// notice.cpp: "tftpattern: <what>" on stderr, and the program goes on.
void Notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// desktop_colour_questions.cpp: the desktop asked on the session bus,
// without waiting for the answers: KDE Plasma's night light held off,
// GNOME's asked whether it is active, GNOME's monitors how it drives them.
// The answers are read as they come, until the patience left runs out (-1
// when none is awaited).
void AskAboutNightLight();
void ReadNightLightAnswers();
int NightLightPatienceLeftMs();
// Every answer is in, or no longer awaited.
bool NightLightAnswersIn();
// KWin's own night light runs, and KWin holds it off for the program.
bool KWinNightLightHeldOff();
// GNOME's night light tints the monitors now.
bool GnomeNightLightActive();
// GNOME underscans the monitor of that connector, or drives it in HDR.
bool GnomeUnderscans(const std::string& connector);
bool GnomeDrivesInHdr(const std::string& connector);
void ReleaseNightLight();

// colour_policy.cpp: what the program does about what the desktop changes
// in the colours between its frames and the panel: what it asks, what it
// holds while the pattern is up, what it says, and when. Nothing of it
// waits before the first frame.
struct wl_output;
struct wl_registry;
// With the window open: holds what can be held safely (the compositor's
// ramps) and tells what the compositor says of the monitor.
void StartKeepingColoursTrue();
// Once the first frame is up: asks the desktop on its session bus.
void AskDesktopAboutColours();
// Between frames: the desktop's answers read, and said where they tell of
// a change the program cannot lift.
void ServiceColourAnswers();
// Everything held given back, as the window closes.
void StopKeepingColoursTrue();
// Wayland: every global the compositor announces, with its version: from
// them the policy tells whether the compositor hands gamma ramps over
// without taking them from another program, and binds those that describe
// what the desktop does to the outputs' pictures.
void NoteGlobalForColours(wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version);
// Wayland: the outputs the window is on now; their ramps are held at the
// identity where that is safe. Outputs already held stay held.
void HoldTrueColoursOn(const std::vector<wl_output*>& outputs);
// Wayland: the compositor refused the gamma control of that output.
void GammaControlRefused(wl_output* output);
