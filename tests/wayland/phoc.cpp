// phoc, the compositor of Phosh phones (wlroots), run inside a sway of the
// test's own (nested.cpp): it makes a seat only for a real input device,
// and the wayland backend's keyboard and pointer are such devices. Its
// outputs' scales and places come from its phoc.ini (and the scales once
// more through wlr-randr: only a change makes it draw its outputs, and sway
// show them); its settings from an in-memory GSettings store.
#include <sstream>

#include "desktops.h"

namespace {

std::string PhocIni(const CompositorOptions& options) {
    std::ostringstream ini;
    ini << "[core]\nxwayland = false\n\n[output:WL-1]\nscale = " << options.scale
        << "\nx = 0\ny = 0\n";
    if (options.secondScale > 0) {
        ini << "\n[output:WL-2]\nscale = " << options.secondScale
            << "\nx = " << static_cast<int>(OutputWidth / options.scale) << "\ny = 0\n";
    }
    return ini.str();
}

}  // namespace

std::string WhyPhocUnavailable(const CompositorOptions&) {
    return OnPath("phoc") ? "" : "phoc is not installed here";
}

void StartPhoc(TestCompositor& compositor) {
    PrepareNested(compositor);
    const std::string ini = WriteNestedFile(compositor, "phoc.ini", PhocIni(compositor.options));
    LaunchNested(compositor, {"phoc", "-C", ini}, {"GSETTINGS_BACKEND=memory"});
    SetScalesWithWlrRandr(compositor);
    PlaceNestedWindows(compositor);
}
