// KDE Plasma's description of each output (kde_output_device_v2), offered
// to every client: among much else, the overscan KWin applies and the RGB
// range it sends, and on Plasma 6 whether it drives the output in HDR or
// with a wide colour gamut, the ICC profile it applies and the brightness
// it dims the output to. KWin describes each output in full when the device
// is bound, so the connection's second round trip brings it in: nothing
// waits for it. Only what the colour policy needs is kept. Plasma 6's
// events exist only where the protocol's XML the program is built with has
// them (those of Debian 13, plasma-wayland-protocols 1.17, and later).
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "platform/wayland/wayland.h"

namespace {

struct Device {
    kde_output_device_v2* proxy;
    KdeOutputSettings settings;
};
std::vector<Device*> Devices;
// The modes KWin describes, each an object it makes for the program: kept
// until the devices are forgotten, then let go.
std::vector<kde_output_device_mode_v2*> Modes;

Device* Of(void* data) {
    return static_cast<Device*>(data);
}

void Geometry(void*, kde_output_device_v2*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t, const char*, const char*, std::int32_t) {}
void CurrentMode(void*, kde_output_device_v2*, kde_output_device_mode_v2*) {}
void Mode(void*, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
    Modes.push_back(mode);
}
void Done(void*, kde_output_device_v2*) {}
void Scale(void*, kde_output_device_v2*, wl_fixed_t) {}
void Text(void*, kde_output_device_v2*, const char*) {}
void Number(void*, kde_output_device_v2*, std::int32_t) {}
void Flags(void*, kde_output_device_v2*, std::uint32_t) {}

void Overscan(void* data, kde_output_device_v2*, std::uint32_t percent) {
    Of(data)->settings.overscanPercent = percent;
}

void RgbRange(void* data, kde_output_device_v2*, std::uint32_t range) {
    Of(data)->settings.limitedRgb = range == KDE_OUTPUT_DEVICE_V2_RGB_RANGE_LIMITED;
}

void Name(void* data, kde_output_device_v2*, const char* name) {
    Of(data)->settings.name = name;
}

#ifdef KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION
// The version whose events are all listened to: up to the brightness.
constexpr std::uint32_t DeviceVersion = KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION;

void Hdr(void* data, kde_output_device_v2*, std::uint32_t enabled) {
    Of(data)->settings.hdr = enabled != 0;
}

void SdrBrightness(void* data, kde_output_device_v2*, std::uint32_t nits) {
    Of(data)->settings.sdrNits = nits;
}

void WideGamut(void* data, kde_output_device_v2*, std::uint32_t enabled) {
    Of(data)->settings.wideGamut = enabled != 0;
}

void IccProfile(void* data, kde_output_device_v2*, const char* path) {
    Of(data)->settings.iccProfile = path;
}

void ProfileSource(void* data, kde_output_device_v2*, std::uint32_t source) {
    Of(data)->settings.profileSourceIcc = source == KDE_OUTPUT_DEVICE_V2_COLOR_PROFILE_SOURCE_ICC;
    Of(data)->settings.profileSourceKnown = true;
}

void Brightness(void* data, kde_output_device_v2*, std::uint32_t brightness) {
    Of(data)->settings.brightness = brightness;
}

void Three(void*, kde_output_device_v2*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ThreeSigned(void*, kde_output_device_v2*, std::int32_t, std::int32_t, std::int32_t) {}
#else
constexpr std::uint32_t DeviceVersion = 2;
#endif

// Members set one by one: later versions of the protocol's XML add events
// this version of the device does not send.
const kde_output_device_v2_listener DeviceListener = [] {
    kde_output_device_v2_listener listener{};
    listener.geometry = Geometry;
    listener.current_mode = CurrentMode;
    listener.mode = Mode;
    listener.done = Done;
    listener.scale = Scale;
    listener.edid = Text;
    listener.enabled = Number;
    listener.uuid = Text;
    listener.serial_number = Text;
    listener.eisa_id = Text;
    listener.capabilities = Flags;
    listener.overscan = Overscan;
    listener.vrr_policy = Flags;
    listener.rgb_range = RgbRange;
    listener.name = Name;
#ifdef KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION
    listener.high_dynamic_range = Hdr;
    listener.sdr_brightness = SdrBrightness;
    listener.wide_color_gamut = WideGamut;
    listener.auto_rotate_policy = Flags;
    listener.icc_profile_path = IccProfile;
    listener.brightness_metadata = Three;
    listener.brightness_overrides = ThreeSigned;
    listener.sdr_gamut_wideness = Flags;
    listener.color_profile_source = ProfileSource;
    listener.brightness = Brightness;
#endif
    return listener;
}();

}  // namespace

// Version 2 names the output, as wl_output does; an older device cannot be
// matched to one.
void BindKdeOutputDevice(wl_registry* registry, std::uint32_t name, std::uint32_t version) {
    if (version < 2) {
        return;
    }
    auto* device = new Device{
        static_cast<kde_output_device_v2*>(wl_registry_bind(
            registry, name, &kde_output_device_v2_interface, std::min(version, DeviceVersion))),
        {}};
    kde_output_device_v2_add_listener(device->proxy, &DeviceListener, device);
    Devices.push_back(device);
}

KdeOutputSettings KdeSettingsOf(const std::string& outputName) {
    for (const Device* device : Devices) {
        if (!outputName.empty() && device->settings.name == outputName) {
            return device->settings;
        }
    }
    return {};
}

void ForgetKdeOutputDevices() {
    for (Device* device : Devices) {
        kde_output_device_v2_destroy(device->proxy);
        delete device;
    }
    Devices.clear();
    for (kde_output_device_mode_v2* mode : Modes) {
        kde_output_device_mode_v2_destroy(mode);
    }
    Modes.clear();
}
