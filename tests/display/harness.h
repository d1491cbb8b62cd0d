// Runs the real program on an X server of the test's own and drives it the
// way a user would: XTEST input in, pixels of the root window out.
#pragma once

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Colours as the X server stores them in a 24-bit pixel: 0xRRGGBB.
constexpr std::uint32_t XBlack = 0;
constexpr std::uint32_t XRed = 0xFF0000;
constexpr std::uint32_t XGreen = 0x00FF00;
constexpr std::uint32_t XBlue = 0x0000FF;
constexpr std::uint32_t XWhite = 0xFFFFFF;

constexpr char WindowTitle[] = "TFT Adjusting and testing";

// An X server, and the test's own connection to it.
struct TestServer {
    pid_t pid = -1;
    std::string display;  // ":N"
    Display* connection = nullptr;
    std::string folder;  // the server's own files, removed when it stops
};

// Extra arguments go before the others, e.g. {"-extension", "MIT-SHM"}.
// The screen is 24 bits deep unless another depth is asked for.
TestServer StartXvfb(int width, int height, std::vector<std::string> extra = {}, int depth = 24);
// The same SCHED_FIFO 1 (needs root), as desktop compositors run their frames.
TestServer StartRealtimeXvfb(int width, int height, std::vector<std::string> extra = {});
// Starts a command that reports one line on a descriptor given as its last
// argument (after the prefix, e.g. "--print-address="); returns that line.
std::string StartAndReadLine(std::vector<std::string> command, const std::string& fdPrefix,
                             pid_t* pid);
// Starts a server from a command line that takes "-displayfd FD" at its end.
TestServer StartServer(std::vector<std::string> command, bool connect = true);
// Xorg with the dummy video driver (needs root): one screen of up to 3000x1200
// whose outputs DUMMY0..DUMMY15 are set with xrandr.
TestServer StartXorgDummy();
void StopServer(TestServer& server);

struct RunningProgram {
    pid_t pid = -1;
    std::string stderrPath;
    std::string stdoutPath;
};

// Runs the program with DISPLAY set (or unset, for an empty display), with
// WAYLAND_DISPLAY naming no compositor, and the given extra NAME=VALUE
// environment entries (which may name one).
RunningProgram StartProgram(const std::string& display, std::vector<std::string> environment = {},
                            std::vector<std::string> arguments = {});
// What a run of the program wrote, and how it ended.
struct FinishedRun {
    std::optional<int> status;  // as WaitForExit gives it
    std::string output;
    std::string errors;
};
// Runs the program with these arguments on an empty display (DISPLAY unset,
// WAYLAND_DISPLAY naming no compositor), so any attempt to use the display
// fails, and waits up to the given time for it to end.
// With a display given (and the environment to reach it), on that display.
FinishedRun RunWithArguments(std::vector<std::string> arguments, double seconds = 10,
                             const std::string& display = "",
                             std::vector<std::string> environment = {});
// The exit status, or 128 + the signal that ended it; nothing if it still
// runs after the given time.
std::optional<int> WaitForExit(RunningProgram& program, double seconds);
// The same, and how many seconds the wait took.
struct TimedExit {
    std::optional<int> status;
    double seconds;
};
TimedExit WaitForExitTimed(RunningProgram& program, double seconds);
bool StillRunning(RunningProgram& program, double forSeconds);
std::string ProgramErrors(const RunningProgram& program);
std::string ProgramOutput(const RunningProgram& program);
void StopProgram(RunningProgram& program);

// The program's window, found by its title; a window manager may have put it
// inside a frame of its own.
Window FindProgramWindow(Display* display, double seconds);

// The first window below parent, at any depth, with that title; 0 if none.
Window FindWindowNamed(Display* display, Window parent, const char* title);
// The 32-bit values of a window property (atoms, cardinals, windows).
std::vector<unsigned long> PropertyValues(Display* display, Window window, const char* name);

// Where a window lies on the root window, and whether it is shown.
struct WindowPlace {
    int x, y, width, height;
    bool viewable;
};
WindowPlace PlaceOf(Display* display, Window window);

// Sends the window a WM_PROTOCOLS client message, as a window manager does:
// the protocol's atom (WM_DELETE_WINDOW, _NET_WM_PING), then the other data.
void SendWmProtocol(Display* display, Window window, const char* protocol, long time,
                    long extra = 0);

// What a pixel should be: 0xRRGGBB.
struct Picture {
    enum Kind { Solid, Checkerboard } kind;
    std::uint32_t ink;
    int phase;
};
std::string Describe(const Picture& picture);

// A command of the key table: hold the modifier (if any) and the digit, and
// the picture shows.
struct KeyCommand {
    const char* modifier;  // XKB name, or nullptr for none
    const char* digit;
    Picture picture;
};
// All of them, in an order where every picture differs from the one before.
extern const std::vector<KeyCommand> EveryKeyCommand;

// Waits until the area shows the picture exactly on every pixel. A
// checkerboard's phase counts from the area's top-left pixel; its row length
// is the area's width. On failure, says where the last image differed.
bool WaitForPicture(Display* display, int x, int y, int width, int height, Picture picture,
                    double seconds, std::string* difference = nullptr);
bool ShowsPicture(Display* display, int x, int y, int width, int height, Picture picture,
                  std::string* difference = nullptr);
// The same for pixels read back some other way: pixelAt(column, row) gives
// 0xRRGGBB within the area, whose top-left corner is (x, y) on the screen.
using PixelAt = std::function<std::uint32_t(int, int)>;
bool MatchesPicture(const PixelAt& pixelAt, int x, int y, int width, int height, Picture picture,
                    std::string* difference);
// What the picture has at (x, y) of an area that many pixels wide.
std::uint32_t ExpectedPixel(const Picture& picture, int x, int y, int width);

// Input through XTEST, keys named by their place (XKB names such as "AE01").
KeyCode KeyCodeOf(Display* display, const char* xkbName);
void PressKey(Display* display, const char* xkbName);
void ReleaseKey(Display* display, const char* xkbName);
// Press and release in one batch, so both reach the server at once.
void TapKey(Display* display, const char* xkbName);
// Key events sent in one batch, so all of them reach the program at once,
// as from a remote desktop, an input tool or a busy machine.
struct KeyEvent {
    const char* xkbName;
    bool down;
};
void SendBurst(Display* display, const std::vector<KeyEvent>& events);
// The chords a user makes: the modifiers go down, the digit is tapped, the
// modifiers come up.
std::vector<KeyEvent> Chord(std::vector<const char*> modifiers, const char* digit);
// A storm of taps, as a stuck key, a person hammering keys or a remote
// desktop catching up gives: digits alone, with Shift and with Ctrl, in
// one burst. It ends with 1 alone (which reads every key's latch of the
// plain group), then Ctrl+3, whose picture (StormPicture) is the last,
// then a lone tap of Shift, which draws nothing.
std::vector<KeyEvent> TapStorm(int taps);
// The same with a tap of Escape at its end.
std::vector<KeyEvent> TapStormThenEscape(int taps);
// What the storm leaves: Ctrl+3's blue checkerboard, inverted.
constexpr Picture StormPicture = {Picture::Checkerboard, XBlue, 1};
void Click(Display* display, unsigned int button);
void MovePointer(Display* display, int x, int y);

// Runs a command with DISPLAY set to the test server; returns its exit status.
int RunOnDisplay(const std::string& display, const std::string& command);
// Starts a client on the test server (a window manager, a panel) and leaves
// it running; it dies with the test at the latest.
pid_t StartOnDisplay(const std::string& display, std::vector<std::string> command);
void StopClient(pid_t& pid);

// Seconds of CPU time a process has used so far (user + system).
double CpuSeconds(pid_t pid);
// Seconds of CPU time the processes used together over the next few seconds.
double CpuSecondsOver(const std::vector<pid_t>& processes, double seconds);

void Sleep(double seconds);

// Whether this process may make a process real-time (as root, unless a
// container or the kernel's real-time group limits forbid it).
bool RealtimeSchedulingAllowed();

// A test with its own X server and the program on it; both end with the test.
class ProgramTest : public ::testing::Test {
protected:
    TestServer server;
    RunningProgram program;
    // Where the program's pictures are: the whole screen, or the primary monitor.
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    // Starts an Xvfb of that size and the program on it.
    void StartOnXvfb(int screenWidth, int screenHeight, std::vector<std::string> environment = {}) {
        server = StartXvfb(screenWidth, screenHeight);
        StartProgramOver(0, 0, screenWidth, screenHeight, std::move(environment));
    }

    // Starts the program on the test's server and waits for its start pattern
    // in the given area.
    void StartProgramOver(int x, int y, int areaWidth, int areaHeight,
                          std::vector<std::string> environment = {},
                          std::vector<std::string> arguments = {}) {
        left = x;
        top = y;
        width = areaWidth;
        height = areaHeight;
        program = StartProgram(server.display, std::move(environment), std::move(arguments));
        ASSERT_TRUE(Shows(StartPattern, 20)) << ProgramErrors(program);
    }

    ::testing::AssertionResult Shows(Picture picture, double seconds = 10) {
        std::string difference;
        if (WaitForPicture(X(), left, top, width, height, picture, seconds, &difference)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << difference;
    }

    // Holds the modifier (if any), then the digit, until the picture shows,
    // as a user would: a modifier pressed in the middle of a pass counts only
    // for the tests after it, so a user presses it well before the digit.
    ::testing::AssertionResult ShowsWhileHeld(const char* modifier, const char* digit,
                                              Picture picture) {
        if (modifier != nullptr) {
            PressKey(X(), modifier);
            Sleep(0.2);
        }
        PressKey(X(), digit);
        ::testing::AssertionResult shown = Shows(picture);
        ReleaseKey(X(), digit);
        if (modifier != nullptr) {
            ReleaseKey(X(), modifier);
        }
        return shown << " after " << (modifier ? modifier : "") << " " << digit;
    }

    void EndWithEscape() {
        TapKey(X(), "ESC");
        EXPECT_EQ(WaitForExit(program, 20), 0) << ProgramErrors(program);
    }

    void TearDown() override {
        StopProgram(program);
        StopServer(server);
    }

    Display* X() { return server.connection; }

    static constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};
};

// A process that keeps a core busy until it is killed, or the test ends.
pid_t StartBusyLoop();
