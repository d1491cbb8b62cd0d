// The X server's own screen saver would blank the pattern after a while
// without input; MIT-SCREEN-SAVER 1.1 lets a client hold it off.
#include <xcb/screensaver.h>

#include <cstdlib>

#include "platform/x11/x11.h"

void SuspendScreenSaver(bool suspend) {
    if (ExtensionOpcode(&xcb_screensaver_id) == 0) {
        return;
    }
    xcb_screensaver_query_version_reply_t* version = xcb_screensaver_query_version_reply(
        Connection, xcb_screensaver_query_version(Connection, 1, 1), nullptr);
    const bool canSuspend = version != nullptr && (version->server_major_version > 1 ||
                                                   version->server_minor_version >= 1);
    std::free(version);
    if (canSuspend) {
        xcb_screensaver_suspend(Connection, suspend ? 1 : 0);
    }
}
