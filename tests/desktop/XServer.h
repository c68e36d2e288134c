#pragma once
// The few X11 calls of the desktop tier, kept apart from Qt's headers (X11's
// macros, KeyRelease and None among them, clash with Qt's names).

namespace XServer {

// Opens a connection to $DISPLAY; nullptr when there is none.
void* open();
void close(void* display);

// Waits up to `seconds` until a window manager holds the screen's WM_S0
// selection.
bool waitForWindowManager(int seconds);

// One key of the X key name `keysym` ("Return", "Control_L") down or up,
// made by the XTest extension and flushed to the server. Its key code, or 0
// (nothing sent) when the keyboard map has no such key.
int fakeKey(void* display, const char* keysym, bool down);

// The window the window manager is told `window` belongs to (its
// WM_TRANSIENT_FOR), or 0 when it names none.
unsigned long transientFor(unsigned long window);

// The outer frame of the top-level `window` as the window manager shows it
// (the window it was framed in, on the root window's coordinates; the
// window itself where it is not framed), in the screen's pixels; false when
// it cannot be read. `framed` tells which.
bool frameOf(unsigned long window, int& x, int& y, int& width, int& height, bool& framed);

} // namespace XServer
