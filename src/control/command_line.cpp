#include "control/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/say_line.h"

#ifndef TFTPATTERN_VERSION
#error "TFTPATTERN_VERSION must be defined by the build"
#endif

bool ListMonitorsRequested = false;

namespace {

constexpr char UsageText[] =
    "Usage: tftpattern [--monitor NAME] | --list-monitors | --help | --version\n"
    "\n"
    "Full-screen test patterns for adjusting and testing flat-panel displays:\n"
    "one-pixel checkerboards and solid fields on the primary monitor, at the\n"
    "resolution it runs in now, to set an analogue panel's clock and phase, see\n"
    "its inversion flicker and find stuck or dead pixels.\n"
    "\n"
    "Run without arguments, it takes over the screen of the Wayland compositor\n"
    "it finds (WAYLAND_DISPLAY), or else of the X server at DISPLAY: the\n"
    "primary monitor, where the desktop has one.\n"
    "\n"
    "Keys of the number row, held:\n"
    "  1 2 3      solid red, green, blue\n"
    "  4          white checkerboard\n"
    "  0          solid black\n"
    "  Shift+1-4  red, green, blue, white checkerboard\n"
    "  Ctrl+1-4   the same checkerboard, inverted\n"
    "  Shift+Ctrl+digit, or two digits: alternate the two pictures every frame\n"
    "\n"
    "Escape or a click of the left mouse button leaves.\n"
    "\n"
    "Options:\n"
    "      --monitor NAME   cover the monitor of that name instead (as the\n"
    "                       desktop's display settings name it, e.g. HDMI-1)\n"
    "      --list-monitors  list the monitors, their modes, places and scales,\n"
    "                       marking the default one, and exit\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "See tftpattern(1) for more.\n";

enum class Request { Run, ListMonitors, Help, Version };

bool IsOption(std::string_view argument) {
    return argument.size() > 1 && argument[0] == '-';
}

// One line on stderr naming the option that lacks its value.
int RefuseMissingValue(std::string_view option) {
    Say("option '%.*s' needs a monitor's name; try 'tftpattern --help'",
        static_cast<int>(option.size()), option.data());
    return 2;
}

// One line on stderr naming the argument; the usual status of a usage error.
// Say shows an argument's control characters as '?', so a pasted escape
// sequence or newline cannot reach the terminal or split the line.
int Refuse(std::string_view argument, bool optionsEnded) {
    Say("%s '%.*s'; try 'tftpattern --help'",
        !optionsEnded && IsOption(argument) ? "unknown option" : "unexpected argument",
        static_cast<int>(argument.size()), argument.data());
    return 2;
}

int Answer(const char* text) {
    std::fputs(text, stdout);
    return FinishStandardOutput();
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const argv[]) {
    // Every argument must be known before any is answered, so a mistyped
    // one is reported even next to --help.
    // --help or --version, whichever comes first, goes before --list-monitors,
    // which goes before a run.
    Request request = Request::Run;
    const auto ask = [&request](Request asked) {
        if (request == Request::Run || request == Request::ListMonitors) {
            request = asked;
        }
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            ask(Request::Help);
        } else if (!optionsEnded && argument == "--version") {
            ask(Request::Version);
        } else if (!optionsEnded && argument == "--list-monitors") {
            ask(Request::ListMonitors);
        } else if (!optionsEnded && argument == "--monitor") {
            if (i + 1 == argc || *argv[i + 1] == '\0') {
                return RefuseMissingValue(argument);
            }
            RequestedMonitor = argv[++i];
        } else if (!optionsEnded && argument.starts_with("--monitor=")) {
            if (argument.size() == std::strlen("--monitor=")) {
                return RefuseMissingValue("--monitor");
            }
            RequestedMonitor = argv[i] + std::strlen("--monitor=");
        } else {
            return Refuse(argument, optionsEnded);
        }
    }
    switch (request) {
        case Request::Help:
            return Answer(UsageText);
        case Request::Version:
            return Answer("tftpattern " TFTPATTERN_VERSION "\n");
        case Request::ListMonitors:
            ListMonitorsRequested = true;
            break;
        case Request::Run:
            break;
    }
    return std::nullopt;
}

// A full disk or a closed pipe is an error, not a success.
int FinishStandardOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Say("cannot write to standard output: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}
