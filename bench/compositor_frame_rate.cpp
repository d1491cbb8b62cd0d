// The real program and a bare client on sway's headless output at 240 Hz,
// at 1920x1080 and 2560x1440: frames a second as each commits them (from
// libwayland's own log of each), the program's line on the refreshes its
// alternation covered and those that showed the same phase twice (where
// the compositor reports its frames: sway 1.7's headless output does not),
// and CPU of each and of the compositor. The bare client, full screen too,
// commits a frame on every frame callback and changes one pixel of it: what
// the compositor gives a client that costs it almost nothing. It measures,
// it does not judge.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "alternation_line.h"
#include "compositor.h"
#include "harness.h"

namespace {

constexpr double HoldSeconds = 5;
constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};

struct Row {
    double framesPerSecond = 0;
    double clientCpu = 0;  // share of one core
    double compositorCpu = 0;
    std::optional<AlternationLine> line;  // the program's
};

// Surface commits in a WAYLAND_DEBUG=client log so far (libwayland 1.21
// writes wl_surface@3, 1.23 wl_surface#3).
long CommitsIn(const std::string& path) {
    std::ifstream log(path);
    long commits = 0;
    for (std::string line; std::getline(log, line);) {
        commits += line.find("-> wl_surface") != std::string::npos &&
                   line.find(".commit()") != std::string::npos;
    }
    return commits;
}

// Frames a second and CPU over the hold, from a running client's log.
void MeasureHold(const TestCompositor& compositor, pid_t client, const std::string& log, Row& row) {
    const long commitsBefore = CommitsIn(log);
    const double clientBefore = CpuSeconds(client);
    const double compositorBefore = CpuSeconds(compositor.pid);
    Sleep(HoldSeconds);
    row.framesPerSecond = (CommitsIn(log) - commitsBefore) / HoldSeconds;
    row.clientCpu = (CpuSeconds(client) - clientBefore) / HoldSeconds;
    row.compositorCpu = (CpuSeconds(compositor.pid) - compositorBefore) / HoldSeconds;
}

Row MeasureBareClient(const TestCompositor& compositor) {
    const std::string log = compositor.runtimeDir + "/bare-client.log";
    std::vector<std::string> environment = CompositorEnvironment(compositor);
    environment.push_back("WAYLAND_DEBUG=client");
    const pid_t client = fork();
    if (client == 0) {
        for (const std::string& entry : environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) {
            _exit(127);
        }
        const std::string width = std::to_string(FirstOutputWidth(compositor.options));
        const std::string height = std::to_string(FirstOutputHeight(compositor.options));
        execl(BARE_CLIENT, BARE_CLIENT, width.c_str(), height.c_str(), nullptr);
        _exit(127);
    }
    Row row;
    Sleep(1);
    MeasureHold(compositor, client, log, row);
    if (row.framesPerSecond == 0) {
        std::ifstream said(log);
        const std::string text((std::istreambuf_iterator<char>(said)), {});
        std::fprintf(stderr, "the bare client committed nothing; its log ends:\n%s\n",
                     text.substr(text.size() > 800 ? text.size() - 800 : 0).c_str());
    }
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
    return row;
}

Row MeasureProgram(TestCompositor& compositor) {
    std::vector<std::string> environment = CompositorEnvironment(compositor);
    environment.push_back("WAYLAND_DEBUG=client");
    RunningProgram program = StartProgram("", environment);
    Row row;
    if (!WaitForOutput(compositor, StartPattern, 20)) {
        std::fprintf(stderr, "the start pattern never showed: %s\n",
                     ProgramErrors(program).substr(0, 500).c_str());
        StopProgram(program);
        return row;
    }
    PressKey(compositor, "LFSH");
    PressKey(compositor, "LCTL");
    Sleep(0.2);
    PressKey(compositor, "AE04");
    Sleep(0.5);
    MeasureHold(compositor, program.pid, program.stderrPath, row);
    ReleaseKey(compositor, "AE04");
    ReleaseKey(compositor, "LCTL");
    ReleaseKey(compositor, "LFSH");
    Sleep(0.3);
    TapKey(compositor, "ESC");
    WaitForExit(program, 20);
    row.line = ReadAlternationLine(ProgramOutput(program));
    StopProgram(program);
    return row;
}

void PrintRow(int width, int height, int hertz, const char* client, const Row& row) {
    std::printf("%4dx%-5d %4d %-14s %9.1f", width, height, hertz, client, row.framesPerSecond);
    if (row.line) {
        std::printf(" %10ld %9ld", row.line->refreshes, row.line->repeats);
    } else {
        std::printf(" %10s %9s", "-", "-");
    }
    std::printf(" %10.0f%% %13.0f%%\n", row.clientCpu * 100, row.compositorCpu * 100);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::printf("%-10s %4s %-14s %9s %10s %9s %11s %14s\n", "screen", "Hz", "client", "frames/s",
                "refreshes", "repeats", "client CPU", "compositor CPU");
    const int hertz = 240;
    for (const auto& size : {std::array{1920, 1080}, std::array{2560, 1440}}) {
        CompositorOptions options;
        options.refreshHertz = hertz;
        options.firstWidth = size[0];
        options.firstHeight = size[1];
        const std::string why = WhyUnavailable(Desktop::Sway, options);
        if (!why.empty()) {
            std::printf("sway: %s\n", why.c_str());
            return 0;
        }
        std::fflush(stdout);  // the bare client, forked, must not write it again
        TestCompositor compositor = StartCompositor(Desktop::Sway, options);
        PrintRow(size[0], size[1], hertz, "bare client", MeasureBareClient(compositor));
        PrintRow(size[0], size[1], hertz, "tftpattern", MeasureProgram(compositor));
        StopCompositor(compositor);
    }
}
