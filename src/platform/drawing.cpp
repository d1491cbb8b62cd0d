// Drawing and showing frames, each handed to the window system in use, and
// what changes while a backlog of input is worked through (a storm of key
// presses, a remote desktop catching up): presses are handed to the key
// tests one at a time, and a picture that a press still waiting may
// replace is not waited for. Such a frame is held back in the back buffer
// (a later pass may draw over it, or draw nothing and leave it) and shown
// once no press waits; while Escape or a left click waits, the program is
// about to end and draws nothing. A held key or chord queues no presses, so
// it still shows a frame a refresh, and a single press is shown at the next
// refresh.
#include "platform/alternation_count.h"
#include "platform/back_buffer.h"
#include "platform/held_pictures.h"
#include "platform/input_queue.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

bool Discarding = false;     // the frame being drawn will never be shown
bool FrameHeldBack = false;  // the back buffer holds a frame not yet shown

// What is asked of the desktop and the system (its session bus, real-time
// scheduling) comes once the first frame is up, so that nothing of it comes
// before the first picture.
void Present() {
    PresentedFrameTag = TagPresentedFrame();
    BackendShowFrame();
    FrameHeldBack = false;
    if (FramesShown == 1) {
        AfterFirstFrame();
    }
}

// The first frame is always shown: it is what puts the window up.
bool InBacklog() {
    return FramesShown > 0 && PressWaiting();
}

}  // namespace

std::int64_t PresentedFrameTag = 0;

void BeginDrawing() {
    KeepPictureIn(nullptr);  // until the backend names its buffer's record
    Discarding = FramesShown > 0 && ExitPressWaiting();
    if (Discarding) {
        AttachBackBuffer(nullptr, 0, 0, 0);  // drawing sets no pixel
        return;
    }
    ForgetFrameName();
    BackendBeginDrawing();
}

void NameCheckerboardFrame(Colour colour, int phase) {
    if (!Discarding) {
        NameFrame(true, colour, phase);
    }
}

void NameSolidFieldFrame(Colour colour) {
    if (!Discarding) {
        NameFrame(false, colour, 0);
    }
}

void EndDrawing() {
    if (!Discarding) {
        RecordPictureDrawn();
        BackendEndDrawing();
    }
}

void ShowFrame() {
    if (Discarding) {
        return;
    }
    if (InBacklog()) {
        ServiceEvents();
        FrameHeldBack = true;
        return;
    }
    Present();
}

void ShowFrameHeldBack() {
    if (FrameHeldBack && !PressWaiting()) {
        Present();
    }
}
