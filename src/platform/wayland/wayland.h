// The Wayland backend over libwayland-client: what its files share, and the
// operations the platform hands to it.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct xdg_wm_base;
struct wp_viewporter;
struct zwp_idle_inhibit_manager_v1;
struct wp_fractional_scale_manager_v1;
struct zxdg_output_manager_v1;

// The largest window or mode side taken for real, in pixels or logical
// units: no screen comes near it, and past it X11 and pixman cannot go.
constexpr int MaxSide = 32767;

// connection.cpp: the connection to the compositor and its globals.
extern wl_display* WaylandDisplay;
extern wl_compositor* Compositor;
extern wl_shm* Shm;
extern xdg_wm_base* WmBase;
extern wp_viewporter* Viewporter;                               // may be missing
extern zwp_idle_inhibit_manager_v1* IdleInhibitManager;         // may be missing
extern wp_fractional_scale_manager_v1* FractionalScaleManager;  // may be missing
// False when no compositor can be reached; the program then tries X11.
bool WaylandConnect();
void WaylandDisconnect();
int WaylandConnectionFd();
// Reads what the compositor has sent, dispatches it and sends what is
// waiting; ends the program with one line if the connection has failed.
void WaylandHandleEvents();
// Handles events until done() holds or the time is up; false when it is.
bool WaitForCompositor(bool (*done)(), int milliseconds);

// outputs.cpp: the compositor's outputs, their current modes and sizes.
extern zxdg_output_manager_v1* XdgOutputManager;  // may be missing
void BindOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version);
// The output of that registry name is gone.
void WithdrawOutput(std::uint32_t name);
// Asks xdg-output about every output bound before its manager was.
void DescribeOutputsLogically();
void ForgetOutputs();
// The output's current mode as its pixels lie on the screen (rotated
// outputs swap width and height); the first output when none is given.
DesktopSize OutputPixels(wl_output* output);
// The size a full-screen window has there, in the compositor's logical units.
DesktopSize OutputLogicalSize(wl_output* output);
int OutputScale(wl_output* output);
// The output's size in the desktop's layout as xdg-output gives it (0x0
// where it gives none): logical units on most desktops, the mode itself
// where the desktop is laid out in physical pixels (mutter's default).
DesktopSize OutputLayoutSize(wl_output* output);
// The scale the compositor lays a surface out at there, in 120ths: the mode
// over the layout size where the desktop is laid out logically (fractional
// where its scale is), else the integer scale.
std::int64_t OutputScale120(wl_output* output);
// Withdrawn by the compositor, or never known.
bool OutputWithdrawn(wl_output* output);
// Every output not withdrawn, in the order the compositor announced them.
std::vector<wl_output*> PresentOutputs();
// Every output, where a window of that logical size spans the whole desktop
// and there are several; else none.
std::vector<wl_output*> OutputsSpannedBy(DesktopSize logical);
// Those outputs in the order the compositor announced them.
std::vector<wl_output*> InAnnouncedOrder(const std::vector<wl_output*>& some);
// The memory, in MiB, the frames of a window of that many pixels take: the
// two the program draws into and the black one it may show while the
// compositor decides which of several outputs the window is on. Past the
// limit a size is nonsense.
std::uint64_t FramesMiB(int width, int height);
constexpr std::uint64_t FramesMiBLimit = 512;
int OutputRefreshMhz(wl_output* output);
wl_output* FirstOutput();
// The output when there is just one, else nullptr.
wl_output* OnlyOutput();
// The output the compositor names so (wl_output or xdg-output name), or nullptr.
wl_output* OutputNamed(const char* name);
// The output named on the command line; ends the program with status 2,
// naming the outputs there are, if there is none of that name.
wl_output* RequestedOutput();
void WaylandListMonitors();
// The name the compositor gives the output; "" if it gives none.
std::string OutputName(wl_output* output);
// The output as a line names it: its name, or "the monitor".
std::string MonitorCalled(wl_output* output);

// primary_output.cpp: the output the desktop calls primary, where it says.
void BindOutputOrder(wl_registry* registry, std::uint32_t name);
void ForgetOutputOrder();
// Asks GNOME which output is primary, without waiting, where that matters.
void AskDesktopForPrimary();
// nullptr where the desktop does not say (or has not said yet), or with a
// single output.
wl_output* PrimaryOutput();
// Waits for GNOME's answer, for a listing of the monitors.
void AwaitDesktopPrimary();
// The primary, when GNOME's answer has come only now; else nullptr.
wl_output* PrimaryOutputSaidLate();

// window_fit.cpp: the frames' size for the window the compositor gives.
// A logical size at a scale in 120ths, rounded as the fractional-scale
// protocol rounds it.
std::int64_t AtScale(std::int64_t logical, std::int64_t scale120);
// The size in physical pixels of a window of that logical size on that
// output: the output's mode where the window is exactly the output, else
// the logical size at the surface's scale: the fractional one the compositor
// prefers (in 120ths; 0 if unknown), or the output's. Ends the program with
// one line for a size no frames can have.
DesktopSize WindowPixels(DesktopSize logical, wl_output* output, std::uint32_t scale120);
// The one output a window of that logical size is exactly; the only output
// when there is one; nullptr when that does not decide it.
wl_output* OutputFittingWindow(DesktopSize logical, std::uint32_t scale120);
// Writes one line on stderr when frames of that many pixels, on the outputs
// the window is on, are not exactly one monitor: what the compositor gave
// and where the pattern is exact. Each such window is told of once.
void SayHowWindowFits(DesktopSize pixels, DesktopSize logical,
                      const std::vector<wl_output*>& entered);

// window.cpp: the full-screen surface and what the compositor tells of it.
extern wl_surface* Surface;
// Chooses the output to cover (the one named, the desktop's primary, or the
// only one; else the compositor chooses) and gives its mode.
DesktopSize WaylandChosenMonitorMode();
// Asks for a full-screen window there and waits for its first configure.
void WaylandOpenWindow(const char* title);
void WaylandCloseWindow();
// An output's mode, scale or presence changed.
void NoteOutputsChanged();
// Applies what the compositor told of the window since last time: the
// configure acknowledged, the frames given the window's size in physical
// pixels (black where made anew: the next frame drawn answers), the line
// where that is not one monitor, the ramps of the monitors it is on.
// Returns the frames' size.
DesktopSize ApplyWindowState();
// The refresh rate of the output the window is on, in mHz; 0 if unknown.
int WindowRefreshMhz();
// The output the window is on, or is to be on before the compositor says.
wl_output* CoveredOutput();

// frames.cpp: frames in shared memory, committed at the compositor's pace.
void CloseWindowFrames();
// The size of the frames, 0x0 before they are made.
DesktopSize FramesSize();
// Gives the frames that size, all black, unless they have it; true when
// they were made anew.
bool FitFramesTo(DesktopSize pixels);
// Commits the frame on the screen again, answering a configure that kept
// the frames' size.
void CommitShownFrameAgain();
// True once the compositor has shown a frame of the frames' present size.
bool FrameOfThisSizeShown();
void WaylandBeginDrawing();
void WaylandEndDrawing();
void WaylandShowFrame();

// presentation.cpp: the compositor's reports of when each frame was shown
// (wp_presentation), for the alternation count; where it has none, the
// count says so.
void BindPresentation(wl_registry* registry, std::uint32_t name);
void ForgetPresentation();
// Asks for the report of the frame about to be committed.
void AskWhenShown();

// key_state.cpp: keys and buttons as the seat reports them to the surface.
void BindSeat(wl_registry* registry, std::uint32_t name, std::uint32_t version);
void ReleaseSeat();
bool WaylandKeyActive(int key);

// gamma_control.cpp: outputs' gamma ramps, taken and held at the identity
// (zwlr_gamma_control_v1) when the colour policy asks; a refusal goes to the
// policy's GammaControlRefused.
void BindGammaControlManager(wl_registry* registry, std::uint32_t name);
bool GammaControlOffered();
// Takes the output's ramps unless they are held already.
void TakeGammaControl(wl_output* output);
// The ramps of outputs the compositor withdrew are let go.
void DropGammaControlOfWithdrawnOutputs();
void GiveBackGammaControl();
void ForgetGammaControlManager();

// kde_output_device.cpp: KDE Plasma's description of its outputs: what it
// does to the picture of each on the way to the panel.
struct KdeOutputSettings {
    std::string name;  // the wl_output's; "" where no device describes it
    std::uint32_t overscanPercent = 0;
    bool limitedRgb = false;
    // Plasma 6:
    bool hdr = false;
    std::uint32_t sdrNits = 0;  // full-on SDR white in HDR
    bool wideGamut = false;
    std::string iccProfile;  // the profile's path, "" for none
    bool profileSourceKnown = false;
    bool profileSourceIcc = false;
    std::uint32_t brightness = 10000;  // of 10000
};
void BindKdeOutputDevice(wl_registry* registry, std::uint32_t name, std::uint32_t version);
KdeOutputSettings KdeSettingsOf(const std::string& outputName);
void ForgetKdeOutputDevices();
