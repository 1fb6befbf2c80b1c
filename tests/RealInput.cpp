/*
 * Drives the X server's pointer and keyboard through XTest on one display connection held for the
 * object's lifetime, and finds windows and their screen places by asking that server. Every fake
 * event is followed by an XSync, so the server has handled it before the caller goes on. Moves,
 * and the end of each click and tap, then hand control to the wait callback, so the program under
 * test sees the event before the next one. The methods use the display as it is, so they need
 * isAvailable() to be true.
 */
#include "tests/RealInput.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace varlo::test
{
RealInput::RealInput (Wait whileHeld) : display (XOpenDisplay (nullptr)), wait (std::move (whileHeld))
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // A null display short-circuits before the query, so the query never gets a null pointer. The
    // version and base numbers are asked for only because the call takes them.
    available = display != nullptr && XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
}

RealInput::~RealInput()
{
    // XOpenDisplay may have failed in the constructor, so only an open display is closed.
    if (display != nullptr)
        XCloseDisplay (display);
}

void RealInput::flush()
{
    // False keeps the events already queued; XSync returns once the server has handled every
    // request sent on this connection.
    XSync (display, False);
}

void RealInput::moveTo (juce::Point<int> p)
{
    // Coordinates are absolute on the default screen's root window; the 30 ms that follow let the
    // program see the pointer arrive before any press.
    XTestFakeMotionEvent (display, DefaultScreen (display), p.x, p.y, CurrentTime);
    flush();
    wait (30);
}

void RealInput::pressButton (int button)
{
    XTestFakeButtonEvent (display, (unsigned) button, True, CurrentTime);
    flush();
}

void RealInput::releaseButton (int button)
{
    XTestFakeButtonEvent (display, (unsigned) button, False, CurrentTime);
    flush();
}

void RealInput::click (juce::Point<int> p, int holdMs)
{
    moveTo (p);
    pressButton();
    wait (holdMs);
    releaseButton();
    wait (30);
}

void RealInput::pressKey (unsigned long keysym)
{
    // XKeysymToKeycode gives 0 for a keysym the keyboard map lacks; such a key sends nothing, but
    // the flush still runs.
    if (const auto code = XKeysymToKeycode (display, (KeySym) keysym); code != 0)
        XTestFakeKeyEvent (display, code, True, CurrentTime);

    flush();
}

void RealInput::releaseKey (unsigned long keysym)
{
    if (const auto code = XKeysymToKeycode (display, (KeySym) keysym); code != 0)
        XTestFakeKeyEvent (display, code, False, CurrentTime);

    flush();
}

void RealInput::tapKey (unsigned long keysym, int holdMs)
{
    pressKey (keysym);
    wait (holdMs);
    releaseKey (keysym);
    wait (30);
}

juce::Point<int> RealInput::rootPositionOf (::Window w)
{
    int x = 0, y = 0;
    ::Window child = 0;
    // Translating the window's own origin (0, 0) into root coordinates gives its top-left on
    // screen; the child it reports is not used.
    XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &child);
    return { x, y };
}

::Window RealInput::deepestOfSize (::Window top, int width, int height)
{
    ::Window found = 0;
    // Held in a std::function so the lambda can call itself for each child.
    std::function<void (::Window, int)> visit;
    // Starts at -1 so that a match among top's direct children, at depth 0, is taken.
    int foundDepth = -1;

    visit = [&] (::Window w, int depth)
    {
        ::Window root = 0, parent = 0, * children = nullptr;
        unsigned int n = 0;

        if (XQueryTree (display, w, &root, &parent, &children, &n) == 0)
            return;

        for (unsigned int i = 0; i < n; ++i)
        {
            XWindowAttributes a {};

            // Only viewable windows of exactly that size count, and the strict > keeps the first
            // match at the deepest level. Example: if top holds A (400x300) and A holds B
            // (400x300), A is taken at depth 0 and then B replaces it at depth 1.
            if (XGetWindowAttributes (display, children[i], &a) != 0
                && a.width == width && a.height == height && a.map_state == IsViewable && depth > foundDepth)
            {
                found = children[i];
                foundDepth = depth;
            }

            // Descends into every child, matching or not, so a match below a window of another
            // size is still found.
            visit (children[i], depth + 1);
        }

        if (children != nullptr)
            XFree (children);
    };

    // Makes sure the server has handled every request already sent on this connection before the
    // tree is read.
    XSync (display, False);
    visit (top, 0);
    // Stays 0 when no window below top matches.
    return found;
}
}
