// The program's lifecycle: start-up, control loop and shutdown.
#pragma once

// The screen size, set at start-up from the primary monitor's mode, and
// changed only where the desktop gives the window another size.
extern int ScreenWidth;
extern int ScreenHeight;

// Runs the program until Escape or the left button; returns 0, or the number
// of the signal that stopped it.
int RunProgram();

// Lists the monitors on the display instead; returns 0.
int RunListMonitors();
