/*
 * Starts and stops the X servers, helper processes and program runs that the display tests use,
 * and reads what they leave behind: exit status, standard output and error, windows, pixels and
 * CPU time. Every child is forked, tied to the test process with DieWithParent and replaced
 * through Exec. Servers and helpers report that they are ready by writing one line to a pipe,
 * which StartAndReadLine reads and StartServer turns into a display name. A run's output and
 * errors go to temporary files whose paths RunningProgram keeps until StopProgram kills, reaps and
 * deletes them. Keys are found by XKB name and injected through XTest, and pictures are checked by
 * reading the root window back against ExpectedPixel.
 */
#include "harness.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Converts fractional seconds to the steady clock's own duration, so a deadline is not moved by
// changes to the wall clock.
Clock::time_point Deadline(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Children die with the test process, so a failed test leaves nothing behind.
void DieWithParent() {
    // The setting is made in the child after fork, because fork clears it for the child; the
    // signal fires when the parent thread ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

[[noreturn]] void Exec(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    // execvp searches PATH, so commands such as "Xvfb" or "chrt" are given by bare name.
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    // 127 follows the shell's convention for a command that could not be run; _exit skips the
    // forked copy's atexit handlers and stdio flushing.
    _exit(127);
}

int StatusOf(int status) {
    // Shell-style status: a normal exit gives its code, and a death by signal gives 128 plus the
    // signal, so SIGTERM (15) reads as 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The dummy driver drives no hardware; input autodetection is off so the server never grabs the
// host's devices, and the Virtual size bounds the screen that xrandr may lay outputs across.
constexpr char XorgConfig[] = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 3000 1200
    EndSubSection
EndSection
)";

}  // namespace

std::string StartAndReadLine(std::vector<std::string> command, const std::string& fdPrefix,
                             pid_t* pid) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    // The pipe's write end is passed by number as the last argument; for servers the prefix is
    // empty, so the number lands right after "-displayfd". The descriptor is not close-on-exec,
    // which is why the child still has it after Exec.
    command.push_back(fdPrefix + std::to_string(pipeFds[1]));
    *pid = fork();
    if (*pid == 0) {
        DieWithParent();
        close(pipeFds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        Exec(command);
    }
    // The parent must close its own write end, or the read below would never see end-of-file when
    // the child dies without writing.
    close(pipeFds[1]);
    std::string line;
    char c;
    // The line is read one byte at a time and stops at the newline, so nothing the child writes
    // later is consumed; end-of-file before any byte leaves the line empty.
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(pipeFds[0]);
    // An empty line means the child exited or failed to exec before reporting readiness.
    if (line.empty()) {
        throw std::runtime_error(command[0] + " did not start");
    }
    return line;
}

TestServer StartServer(std::vector<std::string> command, bool connect) {
    TestServer server;
    const std::string number = StartAndReadLine(std::move(command), "", &server.pid);
    // The server writes its display number, for example "1\n", which becomes ":1"; atoi ignores
    // anything after the digits.
    server.display = ':' + std::to_string(std::atoi(number.c_str()));
    // Some tests need a server the harness must not connect to, for example one that refuses
    // unknown clients, so connecting is optional.
    server.connection = connect ? XOpenDisplay(server.display.c_str()) : nullptr;
    if (connect && server.connection == nullptr) {
        throw std::runtime_error("cannot connect to the test server " + server.display);
    }
    return server;
}

namespace {

std::vector<std::string> XvfbCommand(int width, int height, const std::vector<std::string>& extra,
                                     int depth) {
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> command = {"Xvfb"};
    command.insert(command.end(), extra.begin(), extra.end());
    // "-displayfd" must stay last, because StartAndReadLine appends the descriptor number that it
    // takes. "-noreset" keeps the server from resetting when its last client disconnects between
    // steps of a test.
    command.insert(command.end(),
                   {"-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-displayfd"});
    return command;
}

}  // namespace

TestServer StartXvfb(int width, int height, std::vector<std::string> extra, int depth) {
    return StartServer(XvfbCommand(width, height, extra, depth));
}

TestServer StartRealtimeXvfb(int width, int height, std::vector<std::string> extra) {
    // The server runs under SCHED_FIFO at priority 1; if that is not permitted, chrt exits without
    // writing the display number and StartServer throws.
    std::vector<std::string> command = {"chrt", "-f", "1"};
    const std::vector<std::string> xvfb = XvfbCommand(width, height, extra, 24);
    command.insert(command.end(), xvfb.begin(), xvfb.end());
    return StartServer(command);
}

TestServer StartXorgDummy() {
    // The folder holds the generated config and the server log, and is removed by StopServer.
    char name[] = "/tmp/tftpattern-xorg-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    const std::string folder = name;
    std::ofstream(folder + "/xorg.conf") << XorgConfig;
    TestServer server =
        StartServer({"Xorg", "-config", folder + "/xorg.conf", "-noreset", "-nolisten", "tcp",
                     "-logfile", folder + "/Xorg.log", "-novtswitch", "-sharevts", "-displayfd"});
    server.folder = folder;
    return server;
}

void StopServer(TestServer& server) {
    // Each part is reset after it is released, so a second call does nothing. Setting connection
    // to nullptr beforehand skips XCloseDisplay on a server that is already dead.
    if (server.connection != nullptr) {
        XCloseDisplay(server.connection);
        server.connection = nullptr;
    }
    if (server.pid > 0) {
        // SIGTERM and a blocking wait let the server exit in an orderly way before the next test
        // starts another one.
        kill(server.pid, SIGTERM);
        int status;
        waitpid(server.pid, &status, 0);
        server.pid = -1;
    }
    if (!server.folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(server.folder, ignored);
        server.folder.clear();
    }
}

namespace {

// In the child: the display and environment the test gives, never the
// Wayland compositor or system bus of the person running the tests (a test
// that wants one names its own), then the program with its arguments. TFTPATTERN_UNDER_TEST
// runs another build of the program, e.g. an older one, to see a test fail
// without a fix.
[[noreturn]] void ExecProgram(const std::string& display,
                              const std::vector<std::string>& environment,
                              std::vector<std::string> arguments) {
    DieWithParent();
    if (display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }
    // The Wayland socket path points nowhere, so only X is reachable unless a test's environment
    // entry overrides it.
    setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-none", 1);
    // Nor the machine's system bus, where real-time scheduling may be asked for.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    // The entries are applied after the fixed settings, so a test can override any of them. Each
    // entry, such as "DBUS_SESSION_BUS_ADDRESS=", sets that variable, and an empty value is still
    // a value.
    for (const std::string& entry : environment) {
        // putenv keeps a pointer to the string instead of copying it; the vector lives until exec,
        // which copies the environment.
        putenv(const_cast<char*>(entry.c_str()));
    }
    const char* other = std::getenv("TFTPATTERN_UNDER_TEST");
    arguments.insert(arguments.begin(), other != nullptr ? other : TFTPATTERN_BINARY);
    Exec(arguments);
}

}  // namespace

RunningProgram StartProgram(const std::string& display, std::vector<std::string> environment,
                            std::vector<std::string> arguments) {
    RunningProgram program;
    char path[] = "/tmp/tftpattern-stderr-XXXXXX";
    // The program's standard error and output go to files rather than pipes, so a program that
    // writes a lot never blocks, and the files can be reread at any time while it runs.
    const int errors = mkstemp(path);
    program.stderrPath = path;
    char outputPath[] = "/tmp/tftpattern-stdout-XXXXXX";
    const int output = mkstemp(outputPath);
    program.stdoutPath = outputPath;
    program.pid = fork();
    if (program.pid == 0) {
        dup2(output, 1);
        dup2(errors, 2);
        ExecProgram(display, environment, std::move(arguments));
    }
    // The parent drops its descriptors but keeps the paths; StopProgram deletes the files.
    close(output);
    close(errors);
    return program;
}

FinishedRun RunWithArguments(std::vector<std::string> arguments, double seconds,
                             const std::string& display, std::vector<std::string> environment) {
    char outputPath[] = "/tmp/tftpattern-stdout-XXXXXX";
    char errorsPath[] = "/tmp/tftpattern-stderr-XXXXXX";
    const int output = mkstemp(outputPath);
    const int errors = mkstemp(errorsPath);
    RunningProgram program;
    // Only the stderr path goes into RunningProgram, so StopProgram deletes that file, and the
    // stdout file is read and unlinked here.
    program.stderrPath = errorsPath;
    program.pid = fork();
    if (program.pid == 0) {
        dup2(output, 1);
        dup2(errors, 2);
        ExecProgram(display, environment, std::move(arguments));
    }
    close(output);
    close(errors);
    FinishedRun run;
    // On timeout the status is empty, and StopProgram then kills the program.
    run.status = WaitForExit(program, seconds);
    run.errors = ProgramErrors(program);
    std::stringstream text;
    text << std::ifstream(outputPath).rdbuf();
    run.output = text.str();
    StopProgram(program);
    unlink(outputPath);
    return run;
}

std::optional<int> WaitForExit(RunningProgram& program, double seconds) {
    const auto deadline = Deadline(seconds);
    // The program is polled with WNOHANG every 10 ms, so a 1.5 s limit is about 150 checks.
    // Reaping sets pid to -1, so StopProgram never signals a reused pid, and a later call returns
    // empty at once.
    while (program.pid > 0) {
        int status;
        if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
            program.pid = -1;
            return StatusOf(status);
        }
        if (Clock::now() > deadline) {
            return std::nullopt;
        }
        Sleep(0.01);
    }
    return std::nullopt;
}

TimedExit WaitForExitTimed(RunningProgram& program, double seconds) {
    const auto start = Clock::now();
    const std::optional<int> status = WaitForExit(program, seconds);
    // The measured time includes up to one 10 ms polling step.
    return {status, std::chrono::duration<double>(Clock::now() - start).count()};
}

bool StillRunning(RunningProgram& program, double forSeconds) {
    // Waiting for the program has a side effect: if it exits, it is reaped and its pid is cleared.
    return !WaitForExit(program, forSeconds).has_value();
}

namespace {

std::string FileText(const std::string& path) {
    // A missing file yields an empty string. Each call rereads the whole file, so it shows
    // everything written so far.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::string ProgramErrors(const RunningProgram& program) {
    return FileText(program.stderrPath);
}

std::string ProgramOutput(const RunningProgram& program) {
    return FileText(program.stdoutPath);
}

void StopProgram(RunningProgram& program) {
    if (program.pid > 0) {
        // SIGKILL rather than SIGTERM: the program is being discarded, and its output files are
        // deleted next.
        kill(program.pid, SIGKILL);
        int status;
        waitpid(program.pid, &status, 0);
        program.pid = -1;
    }
    for (std::string* path : {&program.stderrPath, &program.stdoutPath}) {
        if (!path->empty()) {
            unlink(path->c_str());
            path->clear();
        }
    }
}

Window FindWindowNamed(Display* display, Window parent, const char* title) {
    Window root, grandparent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // The search is depth first: each child's WM_NAME is checked, then its subtree is searched
    // before its next sibling, and the search stops at the first match. Zero means none was found.
    if (XQueryTree(display, parent, &root, &grandparent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name != nullptr &&
                std::strcmp(name, title) == 0) {
                found = children[i];
            }
            XFree(name);
            if (found == 0) {
                found = FindWindowNamed(display, children[i], title);
            }
        }
        XFree(children);
    }
    return found;
}

std::vector<unsigned long> PropertyValues(Display* display, Window window, const char* name) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    // The request asks for at most 64 items of 32 bits. Xlib hands format-32 data back as an array
    // of C long, which is why the data is read as unsigned long; any other format yields no
    // values.
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    std::vector<unsigned long> values;
    if (data != nullptr && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    XFree(data);
    return values;
}

Window FindProgramWindow(Display* display, double seconds) {
    const auto deadline = Deadline(seconds);
    // do-while, so a limit of 0 still searches exactly once, which is how a check that the window
    // is gone works.
    do {
        if (const Window found =
                FindWindowNamed(display, DefaultRootWindow(display), WindowTitle)) {
            return found;
        }
        Sleep(0.02);
    } while (Clock::now() < deadline);
    return 0;
}

WindowPlace PlaceOf(Display* display, Window window) {
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, window, &attributes);
    // x and y start at -1 and are replaced by the window's origin in root coordinates. Width and
    // height exclude the border.
    WindowPlace place = {-1, -1, attributes.width, attributes.height,
                         attributes.map_state == IsViewable};
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                          &child);
    return place;
}

void SendWmProtocol(Display* display, Window window, const char* protocol, long time, long extra) {
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
    message.xclient.data.l[1] = time;
    message.xclient.data.l[2] = extra;
    // With an empty event mask, XSendEvent delivers the message to the client that created the
    // window. data.l[0] is the protocol's atom, l[1] a timestamp, and l[2] an extra value.
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
}

// Keys are named by XKB position: AE01 to AE04 are the top-row 1 to 4 and AE10 is 0. A digit alone
// gives a solid colour, Shift gives the checkerboard at phase 0, and Ctrl gives phase 1; both the
// left and right modifiers appear.
const std::vector<KeyCommand> EveryKeyCommand = {
    {nullptr, "AE01", {Picture::Solid, XRed, 0}},
    {nullptr, "AE02", {Picture::Solid, XGreen, 0}},
    {nullptr, "AE03", {Picture::Solid, XBlue, 0}},
    {nullptr, "AE10", {Picture::Solid, XBlack, 0}},
    {nullptr, "AE04", {Picture::Checkerboard, XWhite, 0}},
    {"LFSH", "AE01", {Picture::Checkerboard, XRed, 0}},
    {"RTSH", "AE02", {Picture::Checkerboard, XGreen, 0}},
    {"LFSH", "AE03", {Picture::Checkerboard, XBlue, 0}},
    {"RTSH", "AE04", {Picture::Checkerboard, XWhite, 0}},
    {"LCTL", "AE01", {Picture::Checkerboard, XRed, 1}},
    {"RCTL", "AE02", {Picture::Checkerboard, XGreen, 1}},
    {"LCTL", "AE03", {Picture::Checkerboard, XBlue, 1}},
    {"RCTL", "AE04", {Picture::Checkerboard, XWhite, 1}},
};

std::string Describe(const Picture& picture) {
    char text[64];
    // For example "checkerboard" followed by the ink as six hex digits and "phase 1"; 64 bytes
    // fits the longest form.
    std::snprintf(text, sizeof text, "%s %06X phase %d",
                  picture.kind == Picture::Solid ? "solid" : "checkerboard", picture.ink,
                  picture.phase);
    return text;
}

std::uint32_t ExpectedPixel(const Picture& picture, int x, int y, int width) {
    if (picture.kind == Picture::Solid) {
        return picture.ink;
    }
    // The squares alternate along a row of width+1. With width 320, (0,0) has index 0 and (0,1)
    // has index 321, so at phase 0 the first is black and the second is ink. With an odd width,
    // y*(width+1) is even and the parity depends only on x.
    const long index = static_cast<long>(y) * (width + 1) + x;
    return (picture.phase ^ (index & 1)) ? picture.ink : XBlack;
}

bool MatchesPicture(const PixelAt& pixelAt, int x, int y, int width, int height, Picture picture,
                    std::string* difference) {
    long wrong = 0;
    char first[96] = "";
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // The top byte, padding or alpha in 32-bit pixels, is masked off before comparing.
            const std::uint32_t seen = pixelAt(column, row) & 0xFFFFFF;
            const std::uint32_t expected = ExpectedPixel(picture, column, row, width);
            // Every mismatch is counted, but only the first one is formatted, in root coordinates
            // offset by x and y.
            if (seen != expected && wrong++ == 0) {
                std::snprintf(first, sizeof first, "pixel (%d, %d) is %06X, not %06X", x + column,
                              y + row, seen, expected);
            }
        }
    }
    if (wrong != 0 && difference != nullptr) {
        *difference =
            Describe(picture) + ": " + std::to_string(wrong) + " pixels differ; first " + first;
    }
    return wrong == 0;
}

namespace {

// A channel of a pixel as 0 to 255: 255 only when the channel is at its
// maximum, 0 only when it is off, anything else in between.
std::uint32_t EightBits(unsigned long pixel, unsigned long mask) {
    // The value is scaled so that the channel's full range maps to 0 to 255. For a 5-bit mask
    // 0xF800, the shift is 11 and the maximum 31, so 31 gives 255 and 16 gives 16*255/31 = 131.
    const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
    const unsigned long maximum = mask >> std::countr_zero(mask);
    return static_cast<std::uint32_t>(value * 255 / maximum);
}

bool IsEightBitRgb(const XImage* image) {
    return image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
           image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
}

}  // namespace

bool ShowsPicture(Display* display, int x, int y, int width, int height, Picture picture,
                  std::string* difference) {
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // Zero masks mean the visual is not true colour, and the pixels cannot be read as RGB.
    if (image == nullptr || image->red_mask == 0 || image->green_mask == 0 ||
        image->blue_mask == 0) {
        throw std::runtime_error("cannot read the root window as true-colour pixels");
    }
    PixelAt pixelAt;
    if (IsEightBitRgb(image)) {
        pixelAt = [image](int column, int row) {
            // Rows are reached through bytes_per_line, which may be larger than width*4 because of
            // padding.
            return reinterpret_cast<const std::uint32_t*>(image->data +
                                                          row * image->bytes_per_line)[column];
        };
    } else {
        // Any other depth: each channel read through the visual's masks.
        pixelAt = [image](int column, int row) {
            const unsigned long pixel = XGetPixel(image, column, row);
            return EightBits(pixel, image->red_mask) << 16 |
                   EightBits(pixel, image->green_mask) << 8 | EightBits(pixel, image->blue_mask);
        };
    }
    const bool matches = MatchesPicture(pixelAt, x, y, width, height, picture, difference);
    XDestroyImage(image);
    return matches;
}

bool WaitForPicture(Display* display, int x, int y, int width, int height, Picture picture,
                    double seconds, std::string* difference) {
    const auto deadline = Deadline(seconds);
    // The picture is read again every 20 ms. When the result is false, difference describes the
    // last attempt.
    while (!ShowsPicture(display, x, y, width, height, picture, difference)) {
        if (Clock::now() > deadline) {
            return false;
        }
        Sleep(0.02);
    }
    return true;
}

KeyCode KeyCodeOf(Display* display, const char* xkbName) {
    // The map is fetched again on every call, so a layout changed during the test is reflected
    // immediately.
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    XkbGetNames(display, XkbKeyNamesMask, keyboard);
    KeyCode found = 0;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
        // XKB key names are four characters with no terminating NUL, hence strncmp with
        // XkbKeyNameLength.
        if (std::strncmp(keyboard->names->keys[code].name, xkbName, XkbKeyNameLength) == 0) {
            found = static_cast<KeyCode>(code);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    // Keycode 0 is never valid, so it marks a name that was not found.
    if (found == 0) {
        throw std::runtime_error(std::string("no key named ") + xkbName);
    }
    return found;
}

void PressKey(Display* display, const char* xkbName) {
    XTestFakeKeyEvent(display, KeyCodeOf(display, xkbName), True, CurrentTime);
    // XSync waits until the server has processed the fake event, so the next step of the test sees
    // it.
    XSync(display, False);
}

void ReleaseKey(Display* display, const char* xkbName) {
    XTestFakeKeyEvent(display, KeyCodeOf(display, xkbName), False, CurrentTime);
    XSync(display, False);
}

void TapKey(Display* display, const char* xkbName) {
    const KeyCode code = KeyCodeOf(display, xkbName);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void SendBurst(Display* display, const std::vector<KeyEvent>& events) {
    for (const KeyEvent& event : events) {
        // Every event is sent, and one XSync at the end waits until the server has handled them
        // all.
        XTestFakeKeyEvent(display, KeyCodeOf(display, event.xkbName), event.down, CurrentTime);
    }
    XSync(display, False);
}

std::vector<KeyEvent> TapStorm(int taps) {
    const char* digits[] = {"AE01", "AE02", "AE03", "AE04", "AE10"};
    const char* modifiers[] = {"LFSH", "RCTL", nullptr};
    std::vector<KeyEvent> events;
    // There are taps-3 chords, the modifier cycling every 3 and the digit every 5, so the mix
    // repeats every 15. With 400 taps this gives 397 chords, then three more taps, 400 in all. If
    // taps is below 3, only the ending is sent.
    for (int i = 0; i < taps - 3; ++i) {
        const char* modifier = modifiers[i % 3];
        const std::vector<KeyEvent> chord =
            Chord(modifier ? std::vector{modifier} : std::vector<const char*>{}, digits[i % 5]);
        events.insert(events.end(), chord.begin(), chord.end());
    }
    // The storm always ends on the same chords, so its final picture is fixed. The last one, Shift
    // tapped without a digit, must not change that picture.
    for (const auto& chord : {Chord({}, "AE01"), Chord({"RCTL"}, "AE03")}) {
        events.insert(events.end(), chord.begin(), chord.end());
    }
    events.push_back({"LFSH", true});
    events.push_back({"LFSH", false});
    return events;
}

std::vector<KeyEvent> TapStormThenEscape(int taps) {
    std::vector<KeyEvent> events = TapStorm(taps);
    events.push_back({"ESC", true});
    events.push_back({"ESC", false});
    return events;
}

std::vector<KeyEvent> Chord(std::vector<const char*> modifiers, const char* digit) {
    std::vector<KeyEvent> events;
    // Modifiers are pressed in order and released in reverse order, so the digit tap is nested
    // inside all of them. With no modifiers, the result is a plain tap.
    for (const char* modifier : modifiers) {
        events.push_back({modifier, true});
    }
    events.push_back({digit, true});
    events.push_back({digit, false});
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
        events.push_back({*modifier, false});
    }
    return events;
}

void Click(Display* display, unsigned int button) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

void MovePointer(Display* display, int x, int y) {
    // Screen -1 tells XTest to move the pointer on the current screen.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

int RunOnDisplay(const std::string& display, const std::string& command) {
    // The command runs through sh, so shell quoting applies; its output is discarded. A death by
    // signal returns -1, which no exit code produces.
    const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t StartOnDisplay(const std::string& display, std::vector<std::string> command) {
    // Unlike StartAndReadLine, there is no readiness handshake; the caller must wait for the
    // client some other way and stop it with StopClient.
    const pid_t pid = fork();
    if (pid == 0) {
        DieWithParent();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DISPLAY", display.c_str(), 1);
        Exec(command);
    }
    return pid;
}

void StopClient(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            // Fields 14 and 15 are user and system time in clock ticks; for example, 30 ticks at
            // 100 ticks per second is 0.3 s.
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSecondsOver(const std::vector<pid_t>& processes, double seconds) {
    double before = 0;
    for (pid_t pid : processes) {
        before += CpuSeconds(pid);
    }
    Sleep(seconds);
    double after = 0;
    for (pid_t pid : processes) {
        after += CpuSeconds(pid);
    }
    // The result is the CPU time the listed processes used during the interval, summed across all
    // of them.
    return after - before;
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool RealtimeSchedulingAllowed() {
    const pid_t child = fork();
    // The attempt is made in a forked child, so the test process's own scheduling never changes.
    // It uses SCHED_FIFO at priority 1, the same setting as chrt -f 1.
    if (child == 0) {
        const sched_param realtime = {1};
        _exit(sched_setscheduler(0, SCHED_FIFO, &realtime) == 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork counts as not allowed.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

pid_t StartBusyLoop() {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // volatile keeps the increment from being optimized away, so the child really burns CPU
        // until it is killed or the test process ends.
        volatile unsigned long spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    }
    return pid;
}
