// The real program on each display server the tests start, five starts
// each: the time from starting it to its first full-size frame, and on
// Wayland from the compositor's first configure to that frame (both from
// libwayland's log of the program); then the time from a storm of 400 taps
// ending in Escape to the program's end, where the server takes a burst.
// Prints the median and the worst of each; it measures, it does not judge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "compositor.h"
#include "harness.h"
#include "protocol_log.h"

namespace {

constexpr int Starts = 5;
constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};

struct Times {
    std::vector<double> toFirstFrame;      // ms
    std::vector<double> configureToFrame;  // ms; Wayland only
    double stormToExit = -1;               // ms; -1 where no burst can be sent
};

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The root is black (-br): the start pattern's first two pixels, black then
// white, show only once the program has presented.
Times OnXvfb() {
    Times times;
    TestServer server = StartXvfb(OutputWidth, OutputHeight, {"-br"});
    Display* x = server.connection;
    for (int run = 0; run <= Starts; ++run) {
        const auto start = std::chrono::steady_clock::now();
        RunningProgram program = StartProgram(server.display);
        while (!ShowsPicture(x, 0, 0, 2, 1, StartPattern) && MsSince(start) < 30000) {
        }
        const double toFrame = MsSince(start);
        if (run < Starts) {
            times.toFirstFrame.push_back(toFrame);
            TapKey(x, "ESC");
        } else {
            SendBurst(x, TapStormThenEscape(400));
            times.stormToExit = WaitForExitTimed(program, 60).seconds * 1000;
        }
        WaitForExit(program, 20);
        StopProgram(program);
        // The window leaves the black root before the next start.
        for (int wait = 0; wait < 100 && ShowsPicture(x, 0, 0, 2, 1, StartPattern); ++wait) {
            Sleep(0.02);
        }
    }
    StopServer(server);
    return times;
}

Times OnCompositor(Desktop desktop) {
    Times times;
    // weston has whole scales only.
    TestCompositor compositor = StartCompositor(desktop, {desktop == Desktop::Weston ? 2.0 : 1.5});
    const bool bursts = desktop == Desktop::Sway || desktop == Desktop::KWin;
    for (int run = 0; run < Starts + (bursts ? 1 : 0); ++run) {
        std::vector<std::string> environment = CompositorEnvironment(compositor);
        environment.push_back("WAYLAND_DEBUG=client");
        RunningProgram program = StartProgram("", environment);
        if (!WaitForOutput(compositor, StartPattern, 30)) {
            StopProgram(program);
            StopCompositor(compositor);
            throw std::runtime_error(DesktopName(desktop) + ": no start pattern");
        }
        if (run < Starts) {
            TapKey(compositor, "ESC");
            WaitForExit(program, 20);
            const ProtocolLog log = ReadProtocolLog(ProgramErrors(program));
            times.toFirstFrame.push_back(log.firstFullFrame - log.firstRequest);
            times.configureToFrame.push_back(log.firstFullFrame - log.firstConfigure);
        } else {
            SendBurst(compositor, TapStormThenEscape(400));
            times.stormToExit = WaitForExitTimed(program, 60).seconds * 1000;
        }
        StopProgram(program);
        // The window leaves the output before the next start.
        for (int wait = 0; wait < 50 && OutputShows(compositor, StartPattern, nullptr); ++wait) {
            Sleep(0.1);
        }
    }
    StopCompositor(compositor);
    return times;
}

// "median / worst", or "-" where nothing was measured.
std::string MedianAndWorst(std::vector<double> values) {
    if (values.empty()) {
        return "-";
    }
    std::sort(values.begin(), values.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.1f / %.1f", values[values.size() / 2], values.back());
    return text;
}

void PrintRow(const char* server, const Times& times) {
    char storm[24] = "-";
    if (times.stormToExit >= 0) {
        std::snprintf(storm, sizeof storm, "%.1f", times.stormToExit);
    }
    std::printf("%-16s %22s %22s %18s\n", server, MedianAndWorst(times.toFirstFrame).c_str(),
                MedianAndWorst(times.configureToFrame).c_str(), storm);
}

}  // namespace

int main() {
    std::printf("times in ms, median / worst of %d starts at 1920x1080 (Wayland at 150%%, weston "
                "200%%)\n",
                Starts);
    std::printf("start: Xvfb from starting the program to its pixels on the screen, Wayland "
                "from its first request to its first full-size commit\n");
    std::printf("%-16s %22s %22s %18s\n", "server", "start to first frame",
                "configure to frame", "storm+Esc to exit");
    PrintRow("Xvfb", OnXvfb());
    for (const Desktop desktop : {Desktop::Sway, Desktop::Weston, Desktop::KWin, Desktop::Mutter}) {
        try {
            PrintRow(DesktopName(desktop).c_str(), OnCompositor(desktop));
        } catch (const std::exception& error) {
            std::printf("%-16s %s\n", DesktopName(desktop).c_str(), error.what());
        }
    }
}
