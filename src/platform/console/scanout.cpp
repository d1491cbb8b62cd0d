// Frames on the display device: two dumb buffers in the console's pixel
// format, one scanned out while the other is drawn, swapped by page flips.
// Each flip's completion event paces the next frame, one a refresh; the
// event's refresh counter and time feed the alternation count where the
// driver has vertical-blank interrupts. Drivers without them (bochs,
// virtio-gpu) complete flips on their own time, which counts no refresh.
#include <poll.h>
#include <sys/mman.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/alternation_count.h"
#include "platform/back_buffer.h"
#include "platform/console/console.h"
#include "platform/platform_internal.h"

namespace {

// Longer than any refresh, and than a loaded emulator takes for a flip.
constexpr int FlipPatienceMs = 5000;

struct Buffer {
    std::uint32_t handle;
    std::uint32_t framebuffer;
    std::uint32_t pitch;
    std::uint64_t size;
    void* pixels;
};

Buffer Buffers[2] = {};
int Back = 0;
int Width = 0;
int Height = 0;
bool CrtcSet = false;  // the CRTC scans out one of the program's buffers
bool FlipPending = false;
FrameTag PendingTag = 0;
bool RefreshesReported = false;
drmModeCrtc* ConsoleCrtc = nullptr;  // what the console showed, to put back

void MakeBuffer(Buffer* buffer, int depth) {
    const std::uint32_t bitsPerPixel = depth == 16 ? 16 : 32;
    std::memset(buffer, 0, sizeof *buffer);
    if (drmModeCreateDumbBuffer(DrmFd, static_cast<std::uint32_t>(Width),
                                static_cast<std::uint32_t>(Height), bitsPerPixel, 0,
                                &buffer->handle, &buffer->pitch, &buffer->size) != 0) {
        Die("cannot make a %dx%d frame buffer on the display device: %s", Width, Height,
            std::strerror(errno));
    }
    if (drmModeAddFB(DrmFd, static_cast<std::uint32_t>(Width), static_cast<std::uint32_t>(Height),
                     static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(bitsPerPixel),
                     buffer->pitch, buffer->handle, &buffer->framebuffer) != 0) {
        Die("the display device takes no %d-bit frame buffer: %s", depth, std::strerror(errno));
    }
    std::uint64_t offset = 0;
    if (drmModeMapDumbBuffer(DrmFd, buffer->handle, &offset) != 0) {
        Die("cannot map a frame buffer of the display device");
    }
    buffer->pixels = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, DrmFd,
                          static_cast<off_t>(offset));
    if (buffer->pixels == MAP_FAILED) {
        Die("cannot map a frame buffer of the display device");
    }
    std::memset(buffer->pixels, 0, buffer->size);
}

void FreeBuffer(Buffer* buffer) {
    if (buffer->pixels != nullptr && buffer->pixels != MAP_FAILED) {
        munmap(buffer->pixels, buffer->size);
    }
    if (buffer->framebuffer != 0) {
        drmModeRmFB(DrmFd, buffer->framebuffer);
    }
    if (buffer->handle != 0) {
        drmModeDestroyDumbBuffer(DrmFd, buffer->handle);
    }
    std::memset(buffer, 0, sizeof *buffer);
}

// 10 bits a channel or 5-6-5 only where the console itself runs so.
void UseConsoleFormat(int depth) {
    if (depth == 16) {
        SetPixelFormat(2, 0xF800, 0x07E0, 0x001F);
    } else if (depth == 30) {
        SetPixelFormat(4, 0x3FF00000, 0x000FFC00, 0x000003FF);
    } else {
        SetPixelFormat(4, 0xFF0000, 0x00FF00, 0x0000FF);
    }
}

void FlipDone(int, unsigned int sequence, unsigned int seconds, unsigned int microseconds,
              unsigned int, void*) {
    FlipPending = false;
    if (RefreshesReported) {
        CountFrameAtRefresh(PendingTag, sequence, seconds + microseconds / 1e6);
    }
}

// The driver counts refreshes when it can say which one runs now; asking
// once is all this is used for: flips are never timed by it.
void LearnWhetherRefreshesAreReported() {
    std::uint64_t sequence = 0;
    std::uint64_t nanoseconds = 0;
    RefreshesReported = drmCrtcGetSequence(DrmFd, CrtcId, &sequence, &nanoseconds) == 0;
    if (!RefreshesReported) {
        drmVersion* version = drmGetVersion(DrmFd);
        static std::string reason;
        reason = std::string("the display driver (") +
                 (version != nullptr ? version->name : "unknown") +
                 ") reports no vertical blanks; its page flips complete at no refresh";
        drmFreeVersion(version);
        RefreshesCannotBeCounted(reason.c_str());
    }
}

void WaitForFlip() {
    int waited = 0;
    while (FlipPending) {
        pollfd device = {DrmFd, POLLIN, 0};
        const int ready = poll(&device, 1, 100);
        if (ready < 0 && errno != EINTR) {
            Die("lost the display device");
        }
        HandleDrmEvents();
        if (ready == 0 && (waited += 100) >= FlipPatienceMs) {
            Die("the display device completed no page flip in %d seconds", FlipPatienceMs / 1000);
        }
    }
}

void SetCrtc(const Buffer& buffer) {
    drmModeModeInfo mode = CoveredMode();
    std::uint32_t connector = ConnectorId;
    if (drmModeSetCrtc(DrmFd, CrtcId, buffer.framebuffer, 0, 0, &connector, 1, &mode) != 0) {
        Die("cannot show frames on %s: %s", ConnectorName.c_str(), std::strerror(errno));
    }
}

}  // namespace

void OpenScanout(int width, int height) {
    Width = width;
    Height = height;
    ConsoleCrtc = drmModeGetCrtc(DrmFd, CrtcId);
    int depth = ConsoleDepth();
    UseConsoleFormat(depth);
    MakeBuffer(&Buffers[0], depth);
    MakeBuffer(&Buffers[1], depth);
    Back = 0;
}

// What the console showed is put back before the device is let go, as a
// console's text is drawn on it.
void CloseScanout() {
    if (FlipPending && VirtualTerminalActive()) {
        WaitForFlip();
    }
    FlipPending = false;
    if (ConsoleCrtc != nullptr && CrtcSet && VirtualTerminalActive() &&
        ConsoleCrtc->buffer_id != 0) {
        std::uint32_t connector = ConnectorId;
        drmModeSetCrtc(DrmFd, CrtcId, ConsoleCrtc->buffer_id, ConsoleCrtc->x, ConsoleCrtc->y,
                       &connector, 1, &ConsoleCrtc->mode);
    }
    drmModeFreeCrtc(ConsoleCrtc);
    ConsoleCrtc = nullptr;
    CrtcSet = false;
    AttachBackBuffer(nullptr, 0, 0, 0);
    FreeBuffer(&Buffers[0]);
    FreeBuffer(&Buffers[1]);
}

// The buffer drawn into next is the one scanned out until the last flip
// completes.
void ConsoleBeginDrawing() {
    WaitForFlip();
    const Buffer& back = Buffers[Back];
    AttachBackBuffer(back.pixels, static_cast<int>(back.pitch), Width, Height);
}

void ConsoleEndDrawing() {}

void ConsoleShowFrame() {
    const Buffer& back = Buffers[Back];
    if (VirtualTerminalActive()) {
        if (!CrtcSet) {
            SetCrtc(back);
            CrtcSet = true;
            LearnWhetherRefreshesAreReported();
        } else {
            int result =
                drmModePageFlip(DrmFd, CrtcId, back.framebuffer, DRM_MODE_PAGE_FLIP_EVENT, nullptr);
            if (result != 0 && errno == EBUSY) {
                WaitForFlip();
                result = drmModePageFlip(DrmFd, CrtcId, back.framebuffer, DRM_MODE_PAGE_FLIP_EVENT,
                                         nullptr);
            }
            if (result != 0) {
                Die("cannot flip frames on %s: %s", ConnectorName.c_str(), std::strerror(errno));
            }
            FlipPending = true;
            PendingTag = PresentedFrameTag;
        }
    }
    Back = 1 - Back;
    ++FramesShown;
}

void HandleDrmEvents() {
    drmEventContext context = {};
    context.version = 3;
    context.page_flip_handler2 = FlipDone;
    pollfd device = {DrmFd, POLLIN, 0};
    while (poll(&device, 1, 0) > 0) {
        if (drmHandleEvent(DrmFd, &context) != 0) {
            break;
        }
    }
}

// Back on the VT, the frame last drawn goes up at once.
void RestoreScanout() {
    FlipPending = false;
    if (CrtcSet) {
        SetCrtc(Buffers[1 - Back]);
    }
}

void SuspendScanout() {
    WaitForFlip();
}
