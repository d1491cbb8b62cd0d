// What the program does about what the desktop changes in the colours
// between its frames and the panel, so that each pattern reaches the panel
// at full drive, and the desktop is left as it was.
//
// Lifted while the pattern is up, and given back by the desktop itself when
// the program ends, however it ends:
// - KDE Plasma's night light, held off over the session bus;
// - the gamma ramps of the outputs the window is on, loaded with the
//   identity, where the compositor hands them to one client at a time and
//   refuses a newcomer while another holds them (wlroots 0.17 and later).
// Said in one line each, naming the monitor, and left alone (they are the
// user's display settings, or beyond the program's reach):
// - GNOME's night light, once it says it is active;
// - GNOME underscanning the monitor, or driving it in HDR;
// - KDE Plasma overscanning the monitor or sending it limited-range RGB,
//   and on Plasma 6 driving it in HDR or with a wide gamut, applying an ICC
//   profile or dimming it (kde_output_device_v2, known before the first
//   frame);
// - on X11, a driver that underscans the monitor (RandR's "underscan");
// - on X11, a CRTC gamma ramp that is not the identity (redshift, a
//   calibration loader, mutter's night light), unless KWin's own night light
//   runs and is held off: KWin then restores the ramp itself;
// - on Wayland, a gamma control refused for an output that drives a panel:
//   another program holds its ramps.
// Neither asked for nor said: gamma ramps on compositors that take them from
// their holder when another client asks (wlroots before 0.17): the
// night-light tool that held them would lose its tint for good.
// Not said: the refusal of ramps of outputs that drive no panel (wlroots'
// headless, nested and virtual outputs, Xvfb's screen), which have none.
// Nothing here waits before the first frame: the answers are read between
// frames.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"

namespace {

bool RampCheckDue = false;       // the X11 gamma ramp is yet to be read
bool UnderscanCheckDue = false;  // the X11 output's underscan is yet to be read
bool GnomeNightLightSaid = false;
bool GnomeSettingsSaid = false;
std::string Monitor;  // the monitor covered, as the lines name it

// The versions of the globals wlroots itself fixes, as announced.
std::uint32_t CompositorVersion = 0;
std::uint32_t SeatVersion = 0;
std::vector<wl_output*> RefusalsSaid;

// Before 0.17, wlroots answers a request for the ramps of an output that
// another client holds by failing the holder: its control is destroyed, the
// ramps go back to none, and gamma tools do not ask again. From 0.17 on the
// newcomer is failed instead. wlroots 0.17 is the first to announce wl_seat
// 9 (its seat's version is wlroots' own, not the compositor's) and the first
// whose compositors can announce wl_compositor 6; anything less is taken
// for an older one, whose ramps are not asked for.
bool GammaHandoverSafe() {
    return SeatVersion >= 9 || CompositorVersion >= 6;
}

// wlroots names the outputs of its headless, Wayland-nested and X11-nested
// backends so, and a virtual GPU's connector is "Virtual-N": none of them
// drives a panel through gamma ramps of its own.
bool DrivesNoPanel(const std::string& name) {
    for (const char* prefix : {"HEADLESS-", "WL-", "X11-", "NOOP-", "Virtual-"}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool OnWayland() {
    return ActiveBackend == Backend::Wayland;
}

void SayGnomeNightLight() {
    if (GnomeNightLightActive() && !GnomeNightLightSaid) {
        GnomeNightLightSaid = true;
        Notice(
            "GNOME's night light tints the colours of %s, so full-on channels do not reach the "
            "panel full on; switch night light off (Settings, Displays) for a true test",
            Monitor.c_str());
    }
}

// Plasma 6's colour pipeline. An ICC profile counts where KWin uses it: it
// says which source it uses from version 7 of the protocol on.
void SayKdeColourPipeline(const KdeOutputSettings& settings) {
    if (settings.hdr) {
        Notice(
            "KDE Plasma drives %s in HDR, where full-on colours reach the panel at %u nits, a "
            "fraction of its peak; switch HDR off (System Settings, Display Configuration) for "
            "a true test",
            Monitor.c_str(), settings.sdrNits);
    }
    if (settings.wideGamut) {
        Notice(
            "KDE Plasma drives %s with a wide colour gamut, mapping full red, green and blue to "
            "sRGB's, not the panel's own; switch wide colour gamut off (System Settings, Display "
            "Configuration) for a true test",
            Monitor.c_str());
    }
    const bool icc =
        !settings.iccProfile.empty() && (!settings.profileSourceKnown || settings.profileSourceIcc);
    if (icc) {
        Notice(
            "KDE Plasma applies the colour profile %s to %s, so full-on channels may not reach "
            "the panel full on; choose no profile (System Settings, Display Configuration) for "
            "a true test",
            settings.iccProfile.c_str(), Monitor.c_str());
    }
    if (settings.brightness < 10000) {
        Notice(
            "KDE Plasma dims %s to %u%% brightness, so full on reaches the panel at that "
            "fraction; set its brightness to full for a true test",
            Monitor.c_str(), settings.brightness / 100);
    }
}

void SayKdeOutputSettings(wl_output* output) {
    const KdeOutputSettings settings = KdeSettingsOf(OutputName(output));
    if (settings.overscanPercent > 0) {
        Notice(
            "KDE Plasma overscans %s by %u%% (the picture is shrunk inside a border), so no "
            "pattern pixel is one panel pixel; set its overscan to 0 (System Settings, Display "
            "Configuration) for a true test",
            Monitor.c_str(), settings.overscanPercent);
    }
    if (settings.limitedRgb) {
        Notice(
            "KDE Plasma sends %s limited-range RGB, so full on and full off leave as 235 and 16, "
            "not 255 and 0; set its RGB range to full (System Settings, Display Configuration) "
            "for a true test",
            Monitor.c_str());
    }
    SayKdeColourPipeline(settings);
}

void SayGnomeDisplaySettings() {
    if (GnomeSettingsSaid || !NightLightAnswersIn()) {
        return;
    }
    GnomeSettingsSaid = true;
    if (GnomeUnderscans(Monitor)) {
        Notice(
            "GNOME underscans %s (the picture is shrunk inside a border), so no pattern pixel is "
            "one panel pixel; switch underscanning off (Settings, Displays) for a true test",
            Monitor.c_str());
    }
    if (GnomeDrivesInHdr(Monitor)) {
        Notice(
            "GNOME drives %s in HDR, where full-on colours reach the panel at its reference "
            "white, a fraction of its peak; switch HDR off (Settings, Displays) for a true test",
            Monitor.c_str());
    }
}

// On X11 the ramp is read once the desktop has answered about night light:
// KWin, holding its running night light off, puts its ramp back itself
// (over a few seconds), and GNOME's night light, once said, is what the
// ramp holds.
void CheckRampOnceAnswered() {
    if (RampCheckDue && NightLightAnswersIn()) {
        RampCheckDue = false;
        if (!KWinNightLightHeldOff() && !GnomeNightLightActive()) {
            WarnOfGammaRamp();
        }
    }
}

}  // namespace

void StartKeepingColoursTrue() {
    GnomeNightLightSaid = false;
    GnomeSettingsSaid = false;
    if (OnWayland()) {
        Monitor = MonitorCalled(CoveredOutput());
        if (CoveredOutput() != nullptr) {
            SayKdeOutputSettings(CoveredOutput());
            HoldTrueColoursOn({CoveredOutput()});
        }
    } else {
        Monitor = X11CoveredMonitorName();
        UnderscanCheckDue = true;
    }
}

// The X11 ramp is read once the desktop has answered what is asked here.
void AskDesktopAboutColours() {
    RampCheckDue = !OnWayland();
    AskAboutNightLight();
}

// Read between frames, after the first: it takes round trips to the X
// server.
void ServiceColourAnswers() {
    if (UnderscanCheckDue) {
        UnderscanCheckDue = false;
        WarnOfUnderscan();
    }
    ReadNightLightAnswers();
    SayGnomeNightLight();
    SayGnomeDisplaySettings();
    CheckRampOnceAnswered();
}

void StopKeepingColoursTrue() {
    RampCheckDue = false;
    UnderscanCheckDue = false;
    ReleaseNightLight();
    if (OnWayland()) {
        GiveBackGammaControl();
    }
}

void NoteGlobalForColours(wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
    if (std::strcmp(interface, "wl_compositor") == 0) {
        CompositorVersion = std::max(CompositorVersion, version);
    } else if (std::strcmp(interface, "wl_seat") == 0) {
        SeatVersion = std::max(SeatVersion, version);
    } else if (std::strcmp(interface, "kde_output_device_v2") == 0) {
        BindKdeOutputDevice(registry, name, version);
    }
}

void HoldTrueColoursOn(const std::vector<wl_output*>& outputs) {
    if (!GammaControlOffered() || !GammaHandoverSafe()) {
        return;
    }
    for (wl_output* output : outputs) {
        TakeGammaControl(output);
    }
}

// From wlroots 0.17 on, an output that drives a panel is refused while
// another program holds its ramps; one that drives none is refused for
// having no ramps, which changes nothing.
void GammaControlRefused(wl_output* output) {
    if (DrivesNoPanel(OutputName(output)) ||
        std::find(RefusalsSaid.begin(), RefusalsSaid.end(), output) != RefusalsSaid.end()) {
        return;
    }
    RefusalsSaid.push_back(output);
    Notice(
        "another program (a night light or gamma tool) holds the gamma ramps of %s, and the "
        "Wayland compositor keeps them for it, so full-on channels may not reach the panel full "
        "on; stop that program for a true test",
        MonitorCalled(output).c_str());
}
