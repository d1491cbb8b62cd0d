// labwc, cage and phoc run inside a headless sway of the test's own, each of
// their outputs (WL-1, WL-2) a window of wlroots' wayland backend that fills
// one of sway's outputs at scale 1. sway's virtual keyboard and pointer reach
// them through those windows (cage 0.1.4 offers no virtual input, phoc makes
// a seat only for a real device), and sway's screenshots show their outputs
// pixel for pixel: sway composes each window, so a compositor that hands a
// full-screen buffer straight to its output (cage 0.1.4, phoc 0.24 at scale
// 1, whose own screencopy then gives black) is seen like any other. Like
// sway, they run as nobody when the test runs as root.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "desktops.h"

struct NestedState {
    TestCompositor host;
};

namespace {

constexpr uid_t Nobody = 65534;

// The ids sway gives the nested compositor's windows, in the order they
// were made (the order of the outputs). In sway's tree a view's id comes
// before its pid, with no other id between.
std::vector<long> NestedWindows(const TestCompositor& compositor) {
    const TestCompositor& host = compositor.nested->host;
    const std::string ipc = FindInFolder(host.runtimeDir, "sway-ipc.", ".sock");
    const std::string line = "swaymsg -s '" + ipc + "' -t get_tree 2>/dev/null";
    FILE* swaymsg = popen(line.c_str(), "r");
    std::vector<long> windows;
    if (swaymsg == nullptr) {
        return windows;
    }
    long id = -1;
    char text[1024];
    while (std::fgets(text, sizeof text, swaymsg) != nullptr) {
        long number = 0;
        if (std::sscanf(text, " \"id\": %ld", &number) == 1) {
            id = number;
        } else if (std::sscanf(text, " \"pid\": %ld", &number) == 1 && number == compositor.pid) {
            windows.push_back(id);
        }
    }
    pclose(swaymsg);
    std::sort(windows.begin(), windows.end());
    return windows;
}

// What the compositor said, for an error message.
std::string CompositorLog(const TestCompositor& compositor) {
    std::ifstream said(compositor.runtimeDir + "/compositor.log");
    std::stringstream text;
    text << said.rdbuf();
    return text.str();
}

int OutputCount(const TestCompositor& compositor) {
    return compositor.options.secondScale > 0 ? 2 : 1;
}

// How many of the compositor's outputs have their full size, as
// wlr-output-management reports them; -1 where it cannot say (cage 0.1).
int FullSizeOutputs(const TestCompositor& compositor) {
    const std::string line = "WAYLAND_DISPLAY='" + compositor.socket + "' wlr-randr 2>/dev/null";
    FILE* randr = popen(line.c_str(), "r");
    if (randr == nullptr) {
        return -1;
    }
    const std::string full = std::to_string(OutputWidth) + "x" + std::to_string(OutputHeight);
    int count = 0;
    char text[512];
    while (std::fgets(text, sizeof text, randr) != nullptr) {
        const std::string_view said = text;
        count += said.find(full) != said.npos && said.find("current") != said.npos;
    }
    const int status = pclose(randr);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
}

}  // namespace

// The bound is generous: on a busy machine two compositors and wlr-randr share
// the cores.
void WaitForFullSizeOutputs(const TestCompositor& compositor) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const int full = FullSizeOutputs(compositor);
        if (full == OutputCount(compositor)) {
            return;
        }
        if (full < 0) {
            Sleep(0.5);
            return;
        }
        Sleep(0.05);
    }
    throw std::runtime_error(DesktopName(compositor.desktop) + "'s outputs never took " +
                             "the size of their windows");
}

void PlaceNestedWindows(TestCompositor& compositor) {
    TestCompositor& host = compositor.nested->host;
    std::vector<long> windows;
    for (int wait = 0;
         wait < 200 && windows.size() < static_cast<std::size_t>(OutputCount(compositor)); ++wait) {
        Sleep(0.05);
        windows = NestedWindows(compositor);
    }
    if (windows.size() != static_cast<std::size_t>(OutputCount(compositor))) {
        throw std::runtime_error(DesktopName(compositor.desktop) + " made " +
                                 std::to_string(windows.size()) + " windows in sway; it said " +
                                 CompositorLog(compositor));
    }
    for (std::size_t output = 0; output < windows.size(); ++output) {
        const std::string window = "'[con_id=" + std::to_string(windows[output]) + "]' ";
        Swaymsg(host, window + "move container to output HEADLESS-" + std::to_string(output + 1));
    }
    Swaymsg(host, "'[con_id=" + std::to_string(windows[0]) + "]' focus");
    WaitForFullSizeOutputs(compositor);
    // Off the middle, as on sway: the compositor learns where the pointer is.
    SwayPointerTo(host, -OutputWidth / 4);
}

void PrepareNested(TestCompositor& compositor) {
    compositor.nested = new NestedState;
    const bool two = compositor.options.secondScale > 0;
    compositor.nested->host = StartCompositor(Desktop::Sway, {1, two ? 1.0 : 0.0});
    compositor.runtimeDir = MakeRuntimeDir(geteuid() == 0 ? Nobody : static_cast<uid_t>(-1));
}

std::string WriteNestedFile(const TestCompositor& compositor, const std::string& name,
                            const std::string& text) {
    const std::string path = compositor.runtimeDir + "/" + name;
    std::ofstream(path) << text;
    if (geteuid() == 0 && chown(path.c_str(), Nobody, Nobody) != 0) {
        throw std::runtime_error("cannot give " + name + " away");
    }
    return path;
}

void LaunchNested(TestCompositor& compositor, const std::vector<std::string>& command,
                  const std::vector<std::string>& environment) {
    const std::string folder = compositor.runtimeDir;
    const std::string log = folder + "/compositor.log";
    const std::string outputs = std::to_string(OutputCount(compositor));
    const std::string hostSocket = compositor.nested->host.socket;
    const bool root = geteuid() == 0;
    compositor.pid = fork();
    if (compositor.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A group of its own, with the clients it starts (cage's own client
        // outlives cage), all ended at stop.
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(output, 1);
        dup2(output, 2);
        if (root && (fchown(output, Nobody, Nobody) != 0 || setgroups(0, nullptr) != 0 ||
                     setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
            _exit(126);
        }
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("WAYLAND_DISPLAY", hostSocket.c_str(), 1);
        setenv("WLR_BACKENDS", "wayland", 1);
        setenv("WLR_WL_OUTPUTS", outputs.c_str(), 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        ExecWith(command, environment);
    }
    if (compositor.pid < 0) {
        throw std::runtime_error("cannot start " + command[0]);
    }
    for (int wait = 0; wait < 200 && compositor.socket.empty(); ++wait) {
        Sleep(0.05);
        compositor.socket = FindInFolder(folder, "wayland-", "");
        if (waitpid(compositor.pid, nullptr, WNOHANG) == compositor.pid) {
            compositor.pid = -1;
            throw std::runtime_error(command[0] + " ended at start: " + CompositorLog(compositor));
        }
    }
    if (compositor.socket.empty()) {
        throw std::runtime_error(command[0] + " made no socket");
    }
}

void StopNested(TestCompositor& compositor) {
    const pid_t group = compositor.pid;
    EndProcess(compositor.pid);
    if (group > 0) {
        kill(-group, SIGKILL);
    }
    if (compositor.nested != nullptr) {
        StopCompositor(compositor.nested->host);
    }
    delete compositor.nested;
    compositor.nested = nullptr;
}

int WlrRandr(const TestCompositor& compositor, const std::string& arguments) {
    const std::string line =
        "WAYLAND_DISPLAY='" + compositor.socket + "' wlr-randr " + arguments + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both places are given, the first once more at the end: labwc leaves an
// output whose place does not change where it was put automatically, after
// the other. The compositor may announce its outputs a moment after it
// takes clients: refused settings are tried again for a while.
void SetScalesWithWlrRandr(const TestCompositor& compositor) {
    const CompositorOptions& options = compositor.options;
    std::ostringstream arguments;
    arguments << "--output WL-1 --scale " << options.scale << " --pos 0,0";
    if (options.secondScale > 0) {
        arguments << " --output WL-2 --scale " << options.secondScale << " --pos "
                  << static_cast<int>(OutputWidth / options.scale) << ",0";
    }
    for (int attempt = 0; WlrRandr(compositor, arguments.str()) != 0; ++attempt) {
        if (attempt == 50) {
            throw std::runtime_error(DesktopName(compositor.desktop) +
                                     " took no scale through wlr-randr");
        }
        Sleep(0.1);
    }
    if (options.secondScale > 0 && WlrRandr(compositor, "--output WL-1 --pos 0,0") != 0) {
        throw std::runtime_error(DesktopName(compositor.desktop) + " refused a place");
    }
}

bool OnPath(const char* program) {
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        if (access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

Screenshot NestedScreenshot(const TestCompositor& compositor, int output) {
    return SwayScreenshot(compositor.nested->host, output);
}

void NestedKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down) {
    SwayKey(compositor.nested->host, evdevCode, down);
}

void NestedButton(TestCompositor& compositor, std::uint32_t button, bool down) {
    SwayButton(compositor.nested->host, button, down);
}

void NestedPointerTo(TestCompositor& compositor, int nudge) {
    SwayPointerTo(compositor.nested->host, nudge);
}
