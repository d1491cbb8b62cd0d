// The connection to the X server: opening it with a clear word when that
// fails, noticing when it breaks, and handing each event to its handler.
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/x11/x11.h"

// Shared by the X11 code: X11Connect sets all three, and X11Disconnect sets Connection back to
// null. DisplayName is the DISPLAY value and is quoted in every fatal message.
xcb_connection_t* Connection = nullptr;
xcb_screen_t* Screen = nullptr;
std::string DisplayName;

namespace {

// Turns an xcb_connection_has_error code into words. Any code not listed, such as the generic
// error when nothing answers at the address, falls to the default text.
const char* WhyConnectingFailed(int error) {
    switch (error) {
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the server has no such screen";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        default:
            return "no X server there accepts the connection";
    }
}

// libxcb writes a server's reason for refusing on stderr, over several
// lines; it is caught here so the program can say it in its own one line.
xcb_connection_t* ConnectQuietly(const char* display, int* screenNumber, std::string* refusal) {
    int caught[2];
    // If stderr cannot be duplicated or the pipe cannot be made, it connects without catching
    // anything, and libxcb's text goes to stderr as usual.
    const int savedStderr = dup(STDERR_FILENO);
    if (savedStderr < 0 || pipe2(caught, O_NONBLOCK | O_CLOEXEC) != 0) {
        return xcb_connect(display, screenNumber);
    }
    dup2(caught[1], STDERR_FILENO);
    xcb_connection_t* connection = xcb_connect(display, screenNumber);
    // stderr is put back right after the connect, so later output from the program is not caught.
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    // The write end is closed before reading. Because the pipe is non-blocking, a read with
    // nothing written returns -1 at once, and the loop below then does nothing.
    close(caught[1]);
    char text[512];
    const ssize_t length = read(caught[0], text, sizeof text - 1);
    close(caught[0]);
    // Each newline becomes one space and other control characters are dropped. For example, "No
    // protocol specified\nbad\n" becomes "No protocol specified bad", with the trailing space
    // trimmed below.
    for (ssize_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\n' && !refusal->empty() && refusal->back() != ' ') {
            *refusal += ' ';
        } else if (c >= ' ') {
            *refusal += c;
        }
    }
    while (!refusal->empty() && refusal->back() == ' ') {
        refusal->pop_back();
    }
    return connection;
}

[[noreturn]] void DieOfProtocolError(const xcb_generic_error_t* error) {
    Die("the X server on display \"%s\" reported error %d for request %d.%d", DisplayName.c_str(),
        error->error_code, error->major_code, error->minor_code);
}

// A response_type of 0 marks an X error in the event stream, and every such error ends the
// program. Events the input code does not take go to the window handler.
void HandleEvent(const xcb_generic_event_t* event) {
    if (event->response_type == 0) {
        DieOfProtocolError(reinterpret_cast<const xcb_generic_error_t*>(event));
    }
    if (!HandleInputEvent(event)) {
        HandleWindowEvent(event);
    }
}

}  // namespace

// Must run before any other function here, because they all use Connection. The server's own
// refusal text is preferred over the generic reason.
void X11Connect() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        Die("cannot open a display: no Wayland compositor answers and DISPLAY is not set");
    }
    DisplayName = display;
    int screenNumber = 0;
    std::string refusal;
    Connection = ConnectQuietly(display, &screenNumber, &refusal);
    if (const int error = xcb_connection_has_error(Connection)) {
        Die("cannot open display \"%s\": %s", display,
            refusal.empty() ? WhyConnectingFailed(error) : refusal.c_str());
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(Connection));
    // xcb_connect parses the screen number from the display name: ":0.1" gives 1. The roots
    // iterator is then walked to that screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        Die("display \"%s\" has no screen %d", display, screenNumber);
    }
    Screen = screens.data;
    OpenKeyState();
}

void X11Disconnect() {
    // Key state is closed first, while the connection it was opened on still exists.
    CloseKeyState();
    xcb_disconnect(Connection);
    Connection = nullptr;
}

int X11ConnectionFd() {
    return xcb_get_file_descriptor(Connection);
}

void DieOfLostServer() {
    Die("lost the connection to the X server on display \"%s\"", DisplayName.c_str());
}

void CheckConnection() {
    if (xcb_connection_has_error(Connection)) {
        DieOfLostServer();
    }
}

xcb_atom_t Atom(const char* name) {
    // This is a blocking round trip. With only_if_exists 0, the server creates the atom if needed.
    // A null reply is taken as a lost connection.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        Connection,
        xcb_intern_atom(Connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) {
        DieOfLostServer();
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

int ExtensionOpcode(xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(Connection, extension);
    // Returns 0 when the extension is absent. The check tells a broken connection apart from an
    // absent extension.
    CheckConnection();
    return data != nullptr && data->present ? data->major_opcode : 0;
}

void X11HandleEvents() {
    // Drains every queued event without blocking and frees each one. xcb_poll_for_event also
    // returns null when the connection has broken, so the connection is checked after the loop.
    while (xcb_generic_event_t* event = xcb_poll_for_event(Connection)) {
        HandleEvent(event);
        std::free(event);
    }
    CheckConnection();
}
