#pragma once

// The X window tree as the X server has it, for tests that check where native
// windows really are. Include after the framework's headers: Xlib's macros
// would clash with its names.

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <functional>
#include <vector>

namespace varlo::test
{
inline ::Window xWindowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (::Window) reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()) : 0;
}

// The window tree as the X server has it.
struct XTree
{
    // A bare Xvfb has no window manager, so its atoms do not exist; the
    // framework looks them up only if they exist and would then make
    // requests with atom 0. Made here, before the framework's first window.
    XTree() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS" })
            XInternAtom (display, name, False);

        XSync (display, False);
    }

    ~XTree() { if (display != nullptr) XCloseDisplay (display); }

    // The children of a window, bottom first.
    std::vector<::Window> childrenOf (::Window w)
    {
        XSync (display, False);
        ::Window root = 0, parent = 0, * children = nullptr;
        unsigned int n = 0;
        std::vector<::Window> result;

        if (XQueryTree (display, w, &root, &parent, &children, &n) != 0)
            result.assign (children, children + n);

        if (children != nullptr)
            XFree (children);

        return result;
    }

    juce::Rectangle<int> boundsOf (::Window w)
    {
        XSync (display, False);
        XWindowAttributes a {};
        XGetWindowAttributes (display, w, &a);
        return { a.x, a.y, a.width, a.height };
    }

    bool isViewable (::Window w)
    {
        XSync (display, False);
        XWindowAttributes a {};
        return XGetWindowAttributes (display, w, &a) != 0 && a.map_state == IsViewable;
    }

    // Every window below `top` of the given size, with its position
    // relative to `top`.
    std::vector<juce::Rectangle<int>> descendantsSized (::Window top, int width, int height)
    {
        std::vector<juce::Rectangle<int>> found;
        std::function<void (::Window)> visit = [&] (::Window w)
        {
            for (const auto child : childrenOf (w))
            {
                const auto b = boundsOf (child);
                int x = 0, y = 0;
                ::Window ignored = 0;

                if (b.getWidth() == width && b.getHeight() == height
                    && XTranslateCoordinates (display, child, top, 0, 0, &x, &y, &ignored))
                    found.push_back ({ x, y, width, height });

                visit (child);
            }
        };

        visit (top);
        return found;
    }

    Display* const display;
};
}
