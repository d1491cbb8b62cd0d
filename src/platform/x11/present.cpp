// How a frame reaches the X server.
//
// Two frames, each a pixmap: one is drawn while the other is presented.
// With X Present every frame is targeted at the refresh after the one that
// showed the frame before it, and only one present is in flight, so no
// refresh carries two frames and the server never skips one. ShowFrame
// returns once the previous frame has reached the screen: that is the wait
// for the vertical refresh.
//
// The pixels live in memory shared with the server (MIT-SHM over a memfd)
// when the connection is local; otherwise each frame is put into its pixmap
// before it is presented, unless the pixmap holds that picture already. A server without Present
// gets a plain copy of each frame, unsynchronised, and says so once.
//
// Each completion names the refresh (MSC) that showed the frame and its
// time (UST): they feed the alternation count.
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/present.h>
#include <xcb/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/alternation_count.h"
#include "platform/back_buffer.h"
#include "platform/held_pictures.h"
#include "platform/platform_internal.h"
#include "platform/shared_memory.h"
#include "platform/x11/x11.h"

namespace {

struct Frame {
    unsigned char* pixels = nullptr;
    std::size_t bytes = 0;
    xcb_pixmap_t pixmap = 0;
    xcb_shm_seg_t segment = 0;  // 0 when the pixels are the program's own
    bool idle = true;           // the server has finished reading it
    HeldPicture held;           // what its pixels hold
    HeldPicture put;            // what was last put into its pixmap, without shared memory
};

enum class Presenting { AtRefresh, Copy };

Frame Frames[2];
int BackFrame = 0;      // the one drawn into next
int LastFrame = -1;     // the one presented last, kept for repainting
bool InFlight = false;  // a present not yet completed
std::uint32_t LastSerial = 0;
std::uint64_t LastMsc = 0;  // the refresh that showed the frame before
FrameTag InFlightTag = 0;   // the alternation count's tag of the frame in flight
Presenting Way = Presenting::Copy;
xcb_special_event_t* PresentEvents = nullptr;
xcb_gcontext_t CopyGc = 0;
int FrameWidth = 0;
int FrameHeight = 0;
int FramePitch = 0;  // bytes a row

// Past this a missing completion is taken for a lost one rather than wait
// for ever; a refresh is 7 to 40 ms.
constexpr std::chrono::milliseconds CompletionPatience(1000);

bool ServerHasPresent() {
    if (ExtensionOpcode(&xcb_present_id) == 0) {
        return false;
    }
    xcb_present_query_version_reply_t* version = xcb_present_query_version_reply(
        Connection, xcb_present_query_version(Connection, 1, 2), nullptr);
    const bool usable = version != nullptr;
    std::free(version);
    return usable;
}

// Shared memory goes to the server as a descriptor, which only a local
// socket can carry.
bool ServerSharesMemory() {
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (getsockname(xcb_get_file_descriptor(Connection), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0 ||
        address.ss_family != AF_UNIX || ExtensionOpcode(&xcb_shm_id) == 0) {
        return false;
    }
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(Connection, xcb_shm_query_version(Connection), nullptr);
    const bool passesFds =
        version != nullptr && (version->major_version > 1 || version->minor_version >= 2);
    std::free(version);
    return passesFds;
}

const xcb_visualtype_t* RootVisual() {
    for (auto depths = xcb_screen_allowed_depths_iterator(Screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == Screen->root_visual) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

// How the server keeps pixels of the screen's depth in images, or nullptr.
const xcb_format_t* ScreenImageFormat() {
    for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(Connection));
         formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == Screen->root_depth) {
            return formats.data;
        }
    }
    return nullptr;
}

// A channel is a run of set bits of 5 to 10 bits: 5-6-5, 8-8-8 and
// 10-10-10 all show full-on and off primaries exactly.
bool IsUsableChannel(std::uint32_t mask) {
    if (mask == 0) {
        return false;
    }
    const std::uint32_t bits = mask >> std::countr_zero(mask);
    return (bits & (bits + 1)) == 0 && std::popcount(bits) >= 5 && std::popcount(bits) <= 10;
}

// Frames are drawn in the pixel format of the screen's own true-colour
// visual: 32-bit pixels with 8 or 10 bits a channel, or 16-bit ones.
void UseScreenPixelFormat() {
    const xcb_visualtype_t* visual = RootVisual();
    const xcb_format_t* format = ScreenImageFormat();
    const int bitsPerPixel = format != nullptr ? format->bits_per_pixel : 0;
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        (bitsPerPixel != 16 && bitsPerPixel != 32) || !IsUsableChannel(visual->red_mask) ||
        !IsUsableChannel(visual->green_mask) || !IsUsableChannel(visual->blue_mask)) {
        Die("display \"%s\" has no true-colour visual in 16- or 32-bit pixels (its screen is "
            "%d bits deep)",
            DisplayName.c_str(), Screen->root_depth);
    }
    SetPixelFormat(bitsPerPixel / 8, visual->red_mask, visual->green_mask, visual->blue_mask);
    // Each row is padded as the server pads an image's rows.
    const int padBytes = std::max(format->scanline_pad / 8, 1);
    FramePitch = (FrameWidth * bitsPerPixel / 8 + padBytes - 1) / padBytes * padBytes;
}

void MakeFrame(Frame& frame, bool shared) {
    frame.bytes = static_cast<std::size_t>(FramePitch) * FrameHeight;
    frame.pixmap = xcb_generate_id(Connection);
    const auto width = static_cast<std::uint16_t>(FrameWidth);
    const auto height = static_cast<std::uint16_t>(FrameHeight);
    if (shared) {
        frame.segment = xcb_generate_id(Connection);
        const SharedMemory memory = NewSharedMemory(frame.bytes);
        frame.pixels = static_cast<unsigned char*>(memory.pixels);
        xcb_shm_attach_fd(Connection, frame.segment, memory.fd, 0);  // xcb closes the descriptor
        xcb_shm_create_pixmap(Connection, frame.pixmap, ScreenWindow, width, height,
                              Screen->root_depth, frame.segment, 0);
    } else {
        frame.pixels = static_cast<unsigned char*>(std::calloc(frame.bytes, 1));
        if (frame.pixels == nullptr) {
            Die("cannot allocate a %dx%d frame", FrameWidth, FrameHeight);
        }
        xcb_create_pixmap(Connection, Screen->root_depth, frame.pixmap, ScreenWindow, width,
                          height);
    }
    frame.idle = true;
    frame.held = HeldPicture{};
    frame.put = HeldPicture{};
}

void FreeFrame(Frame& frame) {
    xcb_free_pixmap(Connection, frame.pixmap);
    if (frame.segment != 0) {
        xcb_shm_detach(Connection, frame.segment);
        // The server lets go of the memory before it is unmapped here.
        std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
        munmap(frame.pixels, frame.bytes);
    } else {
        std::free(frame.pixels);
    }
    frame = Frame{};
}

void ListenForPresents() {
    const std::uint32_t eventId = xcb_generate_id(Connection);
    // Registered before selecting, or the first events could go astray.
    PresentEvents = xcb_register_for_special_xge(Connection, &xcb_present_id, eventId, nullptr);
    xcb_present_select_input(
        Connection, eventId, ScreenWindow,
        XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY | XCB_PRESENT_EVENT_MASK_IDLE_NOTIFY);
}

void HandlePresentEvent(const xcb_generic_event_t* event) {
    const auto* generic = reinterpret_cast<const xcb_present_generic_event_t*>(event);
    if (generic->evtype == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
        const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
        if (complete->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP && complete->serial == LastSerial) {
            InFlight = false;
            LastMsc = complete->msc;
            if (complete->mode != XCB_PRESENT_COMPLETE_MODE_SKIP) {
                CountFrameAtRefresh(InFlightTag, complete->msc, complete->ust / 1e6);
            }
        }
    } else if (generic->evtype == XCB_PRESENT_EVENT_IDLE_NOTIFY) {
        const auto* idle = reinterpret_cast<const xcb_present_idle_notify_event_t*>(event);
        for (Frame& frame : Frames) {
            if (frame.pixmap == idle->pixmap) {
                frame.idle = true;
            }
        }
    }
}

// Handles Present's events that have already arrived; none is waited for.
void TakeArrivedPresentEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_special_event(Connection, PresentEvents)) {
        HandlePresentEvent(event);
        std::free(event);
    }
}

// Reads Present's events until the condition holds, sleeping on the
// connection in between; other events wait in their queue meanwhile.
template <typename Condition>
void WaitForPresent(Condition done) {
    const auto giveUp = std::chrono::steady_clock::now() + CompletionPatience;
    for (;;) {
        TakeArrivedPresentEvents();
        if (done()) {
            return;
        }
        CheckConnection();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Lost: go on rather than hang.
            InFlight = false;
            for (Frame& frame : Frames) {
                frame.idle = true;
            }
            return;
        }
        pollfd connection = {xcb_get_file_descriptor(Connection), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left.count()));
    }
}

// Large frames go in strips that fit the server's largest request.
void PutIntoPixmap(const Frame& frame) {
    const auto rowBytes = static_cast<std::size_t>(FramePitch);
    const std::size_t requestBytes =
        static_cast<std::size_t>(xcb_get_maximum_request_length(Connection)) * 4;
    const int rowsAtOnce =
        static_cast<int>(std::max<std::size_t>(1, (requestBytes - 64) / rowBytes));
    for (int top = 0; top < FrameHeight; top += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, FrameHeight - top);
        xcb_put_image(Connection, XCB_IMAGE_FORMAT_Z_PIXMAP, frame.pixmap, CopyGc,
                      static_cast<std::uint16_t>(FrameWidth), static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(top), 0, Screen->root_depth,
                      static_cast<std::uint32_t>(rows * rowBytes), frame.pixels + top * rowBytes);
    }
}

void PresentAtNextRefresh(Frame& frame) {
    frame.idle = false;
    InFlight = true;
    InFlightTag = PresentedFrameTag;
    ++LastSerial;
    xcb_present_pixmap(Connection, ScreenWindow, frame.pixmap, LastSerial, 0, 0, 0, 0, 0, 0, 0,
                       XCB_PRESENT_OPTION_NONE, LastMsc + 1, 0, 0, 0, nullptr);
}

// Without Present: a copy, and a round trip so frames never pile up in the
// server faster than it shows them.
void CopyToWindow(const Frame& frame) {
    xcb_copy_area(Connection, frame.pixmap, ScreenWindow, CopyGc, 0, 0, 0, 0,
                  static_cast<std::uint16_t>(FrameWidth), static_cast<std::uint16_t>(FrameHeight));
    std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
}

}  // namespace

void OpenFrames(int width, int height) {
    FrameWidth = width;
    FrameHeight = height;
    UseScreenPixelFormat();
    CopyGc = xcb_generate_id(Connection);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(Connection, CopyGc, ScreenWindow, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    const bool shared = ServerSharesMemory();
    for (Frame& frame : Frames) {
        MakeFrame(frame, shared);
    }
    Way = ServerHasPresent() ? Presenting::AtRefresh : Presenting::Copy;
    if (Way == Presenting::AtRefresh) {
        ListenForPresents();
    } else {
        Notice(
            "the X server has no Present extension; frames are shown unsynchronised with the "
            "display's refresh");
        RefreshesCannotBeCounted("the X server has no Present extension");
    }
    BackFrame = 0;
    LastFrame = -1;
    InFlight = false;
}

void CloseFrames() {
    if (PresentEvents != nullptr) {
        // Completions that have already arrived still count.
        TakeArrivedPresentEvents();
        xcb_unregister_for_special_event(Connection, PresentEvents);
        PresentEvents = nullptr;
    }
    for (Frame& frame : Frames) {
        FreeFrame(frame);
    }
    xcb_free_gc(Connection, CopyGc);
    xcb_flush(Connection);
}

void X11BeginDrawing() {
    Frame& frame = Frames[BackFrame];
    if (Way == Presenting::AtRefresh) {
        WaitForPresent([&] { return frame.idle; });
    }
    AttachBackBuffer(frame.pixels, FramePitch, FrameWidth, FrameHeight);
    KeepPictureIn(&frame.held);
}

void X11EndDrawing() {
    AttachBackBuffer(nullptr, 0, 0, 0);
}

void X11ShowFrame() {
    X11HandleEvents();
    Frame& frame = Frames[BackFrame];
    // A pixmap that already holds the picture (in shared memory, always) is
    // presented as it is.
    const bool alreadyPut =
        frame.held.kind != HeldPicture::Unknown && SamePicture(frame.held, frame.put);
    if (frame.segment == 0 && !alreadyPut) {
        PutIntoPixmap(frame);
        frame.put = frame.held;
    }
    if (Way == Presenting::AtRefresh) {
        WaitForPresent([] { return !InFlight; });
        PresentAtNextRefresh(frame);
    } else {
        CopyToWindow(frame);
    }
    xcb_flush(Connection);
    CheckConnection();
    LastFrame = BackFrame;
    BackFrame ^= 1;
    ++FramesShown;
}

void RepaintFromLastFrame(int x, int y, int width, int height) {
    if (LastFrame < 0) {
        return;
    }
    const auto left = static_cast<std::int16_t>(x);
    const auto top = static_cast<std::int16_t>(y);
    xcb_copy_area(Connection, Frames[LastFrame].pixmap, ScreenWindow, CopyGc, left, top, left, top,
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    xcb_flush(Connection);
}
