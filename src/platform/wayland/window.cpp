// How the window becomes full screen on Wayland.
//
// 1. The surface asks for full screen on the output the desktop calls
//    primary, where it says which that is, or else where the compositor
//    chooses, and commits without a buffer.
// 2. The first configure gives the window's logical size (or 0x0: sway lets
//    the client choose until the surface has a buffer). Which output that
//    is, and so the mode the frames must have, is known at once wherever it
//    can be: the primary asked for, a single output, or the one output where
//    a full-screen window has that size at the scale the compositor says.
// 3. The first frame, of that mode's size, answers the configure at once:
//    the program draws its start pattern straight away. A viewport lays the
//    frame over the window's logical size, so every frame pixel is one pixel
//    of the mode at any desktop scale; where the configure left the size to
//    the client, that is the output's logical size, the size the compositor
//    will give. No smaller buffer is ever shown: a compositor may take its
//    size for the window's (KWin does).
// 4. Only where several outputs fit, a black frame of the likeliest one's
//    mode answers the configure, and the output the compositor then names
//    (wl_surface.enter) sets the mode of the frames that follow.
// 5. Every later configure is acknowledged and committed at once, with the
//    viewport following the new size.
// 6. A window that is not exactly its output (window_fit.cpp) has frames of
//    its own size in physical pixels. Where a configure brings a size the
//    frames do not have, they are made anew and a black frame of the new
//    size answers it; the program then draws its pattern again at that size.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "fractional-scale-v1-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/platform_internal.h"
#include "platform/shared_memory.h"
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
wl_output* EnteredOutput = nullptr;      // the latest the surface entered
std::vector<wl_output*> EnteredOutputs;  // every output the surface is on
bool FitToCheck = false;                 // where the window is, or its size, changed
bool FitFromLayout = false;              // told from the desktop's layout at this size
wl_output* WindowOutput = nullptr;       // whose mode the frames have
int PreferredScale120 = 0;               // the compositor's fractional scale, 0 if unknown

// The latest configure: its serial until answered, and the toplevel size it
// brought (0x0 when the compositor leaves the size to the client).
bool Configured = false;
bool ConfigureUnanswered = false;
std::uint32_t ConfigureSerial = 0;
int ToplevelWidth = 0;
int ToplevelHeight = 0;
bool BufferShown = false;  // a frame is attached: a configure can be answered at once

bool AnswerConfigure();

// A black frame shown only while the compositor has yet to say which of
// several outputs the window is on.
wl_buffer* WaitingFrame = nullptr;

void Enter(void*, wl_surface*, wl_output* output) {
    EnteredOutput = output;
    if (std::find(EnteredOutputs.begin(), EnteredOutputs.end(), output) == EnteredOutputs.end()) {
        EnteredOutputs.push_back(output);
    }
    FitToCheck = true;
}
void Leave(void*, wl_surface*, wl_output* output) {
    std::erase(EnteredOutputs, output);
    FitToCheck = true;
}
// Only the events of the version bound are listened for (wl_compositor 4):
// the slots newer headers add stay empty, as those events never come.
constexpr wl_surface_listener SurfaceListener = [] {
    wl_surface_listener listener{};
    listener.enter = Enter;
    listener.leave = Leave;
    return listener;
}();

// The size the window takes on the screen, in logical units.
DesktopSize WindowSize() {
    if (ToplevelWidth > 0 && ToplevelHeight > 0) {
        return {ToplevelWidth, ToplevelHeight};
    }
    return OutputLogicalSize(WindowOutput);
}

// A configure that comes while a frame is drawn is answered by that frame's
// commit, a moment later.
void ConfigureSurface(void*, xdg_surface*, std::uint32_t serial) {
    Configured = true;
    ConfigureUnanswered = true;
    ConfigureSerial = serial;
    if (BufferShown && !DrawingAFrame()) {
        if (AnswerConfigure()) {
            AttachBackFrame();
        }
        wl_surface_commit(Surface);
    }
}
constexpr xdg_surface_listener ShellSurfaceListener = {ConfigureSurface};

// 0x0 leaves the size to the program; a negative or giant size is nonsense
// the viewport must not be given.
void ConfigureToplevel(void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    if (width < 0 || height < 0 || width > MaxSide || height > MaxSide) {
        Die("the Wayland compositor asks for a %dx%d window", width, height);
    }
    ToplevelWidth = width;
    ToplevelHeight = height;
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

// Asking for the fractional scale tells a compositor that the surface lays
// out its buffer itself, through the viewport; the scale it prefers, which
// comes before the first configure, tells which output a size belongs to.
void PreferredScale(void*, wp_fractional_scale_v1*, std::uint32_t scale) {
    PreferredScale120 = static_cast<int>(scale);
}
constexpr wp_fractional_scale_v1_listener FractionalScaleListener = {PreferredScale};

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

void AskForFullScreen(wl_output* output) {
    Surface = wl_compositor_create_surface(Compositor);
    wl_surface_add_listener(Surface, &SurfaceListener, nullptr);
    DeclareFractionalScaling();
    UseViewportOrBufferScale();
    ShellSurface = xdg_wm_base_get_xdg_surface(WmBase, Surface);
    xdg_surface_add_listener(ShellSurface, &ShellSurfaceListener, nullptr);
    Toplevel = xdg_surface_get_toplevel(ShellSurface);
    xdg_toplevel_add_listener(Toplevel, &ToplevelListener, nullptr);
    xdg_toplevel_set_app_id(Toplevel, "tftpattern");
    xdg_toplevel_set_fullscreen(Toplevel, output);
    wl_surface_commit(Surface);
}

// All black: XRGB 0. The memory stays with the buffer until it is destroyed.
wl_buffer* NewBlackFrame(DesktopSize size) {
    const std::size_t bytes = static_cast<std::size_t>(size.Width) * size.Height * 4;
    const SharedMemory memory = NewSharedMemory(bytes);
    wl_shm_pool* pool = wl_shm_create_pool(Shm, memory.fd, static_cast<std::int32_t>(bytes));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, size.Width, size.Height, size.Width * 4,
                                                  WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(memory.fd);
    munmap(memory.pixels, bytes);
    return buffer;
}

void WaitForFirstConfigure() {
    if (!Configured && !WaitForCompositor([] { return Configured; }, ShowPatienceMs)) {
        Die("the Wayland compositor does not configure the window");
    }
}

// Several outputs fit the window: answer the configure with a black frame
// of the first one's mode, and take the mode of the output the compositor
// then names.
void LearnWindowOutputFromCompositor() {
    WindowOutput = FirstOutput();
    WaitingFrame = NewBlackFrame(OutputPixels(WindowOutput));
    AnswerConfigure();
    wl_surface_attach(Surface, WaitingFrame, 0, 0);
    wl_surface_commit(Surface);
    BufferShown = true;
    if (WaitForCompositor([] { return EnteredOutput != nullptr; }, ShowPatienceMs)) {
        WindowOutput = EnteredOutput;
    }
}

// Acknowledges the latest configure, if it is unanswered, and fits the
// viewport and the frames to it: the commit that follows answers it. True
// when the frames were made anew for it: the back frame is then black.
bool AnswerConfigure() {
    if (!ConfigureUnanswered) {
        return false;
    }
    xdg_surface_ack_configure(ShellSurface, ConfigureSerial);
    ConfigureUnanswered = false;
    const DesktopSize size = WindowSize();
    if (Viewport != nullptr) {
        wp_viewport_set_destination(Viewport, size.Width, size.Height);
    } else {
        wl_surface_set_buffer_scale(Surface, OutputScale(WindowOutput));
    }
    const bool resized = FitFramesTo(WindowPixels(size, WindowOutput, PreferredScale120));
    FitToCheck = FitToCheck || resized;
    FitFromLayout = FitFromLayout && !resized;
    return resized;
}

}  // namespace

// Asks for full screen and answers with the mode of the output the window
// is on: the frames have that size. With a single output, or the desktop's
// primary asked for, that is known before the compositor answers, and the
// first frame is drawn meanwhile.
DesktopSize WaylandPrimaryMonitorSize() {
    wl_output* primary = RequestedMonitor != nullptr ? RequestedOutput() : PrimaryOutput();
    AskForFullScreen(primary);
    WindowOutput = primary != nullptr ? primary : OnlyOutput();
    if (WindowOutput == nullptr) {
        WaitForFirstConfigure();
        WindowOutput = OutputFittingWindow(ToplevelWidth, ToplevelHeight, PreferredScale120);
    }
    if (WindowOutput == nullptr) {
        LearnWindowOutputFromCompositor();
    }
    return Configured ? WindowPixels(WindowSize(), WindowOutput, PreferredScale120)
                      : OutputPixels(WindowOutput);
}

void WaylandOpenWindow(int width, int height, const char* title) {
    xdg_toplevel_set_title(Toplevel, title);
    if (IdleInhibitManager != nullptr) {
        IdleInhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(IdleInhibitManager, Surface);
    }
    OpenBuffers(width, height);
}

// From the first frame on, the window has a buffer, and a configure is
// answered as soon as it comes.
void BeforeFrameCommit() {
    WaitForFirstConfigure();
    AnswerConfigure();
    BufferShown = true;
}

int WindowRefreshMhz() {
    return OutputRefreshMhz(WindowOutput);
}

// Where the compositor never says which outputs the surface is on (cage
// 0.1), the desktop's layout tells, once a frame of this size is shown: a
// window of the whole desktop's size spans every output, any other lies on
// the output the program chose.
void CheckWindowFit() {
    if (Surface == nullptr || FramesSize().Width == 0) {
        return;
    }
    if (!EnteredOutputs.empty() && FitToCheck) {
        FitToCheck = false;
        SayHowWindowFits(FramesSize(), WindowSize(), EnteredOutputs);
        HoldTrueColoursOn(EnteredOutputs);
    } else if (EnteredOutputs.empty() && !FitFromLayout && FrameOfThisSizeShown()) {
        FitFromLayout = true;
        std::vector<wl_output*> spanned = OutputsSpannedBy(WindowSize());
        if (spanned.empty()) {
            spanned.push_back(WindowOutput);
        }
        SayHowWindowFits(FramesSize(), WindowSize(), spanned);
        HoldTrueColoursOn(spanned);
    }
}

wl_output* CoveredOutput() {
    return WindowOutput;
}

void WaylandCloseWindow() {
    CloseBuffers();
    if (WaitingFrame != nullptr) {
        wl_buffer_destroy(WaitingFrame);
    }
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
    WaitingFrame = nullptr;
    IdleInhibitor = nullptr;
    Viewport = nullptr;
    FractionalScale = nullptr;
    Surface = nullptr;
    EnteredOutputs.clear();
}
