// The real program on Xvfb: time from starting it to its first frame on the
// screen; then, while Shift+Ctrl+4 alternates the two phases, frames a
// second as the X server reports them, refreshes that brought no frame (and
// those a bare client missed over the same time), refreshes that showed two
// frames, skipped presents, CPU of the program and of the server; and the
// program's peak memory. Prints a table; it measures, it does not judge.
//
// As root a second table sets, at 1920x1080 and 3840x2160, the program
// without the right to real-time scheduling beside the program making
// itself real-time, the X server normal beside the server SCHED_FIFO (as
// desktop compositors run), quiet and with two busy loops on the two cores;
// and a third, at 144 and 240 Hz, both real-time, from 640x480 to 2560x1440.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "harness.h"
#include "present_watch.h"

namespace {

struct Result {
    double firstFrameMs;
    Pacing pacing;
    long refreshes;     // from the first frame to the last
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

struct Setting {
    bool programRealtime;  // else run without the right to it
    bool serverRealtime;
    int busyLoops;
    int hertz = 60;  // the server's refresh rate
};

// A script that runs the program without CAP_SYS_NICE, with RLIMIT_RTPRIO 0
// and no system bus: it cannot make itself real-time.
std::string UnprivilegedProgram() {
    const std::string path = "/tmp/tftpattern-bench-unprivileged";
    const char* other = std::getenv("TFTPATTERN_UNDER_TEST");
    std::ofstream script(path);
    script << "#!/bin/sh\nulimit -r 0\nDBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent exec "
           << "setpriv --inh-caps=-all --bounding-set=-sys_nice '"
           << (other != nullptr ? other : TFTPATTERN_BINARY) << "' \"$@\"\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

TestServer StartServerFor(int width, int height, const Setting& setting) {
    const std::vector<std::string> extra = {"-br", "-fakescreenfps", std::to_string(setting.hertz)};
    return setting.serverRealtime ? StartRealtimeXvfb(width, height, extra)
                                  : StartXvfb(width, height, extra);
}

Result Measure(int width, int height, double holdSeconds, Setting setting = {true, false, 0}) {
    TestServer server = StartServerFor(width, height, setting);
    Display* x = server.connection;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> environment;
    if (!setting.programRealtime) {
        environment.push_back("TFTPATTERN_UNDER_TEST=" + UnprivilegedProgram());
    }
    RunningProgram program = StartProgram(server.display, environment);
    std::vector<pid_t> busy;
    for (int loop = 0; loop < setting.busyLoops; ++loop) {
        busy.push_back(StartBusyLoop());
    }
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
        result.refreshes =
            static_cast<long>(watch.completed.back().msc - watch.completed.front().msc) + 1;
        result.watchMissed =
            RefreshesTheWatchMissed(watch, watch.completed.front().msc, watch.completed.back().msc);
    }
    ReleaseKey(x, "AE04");
    ReleaseKey(x, "LCTL");
    ReleaseKey(x, "LFSH");
    StopWatching(watch);
    for (pid_t pid : busy) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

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
    if (geteuid() != 0) {
        return 0;
    }
    const Setting settings[] = {
        {false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 0},
        {false, false, 2}, {true, false, 2}, {false, true, 2}, {true, true, 2},
    };
    std::printf("\n%-10s %-7s %-9s %-9s %9s %9s %12s %12s %11s\n", "screen", "load", "program",
                "server", "frames/s", "no frame", "bare missed", "program CPU", "server CPU");
    for (const auto& size : {std::array{1920, 1080}, std::array{3840, 2160}}) {
        for (const Setting& setting : settings) {
            const Result r = Measure(size[0], size[1], 5, setting);
            std::printf("%4dx%-5d %-7s %-9s %-9s %9.1f %9ld %12ld %11.0f%% %10.0f%%\n", size[0],
                        size[1], setting.busyLoops > 0 ? "busy" : "quiet",
                        setting.programRealtime ? "real-time" : "normal",
                        setting.serverRealtime ? "FIFO" : "normal", r.pacing.perSecond,
                        r.pacing.refreshesWithout, r.watchMissed, r.programCpu * 100,
                        r.serverCpu * 100);
            std::fflush(stdout);
        }
    }
    std::printf("\n%-10s %6s %9s %12s %9s %12s %12s %11s\n", "screen", "Hz", "frames/s",
                "refreshes", "no frame", "bare missed", "program CPU", "server CPU");
    for (const int hertz : {144, 240}) {
        for (const auto& size :
             {std::array{640, 480}, std::array{1920, 1080}, std::array{2560, 1440}}) {
            const Result r = Measure(size[0], size[1], 5, {true, true, 0, hertz});
            std::printf("%4dx%-5d %6d %9.1f %12ld %9ld %12ld %11.0f%% %10.0f%%\n", size[0], size[1],
                        hertz, r.pacing.perSecond, r.refreshes, r.pacing.refreshesWithout,
                        r.watchMissed, r.programCpu * 100, r.serverCpu * 100);
            std::fflush(stdout);
        }
    }
}
