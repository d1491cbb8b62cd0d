// The platform operations, each handed to the window system chosen once at
// start-up: Wayland when a compositor answers, else X11 when DISPLAY is
// set, else the text console the program was started on.
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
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

bool OnConsole() {
    return ActiveBackend == Backend::Console;
}

bool DisplaySet() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

void InitDisplay() {
    WatchStopSignals();
    std::string noConsole;
    if (WaylandConnect()) {
        ActiveBackend = Backend::Wayland;
    } else if (DisplaySet()) {
        ActiveBackend = Backend::X11;
        X11Connect();
    } else if (ConsoleConnect(&noConsole)) {
        ActiveBackend = Backend::Console;
    } else {
        Die("cannot open a display: no Wayland compositor answers, DISPLAY is not set, and %s",
            noConsole.c_str());
    }
}

DesktopSize PrimaryDesktopSize() {
    if (OnConsole()) {
        return ConsoleMonitorSize();
    }
    return OnWayland() ? WaylandChosenMonitorMode() : X11PrimaryMonitorSize();
}

void ListMonitors() {
    if (OnConsole()) {
        ConsoleListMonitors();
    } else if (OnWayland()) {
        WaylandListMonitors();
    } else {
        X11ListMonitors();
    }
}

void OpenDisplay(int width, int height, int depth, const char* title) {
    OpenedSize = {width, height};
    if (OnConsole()) {
        ConsoleOpenDisplay(width, height);
        return;  // no desktop to ask about colours
    }
    if (OnWayland()) {
        WaylandOpenWindow(title);
    } else {
        X11OpenWindow(width, height, depth, title);
    }
    StartKeepingColoursTrue();
}

// On the console there is no desktop to ask, but the frames may still run
// real-time.
void AfterFirstFrame() {
    if (!OnConsole()) {
        AskDesktopAboutColours();
        InhibitDesktopScreenSaver();
    }
    AskForRealtimeFrames();
}

// An X11 window and the console keep the size the program gives them; a
// Wayland window has the size the compositor gives, applied here.
DesktopSize ScreenSizeNow() {
    return OnWayland() ? ApplyWindowState() : OpenedSize;
}

// The colours held are given back while the connection still carries them
// (the window's close is a round trip the compositor answers); the screen
// saver, whose answer may yet be awaited, once the window is gone.
void CloseDisplay() {
    if (OnConsole()) {
        ConsoleCloseDisplay();
        return;
    }
    StopKeepingColoursTrue();
    if (OnWayland()) {
        WaylandCloseWindow();
    } else {
        X11CloseWindow();
    }
    ReleaseDesktopScreenSaver();
}

void ReleasePlatform() {
    if (OnConsole()) {
        ConsoleDisconnect();
    } else if (OnWayland()) {
        WaylandDisconnect();
    } else {
        X11Disconnect();
    }
    CloseSessionBus();
    ReleaseRealtime();
}

void BackendBeginDrawing() {
    if (OnConsole()) {
        ConsoleBeginDrawing();
    } else if (OnWayland()) {
        WaylandBeginDrawing();
    } else {
        X11BeginDrawing();
    }
}

void BackendEndDrawing() {
    if (OnConsole()) {
        ConsoleEndDrawing();
    } else if (OnWayland()) {
        WaylandEndDrawing();
    } else {
        X11EndDrawing();
    }
}

void BackendShowFrame() {
    if (OnConsole()) {
        ConsoleShowFrame();
    } else if (OnWayland()) {
        WaylandShowFrame();
    } else {
        X11ShowFrame();
    }
}

bool KeyActive(int key) {
    if (OnConsole()) {
        return ConsoleKeyActive(key);
    }
    return OnWayland() ? WaylandKeyActive(key) : X11KeyActive(key);
}

int DisplayConnectionFd() {
    if (OnConsole()) {
        return ConsoleConnectionFd();
    }
    return OnWayland() ? WaylandConnectionFd() : X11ConnectionFd();
}

void ServiceEvents() {
    if (OnConsole()) {
        ConsoleHandleEvents();
        return;
    }
    if (OnWayland()) {
        WaylandHandleEvents();
    } else {
        X11HandleEvents();
    }
    ReadSessionBus();
    ServiceColourAnswers();
    ReadScreenSaverAnswer();
}
