// How a frame reaches the Wayland compositor.
//
// Two frames of the window's size in physical pixels in one piece of shared
// memory: one is drawn while the other is with the compositor. When the
// compositor gives the window another size, the frames are made anew, all
// black, before the next frame is drawn (window.cpp). A frame is committed only
// after the compositor's frame callback for the one before, so at most one
// frame waits for each of its repaints and none is dropped by the program.
// ShowFrame returns once the previous frame has been shown: that is the wait
// for the refresh.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "platform/back_buffer.h"
#include "platform/held_pictures.h"
#include "platform/platform_internal.h"
#include "platform/shared_memory.h"
#include "platform/wayland/wayland.h"

namespace {

struct Frame {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;       // with the compositor until it releases it
    bool committed = false;  // it has been committed since it was made
    HeldPicture held;        // what its pixels hold
};

// Past this a missing callback or release is taken for a lost one (a
// hidden surface may get none) rather than wait for ever.
constexpr int CompositorPatienceMs = 1000;

Frame Frames[2];
int BackFrame = 0;
void* Memory = nullptr;
std::size_t MemoryBytes = 0;
wl_callback* FrameCallback = nullptr;
int FrameWidth = 0;
int FrameHeight = 0;
unsigned FramesMade = 0;   // counts the times the frames were made
bool ShownAtSize = false;  // a frame of this size came back through its callback

void Released(void* data, wl_buffer*) {
    static_cast<Frame*>(data)->busy = false;
}
constexpr wl_buffer_listener BufferListener = {Released};

// The callback carries the count of the frames it was asked for with: one
// of frames since made anew says nothing of the new size.
void Shown(void* made, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    FrameCallback = nullptr;
    ShownAtSize = ShownAtSize || reinterpret_cast<std::uintptr_t>(made) == FramesMade;
}
constexpr wl_callback_listener FrameListener = {Shown};

void ForgetFrameCallback() {
    if (FrameCallback != nullptr) {
        wl_callback_destroy(FrameCallback);
        FrameCallback = nullptr;
    }
}

void AttachBackFrame() {
    Frame& frame = Frames[BackFrame];
    wl_surface_attach(Surface, frame.buffer, 0, 0);
    wl_surface_damage(Surface, 0, 0, INT32_MAX, INT32_MAX);
    frame.busy = true;
    frame.committed = true;
    BackFrame ^= 1;
}

void FreeFrames() {
    if (Memory == nullptr) {
        return;
    }
    for (Frame& frame : Frames) {
        wl_buffer_destroy(frame.buffer);
        frame = Frame{};
    }
    munmap(Memory, MemoryBytes);
    Memory = nullptr;
    FrameWidth = 0;
    FrameHeight = 0;
}

void OpenFrames(int width, int height) {
    ++FramesMade;
    FrameWidth = width;
    FrameHeight = height;
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
    if (frameBytes * 2 > INT32_MAX) {
        Die("a %dx%d frame is too large to share with the Wayland compositor", width, height);
    }
    MemoryBytes = frameBytes * 2;
    const SharedMemory memory = NewSharedMemory(MemoryBytes);
    Memory = memory.pixels;
    wl_shm_pool* pool = wl_shm_create_pool(Shm, memory.fd, static_cast<std::int32_t>(MemoryBytes));
    for (int i = 0; i < 2; ++i) {
        Frame& frame = Frames[i];
        const auto offset = static_cast<std::int32_t>(frameBytes * i);
        frame.buffer = wl_shm_pool_create_buffer(pool, offset, width, height, width * 4,
                                                 WL_SHM_FORMAT_XRGB8888);
        frame.pixels = static_cast<std::uint32_t*>(Memory) + frameBytes / 4 * i;
        frame.busy = false;
        wl_buffer_add_listener(frame.buffer, &BufferListener, &frame);
    }
    wl_shm_pool_destroy(pool);
    close(memory.fd);
    // XRGB8888: blue in the low byte, red in the third.
    SetPixelFormat(4, 0xFF0000, 0x00FF00, 0x0000FF);
    BackFrame = 0;
    ShownAtSize = false;
}

}  // namespace

void CloseWindowFrames() {
    ForgetFrameCallback();
    FreeFrames();
}

// Events are read only when the frame is still with the compositor; what
// they tell of the window is applied before the next frame.
void WaylandBeginDrawing() {
    if (Frames[BackFrame].busy &&
        !WaitForCompositor([] { return !Frames[BackFrame].busy; }, CompositorPatienceMs)) {
        Frames[BackFrame].busy = false;
    }
    AttachBackBuffer(Frames[BackFrame].pixels, FrameWidth * 4, FrameWidth, FrameHeight);
    KeepPictureIn(&Frames[BackFrame].held);
}

void WaylandEndDrawing() {
    AttachBackBuffer(nullptr, 0, 0, 0);
}

void WaylandShowFrame() {
    if (!WaitForCompositor([] { return FrameCallback == nullptr; }, CompositorPatienceMs)) {
        ForgetFrameCallback();
    }
    AttachBackFrame();
    FrameCallback = wl_surface_frame(Surface);
    wl_callback_add_listener(FrameCallback, &FrameListener,
                             reinterpret_cast<void*>(std::uintptr_t{FramesMade}));
    AskWhenShown();
    wl_surface_commit(Surface);
    WaylandHandleEvents();
    ++FramesShown;
}

// The frame on the screen is the one before the back frame. Committed with
// its damage again, it has the compositor draw it again: a commit without a
// buffer may be taken for no change at all (phoc then leaves the window
// unpainted until something else changes).
void CommitShownFrameAgain() {
    Frame& shown = Frames[BackFrame ^ 1];
    if (shown.committed) {
        wl_surface_attach(Surface, shown.buffer, 0, 0);
        wl_surface_damage(Surface, 0, 0, INT32_MAX, INT32_MAX);
        shown.busy = true;
    }
    wl_surface_commit(Surface);
}

DesktopSize FramesSize() {
    return {FrameWidth, FrameHeight};
}

bool FitFramesTo(DesktopSize pixels) {
    if (pixels.Width == FrameWidth && pixels.Height == FrameHeight) {
        return false;
    }
    FreeFrames();
    OpenFrames(pixels.Width, pixels.Height);
    return true;
}

bool FrameOfThisSizeShown() {
    return ShownAtSize;
}
