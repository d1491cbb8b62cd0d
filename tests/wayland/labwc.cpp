// labwc, the stacking compositor of Raspberry Pi OS's desktop (wlroots), run
// inside a sway of the test's own (nested.cpp). Its config folder holds an
// rc.xml with server-side decorations and two bindings of a user's; scales
// are set through wlr-output-management (wlr-randr). Debian 12 has no labwc.
#include "desktops.h"

namespace {

// F9 and F10 are the user's own bindings that take a window out of full
// screen (to a place and size of theirs) and put it back.
constexpr char RcXml[] = R"(<?xml version="1.0"?>
<labwc_config>
  <core><decoration>server</decoration></core>
  <keyboard>
    <default />
    <keybind key="F9">
      <action name="ToggleFullscreen" />
      <action name="ResizeTo" width="600" height="300" />
      <action name="MoveTo" x="100" y="200" />
    </keybind>
    <keybind key="F10"><action name="ToggleFullscreen" /></keybind>
  </keyboard>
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
