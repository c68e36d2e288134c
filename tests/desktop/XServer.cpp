#include "XServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
        width = attributes.width + 2 * attributes.border_width;
        height = attributes.height + 2 * attributes.border_width;
        framed = top != window;
    }
    XCloseDisplay(display);
    return ok;
}
