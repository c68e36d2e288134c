/*
 * Talks to the X server through Xlib: waits for a window manager, makes key events, reads focus,
 * frames and owners, and sends or rewrites what a window manager would. fakeKey works on the
 * connection its caller got from open and later hands to close; the other queries and actions open
 * a connection of their own and close it before they return, so calls share no state. Windows pass
 * as plain ids and the connection as void*, which keeps Xlib's types out of the header.
 */
#include "XServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

void* XServer::open()
{
    return XOpenDisplay(nullptr);
}

void XServer::close(void* display)
{
    if (display)
        XCloseDisplay(static_cast<Display*>(display));
}

bool XServer::waitForWindowManager(int seconds)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom selection = XInternAtom(display, "WM_S0", False);
    // The steady clock keeps the wait its length when the wall clock is set. With 0 seconds the
    // loop is not entered and the answer is false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        ready = XGetSelectionOwner(display, selection) != None;
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    return ready;
}

int XServer::fakeKey(void* handle, const char* keysym, bool down)
{
    auto* display = static_cast<Display*>(handle);
    if (!display)
        return 0;
    const KeySym sym = XStringToKeysym(keysym);
    // An unknown name gives NoSymbol and a key missing from the map gives code 0, which no real
    // key has, so 0 can stand for both.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0)
        return 0;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    return code;
}

unsigned long XServer::transientFor(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Window owner = 0;
    if (!XGetTransientForHint(display, window, &owner))
        owner = 0;
    XCloseDisplay(display);
    return owner;
}

bool XServer::frameOf(unsigned long window, int& x, int& y, int& width, int& height, bool& framed)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Up to the window just below the root: the window manager's frame.
    Window top = window;
    bool ok = true;
    // For a client 5 in frame 9 below the root, the first pass finds parent 9 and climbs, the
    // second finds the root and stops with top at 9. XQueryTree also hands over a list of
    // children, which has to be freed on each pass.
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count)) {
            ok = false;
            break;
        }
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        top = parent;
    }
    XWindowAttributes attributes;
    ok = ok && XGetWindowAttributes(display, top, &attributes);
    if (ok) {
        x = attributes.x;
        y = attributes.y;
        // X keeps the border out of the width: 800 with a border of 1 is 802 outside.
        width = attributes.width + 2 * attributes.border_width;
        height = attributes.height + 2 * attributes.border_width;
        framed = top != window;
    }
    XCloseDisplay(display);
    return ok;
}

std::string XServer::keyboardFocus()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return "no display";
    const auto named = [display](Window w) {
        std::string text = std::to_string(w);
        char* name = nullptr;
        if (XFetchName(display, w, &name) && name) {
            text += " \"" + std::string(name) + "\"";
            XFree(name);
        }
        return text;
    };
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    std::string text = "X focus ";
    // None and PointerRoot are markers, not windows, so they are caught before named asks for a
    // window's name.
    if (focus == None)
        text += "none";
    else if (focus == PointerRoot || focus == DefaultRootWindow(display))
        text += "root";
    else
        text += named(focus);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data)
            == Success
        && data) {
        // Xlib hands out format 32 data as an array of longs, hence the cast to Window.
        if (count == 1)
            text += ", window manager's active " + named(*reinterpret_cast<Window*>(data));
        XFree(data);
    }
    XCloseDisplay(display);
    return text;
}

void XServer::tellGeometry(unsigned long window, int x, int y, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = x;
    event.xconfigure.y = y;
    event.xconfigure.width = width;
    event.xconfigure.height = height;
    event.xconfigure.above = None;
    XSendEvent(display, window, False, StructureNotifyMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

void XServer::touchFrameExtents(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data) {
        // Replacing a property raises PropertyNotify even when the value stays the same. Format 32
        // data is an array of longs both ways, so the four values go back untouched.
        if (count == 4 && format == 32)
            XChangeProperty(display, window, extents, XA_CARDINAL, 32, PropModeReplace, data, 4);
        XFree(data);
    }
    XSync(display, False);
    XCloseDisplay(display);
}
