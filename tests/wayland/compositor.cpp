/*
 * Hands each test-compositor operation to the start, stop, screenshot and input functions of the
 * kind the test picked, switching on the desktop stored in the TestCompositor. The same record
 * flows through every call: StartCompositor fills it, the input and screenshot calls read it, and
 * StopCompositor tears it down and deletes its runtime folder. Screenshots are compared against a
 * Picture by checking the output's mode size first and then each pixel, with the pointer box taken
 * from the picture. It also holds helpers shared by the kinds: a compiled US keymap, key-name
 * lookup, temporary runtime folders, socket search and ending child processes.
 */
#include "compositor.h"

#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <filesystem>
#include <stdexcept>

#include "desktops.h"

// Meant for a forked child: on success execvp never returns, and if it fails the child exits with
// 127 instead of running on as a copy of the test.
void ExecWith(const std::vector<std::string>& command,
              const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
        // putenv keeps the pointer rather than a copy, so the caller's strings must outlive the
        // exec; they do, since the vector is held by reference.
        putenv(const_cast<char*>(entry.c_str()));
    }
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    // execvp needs a null-terminated argv; arguments[0] doubles as the program name looked up on
    // PATH.
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    _exit(127);
}

std::string DesktopName(Desktop desktop) {
    switch (desktop) {
        case Desktop::Sway:
            return "Sway";
        case Desktop::Weston:
            return "Weston";
        case Desktop::KWin:
            return "KWin";
        case Desktop::Mutter:
            return "Mutter";
        case Desktop::Labwc:
            return "Labwc";
        case Desktop::Cage:
            return "Cage";
        case Desktop::Phoc:
            return "Phoc";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string WhyUnavailable(Desktop desktop, CompositorOptions options) {
    // These option checks run before the per-kind ones, so a refresh rate or mode that no kind
    // here supports is reported first. The order means a Labwc with refreshHertz 75 gets the
    // refresh reason, not labwc's own.
    if (options.refreshHertz != 60 && desktop != Desktop::Sway && desktop != Desktop::Mutter) {
        return "only sway's and mutter's headless outputs take a refresh rate here";
    }
    if (options.firstWidth != 0 && desktop != Desktop::Sway) {
        return "only sway's headless output takes another mode here";
    }
    switch (desktop) {
        case Desktop::Labwc:
            return WhyLabwcUnavailable(options);
        case Desktop::Cage:
            return WhyCageUnavailable(options);
        case Desktop::Phoc:
            return WhyPhocUnavailable(options);
        // Sway, Weston, KWin and Mutter have no further check here, so the empty reason means they
        // can run.
        default:
            return "";
    }
}

TestCompositor StartCompositor(Desktop desktop, CompositorOptions options) {
    TestCompositor compositor;
    compositor.desktop = desktop;
    compositor.options = options;
    try {
        switch (desktop) {
            case Desktop::Sway:
                StartSway(compositor);
                break;
            case Desktop::Weston:
                StartWeston(compositor);
                break;
            case Desktop::KWin:
                StartKWin(compositor);
                break;
            case Desktop::Mutter:
                StartMutter(compositor);
                break;
            case Desktop::Labwc:
                StartLabwc(compositor);
                break;
            case Desktop::Cage:
                StartCage(compositor);
                break;
            case Desktop::Phoc:
                StartPhoc(compositor);
                break;
        }
    } catch (...) {
        // A half-started compositor is stopped before the error travels on, so no process or
        // folder outlives the failed start.
        StopCompositor(compositor);
        throw;
    }
    return compositor;
}

void StopCompositor(TestCompositor& compositor) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            StopSway(compositor);
            break;
        case Desktop::Weston:
            StopWeston(compositor);
            break;
        case Desktop::KWin:
            StopKWin(compositor);
            break;
        case Desktop::Mutter:
            StopMutter(compositor);
            break;
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            StopNested(compositor);
            break;
    }
    // Clearing the path after removal makes a second StopCompositor on the same record skip the
    // removal.
    if (!compositor.runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(compositor.runtimeDir, ignored);
        compositor.runtimeDir.clear();
    }
}

std::vector<std::string> CompositorEnvironment(const TestCompositor& compositor) {
    std::vector<std::string> environment = {"WAYLAND_DISPLAY=" + compositor.socket,
                                            "XDG_RUNTIME_DIR=" + compositor.runtimeDir};
    if (!compositor.busAddress.empty()) {
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + compositor.busAddress);
    }
    return environment;
}

Screenshot TakeScreenshot(const TestCompositor& compositor, int output) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            return SwayScreenshot(compositor, output);
        case Desktop::Weston:
            return WestonScreenshot(compositor, output);
        case Desktop::KWin:
            return KWinScreenshot(compositor, output);
        case Desktop::Mutter:
            return MutterScreenshot(compositor, output);
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            return NestedScreenshot(compositor, output);
    }
    // Reached only for a value outside the enumerators.
    throw std::logic_error("no such desktop");
}

bool OutputShows(const TestCompositor& compositor, Picture picture, std::string* difference,
                 int output) {
    const Screenshot shot = TakeScreenshot(compositor, output);
    // Inside the box the compositor's own pointer covers, a pixel counts as
    // what the picture has there.
    const auto pixelAt = [&shot, &picture](int column, int row) {
        if (column >= shot.skipX && column < shot.skipX + shot.skipWidth && row >= shot.skipY &&
            row < shot.skipY + shot.skipHeight) {
            if (picture.kind == Picture::Solid) {
                return picture.ink;
            }
            // With an even width such as 1920, width + 1 is odd, so the parity of index equals
            // that of row + column and the box gets a checkerboard. For example, row 1, column 0
            // gives index 1921, which is odd, so with phase 0 that pixel is ink.
            const long index = static_cast<long>(row) * (shot.width + 1) + column;
            return (picture.phase ^ (index & 1)) ? picture.ink : XBlack;
        }
        return shot.pixels[static_cast<std::size_t>(row) * shot.width + column];
    };
    // Any output other than 0 is measured against the second output's mode.
    const int modeWidth =
        output == 0 ? FirstOutputWidth(compositor.options) : SecondOutputWidth(compositor.options);
    const int modeHeight = output == 0 ? FirstOutputHeight(compositor.options)
                                       : SecondOutputHeight(compositor.options);
    // A wrong size fails before any pixel is read, so MatchesPicture only ever walks a shot of the
    // expected size.
    if (shot.width != modeWidth || shot.height != modeHeight) {
        if (difference != nullptr) {
            *difference = "the output has " + std::to_string(shot.width) + "x" +
                          std::to_string(shot.height) + " pixels";
        }
        return false;
    }
    return MatchesPicture(pixelAt, 0, 0, shot.width, shot.height, picture, difference);
}

bool WaitForOutput(const TestCompositor& compositor, Picture picture, double seconds,
                   std::string* difference, int output) {
    // The output is checked at least once even when seconds is 0. A false result comes only after
    // a failed check where waited already exceeds seconds. With seconds 1, the checks fall at
    // about 0, 0.1, …, 1.1 seconds, plus the time each screenshot takes.
    for (double waited = 0;; waited += 0.1) {
        if (OutputShows(compositor, picture, difference, output)) {
            return true;
        }
        if (waited > seconds) {
            return false;
        }
        Sleep(0.1);
    }
}

namespace {

void SendKey(TestCompositor& compositor, const char* xkbName, bool down) {
    // The name is turned into a code before dispatch, so an unknown name throws without sending
    // anything.
    const std::uint32_t code = EvdevCode(xkbName);
    switch (compositor.desktop) {
        case Desktop::Sway:
            return SwayKey(compositor, code, down);
        case Desktop::Weston:
            return WestonKey(compositor, code, down);
        case Desktop::KWin:
            return KWinKey(compositor, code, down);
        case Desktop::Mutter:
            return MutterKey(compositor, code, down);
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            return NestedKey(compositor, code, down);
    }
}

void SendButton(TestCompositor& compositor, std::uint32_t button, bool down) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            return SwayButton(compositor, button, down);
        case Desktop::Weston:
            return WestonButton(compositor, button, down);
        case Desktop::KWin:
            return KWinButton(compositor, button, down);
        case Desktop::Mutter:
            return MutterButton(compositor, button, down);
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            return NestedButton(compositor, button, down);
    }
}

void PointerTo(TestCompositor& compositor, int nudge) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            return SwayPointerTo(compositor, nudge);
        case Desktop::Weston:
            return WestonPointerTo(compositor, nudge);
        case Desktop::KWin:
            return KWinPointerTo(compositor, nudge);
        case Desktop::Mutter:
            return MutterPointerTo(compositor, nudge);
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            return NestedPointerTo(compositor, nudge);
    }
}

}  // namespace

// Every kind's Key returns once the compositor has the event, so a following call sees the key
// already down.
void PressKey(TestCompositor& compositor, const char* xkbName) {
    SendKey(compositor, xkbName, true);
}

void ReleaseKey(TestCompositor& compositor, const char* xkbName) {
    SendKey(compositor, xkbName, false);
}

void TapKey(TestCompositor& compositor, const char* xkbName) {
    SendKey(compositor, xkbName, true);
    SendKey(compositor, xkbName, false);
}

// Burst delivery exists only for these two kinds; every other kind throws logic_error rather than
// falling back to single keys.
void SendBurst(TestCompositor& compositor, const std::vector<KeyEvent>& events) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            return SwayBurst(compositor, events);
        case Desktop::KWin:
            return KWinBurst(compositor, events);
        default:
            throw std::logic_error("only sway and KWin deliver a burst here");
    }
}

void MovePointer(TestCompositor& compositor) {
    // One counter is shared by every compositor and call, so successive calls alternate the nudge
    // 1, 0, 1, …, and each call lands a pixel away from the last.
    static int nudge = 0;
    PointerTo(compositor, nudge ^= 1);
}

void Click(TestCompositor& compositor, std::uint32_t button) {
    // Nudge 0 puts the pointer exactly in the middle of the first output before both button
    // events.
    PointerTo(compositor, 0);
    SendButton(compositor, button, true);
    SendButton(compositor, button, false);
}

bool RequestClose(TestCompositor& compositor) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            return SwayRequestClose(compositor);
        case Desktop::KWin:
            return KWinRequestClose(compositor);
        case Desktop::Mutter:
            return MutterRequestClose(compositor);
        // labwc's and phoc's Alt+F4 bindings do not fire for keys that come
        // through sway (the program sees no modifier change with them either);
        // cage has no close action at all.
        case Desktop::Weston:
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

bool SetPrimaryOutput(TestCompositor& compositor, int output) {
    switch (compositor.desktop) {
        case Desktop::KWin:
            return KWinSetPrimary(compositor, output);
        case Desktop::Mutter:
            return MutterSetPrimary(compositor, output);
        default:
            return false;
    }
}

xkb_keymap* UsKeymap() {
    // The lambda runs once, on the first call. If it throws, the static stays uninitialized and
    // the next call tries again. The compiled keymap is kept for the life of the process.
    static xkb_keymap* keymap = [] {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
        xkb_keymap* compiled =
            xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        // The keymap holds its own reference to the context, so dropping this one here is allowed.
        xkb_context_unref(context);
        if (compiled == nullptr) {
            throw std::runtime_error("cannot compile a US keymap");
        }
        return compiled;
    }();
    return keymap;
}

std::string OutputNameOf(const TestCompositor& compositor, int output) {
    switch (compositor.desktop) {
        case Desktop::Sway:
            // Sway and the nested kinds number outputs from 1, while KWin and Mutter number them
            // from 0, so output 0 is HEADLESS-1 but Virtual-0.
            return "HEADLESS-" + std::to_string(output + 1);
        case Desktop::KWin:
            return "Virtual-" + std::to_string(output);
        case Desktop::Mutter:
            return "Meta-" + std::to_string(output);
        case Desktop::Labwc:
        case Desktop::Cage:
        case Desktop::Phoc:
            return "WL-" + std::to_string(output + 1);
        case Desktop::Weston:
            break;
    }
    return "";
}

std::uint32_t EvdevCode(const char* xkbName) {
    const xkb_keycode_t code = xkb_keymap_key_by_name(UsKeymap(), xkbName);
    if (code == XKB_KEYCODE_INVALID) {
        throw std::runtime_error(std::string("no key named ") + xkbName);
    }
    // XKB keycodes are evdev codes plus 8, as in X11, so an XKB code of 38 gives evdev 30.
    return code - 8;
}

std::string MakeRuntimeDir(uid_t owner) {
    char folder[] = "/tmp/tftpattern-wayland-XXXXXX";
    // mkdtemp swaps the XXXXXX in place and creates the folder with mode 0700, so the returned
    // string is the real path.
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    // The value -1 means no owner was given, and the folder then stays with the test's user.
    // Otherwise the one id given becomes both owner and group.
    if (owner != static_cast<uid_t>(-1) && chown(folder, owner, owner) != 0) {
        throw std::runtime_error("cannot give the compositor's folder away");
    }
    return folder;
}

std::string FindInFolder(const std::string& folder, const std::string& prefix,
                         const std::string& suffix) {
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder yields no entries and so
    // returns "" instead of throwing. "First" means first in the iterator's order, which the
    // filesystem decides.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        // Lock files that share the socket's prefix are skipped, so the socket itself is found and
        // not its lock.
        if (name.starts_with(prefix) && name.ends_with(suffix) && !name.ends_with(".lock")) {
            return entry.path();
        }
    }
    return "";
}

void EndProcess(pid_t& pid) {
    // A pid of -1 means never started or already ended, which lets Stop functions call this more
    // than once.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    // 40 polls of 0.05 seconds give the process two seconds to leave after SIGTERM before SIGKILL.
    for (int wait = 0; wait < 40; ++wait) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        Sleep(0.05);
    }
    kill(pid, SIGKILL);
    // The blocking wait after SIGKILL reaps the child, so no zombie stays behind.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

int FirstOutputWidth(const CompositorOptions& options) {
    // Zero, the default, or any non-positive width means the standard 1920-wide mode.
    return options.firstWidth > 0 ? options.firstWidth : OutputWidth;
}

int FirstOutputHeight(const CompositorOptions& options) {
    return options.firstHeight > 0 ? options.firstHeight : OutputHeight;
}

int SecondOutputWidth(const CompositorOptions& options) {
    // The flag doubles the second output's mode each way, giving 3840x2160; otherwise it keeps the
    // standard mode.
    return options.secondTwiceTheMode ? 2 * OutputWidth : OutputWidth;
}

int SecondOutputHeight(const CompositorOptions& options) {
    return options.secondTwiceTheMode ? 2 * OutputHeight : OutputHeight;
}
