// The full-screen surface. The compositor chooses the output, as it does for
// any full-screen window; the surface is mapped first, so the program can
// learn which output that is and take its mode's size, in physical pixels,
// for its frames. A viewport then maps each frame onto the logical size the
// compositor gives the surface: one frame pixel to one pixel of the mode,
// whatever the desktop's scale.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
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
wl_output* EnteredOutput = nullptr;
bool Configured = false;
int PendingWidth = 0;  // logical size from the latest toplevel configure
int PendingHeight = 0;
int LogicalWidth = 0;  // the acknowledged one
int LogicalHeight = 0;

void Enter(void*, wl_surface*, wl_output* output) {
    EnteredOutput = output;
}
void Leave(void*, wl_surface*, wl_output*) {}
constexpr wl_surface_listener SurfaceListener = {Enter, Leave};

// The frames keep their size; the viewport follows the logical size, which
// changes with the desktop's scale.
void FitViewport() {
    if (Viewport != nullptr && LogicalWidth > 0 && LogicalHeight > 0) {
        wp_viewport_set_destination(Viewport, LogicalWidth, LogicalHeight);
    }
}

void ConfigureSurface(void*, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    Configured = true;
    if (PendingWidth != LogicalWidth || PendingHeight != LogicalHeight) {
        LogicalWidth = PendingWidth;
        LogicalHeight = PendingHeight;
        if (Viewport != nullptr) {
            FitViewport();
            wl_surface_commit(Surface);
        }
    }
}
constexpr xdg_surface_listener ShellSurfaceListener = {ConfigureSurface};

void ConfigureToplevel(void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    PendingWidth = width;
    PendingHeight = height;
}

// A close request is ignored: only Escape or the left button end the program.
void Close(void*, xdg_toplevel*) {}
// Bounds and capabilities come only with versions 4 and 5, not asked for.
constexpr xdg_toplevel_listener ToplevelListener = {ConfigureToplevel, Close, nullptr, nullptr};

// The frames always have the mode's size, whatever scale the compositor
// prefers; asking for the scale tells a compositor that the surface lays its
// buffer out itself, through the viewport, and needs no scaling of its own.
void PreferredScale(void*, wp_fractional_scale_v1*, std::uint32_t) {}
constexpr wp_fractional_scale_v1_listener FractionalScaleListener = {PreferredScale};

void DeclareFractionalScaling() {
    if (FractionalScaleManager != nullptr && Viewporter != nullptr) {
        FractionalScale =
            wp_fractional_scale_manager_v1_get_fractional_scale(FractionalScaleManager, Surface);
        wp_fractional_scale_v1_add_listener(FractionalScale, &FractionalScaleListener, nullptr);
    }
}

// sway, for one, gives a full-screen size only once the surface has a buffer:
// a single black pixel maps it.
void MapWithOnePixel() {
    const SharedMemory memory = NewSharedMemory(4);
    wl_shm_pool* pool = wl_shm_create_pool(Shm, memory.fd, 4);
    wl_buffer* pixel = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(memory.fd);
    munmap(memory.pixels, 4);
    wl_surface_attach(Surface, pixel, 0, 0);
    wl_surface_commit(Surface);
    wl_buffer_destroy(pixel);
}

}  // namespace

// Maps the full-screen surface and answers with the mode of the output the
// compositor put it on.
DesktopSize WaylandPrimaryMonitorSize() {
    Surface = wl_compositor_create_surface(Compositor);
    wl_surface_add_listener(Surface, &SurfaceListener, nullptr);
    DeclareFractionalScaling();
    ShellSurface = xdg_wm_base_get_xdg_surface(WmBase, Surface);
    xdg_surface_add_listener(ShellSurface, &ShellSurfaceListener, nullptr);
    Toplevel = xdg_surface_get_toplevel(ShellSurface);
    xdg_toplevel_add_listener(Toplevel, &ToplevelListener, nullptr);
    xdg_toplevel_set_app_id(Toplevel, "tftpattern");
    xdg_toplevel_set_fullscreen(Toplevel, nullptr);
    wl_surface_commit(Surface);
    if (!WaitForCompositor([] { return Configured; }, ShowPatienceMs)) {
        Die("the Wayland compositor does not configure the window");
    }
    MapWithOnePixel();
    if (!WaitForCompositor(
            [] { return LogicalWidth > 0 && LogicalHeight > 0 && EnteredOutput != nullptr; },
            ShowPatienceMs) &&
        LogicalWidth <= 0) {
        Die("the Wayland compositor gives the full-screen window no size");
    }
    return OutputPixels(EnteredOutput);
}

void WaylandOpenWindow(int width, int height, const char* title) {
    xdg_toplevel_set_title(Toplevel, title);
    if (Viewporter != nullptr) {
        Viewport = wp_viewporter_get_viewport(Viewporter, Surface);
        FitViewport();
    } else {
        // Whole scales can still be exact; fractional ones cannot.
        wl_surface_set_buffer_scale(Surface, OutputScale(EnteredOutput));
        std::fputs(
            "tftpattern: the Wayland compositor has no wp_viewporter; pattern pixels are "
            "exact only at whole desktop scales\n",
            stderr);
    }
    if (IdleInhibitManager != nullptr) {
        IdleInhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(IdleInhibitManager, Surface);
    }
    OpenBuffers(width, height);
}

void WaylandCloseWindow() {
    CloseBuffers();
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
}
