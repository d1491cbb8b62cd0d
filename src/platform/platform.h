// The display and input operations the program is built on.
//
// The program links the real implementation (src/platform/, a folder for each
// window system); the unit tests link a recording fake with the same
// functions instead.
#pragma once

#include <cstdint>

// A 24-bit colour: red in the low byte, green in the middle, blue in the high byte.
using Colour = std::uint32_t;

// The keys and buttons the program tests, found by their place on the keyboard.
enum Key : int {
    KeyLeftButton,
    KeyEscape,
    KeyShift,   // either Shift
    KeyCtrl,    // either Ctrl
    KeyDigit0,  // digits of the number row, never the keypad
    KeyDigit1,
    KeyDigit2,
    KeyDigit3,
    KeyDigit4,
    KeyCount
};

struct DesktopSize {
    int Width;
    int Height;
};

// Connects to the window system and prepares the screen; ends the program
// with a message if there is no usable display.
void InitDisplay();

// The monitor to cover, by the name the desktop's own settings give it
// (--monitor), or nullptr for the default: the primary one.
extern const char* RequestedMonitor;

// The current mode of the primary monitor, or of the one asked for by name;
// ends the program with status 2 if there is none of that name.
DesktopSize PrimaryDesktopSize();

// Prints a line for each monitor, for people and scripts alike: its name,
// current mode and refresh, place, scale, and "default" after the one the
// program covers without --monitor, where it knows which that is.
void ListMonitors();

// Covers the primary monitor with a full-screen window of exactly
// width x height pixels (on Wayland, of the size the compositor gives it:
// see ScreenSizeNow), 8 bits a channel, pointer hidden, back buffer black.
void OpenDisplay(int width, int height, int depth, const char* title);

// The size of the window in pixels now, which the next frame is drawn at:
// the size OpenDisplay was given, unless the desktop has given the window
// another since (a Wayland compositor may, and its window's size is decided
// here), which the back buffer then has, all black, until the pattern is
// drawn again.
DesktopSize ScreenSizeNow();

// Takes the window away and shows the pointer again.
void CloseDisplay();

// Gives back everything InitDisplay took.
void ReleasePlatform();

// Drawing goes to the back buffer between BeginDrawing and EndDrawing.
void BeginDrawing();
void PutPixel(int x, int y, Colour colour);
void FillBox(int x, int y, int width, int height, Colour colour);
// Copies columns 0 to width - 1 of row fromY over the same columns of row toY.
void CopyRow(int fromY, int toY, int width);
void EndDrawing();
// Asked after BeginDrawing, before a picture is drawn: true when the back
// buffer already holds exactly this picture, which is then shown as it is
// rather than drawn again.
bool BackBufferHoldsCheckerboard(int xmax, int ymax, Colour colour, int phase);
bool BackBufferHoldsSolidField(int width, int height, Colour colour);
// Says what the frame being drawn shows, so that frames alternating two
// pictures (a checkerboard's two phases, or two pictures of two digits held)
// are counted as an alternation.
void NameCheckerboardFrame(Colour colour, int phase);
void NameSolidFieldFrame(Colour colour);

// Services pending window-system events, then presents the back buffer.
void ShowFrame();

// True when the key is down now or has gone down since the previous test of
// that same key, whichever window has the focus.
bool KeyActive(int key);

// Prints one line on stdout summing up the alternations shown, if any ran:
// the refreshes they covered, the rate, and how many repeated a phase.
void PrintAlternationSummary();

// Blocks until new input or a window-system event arrives, but only when
// nothing was drawn and no input came in since the previous call.
void WaitWhileIdle();

// The number of a terminating signal received (SIGINT, SIGTERM, SIGHUP), or 0.
int StopSignal();

// Ends the process the conventional way for that signal.
[[noreturn]] void EndBySignal(int signal);

// Prints "tftpattern: <reason>" on stderr and ends with status 1.
[[noreturn]] void Die(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with status 2: what the command line asked for does not exist.
[[noreturn]] void DieOfUsage(const char* format, ...) __attribute__((format(printf, 1, 2)));
