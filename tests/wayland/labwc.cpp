// labwc, the stacking compositor of Raspberry Pi OS's desktop (wlroots), run
// inside a sway of the test's own (nested.cpp). Its config folder holds an
// rc.xml with server-side decorations; scales are set through
// wlr-output-management (wlr-randr). Debian 12 has no labwc.
#include "desktops.h"

namespace {

constexpr char RcXml[] = R"(<?xml version="1.0"?>
<labwc_config>
  <core><decoration>server</decoration></core>
</labwc_config>
)";

}  // namespace

std::string WhyLabwcUnavailable(const CompositorOptions&) {
    return OnPath("labwc") ? "" : "labwc is not installed here (Debian 13 has it, 12 has not)";
}

void StartLabwc(TestCompositor& compositor) {
    PrepareNested(compositor);
    WriteNestedFile(compositor, "rc.xml", RcXml);
    LaunchNested(compositor, {"labwc", "-C", compositor.runtimeDir}, {});
    PlaceNestedWindows(compositor);
    SetScalesWithWlrRandr(compositor);
    WaitForFullSizeOutputs(compositor);
}
