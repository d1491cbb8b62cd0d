// mutter headless with virtual monitors Meta-0 and Meta-1, on a session bus
// of the test's own, with pipewire and wireplumber for its screen casts. A
// helper (mutter_session.py) holds one remote-desktop session for the
// compositor's whole life (mutter ends the session with the D-Bus connection
// that made it): keys, buttons and pointer motion go through it, and
// screenshots are frames of a screen cast of each output that draws the
// pointer in.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "desktops.h"

#ifndef MUTTER_SESSION_SCRIPT
#define MUTTER_SESSION_SCRIPT "mutter_session.py"
#endif

struct MutterState {
    pid_t bus = -1;
    pid_t pipewire = -1;
    pid_t wireplumber = -1;
    pid_t helper = -1;
    FILE* toHelper = nullptr;
    FILE* fromHelper = nullptr;
};

namespace {

constexpr std::uint32_t KeyLeftAlt = 56;
constexpr std::uint32_t KeyF4 = 62;

// A bus that starts no services of its own: everything on it is started
// here, and ends with the compositor.
void WriteBusConfig(const std::string& path, const std::string& folder) {
    std::ofstream(path) << "<busconfig><type>session</type>"
                        << "<listen>unix:dir=" << folder << "</listen><auth>EXTERNAL</auth>"
                        << "<policy context=\"default\"><allow send_destination=\"*\"/>"
                        << "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                        << "</busconfig>\n";
}

bool IsWhole(double scale) {
    return scale == static_cast<int>(scale);
}

// Fractional scales need mutter's scaled framebuffers, read at its start;
// whole ones have mutter's default layout unless they are asked for.
void WriteSettings(const std::string& configHome, const CompositorOptions& options) {
    const std::string folder = configHome + "/glib-2.0/settings";
    std::filesystem::create_directories(folder);
    const bool scaled =
        options.scaledFramebuffers || !IsWhole(options.scale) || !IsWhole(options.secondScale);
    std::ofstream(folder + "/keyfile")
        << "[org/gnome/mutter]\n"
        << (scaled ? "experimental-features=['scale-monitor-framebuffer']\n" : "");
}

// What mutter, pipewire, wireplumber and the helper share: the test's
// folders only, nothing of the user's.
std::vector<std::string> SessionEnvironment(const TestCompositor& compositor) {
    const std::string& folder = compositor.runtimeDir;
    return {"PATH=/usr/bin:/bin",
            "HOME=" + folder,
            "XDG_RUNTIME_DIR=" + folder,
            "XDG_CONFIG_HOME=" + folder + "/config",
            "XDG_STATE_HOME=" + folder + "/state",
            "XDG_DATA_HOME=" + folder + "/data",
            "XDG_CACHE_HOME=" + folder + "/cache",
            "DBUS_SESSION_BUS_ADDRESS=" + compositor.busAddress,
            "GSETTINGS_BACKEND=keyfile"};
}

// Starts a command that dies with the test; its output goes nowhere unless
// the pipes are given (input, output: the child's ends).
pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            int input = -1, int output = -1) {
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(input >= 0 ? input : null, 0);
        dup2(output >= 0 ? output : null, 1);
        dup2(null, 2);
        clearenv();
        ExecWith(command, environment);
    }
    return pid;
}

void WaitForFile(const std::string& path, const std::string& maker) {
    for (int wait = 0; access(path.c_str(), F_OK) != 0; ++wait) {
        if (wait == 200) {
            throw std::runtime_error(maker + " did not start");
        }
        Sleep(0.02);
    }
}

std::string FormatScale(double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

void StartHelper(TestCompositor& compositor) {
    MutterState* state = compositor.mutter;
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    state->helper =
        Spawn({"/usr/bin/python3", MUTTER_SESSION_SCRIPT, FormatScale(compositor.options.scale),
               FormatScale(compositor.options.secondScale)},
              SessionEnvironment(compositor), input[0], output[1]);
    close(input[0]);
    close(output[1]);
    state->toHelper = fdopen(input[1], "w");
    state->fromHelper = fdopen(output[0], "r");
}

std::string ReadLine(MutterState* state) {
    std::string line;
    for (int c; (c = std::fgetc(state->fromHelper)) != EOF && c != '\n';) {
        line += static_cast<char>(c);
    }
    if (line.empty()) {
        throw std::runtime_error("the mutter session helper ended");
    }
    if (line.starts_with("error ")) {
        throw std::runtime_error("mutter: " + line.substr(6));
    }
    return line;
}

// Sends one command to the helper; returns its first answer line.
std::string Ask(const TestCompositor& compositor, const std::string& command) {
    MutterState* state = compositor.mutter;
    if (state == nullptr || state->toHelper == nullptr) {
        throw std::runtime_error("mutter is not running");
    }
    if (std::fprintf(state->toHelper, "%s\n", command.c_str()) < 0 ||
        std::fflush(state->toHelper) != 0) {
        throw std::runtime_error("the mutter session helper ended");
    }
    return ReadLine(state);
}

void Do(TestCompositor& compositor, const std::string& command) {
    const std::string answer = Ask(compositor, command);
    if (answer != "ok") {
        throw std::runtime_error("mutter session helper: " + answer);
    }
}

}  // namespace

void StartMutter(TestCompositor& compositor) {
    compositor.mutter = new MutterState;
    MutterState* state = compositor.mutter;
    // A write to a helper that died fails instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    compositor.runtimeDir = MakeRuntimeDir();
    const std::string folder = compositor.runtimeDir;
    WriteBusConfig(folder + "/bus.conf", folder);
    WriteSettings(folder + "/config", compositor.options);
    compositor.busAddress =
        StartAndReadLine({"dbus-daemon", "--config-file=" + folder + "/bus.conf", "--nofork"},
                         "--print-address=", &state->bus);
    const std::vector<std::string> environment = SessionEnvironment(compositor);
    state->pipewire = Spawn({"pipewire"}, environment);
    // wireplumber gives up when pipewire is not there yet.
    WaitForFile(folder + "/pipewire-0", "pipewire");
    state->wireplumber = Spawn({"wireplumber"}, environment);
    const std::string mode = std::to_string(OutputWidth) + "x" + std::to_string(OutputHeight);
    const int hertz = compositor.options.refreshHertz;
    const std::string firstMode = hertz == 60 ? mode : mode + "@" + std::to_string(hertz);
    std::vector<std::string> command = {"mutter",
                                        "--headless",
                                        "--wayland",
                                        "--no-x11",
                                        "--wayland-display=wayland-0",
                                        "--virtual-monitor",
                                        firstMode};
    if (compositor.options.secondScale > 0) {
        command.insert(command.end(), {"--virtual-monitor", mode});
    }
    compositor.pid = Spawn(command, environment);
    // The helper waits for mutter's services, sets the scales, opens its
    // session and reports ready.
    StartHelper(compositor);
    if (ReadLine(state) != "ready") {
        throw std::runtime_error("the mutter session helper did not start");
    }
    compositor.socket = folder + "/wayland-0";
    WaitForFile(compositor.socket, "mutter");
    MutterPointerTo(compositor, 0);
    // The seat shows the new virtual devices to clients a moment later.
    Sleep(0.2);
}

void StopMutter(TestCompositor& compositor) {
    MutterState* state = compositor.mutter;
    if (state != nullptr) {
        if (state->toHelper != nullptr) {
            std::fputs("quit\n", state->toHelper);
            std::fclose(state->toHelper);
            std::fclose(state->fromHelper);
            state->toHelper = nullptr;
            state->fromHelper = nullptr;
        }
        EndProcess(state->helper);
    }
    EndProcess(compositor.pid);
    if (state != nullptr) {
        EndProcess(state->wireplumber);
        EndProcess(state->pipewire);
        EndProcess(state->bus);
    }
    delete state;
    compositor.mutter = nullptr;
    compositor.busAddress.clear();
}

Screenshot MutterScreenshot(const TestCompositor& compositor, int output) {
    const std::string header = Ask(compositor, "shot " + std::to_string(output));
    Screenshot shot;
    if (std::sscanf(header.c_str(), "shot %d %d", &shot.width, &shot.height) != 2) {
        throw std::runtime_error("mutter session helper: " + header);
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(shot.width) * shot.height * 3);
    if (std::fread(rgb.data(), 1, rgb.size(), compositor.mutter->fromHelper) != rgb.size()) {
        throw std::runtime_error("mutter's screenshot is short");
    }
    shot.pixels.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
        shot.pixels[i] = rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    }
    return shot;
}

void MutterKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down) {
    Do(compositor, "key " + std::to_string(evdevCode) + (down ? " 1" : " 0"));
}

void MutterButton(TestCompositor& compositor, std::uint32_t button, bool down) {
    Do(compositor, "button " + std::to_string(button) + (down ? " 1" : " 0"));
}

// The helper takes positions in the first output's physical pixels.
void MutterPointerTo(TestCompositor& compositor, int nudge) {
    const double x = OutputWidth / 2 + nudge * compositor.options.scale;
    Do(compositor, "pointer " + FormatScale(x) + " " + std::to_string(OutputHeight / 2));
}

bool MutterRequestClose(TestCompositor& compositor) {
    MutterKey(compositor, KeyLeftAlt, true);
    MutterKey(compositor, KeyF4, true);
    MutterKey(compositor, KeyF4, false);
    MutterKey(compositor, KeyLeftAlt, false);
    return true;
}

bool MutterSetPrimary(TestCompositor& compositor, int output) {
    Do(compositor, "primary " + std::to_string(output));
    return true;
}
