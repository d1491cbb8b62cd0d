// The gamma ramp of the CRTC that drives the covered monitor. Night light,
// calibration and gamma tools load ramps there on X11, and the server
// passes every pixel through them on the way to the panel, unseen by any
// screenshot. The program only says so: a ramp it changed would outlive a
// crash, and a running tool would load its own again.
#include <cstdlib>
#include <memory>

#include "platform/platform_internal.h"
#include "platform/x11/x11.h"

namespace {

// Within one step of i * 65535 / (size - 1): the identity as servers and
// drivers load it, i * 257 or i << 8 for 256 entries.
bool IsIdentity(const std::uint16_t* ramp, int size) {
    if (size < 2) {
        return true;
    }
    const long long top = size - 1;
    for (int i = 0; i < size; ++i) {
        const long long off = static_cast<long long>(ramp[i]) * top - i * 65535LL;
        if (off > 65535 || off < -65535) {
            return false;
        }
    }
    return true;
}

}  // namespace

void WarnOfGammaRamp() {
    if (ExtensionOpcode(&xcb_randr_id) == 0) {
        return;
    }
    std::string name;
    const xcb_randr_crtc_t crtc = CoveredCrtc(&name);
    // Xvfb's one output, "screen", drives no panel, and its ramps hold
    // whatever its memory held.
    if (crtc == 0 || name == "screen") {
        return;
    }
    std::unique_ptr<xcb_randr_get_crtc_gamma_reply_t, decltype(&std::free)> gamma(
        xcb_randr_get_crtc_gamma_reply(Connection, xcb_randr_get_crtc_gamma(Connection, crtc),
                                       nullptr),
        &std::free);
    if (!gamma) {
        return;
    }
    const int size = gamma->size;
    if (xcb_randr_get_crtc_gamma_red_length(gamma.get()) < size ||
        xcb_randr_get_crtc_gamma_green_length(gamma.get()) < size ||
        xcb_randr_get_crtc_gamma_blue_length(gamma.get()) < size) {
        return;
    }
    if (IsIdentity(xcb_randr_get_crtc_gamma_red(gamma.get()), size) &&
        IsIdentity(xcb_randr_get_crtc_gamma_green(gamma.get()), size) &&
        IsIdentity(xcb_randr_get_crtc_gamma_blue(gamma.get()), size)) {
        return;
    }
    Notice(
        "the X server passes the colours of %s through a gamma ramp that is not the identity "
        "(night light, calibration or a gamma tool), so full-on channels may not reach the "
        "panel full on; stop that tool for a true test",
        name.c_str());
}
