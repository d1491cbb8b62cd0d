/*
 * Fills the frame with one colour, skipping the fill when the back buffer already holds it, then
 * names and shows it.
 */
#include "patterns/patterns.h"

void DrawSolidField(int width, int height, Colour colour) {
    BeginDrawing();
    if (!BackBufferHoldsSolidField(width, height, colour)) {
        FillBox(0, 0, width, height, colour);
    }
    EndDrawing();
    NameSolidFieldFrame(colour);
    ShowFrame();
}
