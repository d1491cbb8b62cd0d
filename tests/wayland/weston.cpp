// weston with its X11 backend and software renderer, inside an Xvfb of the
// test's own: headless weston has no seat, the X11 backend takes its keys,
// buttons and pointer from the X server. The Xvfb has the output's size, so
// weston's window lies at (0, 0) and fills it; input goes in through XTEST,
// pictures come back from the root window. Over its window weston hides the
// X cursor and draws its own pointer into the output. weston offers whole
// scales only, and one output here.
//
// desktops.h brings GoogleTest before Xlib, whose macros would break it.
#include "desktops.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

struct WestonState {
    TestServer xvfb;
    Window window = 0;              // weston's output window, filling the Xvfb
    wl_display* display = nullptr;  // the test's own connection to weston
    std::vector<pid_t> helpers;     // the clients weston starts (its shell, its keyboard)
};

namespace {

constexpr char SocketName[] = "wayland-weston";

void CheckOptions(const CompositorOptions& options) {
    if (options.secondScale > 0) {
        throw std::logic_error("the test's weston has one output only");
    }
    if (options.scale != 1 && options.scale != 2) {
        throw std::logic_error("weston offers whole scales only: 1 or 2 here");
    }
}

pid_t StartWestonProcess(const TestCompositor& compositor) {
    const int scale = static_cast<int>(compositor.options.scale);
    const std::string width = "--width=" + std::to_string(OutputWidth / scale);
    const std::string height = "--height=" + std::to_string(OutputHeight / scale);
    const std::string scaleOption = "--scale=" + std::to_string(scale);
    const std::string socket = std::string("--socket=") + SocketName;
    const std::string log = compositor.runtimeDir + "/weston.log";
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDONLY);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(output, 1);
        dup2(output, 2);
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("HOME", compositor.runtimeDir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", compositor.runtimeDir.c_str(), 1);
        setenv("DISPLAY", compositor.weston->xvfb.display.c_str(), 1);
        execlp("weston", "weston", "--idle-time=0", "--no-config", socket.c_str(),
               "--backend=x11-backend.so", "--use-pixman", width.c_str(), height.c_str(),
               scaleOption.c_str(), nullptr);
        _exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("cannot start weston");
    }
    return pid;
}

// What weston said before it failed, for the error message.
std::string WestonLog(const TestCompositor& compositor) {
    std::ifstream log(compositor.runtimeDir + "/weston.log");
    std::string line, last;
    while (std::getline(log, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// A round trip to weston once the X server has passed the event on: weston
// reads its X connection before it answers.
void Settle(WestonState* state) {
    XSync(state->xvfb.connection, False);
    for (int trip = 0; trip < 2; ++trip) {
        if (wl_display_roundtrip(state->display) < 0) {
            throw std::runtime_error("lost the test's connection to weston");
        }
    }
}

// The X button that weston's X11 backend reads as this evdev button.
unsigned int XButton(std::uint32_t button) {
    switch (button) {
        case BTN_LEFT:
            return 1;
        case BTN_MIDDLE:
            return 2;
        case BTN_RIGHT:
            return 3;
        case BTN_SIDE:
            return 8;
        case BTN_EXTRA:
            return 9;
        default:
            throw std::logic_error("no X button for evdev button " + std::to_string(button));
    }
}

// weston's output window is the only one on the test's Xvfb (its title is
// in _NET_WM_NAME only).
Window TopWindow(Display* x) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) && count > 0) {
        found = children[count - 1];
    }
    XFree(children);
    return found;
}

// Sets state->window once weston's window is shown.
bool WindowShown(WestonState* state) {
    Display* x = state->xvfb.connection;
    const Window window = TopWindow(x);
    if (window == 0) {
        return false;
    }
    const WindowPlace place = PlaceOf(x, window);
    if (!place.viewable) {
        return false;
    }
    if (place.x != 0 || place.y != 0 || place.width != OutputWidth ||
        place.height != OutputHeight) {
        throw std::runtime_error("weston's window is " + std::to_string(place.width) + "x" +
                                 std::to_string(place.height) + " at " + std::to_string(place.x) +
                                 "," + std::to_string(place.y));
    }
    state->window = window;
    return true;
}

// The processes weston has started.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::ifstream list("/proc/" + id + "/task/" + id + "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;) {
        children.push_back(child);
    }
    return children;
}

// weston's clients outlive it by a moment and then come to the test (a
// subreaper), which reaps them.
void ReapHelpers(std::vector<pid_t>& helpers) {
    for (const pid_t helper : helpers) {
        for (int wait = 0; waitpid(helper, nullptr, WNOHANG) == 0; ++wait) {
            if (wait == 40) {
                kill(helper, SIGKILL);
            }
            Sleep(0.05);
        }
    }
    helpers.clear();
}

// The pointer sprite desktop-shell sets over its background, its hot spot
// in the middle: a dark arrow edged in light, over a mid-grey background
// (black before the background is drawn).
bool ShowsSprite(const Screenshot& shot) {
    int dark = 0, light = 0;
    for (int row = OutputHeight / 2 - 4; row < OutputHeight / 2 + 64; ++row) {
        for (int column = OutputWidth / 2 - 4; column < OutputWidth / 2 + 64; ++column) {
            const std::uint32_t pixel =
                shot.pixels[static_cast<std::size_t>(row) * shot.width + column];
            const int red = pixel >> 16, green = pixel >> 8 & 0xFF, blue = pixel & 0xFF;
            dark += std::max({red, green, blue}) < 0x40;
            light += std::min({red, green, blue}) > 0xC0;
        }
    }
    return dark >= 8 && light >= 8;
}

void MoveTo(WestonState* state, int x, int y) {
    XTestFakeMotionEvent(state->xvfb.connection, -1, x, y, CurrentTime);
    Settle(state);
}

// weston's X11 backend moves its pointer by the X pointer's steps, clamped
// to the output, and drops the steps made before its output is up. Steps
// to a far corner and back to the middle bring the two together. desktop-
// shell sets the sprite only once its background is mapped: the pointer
// moves until weston draws the sprite in the middle. Then the desktop's
// fade-in ends: weston is idle once two pictures in a row are the same.
bool PointerRestsInMiddle(TestCompositor& compositor) {
    WestonState* state = compositor.weston;
    for (int attempt = 0; attempt < 100; ++attempt) {
        MoveTo(state, OutputWidth - 1, OutputHeight - 1);
        MoveTo(state, 0, 0);
        WestonPointerTo(compositor, 0);
        Screenshot shot = WestonScreenshot(compositor, 0);
        for (int look = 0; look < 100 && ShowsSprite(shot); ++look) {
            Sleep(0.03);
            Screenshot next = WestonScreenshot(compositor, 0);
            if (next.pixels == shot.pixels) {
                return true;
            }
            shot = std::move(next);
        }
        Sleep(0.02);
    }
    return false;
}

}  // namespace

void StartWeston(TestCompositor& compositor) {
    CheckOptions(compositor.options);
    compositor.weston = new WestonState;
    WestonState* state = compositor.weston;
    state->xvfb = StartXvfb(OutputWidth, OutputHeight);
    compositor.runtimeDir = MakeRuntimeDir();
    compositor.socket = compositor.runtimeDir + "/" + SocketName;
    // weston's clients come to the test when weston ends, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    compositor.pid = StartWestonProcess(compositor);
    for (int wait = 0; wait < 250 && state->window == 0; ++wait) {
        Sleep(0.02);
        if (access(compositor.socket.c_str(), F_OK) == 0) {
            WindowShown(state);
        }
    }
    if (state->window != 0) {
        state->display = wl_display_connect(compositor.socket.c_str());
    }
    if (state->display == nullptr) {
        throw std::runtime_error("weston did not start: " + WestonLog(compositor));
    }
    // Keys go to weston's window wherever the pointer is.
    XSetInputFocus(state->xvfb.connection, state->window, RevertToParent, CurrentTime);
    if (!PointerRestsInMiddle(compositor)) {
        throw std::runtime_error("weston draws no pointer: " + WestonLog(compositor));
    }
    state->helpers = ChildrenOf(compositor.pid);
}

void StopWeston(TestCompositor& compositor) {
    WestonState* state = compositor.weston;
    if (state != nullptr && state->display != nullptr) {
        wl_display_disconnect(state->display);
    }
    if (state != nullptr && compositor.pid > 0) {
        const std::vector<pid_t> helpers = ChildrenOf(compositor.pid);
        state->helpers.insert(state->helpers.end(), helpers.begin(), helpers.end());
    }
    EndProcess(compositor.pid);
    if (state != nullptr) {
        ReapHelpers(state->helpers);
        StopServer(state->xvfb);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    delete state;
    compositor.weston = nullptr;
}

Screenshot WestonScreenshot(const TestCompositor& compositor, int output) {
    if (output != 0) {
        throw std::logic_error("the test's weston has one output only");
    }
    // The root window outlives weston's, so a test that ended weston still
    // gets a picture.
    Display* x = compositor.weston->xvfb.connection;
    XImage* image =
        XGetImage(x, DefaultRootWindow(x), 0, 0, OutputWidth, OutputHeight, AllPlanes, ZPixmap);
    if (image == nullptr) {
        throw std::runtime_error("cannot read the test's Xvfb");
    }
    Screenshot shot;
    shot.width = OutputWidth;
    shot.height = OutputHeight;
    shot.pixels.resize(static_cast<std::size_t>(OutputWidth) * OutputHeight);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int row = 0; row < OutputHeight; ++row) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(
            image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line);
        for (int column = 0; column < OutputWidth; ++column) {
            const std::uint32_t pixel = direct ? line[column] : XGetPixel(image, column, row);
            shot.pixels[static_cast<std::size_t>(row) * OutputWidth + column] = pixel & 0xFFFFFF;
        }
    }
    XDestroyImage(image);
    return shot;
}

void WestonKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down) {
    WestonState* state = compositor.weston;
    XTestFakeKeyEvent(state->xvfb.connection, evdevCode + 8, down, CurrentTime);
    Settle(state);
}

void WestonButton(TestCompositor& compositor, std::uint32_t button, bool down) {
    WestonState* state = compositor.weston;
    XTestFakeButtonEvent(state->xvfb.connection, XButton(button), down, CurrentTime);
    Settle(state);
}

void WestonPointerTo(TestCompositor& compositor, int nudge) {
    const int scale = static_cast<int>(compositor.options.scale);
    MoveTo(compositor.weston, OutputWidth / 2 + nudge * scale, OutputHeight / 2);
}
