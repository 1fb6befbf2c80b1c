// The host-window calls in X11 terms: the top-level windows are the window
// manager's client list, or the root window's children when no window
// manager runs; a window's process is its _NET_WM_PID, its owner its
// WM_TRANSIENT_FOR, its title _NET_WM_NAME or WM_NAME; activation asks the
// window manager through _NET_ACTIVE_WINDOW, or raises and focuses the window
// itself without one; whether it holds the focus is the server's input focus,
// on the window or inside it; the key is an XTest space press and release.
//
// The layer has its own connection to the display, so its requests never mix
// with the framework's. Every request runs under a local error handler and is
// synchronised before the handler is put back: a window may be gone by the
// time it is asked about (the delayed restore meets that), and the process's
// own handler may be Xlib's default one, which ends the process.

#include "editor/HostWindowApi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace varlo::editor
{
namespace
{
    // Xlib's error handler is process-wide: one local handler at a time. It
    // counts the errors of the layer's own connection and hands any other
    // connection's to the handler it stands in for.
    std::mutex errorHandlerLock;
    Display* handledDisplay = nullptr;
    XErrorHandler previousHandler = nullptr;
    int requestErrors = 0;

    int countError (Display* display, XErrorEvent* event)
    {
        if (display == handledDisplay)
            ++requestErrors;
        else if (previousHandler != nullptr)
            return previousHandler (display, event);

        return 0;
    }

    // Runs X requests with errors counted instead of reported; true when
    // none of them failed.
    template <typename Requests>
    bool underLocalErrorHandler (Display* display, Requests&& requests)
    {
        const std::lock_guard lock (errorHandlerLock);
        XSync (display, False);
        requestErrors = 0;
        handledDisplay = display;
        previousHandler = XSetErrorHandler (countError);
        requests();
        XSync (display, False);
        XSetErrorHandler (previousHandler);
        handledDisplay = nullptr;
        previousHandler = nullptr;
        return requestErrors == 0;
    }

    class X11HostWindowApi final : public HostWindowApi
    {
    public:
        X11HostWindowApi() : display (XOpenDisplay (nullptr)) {}

        ~X11HostWindowApi() override
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        NativeWindow rootWindowOf (void* nativeHandle) override
        {
            if (display == nullptr || nativeHandle == nullptr)
                return 0;

            const auto clients = clientList();
            auto window = (Window) reinterpret_cast<std::uintptr_t> (nativeHandle);
            Window topmost = 0, topmostClient = 0;

            // Up the tree to the root's child; with a window manager the
            // top-level window is the highest one on its client list (the
            // root's child is then the manager's frame).
            while (window != 0)
            {
                Window root = 0;
                const auto parent = parentOf (window, root);

                if (parent == 0)
                    return 0;

                if (std::find (clients.begin(), clients.end(), window) != clients.end())
                    topmostClient = window;

                if (parent == root)
                {
                    topmost = window;
                    break;
                }

                window = parent;
            }

            return topmostClient != 0 ? topmostClient : topmost;
        }

        std::vector<NativeWindow> topLevelWindows() override
        {
            if (display == nullptr)
                return {};

            if (hasWindowManager())
                return clientList();

            std::vector<NativeWindow> windows;
            Window root = 0, parent = 0, * children = nullptr;
            unsigned int count = 0;

            underLocalErrorHandler (display, [&]
            {
                if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
                    count = 0;
            });

            for (unsigned int i = 0; i < count; ++i)
                windows.push_back (children[i]);

            if (children != nullptr)
                XFree (children);

            return windows;
        }

        bool isOwnProcessWindow (NativeWindow window) override
        {
            const auto pid = cardinalProperty (window, "_NET_WM_PID");
            return pid.has_value() && *pid == (unsigned long) getpid();
        }

        bool isVisible (NativeWindow window) override
        {
            XWindowAttributes attributes {};
            return attributesOf (window, attributes) && attributes.map_state == IsViewable;
        }

        bool hasOwner (NativeWindow window) override
        {
            Window owner = 0;
            Status found = 0;

            const auto ok = underLocalErrorHandler (display, [&]
            {
                found = XGetTransientForHint (display, (Window) window, &owner);
            });

            return ok && found != 0;
        }

        int titleLength (NativeWindow window) override
        {
            const auto utf8 = textProperty (window, atom ("_NET_WM_NAME"), atom ("UTF8_STRING"));
            return utf8 > 0 ? utf8 : textProperty (window, XA_WM_NAME, AnyPropertyType);
        }

        std::int64_t area (NativeWindow window) override
        {
            XWindowAttributes attributes {};

            if (! attributesOf (window, attributes))
                return 0;

            return (std::int64_t) attributes.width * (std::int64_t) attributes.height;
        }

        // X has no per-thread input to join.
        bool attachInput (NativeWindow) override { return false; }
        void detachInput (NativeWindow) override {}

        void bringToTop (NativeWindow window) override
        {
            if (display != nullptr)
                underLocalErrorHandler (display, [&] { XRaiseWindow (display, (Window) window); });
        }

        void setForeground (NativeWindow window) override
        {
            if (display == nullptr)
                return;

            if (hasWindowManager())
            {
                const auto activeWindow = atom ("_NET_ACTIVE_WINDOW");

                if (activeWindow == None)
                    return;

                XEvent event {};
                event.xclient.type = ClientMessage;
                event.xclient.window = (Window) window;
                event.xclient.message_type = activeWindow;
                event.xclient.format = 32;
                event.xclient.data.l[0] = 1;   // asked for by an application
                event.xclient.data.l[1] = CurrentTime;

                underLocalErrorHandler (display, [&]
                {
                    XSendEvent (display, DefaultRootWindow (display), False,
                                SubstructureRedirectMask | SubstructureNotifyMask, &event);
                });
                return;
            }

            bringToTop (window);
            setFocus (window);
        }

        void setFocus (NativeWindow window) override
        {
            // With a window manager, the focus follows the activation.
            if (display != nullptr && ! hasWindowManager())
                underLocalErrorHandler (display, [&] { XSetInputFocus (display, (Window) window, RevertToParent, CurrentTime); });
        }

        // The focus may sit in a window inside the top-level one: up the
        // tree from the focused window.
        bool holdsInputFocus (NativeWindow window) override
        {
            if (display == nullptr || window == 0)
                return false;

            Window focused = None;
            int revertTo = 0;

            if (! underLocalErrorHandler (display, [&] { XGetInputFocus (display, &focused, &revertTo); }))
                return false;

            while (focused != None && focused != PointerRoot)
            {
                if (focused == (Window) window)
                    return true;

                Window root = 0;
                const auto parent = parentOf (focused, root);

                if (parent == 0 || parent == root)
                    return false;

                focused = parent;
            }

            return false;
        }

        void sendSpaceKey() override
        {
            if (display == nullptr)
                return;

            underLocalErrorHandler (display, [&]
            {
                int eventBase = 0, errorBase = 0, major = 0, minor = 0;

                if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
                    return;

                const auto keycode = XKeysymToKeycode (display, XK_space);

                if (keycode == 0)
                    return;

                XTestFakeKeyEvent (display, keycode, True, CurrentTime);
                XTestFakeKeyEvent (display, keycode, False, CurrentTime);
            });
        }

    private:
        Display* display;

        // The window's parent, and the root window in `root`; 0 when the
        // window is gone or is the root itself.
        Window parentOf (Window window, Window& root)
        {
            Window parent = 0, * children = nullptr;
            unsigned int count = 0;

            const auto ok = underLocalErrorHandler (display, [&]
            {
                if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                    parent = 0;
            });

            if (children != nullptr)
                XFree (children);

            return ok ? parent : 0;
        }

        // An atom that exists on the server; None otherwise. Never creates
        // one: a window manager's atoms exist only where one runs.
        Atom atom (const char* name) const
        {
            Atom result = None;

            if (display != nullptr)
                underLocalErrorHandler (display, [&] { result = XInternAtom (display, name, True); });

            return result;
        }

        // The 32-bit items of a window property of the given type.
        std::vector<unsigned long> longProperty (Window window, Atom property, Atom type)
        {
            std::vector<unsigned long> items;

            if (display == nullptr || property == None)
                return items;

            underLocalErrorHandler (display, [&]
            {
                Atom actualType = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;

                if (XGetWindowProperty (display, window, property, 0, 1 << 16, False, type,
                                        &actualType, &format, &count, &after, &data) == Success
                    && data != nullptr)
                {
                    if (actualType == type && format == 32)
                    {
                        const auto* values = reinterpret_cast<const unsigned long*> (data);
                        items.assign (values, values + count);
                    }
                }

                if (data != nullptr)
                    XFree (data);
            });

            return items;
        }

        std::optional<unsigned long> cardinalProperty (NativeWindow window, const char* name)
        {
            const auto items = longProperty ((Window) window, atom (name), XA_CARDINAL);

            if (items.empty())
                return std::nullopt;

            return items.front();
        }

        // The length in bytes of a text property; 0 when it is missing.
        int textProperty (NativeWindow window, Atom property, Atom type)
        {
            if (display == nullptr || property == None)
                return 0;

            unsigned long length = 0;

            underLocalErrorHandler (display, [&]
            {
                Atom actualType = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;

                if (XGetWindowProperty (display, (Window) window, property, 0, 0, False, type,
                                        &actualType, &format, &count, &after, &data) == Success
                    && actualType != None && format == 8)
                    length = after;

                if (data != nullptr)
                    XFree (data);
            });

            return (int) std::min<unsigned long> (length, 1u << 30);
        }

        bool attributesOf (NativeWindow window, XWindowAttributes& attributes)
        {
            if (display == nullptr)
                return false;

            Status status = 0;
            const auto ok = underLocalErrorHandler (display, [&]
            {
                status = XGetWindowAttributes (display, (Window) window, &attributes);
            });

            return ok && status != 0;
        }

        // A window manager that follows the extended hints marks the root with
        // a check window whose own property names itself.
        bool hasWindowManager()
        {
            if (display == nullptr)
                return false;

            const auto check = atom ("_NET_SUPPORTING_WM_CHECK");
            const auto onRoot = longProperty (DefaultRootWindow (display), check, XA_WINDOW);

            if (onRoot.empty() || onRoot.front() == 0)
                return false;

            const auto onChild = longProperty ((Window) onRoot.front(), check, XA_WINDOW);
            return ! onChild.empty() && onChild.front() == onRoot.front();
        }

        std::vector<NativeWindow> clientList()
        {
            if (display == nullptr || ! hasWindowManager())
                return {};

            const auto items = longProperty (DefaultRootWindow (display), atom ("_NET_CLIENT_LIST"), XA_WINDOW);
            return { items.begin(), items.end() };
        }
    };
}

std::shared_ptr<HostWindowApi> makeSystemHostWindowApi()
{
    return std::make_shared<X11HostWindowApi>();
}
}
