// cage, the kiosk compositor (wlroots), run inside a sway of the test's own
// (nested.cpp). cage shows one application full screen over all its outputs
// and ends when its first client does: that client is a sleep, and the
// program under test comes as a second client. 0.2 takes scales through
// wlr-output-management (wlr-randr); 0.1 has no way to set one.
#include <cstdio>

#include "desktops.h"

namespace {

// From "Cage version 0.1.4"; 0 when cage says nothing.
double CageVersion() {
    FILE* cage = popen("cage -v 2>&1", "r");
    if (cage == nullptr) {
        return 0;
    }
    int major = 0, minor = 0;
    const int got = std::fscanf(cage, "Cage version %d.%d", &major, &minor);
    pclose(cage);
    return got == 2 ? major + minor / 100.0 : 0;
}

}  // namespace

std::string WhyCageUnavailable(const CompositorOptions& options) {
    if (!OnPath("cage")) {
        return "cage is not installed here";
    }
    const bool scaled = options.scale != 1 || (options.secondScale > 0 && options.secondScale != 1);
    if (scaled && CageVersion() < 0.02) {
        return "this cage (before 0.2) has no way to set a scale";
    }
    return "";
}

void StartCage(TestCompositor& compositor) {
    PrepareNested(compositor);
    LaunchNested(compositor, {"cage", "-d", "--", "sleep", "100000"}, {});
    PlaceNestedWindows(compositor);
    const CompositorOptions& options = compositor.options;
    if (options.scale != 1 || (options.secondScale > 0 && options.secondScale != 1)) {
        SetScalesWithWlrRandr(compositor);
        WaitForFullSizeOutputs(compositor);
    }
}
