// The platform operations, each handed to the window system chosen once at
// start-up: Wayland when a compositor answers, else X11 when DISPLAY is
// set, else the text console the program was started on.
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/session_bus.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"

#include <cstdlib>
#include <string>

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

bool RampCheckDue = false;  // the X11 gamma ramp is yet to be read

// The panel is to get the pattern's own full-on and full-off values: what
// the desktop does to colours on their way is lifted where that can be done
// safely, and said in a line where it cannot. Nothing here waits.
void KeepColoursTrue() {
    if (OnWayland()) {
        const std::string monitor = MonitorCalled(CoveredOutput());
        TakeGammaControl(CoveredOutput(), monitor);
        AskAboutNightLight(monitor);
    } else {
        AskAboutNightLight(X11CoveredMonitorName());
        RampCheckDue = true;
    }
}

// On X11 the ramp is read once the desktop has answered about night light:
// KWin, holding its night light off, puts its ramp back itself, and GNOME's
// night light, once said, is what the ramp holds.
void CheckRampOnceAnswered() {
    if (RampCheckDue && NightLightAnswersIn()) {
        RampCheckDue = false;
        if (!NightLightHeldOff() && !NightLightReported()) {
            WarnOfGammaRamp();
        }
    }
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
    return OnWayland() ? WaylandPrimaryMonitorSize() : X11PrimaryMonitorSize();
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
        return;  // no desktop to ask about colours or its screen saver
    }
    if (OnWayland()) {
        WaylandOpenWindow(width, height, title);
    } else {
        X11OpenWindow(width, height, depth, title);
    }
    KeepColoursTrue();
    InhibitDesktopScreenSaver();
}

// An X11 window and the console keep the size the program gives them.
DesktopSize ScreenSizeNow() {
    return OnWayland() ? FramesSize() : OpenedSize;
}

void CloseDisplay() {
    if (OnConsole()) {
        ConsoleCloseDisplay();
        return;
    }
    RampCheckDue = false;
    ReleaseNightLight();
    ReleaseDesktopScreenSaver();
    if (OnWayland()) {
        GiveBackGammaControl();
        WaylandCloseWindow();
    } else {
        X11CloseWindow();
    }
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
    ReadNightLightAnswers();
    CheckRampOnceAnswered();
}
