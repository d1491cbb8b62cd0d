// How the window becomes full screen on Wayland, and how it follows what the
// compositor does with it.
//
// 1. The surface asks for full screen on the output the desktop calls
//    primary (or the one named with --monitor), or else where the compositor
//    chooses, and commits without a buffer; the first configure is awaited.
// 2. The compositor's events (configure, preferred scale, enter, leave, and
//    changes to the outputs) are only noted in the window's state.
// 3. Before every frame, and once a pass of the control loop, ApplyWindowState
//    applies what was noted, in one place: it acknowledges the configure,
//    lays the frame over the window's logical size with the viewport, gives
//    the frames the window's size in physical pixels (window_fit.cpp), says
//    when that is not exactly one monitor, and holds the gamma ramps of the
//    monitors the window is on. The frame drawn next answers the configure;
//    where the frames kept their size, a commit answers it at once.
// 4. No buffer smaller than the window is ever shown: a compositor may take a
//    buffer's size for the window's (KWin does).
#include <algorithm>

#include "fractional-scale-v1-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

wl_surface* Surface = nullptr;

namespace {

constexpr int ShowPatienceMs = 5000;

xdg_surface* ShellSurface = nullptr;
xdg_toplevel* Toplevel = nullptr;
wp_viewport* Viewport = nullptr;
zwp_idle_inhibitor_v1* IdleInhibitor = nullptr;
wp_fractional_scale_v1* FractionalScale = nullptr;

// What the compositor has told of the window, as the handlers noted it.
struct WindowNews {
    bool configured = false;  // a configure has come
    bool configureUnanswered = false;
    std::uint32_t serial = 0;      // of the latest configure
    DesktopSize logical = {0, 0};  // its size; 0x0 leaves it to the program
    std::uint32_t scale120 = 0;    // the fractional scale preferred, 0 if unknown
    std::vector<wl_output*> on;    // the outputs the surface is on, latest last
    bool changed = false;          // since the state was last applied
};
WindowNews Told;

// What was applied: the output whose scale the frames have and whose mode
// they take where the window is exactly it; the window's logical size.
wl_output* WindowOutput = nullptr;
DesktopSize AppliedLogical = {0, 0};
bool FitToTell = false;  // the window changed since the line and the ramps followed it

void Enter(void*, wl_surface*, wl_output* output) {
    std::erase(Told.on, output);
    Told.on.push_back(output);
    Told.changed = true;
}
void Leave(void*, wl_surface*, wl_output* output) {
    std::erase(Told.on, output);
    Told.changed = true;
}
// Only the events of the version bound are listened for (wl_compositor 4):
// the slots newer headers add stay empty, as those events never come.
constexpr wl_surface_listener SurfaceListener = [] {
    wl_surface_listener listener{};
    listener.enter = Enter;
    listener.leave = Leave;
    return listener;
}();

void ConfigureSurface(void*, xdg_surface*, std::uint32_t serial) {
    Told.configured = true;
    Told.configureUnanswered = true;
    Told.serial = serial;
    Told.changed = true;
}
constexpr xdg_surface_listener ShellSurfaceListener = {ConfigureSurface};

// A negative or giant size is nonsense the viewport must not be given.
void ConfigureToplevel(void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    if (width < 0 || height < 0 || width > MaxSide || height > MaxSide) {
        Die("the Wayland compositor asks for a %dx%d window", width, height);
    }
    Told.logical = {width, height};
}

// A close request is ignored: only Escape or the left button end the program.
void Close(void*, xdg_toplevel*) {}
// Bounds and capabilities come only with versions 4 and 5, not asked for.
constexpr xdg_toplevel_listener ToplevelListener = [] {
    xdg_toplevel_listener listener{};
    listener.configure = ConfigureToplevel;
    listener.close = Close;
    return listener;
}();

void PreferredScale(void*, wp_fractional_scale_v1*, std::uint32_t scale) {
    Told.scale120 = scale;
    Told.changed = true;
}
constexpr wp_fractional_scale_v1_listener FractionalScaleListener = {PreferredScale};

// Asking for the fractional scale tells a compositor that the surface lays
// out its buffer itself, through the viewport.
void DeclareFractionalScaling() {
    if (FractionalScaleManager != nullptr && Viewporter != nullptr) {
        FractionalScale =
            wp_fractional_scale_manager_v1_get_fractional_scale(FractionalScaleManager, Surface);
        wp_fractional_scale_v1_add_listener(FractionalScale, &FractionalScaleListener, nullptr);
    }
}

// Without a viewport, whole scales can still be exact; fractional ones cannot.
void UseViewportOrBufferScale() {
    if (Viewporter != nullptr) {
        Viewport = wp_viewporter_get_viewport(Viewporter, Surface);
        return;
    }
    Notice(
        "the Wayland compositor has no wp_viewporter; pattern pixels are exact only at whole "
        "desktop scales");
}

void AskForFullScreen(wl_output* output, const char* title) {
    Surface = wl_compositor_create_surface(Compositor);
    wl_surface_add_listener(Surface, &SurfaceListener, nullptr);
    DeclareFractionalScaling();
    UseViewportOrBufferScale();
    ShellSurface = xdg_wm_base_get_xdg_surface(WmBase, Surface);
    xdg_surface_add_listener(ShellSurface, &ShellSurfaceListener, nullptr);
    Toplevel = xdg_surface_get_toplevel(ShellSurface);
    xdg_toplevel_add_listener(Toplevel, &ToplevelListener, nullptr);
    xdg_toplevel_set_app_id(Toplevel, "tftpattern");
    xdg_toplevel_set_title(Toplevel, title);
    xdg_toplevel_set_fullscreen(Toplevel, output);
    wl_surface_commit(Surface);
}

// The output the window is on now: the one it was on, while it still is;
// else the one it entered last; before it has entered any, the one chosen.
// A withdrawn output is no longer one the window is on, and its ramps go
// with it.
void FollowOutputs() {
    DropGammaControlOfWithdrawnOutputs();
    std::erase_if(Told.on, [](wl_output* output) { return OutputWithdrawn(output); });
    if (!Told.on.empty() &&
        std::find(Told.on.begin(), Told.on.end(), WindowOutput) == Told.on.end()) {
        WindowOutput = Told.on.back();
    }
    if (WindowOutput == nullptr || OutputWithdrawn(WindowOutput)) {
        WindowOutput = FirstOutput();
    }
}

// 0x0 leaves the size to the program: the output's logical size, the size
// a full-screen window there gets.
DesktopSize LogicalSizeTold() {
    if (Told.logical.Width > 0 && Told.logical.Height > 0) {
        return Told.logical;
    }
    return OutputLogicalSize(WindowOutput);
}

// Acknowledges the latest configure and lays the frames over its size; the
// next commit answers it. False when there was none to answer.
bool AcknowledgeConfigure() {
    if (!Told.configureUnanswered) {
        return false;
    }
    Told.configureUnanswered = false;
    xdg_surface_ack_configure(ShellSurface, Told.serial);
    AppliedLogical = LogicalSizeTold();
    if (Viewport != nullptr) {
        wp_viewport_set_destination(Viewport, AppliedLogical.Width, AppliedLogical.Height);
    } else {
        wl_surface_set_buffer_scale(Surface, OutputScale(WindowOutput));
    }
    return true;
}

// Says how the window fits the monitors it is on and holds their ramps,
// once the compositor has shown a frame of the frames' size with nothing
// changed since: by then it has said which outputs the window is on and at
// what scale, so a window on its way to another monitor is not told of
// halfway. Where the compositor never says which outputs the surface is on
// (cage 0.1), the desktop's layout tells: a window of the whole desktop's
// size spans every output, any other lies on the output chosen.
void TellHowWindowFits() {
    if (!FitToTell || !FrameOfThisSizeShown()) {
        return;
    }
    FitToTell = false;
    std::vector<wl_output*> on = Told.on;
    if (on.empty()) {
        on = OutputsSpannedBy(AppliedLogical);
    }
    if (on.empty()) {
        on.push_back(WindowOutput);
    }
    SayHowWindowFits(FramesSize(), AppliedLogical, on);
    HoldTrueColoursOn(on);
}

// GNOME may name its primary only once the window is up: the window goes
// there then, unless the user named a monitor.
void MoveToPrimarySaidLate() {
    wl_output* primary = PrimaryOutputSaidLate();
    if (primary != nullptr && RequestedMonitor == nullptr && primary != WindowOutput) {
        xdg_toplevel_set_fullscreen(Toplevel, primary);
        WindowOutput = primary;
    }
}

}  // namespace

void NoteOutputsChanged() {
    Told.changed = true;
}

DesktopSize WaylandChosenMonitorMode() {
    WindowOutput = RequestedMonitor != nullptr ? RequestedOutput() : PrimaryOutput();
    if (WindowOutput == nullptr) {
        WindowOutput = OnlyOutput();
    }
    return OutputPixels(WindowOutput);
}

// Where the output was left to the compositor and several could hold the
// window, the size configured tells which one it is, where only one fits.
void WaylandOpenWindow(const char* title) {
    const bool chosen = WindowOutput != nullptr;
    AskForFullScreen(WindowOutput, title);
    if (!WaitForCompositor([] { return Told.configured; }, ShowPatienceMs)) {
        Die("the Wayland compositor does not configure the window");
    }
    if (!chosen) {
        WindowOutput = OutputFittingWindow(Told.logical, Told.scale120);
        MoveToPrimarySaidLate();
    }
    if (IdleInhibitManager != nullptr) {
        IdleInhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(IdleInhibitManager, Surface);
    }
    FollowOutputs();
}

DesktopSize ApplyWindowState() {
    MoveToPrimarySaidLate();
    if (Told.changed) {
        Told.changed = false;
        FitToTell = true;
        FollowOutputs();
        const bool acknowledged = AcknowledgeConfigure();
        if (!FitFramesTo(WindowPixels(AppliedLogical, WindowOutput, Told.scale120)) &&
            acknowledged) {
            CommitShownFrameAgain();
        }
    }
    TellHowWindowFits();
    return FramesSize();
}

int WindowRefreshMhz() {
    return OutputRefreshMhz(WindowOutput);
}

wl_output* CoveredOutput() {
    return WindowOutput;
}

void WaylandCloseWindow() {
    CloseWindowFrames();
    if (IdleInhibitor != nullptr) {
        zwp_idle_inhibitor_v1_destroy(IdleInhibitor);
    }
    if (Viewport != nullptr) {
        wp_viewport_destroy(Viewport);
    }
    if (FractionalScale != nullptr) {
        wp_fractional_scale_v1_destroy(FractionalScale);
    }
    xdg_toplevel_destroy(Toplevel);
    xdg_surface_destroy(ShellSurface);
    wl_surface_destroy(Surface);
    // The window is gone from the screen before the program goes on.
    wl_display_roundtrip(WaylandDisplay);
    IdleInhibitor = nullptr;
    Viewport = nullptr;
    FractionalScale = nullptr;
    Surface = nullptr;
    Told = WindowNews{};
}
