#include "control/program.h"

#include "control/command_line.h"
#include "control/key_commands.h"
#include "patterns/patterns.h"
#include "platform/platform.h"

int ScreenWidth;
int ScreenHeight;

namespace {

constexpr char WindowTitle[] = "TFT Adjusting and testing";
constexpr int ColourDepth = 32;

void StartUp() {
    InitDisplay();
    const DesktopSize size = PrimaryDesktopSize();
    ScreenWidth = size.Width;
    ScreenHeight = size.Height;
    OpenDisplay(ScreenWidth, ScreenHeight, ColourDepth, WindowTitle);
    DrawStartPattern();
}

// The left button is tested first; Escape only when the button is not active.
bool ExitRequested() {
    return KeyActive(KeyLeftButton) || KeyActive(KeyEscape);
}

void ShutDown() {
    CloseDisplay();
    PrintAlternationSummary();
    ReleasePlatform();
}

}  // namespace

bool FollowScreenSize() {
    const DesktopSize size = ScreenSizeNow();
    const bool changed = size.Width != ScreenWidth || size.Height != ScreenHeight;
    if (changed && size.Width > 0 && size.Height > 0) {
        ScreenWidth = size.Width;
        ScreenHeight = size.Height;
        return true;
    }
    return false;
}

// A list that could not be written in full is an error, not a success.
int RunListMonitors() {
    InitDisplay();
    ListMonitors();
    ReleasePlatform();
    return FinishStandardOutput();
}

int RunProgram() {
    StartUp();
    while (StopSignal() == 0) {
        RunKeyCommandPass();
        if (ExitRequested()) {
            break;
        }
        // A window given another size (a Wayland compositor that spans
        // several monitors with it, keeps a panel, or moved it to a monitor
        // of another scale) shows the pattern again at that size, pixel for pixel.
        if (FollowScreenSize()) {
            DrawLastPatternAgain();
        }
        WaitWhileIdle();
    }
    const int signal = StopSignal();
    ShutDown();
    return signal;
}
