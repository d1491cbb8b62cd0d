// The platform operations, each handed to the window system chosen once at
// start-up.
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/x11/x11.h"

Backend ActiveBackend = Backend::X11;
unsigned long FramesShown = 0;
unsigned long InputEventsRead = 0;

void InitDisplay() {
    WatchStopSignals();
    ActiveBackend = Backend::X11;
    X11Connect();
}

DesktopSize PrimaryDesktopSize() {
    return X11PrimaryMonitorSize();
}

void OpenDisplay(int width, int height, int depth, const char* title) {
    X11OpenWindow(width, height, depth, title);
    InhibitDesktopScreenSaver();
}

void CloseDisplay() {
    ReleaseDesktopScreenSaver();
    X11CloseWindow();
}

void ReleasePlatform() {
    X11Disconnect();
}

void BeginDrawing() {
    X11BeginDrawing();
}

void EndDrawing() {
    X11EndDrawing();
}

void ShowFrame() {
    X11ShowFrame();
}

bool KeyActive(int key) {
    return X11KeyActive(key);
}

int DisplayConnectionFd() {
    return X11ConnectionFd();
}

void ServiceEvents() {
    X11HandleEvents();
}
