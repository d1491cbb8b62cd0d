// The real program on Xvfb: time from starting it to its first frame on the
// screen; then, while Shift+Ctrl+4 alternates the two phases, frames a
// second as the X server reports them, refreshes that brought no frame (and
// those a bare client missed over the same time), refreshes that showed two
// frames, skipped presents, CPU of the program and of the server; and the
// program's peak memory. Prints a table; it measures, it does not judge.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "harness.h"
#include "present_watch.h"

namespace {

struct Result {
    double firstFrameMs;
    Pacing pacing;
    long watchMissed;   // refreshes a bare client missed over the same time
    double programCpu;  // share of one core
    double serverCpu;
    double peakMiB;
};

// The screen's root is black (-br), so the first two pixels of the start
// pattern, black then white, show only once the program has presented.
double MsToFirstFrame(Display* display, std::chrono::steady_clock::time_point start) {
    while (!ShowsPicture(display, 0, 0, 2, 1, {Picture::Checkerboard, XWhite, 0})) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            return -1;
        }
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

Result Measure(int width, int height, double holdSeconds) {
    TestServer server = StartXvfb(width, height, {"-br"});
    Display* x = server.connection;
    const auto start = std::chrono::steady_clock::now();
    RunningProgram program = StartProgram(server.display);
    Result result = {};
    result.firstFrameMs = MsToFirstFrame(x, start);

    PresentWatch watch;
    WatchPresents(watch, server.display, FindProgramWindow(x, 5));
    PressKey(x, "LFSH");
    PressKey(x, "LCTL");
    PressKey(x, "AE04");
    Sleep(0.5);
    const double programBefore = CpuSeconds(program.pid);
    const double serverBefore = CpuSeconds(server.pid);
    watch.completed.clear();
    CollectPresents(watch, holdSeconds);
    result.programCpu = (CpuSeconds(program.pid) - programBefore) / holdSeconds;
    result.serverCpu = (CpuSeconds(server.pid) - serverBefore) / holdSeconds;
    result.pacing = PacingOf(watch.completed);
    if (!watch.completed.empty()) {
        result.watchMissed =
            RefreshesTheWatchMissed(watch, watch.completed.front().msc, watch.completed.back().msc);
    }
    ReleaseKey(x, "AE04");
    ReleaseKey(x, "LCTL");
    ReleaseKey(x, "LFSH");
    StopWatching(watch);

    TapKey(x, "ESC");
    int status = 0;
    rusage usage = {};
    wait4(program.pid, &status, 0, &usage);
    program.pid = -1;
    result.peakMiB = usage.ru_maxrss / 1024.0;
    StopProgram(program);
    StopServer(server);
    return result;
}

}  // namespace

int main() {
    std::printf("%-10s %12s %9s %9s %12s %12s %6s %12s %11s %9s\n", "screen", "first frame",
                "frames/s", "no frame", "bare missed", "two in one", "skips", "program CPU",
                "server CPU", "peak MiB");
    const int sizes[][2] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    for (const auto& size : sizes) {
        const Result r = Measure(size[0], size[1], 5);
        std::printf("%4dx%-5d %9.0f ms %9.1f %9ld %12ld %12d %6d %11.0f%% %10.0f%% %9.0f\n",
                    size[0], size[1], r.firstFrameMs, r.pacing.perSecond, r.pacing.refreshesWithout,
                    r.watchMissed, r.pacing.sharedRefreshes, r.pacing.skipped, r.programCpu * 100,
                    r.serverCpu * 100, r.peakMiB);
    }
}
