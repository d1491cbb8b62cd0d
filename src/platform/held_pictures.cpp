// The record of what a back buffer holds. A pattern asks, once drawing has
// begun, whether the buffer already holds its picture; the answer compares
// the buffer's record with the picture asked for, at the buffer's size and
// pixel format. Whatever is drawn after the question is taken to be that
// picture; drawing without asking leaves the buffer's content unknown, and
// so does a picture that does not cover the whole buffer (what lies beside
// it is older).
#include "platform/held_pictures.h"

#include "platform/back_buffer.h"

namespace {

HeldPicture* Record = nullptr;  // the record of the buffer being drawn
HeldPicture BeingDrawn;         // what the drawing since BeginDrawing makes

HeldPicture Picture(HeldPicture::Kind kind, int width, int height, Colour colour, int phase) {
    HeldPicture picture;
    picture.kind = kind;
    picture.colour = colour;
    picture.phase = phase;
    picture.width = width;
    picture.height = height;
    picture.bufferWidth = BackBufferWidth();
    picture.bufferHeight = BackBufferHeight();
    picture.bytesPerPixel = BackBufferBytesPerPixel();
    return picture;
}

bool CoversBuffer(const HeldPicture& picture) {
    return picture.width >= picture.bufferWidth && picture.height >= picture.bufferHeight &&
           picture.bufferWidth > 0 && picture.bufferHeight > 0;
}

bool AlreadyHeld(const HeldPicture& picture) {
    BeingDrawn = CoversBuffer(picture) ? picture : HeldPicture{};
    return Record != nullptr && Record->kind != HeldPicture::Unknown &&
           SamePicture(*Record, picture);
}

}  // namespace

bool SamePicture(const HeldPicture& a, const HeldPicture& b) {
    return a.kind == b.kind && a.colour == b.colour && a.phase == b.phase && a.width == b.width &&
           a.height == b.height && a.bufferWidth == b.bufferWidth &&
           a.bufferHeight == b.bufferHeight && a.bytesPerPixel == b.bytesPerPixel;
}

void KeepPictureIn(HeldPicture* record) {
    Record = record;
    BeingDrawn = HeldPicture{};
}

void RecordPictureDrawn() {
    if (Record != nullptr) {
        *Record = BeingDrawn;
    }
    BeingDrawn = HeldPicture{};
}

bool BackBufferHoldsCheckerboard(int xmax, int ymax, Colour colour, int phase) {
    return AlreadyHeld(Picture(HeldPicture::Checkerboard, xmax + 1, ymax + 1, colour, phase & 1));
}

bool BackBufferHoldsSolidField(int width, int height, Colour colour) {
    return AlreadyHeld(Picture(HeldPicture::SolidField, width, height, colour, 0));
}
