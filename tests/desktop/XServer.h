#pragma once
// The few X11 calls of the desktop tier, kept apart from Qt's headers (X11's
// macros, KeyRelease and None among them, clash with Qt's names).

#include <string>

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

// Tells `window`'s client what a window manager tells after it moved or
// sized a window (a synthetic ConfigureNotify): that it stands at x,y of
// the root window with the size width x height, whatever it has.
void tellGeometry(unsigned long window, int x, int y, int width, int height);

// Writes the window manager's _NET_FRAME_EXTENTS of `window` again as it
// is, so that its client reads its frame anew.
void touchFrameExtents(unsigned long window);

// Where the X server sends the keys now, for a failing row to tell: the
// window with the keyboard focus ("none", "root", or its id and name,
// with the window manager's active window beside it).
std::string keyboardFocus();

} // namespace XServer
