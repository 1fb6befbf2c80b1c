#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The few window-system calls that hand a space key to the host application's
// main window. Each operation stands for one Windows call (named beside it)
// and they are declared in the order the forwarding uses them; the X11 form
// keeps the same tests in X terms. Every operation is made on the message
// thread and must survive a window that is already gone.
namespace varlo::editor
{
    // A native top-level window (a window handle, or an X window id); 0 is none.
    using NativeWindow = std::uintptr_t;

    class HostWindowApi
    {
    public:
        virtual ~HostWindowApi() = default;

        // The top-level window that holds a native window handle given by a
        // component peer (GetAncestor with GA_ROOT); 0 when there is none.
        virtual NativeWindow rootWindowOf (void* nativeHandle) = 0;

        // Every top-level window, in the system's order (EnumWindows).
        virtual std::vector<NativeWindow> topLevelWindows() = 0;

        // Whether the window belongs to this process (GetWindowThreadProcessId
        // compared with GetCurrentProcessId).
        virtual bool isOwnProcessWindow (NativeWindow) = 0;

        virtual bool isVisible (NativeWindow) = 0;          // IsWindowVisible
        virtual bool hasOwner (NativeWindow) = 0;           // GetWindow with GW_OWNER
        virtual int titleLength (NativeWindow) = 0;         // GetWindowTextLengthW

        // The window's width times its height, as 64-bit integers (GetWindowRect).
        virtual std::int64_t area (NativeWindow) = 0;

        // Joins this thread's input to the window's thread when that is
        // another one (GetCurrentThreadId, GetWindowThreadProcessId,
        // AttachThreadInput with TRUE); true when it did.
        virtual bool attachInput (NativeWindow) = 0;

        virtual void bringToTop (NativeWindow) = 0;         // BringWindowToTop
        virtual void setForeground (NativeWindow) = 0;      // SetForegroundWindow
        virtual void setFocus (NativeWindow) = 0;           // SetFocus

        // Whether the window, or a window inside it, holds the input focus
        // now (GetForegroundWindow). A window manager may move the focus
        // some time after it was asked to, or never.
        virtual bool holdsInputFocus (NativeWindow) = 0;

        // One space key press and release to whatever has the focus (SendInput).
        virtual void sendSpaceKey() = 0;

        // Undoes a successful attachInput (AttachThreadInput with FALSE).
        virtual void detachInput (NativeWindow) = 0;
    };

    // The window system's own form for this machine.
    std::shared_ptr<HostWindowApi> makeSystemHostWindowApi();
}
