// A small process started beside the program that gives the virtual
// terminal back (text mode, the keyboard's mode, automatic switching) when
// the program ends without doing so itself: killed with SIGKILL, or by a
// crash. It holds only the terminal and one end of a pipe; the program
// writes a byte when it gave the terminal back itself, and its end of the
// pipe closes however it ends.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <cerrno>

namespace {

pid_t Guardian = -1;
int ToGuardian = -1;

// Every descriptor but the two it needs is closed, so the guardian keeps
// nothing of the program's open (a display device above all).
void CloseAllBut(int first, int second) {
    const int highest = static_cast<int>(sysconf(_SC_OPEN_MAX));
    for (int fd = 0; fd < highest && fd < 65536; ++fd) {
        if (fd != first && fd != second && fd != STDERR_FILENO) {
            close(fd);
        }
    }
}

[[noreturn]] void Guard(int terminal, int fromProgram, int textMode, int keyboardMode) {
    setpgid(0, 0);  // signals sent to the program's process group pass it by
    CloseAllBut(terminal, fromProgram);
    char word = 0;
    ssize_t got;
    while ((got = read(fromProgram, &word, 1)) < 0 && errno == EINTR) {
    }
    // The pipe closed without the word, or broke: the program is gone.
    if (got <= 0) {
        vt_mode automatic = {};
        automatic.mode = VT_AUTO;
        ioctl(terminal, VT_SETMODE, &automatic);
        ioctl(terminal, KDSKBMODE, keyboardMode);
        ioctl(terminal, KDSETMODE, textMode);
        tcflush(terminal, TCIFLUSH);
    }
    _exit(0);
}

}  // namespace

void StartGuardian(int terminalFd, int textMode, int keyboardMode) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        Die("cannot start the process that guards the virtual terminal");
    }
    Guardian = fork();
    if (Guardian < 0) {
        Die("cannot start the process that guards the virtual terminal");
    }
    if (Guardian == 0) {
        Guard(terminalFd, pipeEnds[0], textMode, keyboardMode);
    }
    close(pipeEnds[0]);
    ToGuardian = pipeEnds[1];
}

void DismissGuardian() {
    if (Guardian < 0) {
        return;
    }
    const char done = 'd';
    if (write(ToGuardian, &done, 1) != 1) {
        Notice("cannot tell the guardian of the virtual terminal it is done");
    }
    close(ToGuardian);
    while (waitpid(Guardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    Guardian = -1;
}
