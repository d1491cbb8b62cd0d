// One pass of the key commands: draws the pattern of every command key found active.
#pragma once

void RunKeyCommandPass();

// The white checkerboard in phase 0, drawn at start-up.
void DrawStartPattern();

// Draws again the pattern drawn last, at the screen size there is now.
void DrawLastPatternAgain();
