// The program's lifecycle: start-up, control loop and shutdown.
#pragma once

// The screen size, set at start-up from the primary monitor's mode, and
// changed only where the desktop gives the window another size.
extern int ScreenWidth;
extern int ScreenHeight;

// Takes the size the window has now into ScreenWidth and ScreenHeight, so
// that the frame drawn next is drawn at the size it has; true when it changed.
bool FollowScreenSize();

// Runs the program until Escape or the left button; returns 0, or the number
// of the signal that stopped it.
int RunProgram();

// Lists the monitors on the display instead; returns 0.
int RunListMonitors();
