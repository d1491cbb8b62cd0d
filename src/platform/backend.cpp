// The platform operations, each handed to the window system chosen once at
// start-up: Wayland when a compositor answers, X11 otherwise.
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/realtime.h"
#include "platform/session_bus.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"

Backend ActiveBackend = Backend::X11;
const char* RequestedMonitor = nullptr;
unsigned long FramesShown = 0;
unsigned long InputEventsRead = 0;

namespace {

DesktopSize OpenedSize = {0, 0};

bool OnWayland() {
    return ActiveBackend == Backend::Wayland;
}

}  // namespace

void InitDisplay() {
    WatchStopSignals();
    if (WaylandConnect()) {
        ActiveBackend = Backend::Wayland;
    } else {
        ActiveBackend = Backend::X11;
        X11Connect();
    }
}

DesktopSize PrimaryDesktopSize() {
    return OnWayland() ? WaylandChosenMonitorMode() : X11PrimaryMonitorSize();
}

void ListMonitors() {
    if (OnWayland()) {
        WaylandListMonitors();
    } else {
        X11ListMonitors();
    }
}

void OpenDisplay(int width, int height, int depth, const char* title) {
    OpenedSize = {width, height};
    if (OnWayland()) {
        WaylandOpenWindow(title);
    } else {
        X11OpenWindow(width, height, depth, title);
    }
    StartKeepingColoursTrue();
}

void AfterFirstFrame() {
    AskDesktopAboutColours();
    InhibitDesktopScreenSaver();
    AskForRealtimeFrames();
}

// An X11 window keeps the size the program gives it; a Wayland one has the
// size the compositor gives, applied here.
DesktopSize ScreenSizeNow() {
    return OnWayland() ? ApplyWindowState() : OpenedSize;
}

// The colours held are given back while the connection still carries them
// (the window's close is a round trip the compositor answers); the screen
// saver, whose answer may yet be awaited, once the window is gone.
void CloseDisplay() {
    StopKeepingColoursTrue();
    if (OnWayland()) {
        WaylandCloseWindow();
    } else {
        X11CloseWindow();
    }
    ReleaseDesktopScreenSaver();
}

void ReleasePlatform() {
    if (OnWayland()) {
        WaylandDisconnect();
    } else {
        X11Disconnect();
    }
    CloseSessionBus();
    ReleaseRealtime();
}

void BackendBeginDrawing() {
    if (OnWayland()) {
        WaylandBeginDrawing();
    } else {
        X11BeginDrawing();
    }
}

void BackendEndDrawing() {
    if (OnWayland()) {
        WaylandEndDrawing();
    } else {
        X11EndDrawing();
    }
}

void BackendShowFrame() {
    if (OnWayland()) {
        WaylandShowFrame();
    } else {
        X11ShowFrame();
    }
}

bool KeyActive(int key) {
    return OnWayland() ? WaylandKeyActive(key) : X11KeyActive(key);
}

int DisplayConnectionFd() {
    return OnWayland() ? WaylandConnectionFd() : X11ConnectionFd();
}

void ServiceEvents() {
    if (OnWayland()) {
        WaylandHandleEvents();
    } else {
        X11HandleEvents();
    }
    ReadSessionBus();
    ServiceColourAnswers();
    ReadScreenSaverAnswer();
}
