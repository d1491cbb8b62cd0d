// What the platform files share among themselves, beside the operations of
// platform.h: the backend in use and the pieces the backends build on.
#pragma once

#include <cstdint>
#include <string>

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
// The alternation count's tag of the frame BackendShowFrame presents.
extern std::int64_t PresentedFrameTag;

// drawing.cpp: a frame held back while a backlog of input is worked
// through is shown once no press waits any more.
void ShowFrameHeldBack();

// signals.cpp: SIGINT, SIGTERM and SIGHUP arrive through a descriptor.
void WatchStopSignals();
int StopSignalFd();

// desktop_screen_saver.cpp: asks the desktop's session-bus screen saver,
// when there is one, not to start while the program shows its patterns.
void InhibitDesktopScreenSaver();
void ReleaseDesktopScreenSaver();

// notice.cpp: "tftpattern: <what>" on stderr, and the program goes on.
void Notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// night_light.cpp: the desktop's night light held off (KDE Plasma) or, where
// it cannot be, said in one line (GNOME), without waiting for the answers;
// monitor names the monitor covered. The answers are read as they come,
// through the session bus's descriptor (-1 when none is awaited), until the
// patience left runs out (-1 when none is awaited).
void AskAboutNightLight(const std::string& monitor);
void ReadNightLightAnswers();
int NightLightAnswersFd();
int NightLightPatienceLeftMs();
// Every answer is in, or no longer awaited.
bool NightLightAnswersIn();
// KWin holds its night light off for the program.
bool NightLightHeldOff();
// The line about GNOME's night light has been said.
bool NightLightReported();
void ReleaseNightLight();
