// The X11 backend over XCB: what its files share, and the operations the
// platform hands to it.
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/platform.h"

// An XCB reply, freed when it goes out of scope.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

// connection.cpp: the one connection to the X server and its events.
extern xcb_connection_t* Connection;
extern xcb_screen_t* Screen;
extern std::string DisplayName;
void X11Connect();
void X11Disconnect();
int X11ConnectionFd();
// Ends the program with one line if the connection has broken.
void CheckConnection();
[[noreturn]] void DieOfLostServer();
xcb_atom_t Atom(const char* name);
// Handles every event read so far, reading more from the socket first.
void X11HandleEvents();
// The major opcode of an extension, or 0 when the server lacks it.
int ExtensionOpcode(xcb_extension_t* extension);

// monitor.cpp: the output asked for by name, else the RandR primary one,
// else the first one.
struct MonitorArea {
    int x, y, width, height;
};
MonitorArea PrimaryMonitor();
// The RandR name and CRTC of that monitor; CRTC 0 without RandR.
xcb_randr_crtc_t CoveredCrtc(std::string* name);
// The RandR output that drives it, and its name; 0 without RandR.
xcb_randr_output_t CoveredRandrOutput(std::string* name);
DesktopSize X11PrimaryMonitorSize();
void X11ListMonitors();

// window.cpp: the full-screen window and what the window manager asks of it.
extern xcb_window_t ScreenWindow;
void X11OpenWindow(int width, int height, int depth, const char* title);
void X11CloseWindow();
// True when the event was the window's and has been handled.
bool HandleWindowEvent(const xcb_generic_event_t* event);

// present.cpp: frames drawn into pixmaps and presented at the refresh.
void OpenFrames(int width, int height);
void CloseFrames();
void X11BeginDrawing();
void X11EndDrawing();
void X11ShowFrame();
// Copies part of the frame presented last onto the window again.
void RepaintFromLastFrame(int x, int y, int width, int height);

// key_state.cpp: global key and button state with per-key latches.
void OpenKeyState();
void CloseKeyState();
bool X11KeyActive(int key);
// True when the event was input and has been handled.
bool HandleInputEvent(const xcb_generic_event_t* event);

// screen_saver.cpp: the X server's own screen saver held off.
void SuspendScreenSaver(bool suspend);

// gamma.cpp: says in one line when the covered monitor's gamma ramp is not
// the identity; the ramp is the server's and stays as it is.
void WarnOfGammaRamp();
// The covered monitor's RandR name ("screen" without RandR).
std::string X11CoveredMonitorName();
// underscan.cpp: says in one line when the driver underscans the covered
// monitor (its RandR output's "underscan" property is "on").
void WarnOfUnderscan();
