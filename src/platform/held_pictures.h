// What each back buffer holds, so that a frame already in a buffer is shown
// as it is rather than drawn again: two phases alternating, each in a
// buffer of its own, cost a present a refresh instead of a full redraw.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A picture drawn whole into a buffer; kind Unknown for anything else.
struct HeldPicture {
    enum Kind { Unknown, Checkerboard, SolidField } kind = Unknown;
    Colour colour = 0;
    int phase = 0;
    int width = 0;  // the area drawn
    int height = 0;
    int bufferWidth = 0;  // the buffer it was drawn into, and its pixel size
    int bufferHeight = 0;
    int bytesPerPixel = 0;
};

bool SamePicture(const HeldPicture& a, const HeldPicture& b);

// The backend names the record of the buffer that the drawing just begun
// goes to (nullptr where it keeps none); EndDrawing writes into it what the
// drawing left there. A backend sets a buffer's record to HeldPicture{}
// whenever it makes the buffer anew.
void KeepPictureIn(HeldPicture* record);
void RecordPictureDrawn();
