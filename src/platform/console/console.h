// The text-console backend: the pattern straight on the display hardware
// through DRM/KMS, keys and the left button from evdev, and the virtual
// terminal put into graphics mode and given back on every way out. What its
// files share, and the operations the platform hands to it.
#pragma once

#include <xf86drmMode.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

// virtual_terminal.cpp: the VT on standard input, taken over and given back.
// True when standard input is a virtual terminal; otherwise why not.
bool FindVirtualTerminal(std::string* whyNot);
// Graphics mode, keyboard off, switches signalled to the program, blanking
// held off; what was there before is kept to be given back.
void TakeVirtualTerminal();
void GiveBackVirtualTerminal();
// The descriptor that becomes readable when the VT asks to switch away or
// hands the display back.
int VirtualTerminalSignalFd();
// Answers a switch the VT signalled: away (the display dropped first) or back.
void HandleVirtualTerminalSignals();
// The display let go while another VT is shown, and taken back.
void LeaveDisplay();
void ReturnToDisplay();
// True while this VT is the one shown.
bool VirtualTerminalActive();
// Ctrl+Alt+F<number> asks for another VT, as the kernel's keyboard would.
void SwitchToVirtualTerminal(int number);

// seat.cpp: a seat through libseat (seatd or logind), for users other than
// root and wherever seatd runs; it opens the devices and keeps the VT.
bool SeatWanted();
bool OpenSeat(std::string* whyNot);
bool OnSeat();
int SeatFd();
void HandleSeatEvents();
void SwitchSession(int number);
// Opens a device through the seat when there is one, else directly
// (read-write, non-blocking); closes it the same way.
int OpenDeviceFile(const char* path);
void CloseDeviceFile(int fd);
void CloseSeat();

// guardian.cpp: a small process that gives the VT back if the program ends
// without doing so itself (SIGKILL); told when the program did.
void StartGuardian(int terminalFd, int textMode, int keyboardMode);
void DismissGuardian();

// drm_device.cpp: the display device, its connector, CRTC and mode.
extern int DrmFd;
extern std::uint32_t CrtcId;
extern std::uint32_t ConnectorId;
extern std::string ConnectorName;
// True when a display device with a connected connector was found (the one
// asked for by name, else the one the console shows); otherwise why not.
bool OpenDrmDevice(std::string* whyNot);
// Makes the program the device's master; ends the program when another
// program holds it.
void TakeDrmMaster();
void DropDrmMaster();
void CloseDrmDevice();
DesktopSize ConsoleMonitorSize();
void ConsoleListMonitors();
drmModeModeInfo CoveredMode();
// The covered mode's refresh in millihertz.
int ConsoleRefreshMhz();
// The depth the console's own framebuffer has (16, 24 or 30).
int ConsoleDepth();

// scanout.cpp: two dumb buffers flipped at the refresh.
void OpenScanout(int width, int height);
void CloseScanout();
void ConsoleBeginDrawing();
void ConsoleEndDrawing();
void ConsoleShowFrame();
// Reads the flips completed so far.
void HandleDrmEvents();
// Puts the last frame up again when the VT comes back.
void RestoreScanout();
// Forgets a flip still pending when the VT goes away.
void SuspendScanout();

// evdev_input.cpp: every keyboard and pointer, added as they are plugged in.
void OpenInputDevices();
void CloseInputDevices();
void HandleInputDevices();
// Every key counted up while another VT is shown.
void ForgetInputWhileAway();
void ReopenInputDevices();
bool ConsoleKeyActive(int key);

// events.cpp: one descriptor for everything the backend waits for.
void WatchDescriptor(int fd);
void StopWatching(int fd);
bool ConsoleConnect(std::string* whyNot);
void ConsoleDisconnect();
int ConsoleConnectionFd();
void ConsoleHandleEvents();
void ConsoleOpenDisplay(int width, int height);
void ConsoleCloseDisplay();
