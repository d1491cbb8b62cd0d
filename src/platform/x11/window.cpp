// The full-screen window: placed exactly over the primary monitor, asked of
// the window manager the EWMH way, pointer hidden, close requests ignored,
// pings answered, covered parts shown again from the frame presented last.
#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/x11/x11.h"

xcb_window_t ScreenWindow = 0;

namespace {

constexpr char ProgramName[] = "tftpattern";

xcb_cursor_t InvisibleCursor = 0;
xcb_atom_t WmProtocols = 0;
xcb_atom_t WmDeleteWindow = 0;
xcb_atom_t WmTakeFocus = 0;
xcb_atom_t NetWmPing = 0;

void SetProperty(xcb_atom_t property, xcb_atom_t type, int format, std::uint32_t count,
                 const void* data) {
    xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, ScreenWindow, property, type,
                        static_cast<std::uint8_t>(format), count, data);
}

void SetText(xcb_atom_t property, xcb_atom_t type, const std::string& text) {
    SetProperty(property, type, 8, static_cast<std::uint32_t>(text.size()), text.data());
}

void SetCardinal(const char* property, std::uint32_t value) {
    SetProperty(Atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
}

// Names, class, process and the protocols the program takes part in.
void DescribeWindow(const char* title) {
    SetText(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    SetText(Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), title);
    const std::string wmClass = std::string(ProgramName) + '\0' + ProgramName + '\0';
    SetText(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        SetText(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
    }
    SetCardinal("_NET_WM_PID", static_cast<std::uint32_t>(getpid()));
    const xcb_atom_t protocols[] = {WmDeleteWindow, WmTakeFocus, NetWmPing};
    SetProperty(WmProtocols, XCB_ATOM_ATOM, 32, 3, protocols);
}

// Full screen as a window manager understands it; the window's own place
// and size already cover the monitor where no window manager runs.
void AskForFullScreen(const MonitorArea& area) {
    const xcb_atom_t fullScreen = Atom("_NET_WM_STATE_FULLSCREEN");
    SetProperty(Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &fullScreen);
    SetCardinal("_NET_WM_BYPASS_COMPOSITOR", 1);
    // WM_NORMAL_HINTS: the place and size are the user's, so keep them.
    constexpr std::uint32_t UserPosition = 1, UserSize = 2, ProgramPosition = 4, ProgramSize = 8;
    std::uint32_t hints[18] = {
        UserPosition | UserSize | ProgramPosition | ProgramSize, static_cast<std::uint32_t>(area.x),
        static_cast<std::uint32_t>(area.y), static_cast<std::uint32_t>(area.width),
        static_cast<std::uint32_t>(area.height)};
    SetProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

// A window manager that is already running learns of a state change only
// through a message to the root window.
void SendFullScreenMessage() {
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = ScreenWindow;
    message.type = Atom("_NET_WM_STATE");
    message.data.data32[0] = 1;  // add
    message.data.data32[1] = Atom("_NET_WM_STATE_FULLSCREEN");
    message.data.data32[3] = 1;  // from an application
    xcb_send_event(Connection, 0, Screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

// A cursor whose one pixel is transparent.
xcb_cursor_t MakeInvisibleCursor() {
    const xcb_pixmap_t pixmap = xcb_generate_id(Connection);
    xcb_create_pixmap(Connection, 1, pixmap, Screen->root, 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(Connection);
    const std::uint32_t clear = 0;
    xcb_create_gc(Connection, gc, pixmap, XCB_GC_FOREGROUND, &clear);
    const xcb_rectangle_t pixel = {0, 0, 1, 1};
    xcb_poly_fill_rectangle(Connection, pixmap, gc, 1, &pixel);
    const xcb_cursor_t cursor = xcb_generate_id(Connection);
    xcb_create_cursor(Connection, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_gc(Connection, gc);
    xcb_free_pixmap(Connection, pixmap);
    return cursor;
}

void AnswerPing(const xcb_client_message_event_t* ping) {
    xcb_client_message_event_t answer = *ping;
    answer.response_type = XCB_CLIENT_MESSAGE;
    answer.window = Screen->root;
    xcb_send_event(Connection, 0, Screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&answer));
    xcb_flush(Connection);
}

// The window may have gone out of view since the manager asked; a refused
// focus is no fault of the program's.
void TakeFocus(xcb_timestamp_t time) {
    const xcb_void_cookie_t cookie =
        xcb_set_input_focus_checked(Connection, XCB_INPUT_FOCUS_PARENT, ScreenWindow, time);
    xcb_discard_reply(Connection, cookie.sequence);
}

// A close request is ignored: only Escape or the left button end the program.
void HandleClientMessage(const xcb_client_message_event_t* message) {
    if (message->window != ScreenWindow || message->type != WmProtocols) {
        return;
    }
    const xcb_atom_t protocol = message->data.data32[0];
    if (protocol == NetWmPing) {
        AnswerPing(message);
    } else if (protocol == WmTakeFocus) {
        TakeFocus(message->data.data32[1]);
    }
}

}  // namespace

// The frame is always 32 bits a pixel, 8 of them for each colour.
void X11OpenWindow(int width, int height, int /*depth*/, const char* title) {
    const MonitorArea monitor = PrimaryMonitor();
    WmProtocols = Atom("WM_PROTOCOLS");
    WmDeleteWindow = Atom("WM_DELETE_WINDOW");
    WmTakeFocus = Atom("WM_TAKE_FOCUS");
    NetWmPing = Atom("_NET_WM_PING");
    InvisibleCursor = MakeInvisibleCursor();
    ScreenWindow = xcb_generate_id(Connection);
    // No background: the server leaves uncovered parts alone until the last
    // frame is copied back, so they never flash black.
    const std::uint32_t attributes[] = {XCB_BACK_PIXMAP_NONE,
                                        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                        InvisibleCursor};
    xcb_create_window(Connection, Screen->root_depth, ScreenWindow, Screen->root,
                      static_cast<std::int16_t>(monitor.x), static_cast<std::int16_t>(monitor.y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, Screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK | XCB_CW_CURSOR, attributes);
    DescribeWindow(title);
    AskForFullScreen(monitor);
    OpenFrames(width, height);
    xcb_map_window(Connection, ScreenWindow);
    SendFullScreenMessage();
    SuspendScreenSaver(true);
    xcb_flush(Connection);
    CheckConnection();
}

void X11CloseWindow() {
    SuspendScreenSaver(false);
    xcb_destroy_window(Connection, ScreenWindow);
    xcb_free_cursor(Connection, InvisibleCursor);
    CloseFrames();
    ScreenWindow = 0;
}

bool HandleWindowEvent(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE:
            HandleClientMessage(reinterpret_cast<const xcb_client_message_event_t*>(event));
            return true;
        case XCB_DESTROY_NOTIFY:
            // Only another client can have done this; without its window the
            // program has nothing left to show.
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window ==
                ScreenWindow) {
                Die("another client of display \"%s\" destroyed the window", DisplayName.c_str());
            }
            return true;
        case XCB_EXPOSE: {
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            if (expose->window == ScreenWindow) {
                RepaintFromLastFrame(expose->x, expose->y, expose->width, expose->height);
            }
            return true;
        }
    }
    return false;
}
