// The virtual terminal the program runs on: put into graphics mode with its
// keyboard off, so neither the console's text nor the keys typed for the
// pattern reach the screen or the shell; switches to other VTs signalled to
// the program, which lets the display go and takes it back; the console
// kept from blanking. Everything is given back as it was.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/console/console.h"
#include "platform/platform_internal.h"

namespace {

constexpr int VirtualTerminalMajor = 4;  // /dev/tty1 to /dev/tty63
constexpr int ReleaseSignal = SIGUSR1;
constexpr int AcquireSignal = SIGUSR2;

int Terminal = -1;
int Number = 0;  // the VT's number, 1 to 63
int SwitchSignalFd = -1;
bool Taken = false;
bool Active = true;
int SavedTextMode = KD_TEXT;
int SavedKeyboardMode = K_UNICODE;
vt_mode SavedVtMode = {};

// A console blanked already comes back on; in graphics mode the kernel
// blanks it no more, so its blanking time stays as the user set it.
void Unblank() {
    char unblank = TIOCL_UNBLANKSCREEN;
    ioctl(Terminal, TIOCLINUX, &unblank);
}

void WatchSwitchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, ReleaseSignal);
    sigaddset(&set, AcquireSignal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    SwitchSignalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (SwitchSignalFd < 0) {
        Die("cannot watch for virtual terminal switches");
    }
}

void ReleaseDisplay() {
    LeaveDisplay();
    ioctl(Terminal, VT_RELDISP, 1);
}

void AcquireDisplay() {
    ioctl(Terminal, VT_RELDISP, VT_ACKACQ);
    ReturnToDisplay();
}

}  // namespace

void LeaveDisplay() {
    SuspendScanout();
    DropDrmMaster();
    ForgetInputWhileAway();
    Active = false;
}

void ReturnToDisplay() {
    Active = true;
    TakeDrmMaster();
    RestoreScanout();
}

bool FindVirtualTerminal(std::string* whyNot) {
    struct stat input = {};
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISCHR(input.st_mode) ||
        major(input.st_rdev) != VirtualTerminalMajor || minor(input.st_rdev) < 1 ||
        minor(input.st_rdev) > 63) {
        *whyNot = "standard input is not a text console (a virtual terminal such as /dev/tty1)";
        return false;
    }
    int mode = 0;
    if (ioctl(STDIN_FILENO, KDGETMODE, &mode) != 0) {
        *whyNot = "cannot use the virtual terminal on standard input (it needs root or a seat)";
        return false;
    }
    Number = static_cast<int>(minor(input.st_rdev));
    vt_stat state = {};
    if (ioctl(STDIN_FILENO, VT_GETSTATE, &state) == 0 && state.v_active != Number) {
        *whyNot = "virtual terminal " + std::to_string(Number) + " is not the one on the screen";
        return false;
    }
    return true;
}

void TakeVirtualTerminal() {
    Terminal = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (Terminal < 0 || ioctl(Terminal, KDGETMODE, &SavedTextMode) != 0 ||
        ioctl(Terminal, KDGKBMODE, &SavedKeyboardMode) != 0 ||
        ioctl(Terminal, VT_GETMODE, &SavedVtMode) != 0) {
        Die("cannot read the virtual terminal's modes");
    }
    StartGuardian(Terminal, SavedTextMode, SavedKeyboardMode);
    Taken = true;
    WatchSwitchSignals();
    Unblank();
    vt_mode switching = {};
    switching.mode = VT_PROCESS;
    switching.relsig = ReleaseSignal;
    switching.acqsig = AcquireSignal;
    if (ioctl(Terminal, KDSETMODE, KD_GRAPHICS) != 0 || ioctl(Terminal, KDSKBMODE, K_OFF) != 0 ||
        ioctl(Terminal, VT_SETMODE, &switching) != 0) {
        Die("cannot put virtual terminal %d into graphics mode", Number);
    }
}

// Keys typed for the pattern that still wait in the terminal are dropped,
// so none reaches the shell.
// Switching goes back to automatic even where it was signalled to another
// process before: that process has ended (one that runs holds the display
// device, and the program would not have got this far), and a VT left so
// could never be switched away from.
void GiveBackVirtualTerminal() {
    if (!Taken) {
        return;
    }
    Taken = false;
    vt_mode automatic = SavedVtMode;
    automatic.mode = VT_AUTO;
    ioctl(Terminal, VT_SETMODE, &automatic);
    ioctl(Terminal, KDSKBMODE, SavedKeyboardMode);
    ioctl(Terminal, KDSETMODE, SavedTextMode);
    tcflush(Terminal, TCIFLUSH);
    DismissGuardian();
    close(Terminal);
    Terminal = -1;
}

int VirtualTerminalSignalFd() {
    return SwitchSignalFd;
}

void HandleVirtualTerminalSignals() {
    signalfd_siginfo info;
    while (read(SwitchSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (static_cast<int>(info.ssi_signo) == ReleaseSignal && Active) {
            ReleaseDisplay();
        } else if (static_cast<int>(info.ssi_signo) == AcquireSignal && !Active) {
            AcquireDisplay();
        }
    }
}

bool VirtualTerminalActive() {
    return Active;
}

void SwitchToVirtualTerminal(int number) {
    if (OnSeat()) {
        SwitchSession(number);
    } else if (Terminal >= 0 && number != Number) {
        ioctl(Terminal, VT_ACTIVATE, number);
    }
}
