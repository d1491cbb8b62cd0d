// A small Wayland compositor for tests, built on libwayland-server, that
// serves the handful of requests the program makes (surfaces, shared-memory
// buffers, an xdg-shell full-screen window, one output, a seat with a
// keyboard and a pointer, viewports) and can be told to misbehave in one way.
//
//     unruly_compositor SOCKET BEHAVIOUR
//
// It listens on SOCKET in XDG_RUNTIME_DIR and serves one client. On standard
// output it reports what it saw, a line each:
//     start pattern WxH viewport VWxVH   a white checkerboard committed whole, at a
//                                        size or viewport not reported before
//     frame WxH                          any other frame
//     sent click | sent escape           how it ended the program
//     sent key 1016 | sent event 7 of wl_display   nonsense it sent
//     client gone                        the client disconnected; it then exits
// Behaviours (the well-behaved ones end the program once its start pattern
// is shown):
//     behaves-click, behaves-escape      a real compositor for the program
//     no-keyboard                        a seat with a pointer only; ends by a click
//     no-seat                            no wl_seat at all; the test ends it
//     key-beyond-keyboard                a key code no keyboard has, then Escape
//     no-compositor, no-shm, no-wm-base, no-output
//     mode-0x0, mode-negative, mode-huge, mode-missing, scale-0
//     configure-negative, configure-huge, never-configures
//     protocol-error-at-start            an error on xdg_wm_base for get_xdg_surface
//     protocol-error-later               an error on the surface once it is shown
//     malformed-event                    an event wl_display does not have, once shown
//     mode-8k                            a real 7680x4320 mode; ends by a click
//     mode-beyond-memory                 15360x8640: its frames would take 1.5 GiB
//     output-withdrawn, wm-base-withdrawn  globals that go away while it starts
//     keymap-beyond-file                 a keymap size larger than its file
//     configure-smaller, configure-larger  a window of another size than the output
//     resize-later                       a smaller window once the start pattern is shown
//     fractional-S-WxH                   a WxH window at a preferred fractional scale of
//                                        S/120 (wp_fractional_scale_v1)
//     resize-while-alternating           Shift, Ctrl and 4 held once the start pattern is
//                                        shown; a smaller window, then a larger one, while
//                                        they are; then Escape. Each frame is reported as
//                                        "frame WxH viewport VWxVH phase P", P 0 or 1 for
//                                        a white checkerboard's phase, "none" otherwise
//     span-then-withdraw                 two outputs side by side (UNRULY-2 right of
//                                        UNRULY-1) and one window over both; the second
//                                        output is withdrawn once the start pattern is
//                                        shown, and the window shrinks to the first
// Any behaviour followed by "+kept" sends no ending: the test ends the program.
// KDE Plasma's description of the output (kde_output_device_v2, version 2):
//     kde-overscan-limited-rgb           overscan of 3 % and limited-range RGB; ends by a click
//     kde-colour-pipeline                (version 8, where the protocol's description has it)
//                                        HDR with SDR content at 203 nits, a wide gamut, an
//                                        ICC profile whose path holds a newline and an
//                                        escape sequence, brightness at half; ends by a click
// Gamma ramps (zwlr_gamma_control_v1), offered only in these behaviours,
// each ending by a click. The compositor announces the versions of
// wl_compositor and wl_seat that wlroots 0.17 does (6 and 9) and hands the
// ramps over as 0.17 does (a newcomer is failed while another client holds
// them), unless the behaviour names 0.15 (4 and 7, and the holder is failed:
// it loses its control and its ramps, and the newcomer gets no answer):
//     gamma-1024                         ramps of 1024 entries
//     gamma-refused                      every control fails at once
//     gamma-headless                     as refused, for an output named HEADLESS-1
//     gamma-wlroots-0.15                 ramps of 1024 entries, handed over as 0.15 does
//     gamma-held-wlroots-0.17, gamma-held-wlroots-0.15  a first client (a
//                                        night-light tool) holds the ramps; the
//                                        second is the program
// with a report line on each request and each change of the ramps in force:
//     gamma control asked
//     gamma ramps loaded: identity ramps of 1024 | ramps that are not the identity
//                                        | short ramps
//     gamma control refused to a newcomer | the holder lost its gamma control
//     gamma control destroyed after identity ramps of 1024 | after ... | after no ramps
// and, when the program's client goes, what its end left:
//     ramps in force: no ramps | <as loaded>, held by the first client | held by the program
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fractional-scale-v1-server-protocol.h"
#include "kde-output-device-v2-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "wlr-gamma-control-unstable-v1-server-protocol.h"
#include "xdg-shell-server-protocol.h"

namespace {

// What the compositor says and does: a well-behaved one's, changed by the
// behaviour asked for.
struct Behaviour {
    bool compositor = true;
    bool shm = true;
    bool wmBase = true;
    bool output = true;
    bool seat = true;
    bool keyboard = true;
    std::uint32_t modeFlags = WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED;
    int modeWidth = 1920;
    int modeHeight = 1080;
    int scale = 2;
    int configureWidth = 960;  // the mode at the output's scale
    int configureHeight = 540;
    bool configures = true;
    int laterWidth = 0;  // a configure of this size once the start pattern is shown
    int laterHeight = 0;
    std::uint32_t fractional120 = 0;  // a preferred fractional scale offered; 0: none
    bool alternateWhileResized = false;
    bool spanThenWithdraw = false;
    bool errorAtStart = false;
    bool errorLater = false;
    bool malformedLater = false;
    bool withdrawOutput = false;
    bool withdrawWmBase = false;
    std::uint32_t keymapExtra = 0;  // bytes announced beyond the keymap's file
    std::uint32_t gammaSize = 0;    // entries of each gamma ramp; 0: no gamma control offered
    bool gammaRefused = false;
    bool gammaAsWlroots015 = false;  // the holder, not the newcomer, is failed
    bool gammaHolder = false;        // a first client holds the ramps before the program
    bool kdeOutputDevice = false;    // overscan 3 %, limited-range RGB
    bool kdeColourPipeline = false;  // Plasma 6's HDR, gamut, profile and brightness
    const char* outputName = "UNRULY-1";
    enum { None, Click, Escape, StrayKeyThenEscape } ending = Click;
};

Behaviour Asked;

wl_display* Display = nullptr;
wl_client* HolderClient = nullptr;  // the night-light tool, where there is one
bool HolderSeen = false;
wl_global* OutputGlobal = nullptr;
wl_global* WmBaseGlobal = nullptr;
wl_resource* OutputResource = nullptr;
wl_global* SecondOutputGlobal = nullptr;  // UNRULY-2, where two outputs are asked for
wl_resource* SecondOutputResource = nullptr;
wl_resource* Surface = nullptr;
wl_resource* XdgSurface = nullptr;
wl_resource* Toplevel = nullptr;
wl_resource* Keyboard = nullptr;
wl_resource* Pointer = nullptr;
wl_resource* Attached = nullptr;  // the buffer attached for the next commit
wl_list FrameCallbacks;
wl_event_source* FrameTimer = nullptr;
wl_event_source* EndingTimer = nullptr;
wl_event_source* WithdrawTimer = nullptr;
int AlternationFrames = -1;  // frames since the keys went down; -1 before
bool ConfigureSent = false;
bool StartPatternSeen = false;
int ReportedWidth = 0;  // of the start pattern and its viewport, as last reported
int ReportedViewportWidth = 0;
int ViewportWidth = -1;
int ViewportHeight = -1;
std::uint32_t Serial = 1;

void Report(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
    std::fflush(stdout);
}

// A behaviour with this suffix never ends the program: the test does.
constexpr std::string_view KeptSuffix = "+kept";

std::uint32_t Milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

bool ParseBehaviour(std::string name) {
    Behaviour& b = Asked;
    if (name.ends_with(KeptSuffix)) {
        name.resize(name.size() - KeptSuffix.size());
        b.ending = Behaviour::None;
    }
    if (name == "behaves-click") {
    } else if (name == "protocol-error-at-start") {
        b.errorAtStart = true;
    } else if (name == "behaves-escape") {
        b.ending = Behaviour::Escape;
    } else if (name == "no-keyboard") {
        b.keyboard = false;
    } else if (name == "no-seat") {
        b.seat = false;
        b.ending = Behaviour::None;
    } else if (name == "key-beyond-keyboard") {
        b.ending = Behaviour::StrayKeyThenEscape;
    } else if (name == "no-compositor") {
        b.compositor = false;
    } else if (name == "no-shm") {
        b.shm = false;
    } else if (name == "no-wm-base") {
        b.wmBase = false;
    } else if (name == "no-output") {
        b.output = false;
    } else if (name == "mode-0x0") {
        b.modeWidth = b.modeHeight = 0;
    } else if (name == "mode-negative") {
        b.modeWidth = -1920;
        b.modeHeight = -1080;
    } else if (name == "mode-huge") {
        b.modeWidth = b.modeHeight = 65535;
    } else if (name == "mode-8k") {
        b.modeWidth = 7680;
        b.modeHeight = 4320;
        b.configureWidth = 3840;
        b.configureHeight = 2160;
    } else if (name == "mode-beyond-memory") {
        b.modeWidth = 15360;
        b.modeHeight = 8640;
    } else if (name == "mode-missing") {
        b.modeFlags = WL_OUTPUT_MODE_PREFERRED;
    } else if (name == "scale-0") {
        b.scale = 0;
        b.configureWidth = b.configureHeight = 0;  // the size the client chooses
    } else if (name == "configure-negative") {
        b.configureWidth = -960;
        b.configureHeight = -540;
    } else if (name == "configure-huge") {
        b.configureWidth = b.configureHeight = 2000000000;
    } else if (name == "never-configures") {
        b.configures = false;
    } else if (name == "protocol-error-later") {
        b.errorLater = true;
        b.ending = Behaviour::None;
    } else if (name == "malformed-event") {
        b.malformedLater = true;
        b.ending = Behaviour::None;
    } else if (name == "output-withdrawn") {
        b.withdrawOutput = true;
    } else if (name == "wm-base-withdrawn") {
        b.withdrawWmBase = true;
    } else if (name == "configure-smaller") {
        b.configureWidth = 900;
        b.configureHeight = 500;
    } else if (name == "configure-larger") {
        b.configureWidth = 1000;
        b.configureHeight = 600;
    } else if (name == "resize-later") {
        b.laterWidth = 900;
        b.laterHeight = 500;
    } else if (name == "resize-while-alternating") {
        b.alternateWhileResized = true;
        b.ending = Behaviour::None;
    } else if (name == "span-then-withdraw") {
        b.spanThenWithdraw = true;
        b.configureWidth = 2 * b.modeWidth / b.scale;
    } else if (name.starts_with("fractional-")) {
        unsigned scale = 0;
        int width = 0, height = 0;
        char end = 0;
        if (std::sscanf(name.c_str(), "fractional-%u-%dx%d%c", &scale, &width, &height, &end) !=
                3 ||
            scale == 0) {
            return false;
        }
        b.fractional120 = scale;
        b.configureWidth = width;
        b.configureHeight = height;
    } else if (name == "keymap-beyond-file") {
        b.keymapExtra = 16 << 20;
    } else if (name == "kde-overscan-limited-rgb") {
        b.kdeOutputDevice = true;
    } else if (name == "kde-colour-pipeline") {
        b.kdeColourPipeline = true;
    } else if (name == "gamma-1024") {
        b.gammaSize = 1024;
    } else if (name == "gamma-refused") {
        b.gammaSize = 1024;
        b.gammaRefused = true;
    } else if (name == "gamma-headless") {
        b.gammaSize = 1024;
        b.gammaRefused = true;
        b.outputName = "HEADLESS-1";
    } else if (name == "gamma-wlroots-0.15") {
        b.gammaSize = 1024;
        b.gammaAsWlroots015 = true;
    } else if (name == "gamma-held-wlroots-0.17") {
        b.gammaSize = 1024;
        b.gammaHolder = true;
    } else if (name == "gamma-held-wlroots-0.15") {
        b.gammaSize = 1024;
        b.gammaHolder = true;
        b.gammaAsWlroots015 = true;
    } else {
        return false;
    }
    return true;
}

// Resources kept in a global are forgotten when the client destroys them.
void ForgetOnDestroy(wl_resource* resource) {
    for (wl_resource** kept : {&OutputResource, &SecondOutputResource, &Surface, &XdgSurface,
                               &Toplevel, &Keyboard, &Pointer, &Attached}) {
        if (*kept == resource) {
            *kept = nullptr;
        }
    }
}

// A resource for the client's new object, served by that implementation.
wl_resource* Serve(wl_client* client, const wl_interface* interface, int version, std::uint32_t id,
                   const void* implementation, wl_resource_destroy_func_t destroy = nullptr) {
    wl_resource* resource = wl_resource_create(client, interface, version, id);
    wl_resource_set_implementation(resource, implementation, nullptr, destroy);
    return resource;
}

void DestroyResource(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

void Ignore(wl_client*, wl_resource*) {}

// --- The ending: a click or Escape, once the start pattern is shown.

void SendClick() {
    if (Pointer == nullptr || Surface == nullptr) {
        return;
    }
    wl_pointer_send_enter(Pointer, Serial++, Surface, wl_fixed_from_int(100),
                          wl_fixed_from_int(100));
    wl_pointer_send_frame(Pointer);
    for (std::uint32_t state :
         {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        wl_pointer_send_button(Pointer, Serial++, Milliseconds(), BTN_LEFT, state);
        wl_pointer_send_frame(Pointer);
    }
    Report("sent click");
}

void TapKey(std::uint32_t evdevCode) {
    for (std::uint32_t state : {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED}) {
        wl_keyboard_send_key(Keyboard, Serial++, Milliseconds(), evdevCode, state);
    }
}

void FocusKeyboard() {
    wl_array keys;
    wl_array_init(&keys);
    wl_keyboard_send_enter(Keyboard, Serial++, Surface, &keys);
    wl_array_release(&keys);
    wl_keyboard_send_modifiers(Keyboard, Serial++, 0, 0, 0, 0);
}

// A key code far beyond any keyboard's (evdev's codes end at 0x2ff) ends
// nothing: Escape comes a moment later, if the program is still there.
int SendEnding(void*) {
    if (Asked.ending == Behaviour::Click) {
        SendClick();
    } else if (Keyboard != nullptr && Surface != nullptr) {
        if (Asked.ending == Behaviour::StrayKeyThenEscape) {
            Asked.ending = Behaviour::Escape;
            FocusKeyboard();
            TapKey(1016);
            Report("sent key 1016");
            wl_event_source_timer_update(EndingTimer, 500);
            return 0;
        }
        if (Asked.ending == Behaviour::Escape) {
            FocusKeyboard();
            TapKey(KEY_ESC);
            Report("sent escape");
        }
    }
    return 0;
}

// --- Frames: read when committed, released at once, shown at 60 Hz.

// The program's white checkerboard over the whole buffer, in phase 0
// (black at the top left) or 1: on a window of an odd width its rows all
// start alike, one-pixel stripes.
bool IsWhiteCheckerboard(wl_shm_buffer* buffer, int width, int height, int phase) {
    const int stride = wl_shm_buffer_get_stride(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(wl_shm_buffer_get_data(buffer));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(bytes + y * stride);
        const int rowPhase = width % 2 == 0 ? y : 0;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t expected = ((x + rowPhase + phase) & 1) ? 0xFFFFFF : 0;
            if ((row[x] & 0xFFFFFF) != expected) {
                return false;
            }
        }
    }
    return true;
}

bool IsStartPattern(wl_shm_buffer* buffer, int width, int height) {
    return IsWhiteCheckerboard(buffer, width, height, 0);
}

const char* CheckerboardPhase(wl_shm_buffer* buffer, int width, int height) {
    if (AlternationFrames < 0) {
        return "";
    }
    return IsWhiteCheckerboard(buffer, width, height, 0)   ? "0"
           : IsWhiteCheckerboard(buffer, width, height, 1) ? "1"
                                                           : "none";
}

// Event 7 of wl_display@1, which has two: a message libwayland cannot read.
void SendMalformedEvent(wl_client* client) {
    wl_client_flush(client);
    const std::uint32_t message[] = {1, 8u << 16 | 7};
    if (write(wl_client_get_fd(client), message, sizeof message) != sizeof message) {
        std::perror("unruly_compositor: malformed event");
    }
    Report("sent event 7 of wl_display");
}

void SendConfigure();

// Shift, Ctrl and 4 down (or up again): the program alternates the white
// checkerboard's two phases while they are held.
void HoldAlternationKeys(bool down) {
    if (Keyboard == nullptr || Surface == nullptr) {
        return;
    }
    if (down) {
        FocusKeyboard();
        AlternationFrames = 0;
    }
    const std::uint32_t state =
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
    for (std::uint32_t key : {KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_4}) {
        wl_keyboard_send_key(Keyboard, Serial++, Milliseconds(), key, state);
    }
    Report(down ? "holding shift, ctrl and 4" : "released shift, ctrl and 4");
}

// Every so many frames of the alternation: a smaller window, a larger one,
// then the keys let go and Escape.
void ResizeWhileAlternating() {
    constexpr int FramesEach = 12;
    ++AlternationFrames;
    if (AlternationFrames == FramesEach) {
        Asked.configureWidth = 900;
        Asked.configureHeight = 500;
        SendConfigure();
    } else if (AlternationFrames == 2 * FramesEach) {
        Asked.configureWidth = 1000;
        Asked.configureHeight = 600;
        SendConfigure();
    } else if (AlternationFrames == 3 * FramesEach) {
        HoldAlternationKeys(false);
        Asked.ending = Behaviour::Escape;
        wl_event_source_timer_update(EndingTimer, 50);
    }
}

// The second output goes, as an unplugged monitor does: the surface leaves
// it, its global is withdrawn, and the window shrinks to the first.
int WithdrawSecondOutput(void*) {
    if (SecondOutputResource != nullptr && Surface != nullptr) {
        wl_surface_send_leave(Surface, SecondOutputResource);
    }
    if (SecondOutputGlobal != nullptr) {
        wl_global_remove(SecondOutputGlobal);
        SecondOutputGlobal = nullptr;
    }
    Report("withdrew UNRULY-2");
    Asked.configureWidth = Asked.modeWidth / Asked.scale;
    Asked.configureHeight = Asked.modeHeight / Asked.scale;
    SendConfigure();
    return 0;
}

// A configure of another size once the start pattern is shown, where asked:
// true when one was sent.
bool ResizeOnce() {
    if (Asked.laterWidth == 0) {
        return false;
    }
    Asked.configureWidth = Asked.laterWidth;
    Asked.configureHeight = Asked.laterHeight;
    Asked.laterWidth = 0;
    SendConfigure();
    return true;
}

void ShowBuffer(wl_resource* resource) {
    wl_shm_buffer* buffer = wl_shm_buffer_get(resource);
    if (buffer == nullptr) {
        return;
    }
    const int width = wl_shm_buffer_get_width(buffer);
    const int height = wl_shm_buffer_get_height(buffer);
    wl_shm_buffer_begin_access(buffer);
    const bool startPattern = IsStartPattern(buffer, width, height);
    const char* phase = CheckerboardPhase(buffer, width, height);
    wl_shm_buffer_end_access(buffer);
    wl_buffer_send_release(resource);
    if (AlternationFrames >= 0) {
        Report("frame %dx%d viewport %dx%d phase %s", width, height, ViewportWidth, ViewportHeight,
               phase);
        ResizeWhileAlternating();
        return;
    }
    if (!startPattern || (width == ReportedWidth && ViewportWidth == ReportedViewportWidth)) {
        Report("frame %dx%d", width, height);
        return;
    }
    ReportedWidth = width;
    ReportedViewportWidth = ViewportWidth;
    Report("start pattern %dx%d viewport %dx%d", width, height, ViewportWidth, ViewportHeight);
    if (StartPatternSeen) {
        wl_event_source_timer_update(EndingTimer, 50);
        return;
    }
    StartPatternSeen = true;
    for (wl_resource* output : {OutputResource, SecondOutputResource}) {
        if (output != nullptr) {
            wl_surface_send_enter(Surface, output);
        }
    }
    if (Asked.errorLater) {
        wl_resource_post_error(Surface, WL_SURFACE_ERROR_INVALID_SIZE, "made up for a test");
        return;
    }
    if (Asked.malformedLater) {
        SendMalformedEvent(wl_resource_get_client(Surface));
        return;
    }
    if (Asked.alternateWhileResized) {
        HoldAlternationKeys(true);
        return;
    }
    if (Asked.spanThenWithdraw) {
        wl_event_source_timer_update(WithdrawTimer, 200);
        return;
    }
    if (!ResizeOnce()) {
        wl_event_source_timer_update(EndingTimer, 50);
    }
}

int SendFrameDone(void*) {
    wl_resource* callback;
    wl_resource* next;
    wl_resource_for_each_safe(callback, next, &FrameCallbacks) {
        wl_callback_send_done(callback, Milliseconds());
        wl_resource_destroy(callback);
    }
    return 0;
}

void RemoveFromList(wl_resource* resource) {
    wl_list_remove(wl_resource_get_link(resource));
}

// --- wl_surface

void Attach(wl_client*, wl_resource*, wl_resource* buffer, std::int32_t, std::int32_t) {
    Attached = buffer;
}

void Damage(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

void RequestFrame(wl_client* client, wl_resource*, std::uint32_t id) {
    wl_resource* callback = Serve(client, &wl_callback_interface, 1, id, nullptr, RemoveFromList);
    wl_list_insert(FrameCallbacks.prev, wl_resource_get_link(callback));
}

void SetRegion(wl_client*, wl_resource*, wl_resource*) {}
void SetInteger(wl_client*, wl_resource*, std::int32_t) {}

void SendConfigure() {
    wl_array states;
    wl_array_init(&states);
    for (std::uint32_t state : {XDG_TOPLEVEL_STATE_FULLSCREEN, XDG_TOPLEVEL_STATE_ACTIVATED}) {
        *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof state)) = state;
    }
    xdg_toplevel_send_configure(Toplevel, Asked.configureWidth, Asked.configureHeight, &states);
    wl_array_release(&states);
    xdg_surface_send_configure(XdgSurface, Serial++);
    ConfigureSent = true;
}

void Commit(wl_client*, wl_resource*) {
    if (Toplevel != nullptr && !ConfigureSent && Asked.configures) {
        SendConfigure();
    }
    if (Attached != nullptr) {
        ShowBuffer(Attached);
        Attached = nullptr;
    }
    if (!wl_list_empty(&FrameCallbacks)) {
        wl_event_source_timer_update(FrameTimer, 16);
    }
}

void DamageBuffer(wl_client* client, wl_resource* surface, std::int32_t x, std::int32_t y,
                  std::int32_t width, std::int32_t height) {
    Damage(client, surface, x, y, width, height);
}

const struct wl_surface_interface SurfaceImplementation = [] {
    struct wl_surface_interface implementation {};
    implementation.destroy = DestroyResource;
    implementation.attach = Attach;
    implementation.damage = Damage;
    implementation.frame = RequestFrame;
    implementation.set_opaque_region = SetRegion;
    implementation.set_input_region = SetRegion;
    implementation.commit = Commit;
    implementation.set_buffer_transform = SetInteger;
    implementation.set_buffer_scale = SetInteger;
    implementation.damage_buffer = DamageBuffer;
    return implementation;
}();

const struct wl_region_interface RegionImplementation = {DestroyResource, Damage, Damage};

// --- wl_compositor

void CreateSurface(wl_client* client, wl_resource* compositor, std::uint32_t id) {
    wl_resource* surface = Serve(client, &wl_surface_interface, wl_resource_get_version(compositor),
                                 id, &SurfaceImplementation, ForgetOnDestroy);
    Surface = surface;
}

void CreateRegion(wl_client* client, wl_resource*, std::uint32_t id) {
    Serve(client, &wl_region_interface, 1, id, &RegionImplementation);
}

const struct wl_compositor_interface CompositorImplementation = {CreateSurface, CreateRegion};

void BindCompositor(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    Serve(client, &wl_compositor_interface, version, id, &CompositorImplementation);
}

// --- xdg-shell

void SetString(wl_client*, wl_resource*, const char*) {}
void SetParent(wl_client*, wl_resource*, wl_resource*) {}
void ShowWindowMenu(wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::int32_t,
                    std::int32_t) {}
void Move(wl_client*, wl_resource*, wl_resource*, std::uint32_t) {}
void Resize(wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::uint32_t) {}
void SetSize(wl_client*, wl_resource*, std::int32_t, std::int32_t) {}
void SetFullscreen(wl_client*, wl_resource*, wl_resource*) {}

const struct xdg_toplevel_interface ToplevelImplementation = [] {
    struct xdg_toplevel_interface implementation {};
    implementation.destroy = DestroyResource;
    implementation.set_parent = SetParent;
    implementation.set_title = SetString;
    implementation.set_app_id = SetString;
    implementation.show_window_menu = ShowWindowMenu;
    implementation.move = Move;
    implementation.resize = Resize;
    implementation.set_max_size = SetSize;
    implementation.set_min_size = SetSize;
    implementation.set_maximized = Ignore;
    implementation.unset_maximized = Ignore;
    implementation.set_fullscreen = SetFullscreen;
    implementation.unset_fullscreen = Ignore;
    implementation.set_minimized = Ignore;
    return implementation;
}();

void GetToplevel(wl_client* client, wl_resource* xdgSurface, std::uint32_t id) {
    Toplevel = Serve(client, &xdg_toplevel_interface, wl_resource_get_version(xdgSurface), id,
                     &ToplevelImplementation, ForgetOnDestroy);
}

void GetPopup(wl_client*, wl_resource* xdgSurface, std::uint32_t, wl_resource*, wl_resource*) {
    wl_resource_post_error(xdgSurface, XDG_WM_BASE_ERROR_ROLE, "no popups here");
}

void SetWindowGeometry(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t) {}
void AckConfigure(wl_client*, wl_resource*, std::uint32_t) {}

const struct xdg_surface_interface XdgSurfaceImplementation = {
    DestroyResource, GetToplevel, GetPopup, SetWindowGeometry, AckConfigure};

void GetXdgSurface(wl_client* client, wl_resource* base, std::uint32_t id, wl_resource*) {
    if (Asked.errorAtStart) {
        wl_resource_post_error(base, XDG_WM_BASE_ERROR_ROLE, "made up for a test");
        return;
    }
    XdgSurface = Serve(client, &xdg_surface_interface, wl_resource_get_version(base), id,
                       &XdgSurfaceImplementation, ForgetOnDestroy);
}

void CreatePositioner(wl_client*, wl_resource* base, std::uint32_t) {
    wl_resource_post_error(base, XDG_WM_BASE_ERROR_ROLE, "no positioners here");
}

void Pong(wl_client*, wl_resource*, std::uint32_t) {}

const struct xdg_wm_base_interface WmBaseImplementation = {DestroyResource, CreatePositioner,
                                                           GetXdgSurface, Pong};

void BindWmBase(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    Serve(client, &xdg_wm_base_interface, version, id, &WmBaseImplementation);
    if (Asked.withdrawWmBase) {
        wl_global_remove(WmBaseGlobal);
    }
}

// --- wp_viewporter

void SetSource(wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t, wl_fixed_t, wl_fixed_t) {}

void SetDestination(wl_client*, wl_resource*, std::int32_t width, std::int32_t height) {
    ViewportWidth = width;
    ViewportHeight = height;
}

const struct wp_viewport_interface ViewportImplementation = {DestroyResource, SetSource,
                                                             SetDestination};

void GetViewport(wl_client* client, wl_resource*, std::uint32_t id, wl_resource*) {
    Serve(client, &wp_viewport_interface, 1, id, &ViewportImplementation);
}

const struct wp_viewporter_interface ViewporterImplementation = {DestroyResource, GetViewport};

void BindViewporter(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    Serve(client, &wp_viewporter_interface, version, id, &ViewporterImplementation);
}

// --- wl_output

const struct wl_output_interface OutputImplementation = {DestroyResource};

void BindOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* output = Serve(client, &wl_output_interface, version, id, &OutputImplementation,
                                client == HolderClient ? nullptr : ForgetOnDestroy);
    if (client != HolderClient) {
        OutputResource = output;
    }
    wl_output_send_geometry(output, 0, 0, 600, 340, WL_OUTPUT_SUBPIXEL_UNKNOWN, "unruly", "test",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(output, Asked.modeFlags, Asked.modeWidth, Asked.modeHeight, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) {
        wl_output_send_scale(output, Asked.scale);
    }
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION) {
        wl_output_send_name(output, Asked.outputName);
        wl_output_send_description(output, "a test output");
    }
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION) {
        wl_output_send_done(output);
    }
    if (Asked.withdrawOutput) {
        wl_global_remove(OutputGlobal);
    }
}

// UNRULY-2, right of the first output in the desktop's layout.
void BindSecondOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* output =
        Serve(client, &wl_output_interface, version, id, &OutputImplementation, ForgetOnDestroy);
    SecondOutputResource = output;
    wl_output_send_geometry(output, Asked.modeWidth / Asked.scale, 0, 600, 340,
                            WL_OUTPUT_SUBPIXEL_UNKNOWN, "unruly", "test",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(output, Asked.modeFlags, Asked.modeWidth, Asked.modeHeight, 60000);
    wl_output_send_scale(output, Asked.scale);
    wl_output_send_name(output, "UNRULY-2");
    wl_output_send_description(output, "a second test output");
    wl_output_send_done(output);
}

// --- wp_fractional_scale_v1: the preferred scale, told at once

const struct wp_fractional_scale_v1_interface FractionalScaleImplementation = {DestroyResource};

void GetFractionalScale(wl_client* client, wl_resource*, std::uint32_t id, wl_resource*) {
    wl_resource* scale =
        Serve(client, &wp_fractional_scale_v1_interface, 1, id, &FractionalScaleImplementation);
    wp_fractional_scale_v1_send_preferred_scale(scale, Asked.fractional120);
}

const struct wp_fractional_scale_manager_v1_interface FractionalScaleManagerImplementation = {
    DestroyResource, GetFractionalScale};

void BindFractionalScaleManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    Serve(client, &wp_fractional_scale_manager_v1_interface, version, id,
          &FractionalScaleManagerImplementation);
}

// --- wl_seat: a keyboard with a US PC layout, and a pointer

void SendKeymap(wl_resource* keyboard) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text =
        keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (text == nullptr) {
        std::fprintf(stderr, "unruly_compositor: no US keymap\n");
        std::exit(1);
    }
    // A keymap announced beyond its file fills whole pages without a
    // terminating NUL: a reader that does not stop at the file's end reads
    // past it (SIGBUS).
    std::string keymapText = text;
    if (Asked.keymapExtra > 0) {
        keymapText.append(4096 - keymapText.size() % 4096, '\n');
    } else {
        keymapText.push_back('\0');
    }
    const std::size_t size = keymapText.size();
    const int fd = memfd_create("unruly-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, keymapText.data(), size) != static_cast<ssize_t>(size)) {
        std::perror("unruly_compositor: keymap");
        std::exit(1);
    }
    wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                            static_cast<std::uint32_t>(size + Asked.keymapExtra));
    close(fd);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

const struct wl_keyboard_interface KeyboardImplementation = {DestroyResource};

void SetCursor(wl_client*, wl_resource*, std::uint32_t, wl_resource*, std::int32_t, std::int32_t) {}

const struct wl_pointer_interface PointerImplementation = {SetCursor, DestroyResource};

void GetPointer(wl_client* client, wl_resource* seat, std::uint32_t id) {
    Pointer = Serve(client, &wl_pointer_interface, wl_resource_get_version(seat), id,
                    &PointerImplementation, ForgetOnDestroy);
}

void GetKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id) {
    Keyboard = Serve(client, &wl_keyboard_interface, wl_resource_get_version(seat), id,
                     &KeyboardImplementation, ForgetOnDestroy);
    SendKeymap(Keyboard);
    if (wl_resource_get_version(Keyboard) >= WL_KEYBOARD_REPEAT_INFO_SINCE_VERSION) {
        wl_keyboard_send_repeat_info(Keyboard, 25, 600);
    }
}

void GetTouch(wl_client*, wl_resource* seat, std::uint32_t) {
    wl_resource_post_error(seat, WL_SEAT_ERROR_MISSING_CAPABILITY, "no touch here");
}

const struct wl_seat_interface SeatImplementation = {GetPointer, GetKeyboard, GetTouch,
                                                     DestroyResource};

void BindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* seat = Serve(client, &wl_seat_interface, version, id, &SeatImplementation);
    std::uint32_t capabilities = WL_SEAT_CAPABILITY_POINTER;
    if (Asked.keyboard) {
        capabilities |= WL_SEAT_CAPABILITY_KEYBOARD;
    }
    wl_seat_send_capabilities(seat, capabilities);
    if (version >= WL_SEAT_NAME_SINCE_VERSION) {
        wl_seat_send_name(seat, "seat0");
    }
}

// --- kde_output_device_v2: what KDE Plasma does to the output's picture

#ifdef KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION
constexpr std::uint32_t KdeDeviceVersion = KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION;
#else
constexpr std::uint32_t KdeDeviceVersion = 2;
#endif

void SendKdeColourPipeline(wl_resource* device) {
#ifdef KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION
    kde_output_device_v2_send_high_dynamic_range(device, 1);
    kde_output_device_v2_send_sdr_brightness(device, 203);
    kde_output_device_v2_send_wide_color_gamut(device, 1);
    kde_output_device_v2_send_icc_profile_path(device, "/home/user/panel\n\x1b[2J.icc");
    kde_output_device_v2_send_color_profile_source(device,
                                                   KDE_OUTPUT_DEVICE_V2_COLOR_PROFILE_SOURCE_ICC);
    kde_output_device_v2_send_brightness(device, 5000);
#else
    (void)device;
#endif
}

void BindKdeOutputDevice(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* device = Serve(client, &kde_output_device_v2_interface, version, id, nullptr);
    kde_output_device_v2_send_name(device, Asked.outputName);
    if (Asked.kdeColourPipeline) {
        SendKdeColourPipeline(device);
    } else {
        kde_output_device_v2_send_overscan(device, 3);
        kde_output_device_v2_send_rgb_range(device, KDE_OUTPUT_DEVICE_V2_RGB_RANGE_LIMITED);
    }
    kde_output_device_v2_send_done(device);
}

// --- zwlr_gamma_control_v1: the output's ramps, handed over or refused

wl_resource* GammaHolder = nullptr;  // the control whose ramps are in force
std::string GammaLoaded = "no ramps";

// Each entry within one of i * 65535 / (size - 1).
bool AreIdentity(const std::uint16_t* ramps, std::uint32_t size) {
    for (std::uint32_t i = 0; i < 3 * size; ++i) {
        const double ideal = (i % size) * 65535.0 / (size - 1);
        if (ramps[i] < ideal - 1 || ramps[i] > ideal + 1) {
            return false;
        }
    }
    return true;
}

// Read from the file's offset, as wlroots reads it; only the holder's
// ramps count.
void SetGamma(wl_client*, wl_resource* control, std::int32_t fd) {
    const std::uint32_t size = Asked.gammaSize;
    std::string bytes(3 * size * sizeof(std::uint16_t), '\0');
    std::size_t got = 0;
    for (ssize_t n = 1; got < bytes.size() && n > 0; got += n > 0 ? n : 0) {
        n = read(fd, bytes.data() + got, bytes.size() - got);
    }
    close(fd);
    if (control != GammaHolder) {
        return;
    }
    if (got < bytes.size()) {
        GammaLoaded = "short ramps";
    } else {
        GammaLoaded = AreIdentity(reinterpret_cast<const std::uint16_t*>(bytes.data()), size)
                          ? "identity ramps of " + std::to_string(size)
                          : "ramps that are not the identity";
    }
    Report("gamma ramps loaded: %s", GammaLoaded.c_str());
}

// The holder's control gone, by request or with its client: no ramps.
void GammaControlGone(wl_resource* control) {
    if (control == GammaHolder) {
        GammaHolder = nullptr;
        GammaLoaded = "no ramps";
    }
}

void DestroyGammaControl(wl_client*, wl_resource* control) {
    if (control == GammaHolder) {
        Report("gamma control destroyed after %s", GammaLoaded.c_str());
    }
    wl_resource_destroy(control);
}

const struct zwlr_gamma_control_v1_interface GammaControlImplementation = {SetGamma,
                                                                           DestroyGammaControl};

// wlroots 0.15: the holder is failed and loses its ramps; the newcomer is
// left without an answer. 0.17: the newcomer is failed.
void AskedWhileHeld(wl_resource* newcomer) {
    if (Asked.gammaAsWlroots015) {
        zwlr_gamma_control_v1_send_failed(GammaHolder);
        GammaHolder = nullptr;
        GammaLoaded = "no ramps";
        Report("the holder lost its gamma control");
    } else {
        zwlr_gamma_control_v1_send_failed(newcomer);
        Report("gamma control refused to a newcomer");
    }
}

void GetGammaControl(wl_client* client, wl_resource*, std::uint32_t id, wl_resource*) {
    Report("gamma control asked");
    wl_resource* control = Serve(client, &zwlr_gamma_control_v1_interface, 1, id,
                                 &GammaControlImplementation, GammaControlGone);
    if (Asked.gammaRefused) {
        zwlr_gamma_control_v1_send_failed(control);
    } else if (GammaHolder != nullptr) {
        AskedWhileHeld(control);
    } else {
        GammaHolder = control;
        GammaLoaded = "no ramps";
        zwlr_gamma_control_v1_send_gamma_size(control, Asked.gammaSize);
    }
}

const struct zwlr_gamma_control_manager_v1_interface GammaManagerImplementation = {GetGammaControl,
                                                                                   DestroyResource};

void BindGammaManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    Serve(client, &zwlr_gamma_control_manager_v1_interface, version, id,
          &GammaManagerImplementation);
}

void ReportRampsInForce() {
    if (Asked.gammaSize == 0) {
        return;
    }
    if (GammaHolder == nullptr) {
        Report("ramps in force: no ramps");
        return;
    }
    const bool holders = wl_resource_get_client(GammaHolder) == HolderClient;
    Report("ramps in force: %s, held by %s", GammaLoaded.c_str(),
           holders ? "the first client" : "the program");
}

// --- the program's client, and a night-light tool's before it where asked

wl_listener ClientGone;
wl_listener HolderGone;

// Once the client's objects are gone too (a client killed leaves its gamma
// control to be destroyed with it): what is in force then, and the end.
void ReportAndEnd(void*) {
    ReportRampsInForce();
    Report("client gone");
    wl_display_terminate(Display);
}

void EndWithClient(wl_listener*, void*) {
    wl_event_loop_add_idle(wl_display_get_event_loop(Display), ReportAndEnd, nullptr);
}

void ForgetHolder(wl_listener*, void*) {
    Report("holder gone");
    HolderClient = nullptr;
}

wl_listener ClientCreated;

void WatchClient(wl_listener*, void* data) {
    auto* client = static_cast<wl_client*>(data);
    if (Asked.gammaHolder && HolderClient == nullptr && !HolderSeen) {
        HolderSeen = true;
        HolderClient = client;
        HolderGone.notify = ForgetHolder;
        wl_client_add_destroy_listener(client, &HolderGone);
        return;
    }
    ClientGone.notify = EndWithClient;
    wl_client_add_destroy_listener(client, &ClientGone);
}

// The interface as it is, announced at a version the library may not know
// (wl_compositor 6 and wl_seat 9 are past libwayland 1.21's): clients bind
// it at a version both know.
wl_global* Announce(const wl_interface* interface, int version, wl_global_bind_func_t bind) {
    static wl_interface announced[2];
    static int used = 0;
    if (version <= interface->version) {
        return wl_global_create(Display, interface, version, nullptr, bind);
    }
    wl_interface* copy = &announced[used++];
    *copy = *interface;
    copy->version = version;
    return wl_global_create(Display, copy, version, nullptr, bind);
}

void OfferGlobals() {
    // The versions wlroots announces: 0.17's where gamma ramps are offered,
    // unless 0.15's are asked for.
    const bool wlroots017 = Asked.gammaSize > 0 && !Asked.gammaAsWlroots015;
    const bool wlroots015 = Asked.gammaSize > 0 && Asked.gammaAsWlroots015;
    if (Asked.compositor) {
        Announce(&wl_compositor_interface, wlroots017 ? 6 : 4, BindCompositor);
    }
    if (Asked.shm) {
        wl_display_init_shm(Display);
    }
    if (Asked.wmBase) {
        WmBaseGlobal = wl_global_create(Display, &xdg_wm_base_interface, 1, nullptr, BindWmBase);
    }
    wl_global_create(Display, &wp_viewporter_interface, 1, nullptr, BindViewporter);
    if (Asked.output) {
        OutputGlobal = wl_global_create(Display, &wl_output_interface, 4, nullptr, BindOutput);
    }
    if (Asked.spanThenWithdraw) {
        SecondOutputGlobal =
            wl_global_create(Display, &wl_output_interface, 4, nullptr, BindSecondOutput);
    }
    if (Asked.fractional120 > 0) {
        wl_global_create(Display, &wp_fractional_scale_manager_v1_interface, 1, nullptr,
                         BindFractionalScaleManager);
    }
    if (Asked.seat) {
        Announce(&wl_seat_interface, wlroots017 ? 9 : wlroots015 ? 7 : 5, BindSeat);
    }
    if (Asked.gammaSize > 0) {
        wl_global_create(Display, &zwlr_gamma_control_manager_v1_interface, 1, nullptr,
                         BindGammaManager);
    }
    if (Asked.kdeOutputDevice) {
        wl_global_create(Display, &kde_output_device_v2_interface, 2, nullptr, BindKdeOutputDevice);
    }
    if (Asked.kdeColourPipeline) {
        wl_global_create(Display, &kde_output_device_v2_interface, KdeDeviceVersion, nullptr,
                         BindKdeOutputDevice);
    }
}

// However the test goes, the compositor does not outlive it for long.
int GiveUp(void*) {
    Report("gave up waiting");
    wl_display_terminate(Display);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 || !ParseBehaviour(argv[2])) {
        std::fprintf(stderr, "usage: unruly_compositor SOCKET BEHAVIOUR\n");
        return 2;
    }
    Display = wl_display_create();
    if (Display == nullptr || wl_display_add_socket(Display, argv[1]) != 0) {
        std::fprintf(stderr, "unruly_compositor: cannot listen on %s\n", argv[1]);
        return 1;
    }
    wl_list_init(&FrameCallbacks);
    wl_event_loop* loop = wl_display_get_event_loop(Display);
    FrameTimer = wl_event_loop_add_timer(loop, SendFrameDone, nullptr);
    EndingTimer = wl_event_loop_add_timer(loop, SendEnding, nullptr);
    WithdrawTimer = wl_event_loop_add_timer(loop, WithdrawSecondOutput, nullptr);
    wl_event_source* giveUp = wl_event_loop_add_timer(loop, GiveUp, nullptr);
    wl_event_source_timer_update(giveUp, 60000);
    ClientCreated.notify = WatchClient;
    wl_display_add_client_created_listener(Display, &ClientCreated);
    OfferGlobals();
    Report("ready");
    wl_display_run(Display);
    wl_display_destroy_clients(Display);
    wl_display_destroy(Display);
    return 0;
}
