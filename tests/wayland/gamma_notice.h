// sway's headless outputs have no gamma ramps to hand over, so on sway the
// program says so in one line at its start: tests of other things take the
// errors of a run without it.
#pragma once

#include <string>

constexpr char GammaNoticeStart[] =
    "tftpattern: the Wayland compositor did not hand over the gamma ramps of ";

inline std::string WithoutGammaNotice(const std::string& errors) {
    const std::size_t start = errors.find(GammaNoticeStart);
    if (start == std::string::npos) {
        return errors;
    }
    const std::size_t end = errors.find('\n', start);
    return errors.substr(0, start) + (end == std::string::npos ? "" : errors.substr(end + 1));
}
