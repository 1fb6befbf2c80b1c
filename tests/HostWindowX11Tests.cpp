// The host-window search and the key forwarding on a real X display (an
// Xvfb of each test's own), with windows the test makes itself through Xlib:
// titled, untitled, transient, unmapped, another process's, and one that
// stands for the editor's own window.

#include "editor/HostKeyForwarder.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/PrivateDisplay.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

// After the framework's headers: Xlib's macros would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <unistd.h>

using namespace varlo::editor;
using namespace varlo::test;

namespace
{
Window focusOn (Display* d)
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus (d, &focused, &revert);
    return focused;
}

// The space key presses and releases that reached a window since the last call.
std::vector<int> spaceEventsOf (Display* d, Window window)
{
    XSync (d, False);
    std::vector<int> received;
    XEvent event;

    while (XCheckWindowEvent (d, window, KeyPressMask | KeyReleaseMask, &event))
        if (XLookupKeysym (&event.xkey, 0) == XK_space)
            received.push_back (event.type);

    return received;
}

// A connection of the test's own and the top-level windows it made.
class TestDisplay
{
public:
    TestDisplay() : display (XOpenDisplay (nullptr)) {}

    ~TestDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    struct Options
    {
        const char* title = "Host";
        int width = 400, height = 300;
        bool mapped = true;
        long pid = (long) getpid();
        Window transientFor = 0;
    };

    Window make (const Options& options)
    {
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 10, 10,
                                                 (unsigned) options.width, (unsigned) options.height, 0, 0, 0);

        if (options.title != nullptr)
            XStoreName (display, window, options.title);

        const auto pid = options.pid;
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*> (&pid), 1);

        if (options.transientFor != 0)
            XSetTransientForHint (display, window, options.transientFor);

        XSelectInput (display, window, KeyPressMask | KeyReleaseMask);

        if (options.mapped)
            XMapWindow (display, window);

        XSync (display, False);
        return window;
    }

    void destroy (Window window)
    {
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    Window focus() { return focusOn (display); }

    // The space key presses and releases that reached the window so far.
    std::vector<int> spaceEvents (Window window)
    {
        for (const auto type : spaceEventsOf (display, window))
            received.push_back (type);

        return received;
    }

    Display* const display;

private:
    std::vector<int> received;
};

void* handle (Window w) { return reinterpret_cast<void*> (w); }

// The focus and the keys are the display's: on the test command's display,
// a window of a test running beside this one can take the focus between the
// forwarder's check and its key, and the key goes there. So each test has an
// X server of its own, and the layer under test opens it as the process's
// display.
struct X11HostWindowTest : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (x.display, nullptr) << "no private X server";
    }

    PrivateDisplay server;
    const ScopedEnv onPrivateDisplay { "DISPLAY", server.name() };
    TestDisplay x;
};
}

TEST_F (X11HostWindowTest, FindsTheTitledWindowOfThisProcessAndHandsItTheKey)
{
    const auto editor = x.make ({ "Editor", 1200, 900 });
    const auto host = x.make ({ "Host", 400, 300 });
    x.make ({ nullptr, 800, 600 });                                     // untitled
    x.make ({ "", 800, 600 });                                          // empty title
    x.make ({ "Dialog", 800, 600, true, (long) getpid(), host });       // transient
    x.make ({ "Hidden", 800, 600, false });                             // not mapped
    x.make ({ "Other", 800, 600, true, (long) getpid() + 100000 });     // another process

    const auto windows = makeSystemHostWindowApi();

    // The editor's peer may be a window inside its top-level window.
    const auto inner = XCreateSimpleWindow (x.display, editor, 0, 0, 50, 50, 0, 0, 0);
    XMapWindow (x.display, inner);
    XSync (x.display, False);
    EXPECT_EQ (windows->rootWindowOf (handle (inner)), (NativeWindow) editor);

    EXPECT_EQ (findHostWindow (*windows, editor), (NativeWindow) host);

    HostKeyForwarder forwarder (windows);
    forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, handle (inner));

    EXPECT_TRUE (logTexts().contains ("editor: space forwarded to the host transport"));
    EXPECT_TRUE (pumpUntil ([&] { return x.spaceEvents (host).size() >= 2; }, 5000));
    EXPECT_EQ (x.spaceEvents (host), std::vector<int> ({ KeyPress, KeyRelease }));

    // The editor's window takes the focus back a little later.
    EXPECT_TRUE (pumpUntil ([&] { return x.focus() == editor; }, 5000));
}

TEST_F (X11HostWindowTest, WithOnlyWindowsThatDoNotQualifyNoHostWindowIsFound)
{
    const auto editor = x.make ({ "Editor", 1200, 900 });
    const auto titled = x.make ({ "Main", 400, 300, false });
    x.make ({ nullptr });
    x.make ({ "Dialog", 400, 300, true, (long) getpid(), titled });
    x.make ({ "Other", 400, 300, true, (long) getpid() + 100000 });

    HostKeyForwarder forwarder (makeSystemHostWindowApi());
    forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, handle (editor));

    EXPECT_TRUE (logTexts().contains ("editor: space - no host window found, transport left alone"));
}

TEST_F (X11HostWindowTest, ARestoreAfterTheEditorWindowIsGoneDoesNotEndTheProcess)
{
    const auto editor = x.make ({ "Editor", 600, 400 });
    x.make ({ "Host", 400, 300 });

    // Xlib's default error handler ends the process on the first failed request.
    XSetErrorHandler (nullptr);

    HostKeyForwarder forwarder (makeSystemHostWindowApi());
    forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, handle (editor));
    ASSERT_TRUE (logTexts().contains ("editor: space forwarded to the host transport"));

    x.destroy (editor);
    pump (2 * HostKeyForwarder::restoreDelayMs + 200);

    // Still here, and the layer still answers.
    const auto windows = makeSystemHostWindowApi();
    EXPECT_FALSE (windows->isVisible (editor));
    EXPECT_EQ (windows->rootWindowOf (handle (editor)), NativeWindow {});
}

//==============================================================================
// With a window manager: the test plays one on a display of its own (a
// private Xvfb, so its marks on the root window touch no other test), and
// the layer must take the top-level windows from its client list and ask it
// to activate a window. This one never carries out a request, so the focus
// never reaches the host's window.
namespace
{
// A private X server and a connection of the test's own to it.
struct DisplayOfItsOwn
{
    DisplayOfItsOwn() : display (server.name().isEmpty() ? nullptr : XOpenDisplay (server.name().toRawUTF8())) {}

    ~DisplayOfItsOwn()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    const juce::String& name() const { return server.name(); }

    PrivateDisplay server;
    Display* const display;
};

Atom atomOn (Display* d, const char* name) { return XInternAtom (d, name, False); }

// A mapped window of this process with a title, selecting key events.
Window makeKeyWindow (Display* d, Window parent, const char* title, int width, int height)
{
    const auto window = XCreateSimpleWindow (d, parent, 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XStoreName (d, window, title);
    const long pid = (long) getpid();
    XChangeProperty (d, window, atomOn (d, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&pid), 1);
    XSelectInput (d, window, KeyPressMask | KeyReleaseMask);
    XMapWindow (d, window);
    XSync (d, False);
    return window;
}

void setWindows (Display* d, Window on, const char* property, const std::vector<Window>& windows)
{
    std::vector<long> items (windows.begin(), windows.end());
    XChangeProperty (d, on, atomOn (d, property), XA_WINDOW, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (items.data()), (int) items.size());
}
}

TEST (X11HostWindowWithManager, TakesTheClientListAsksTheManagerToActivateAndSendsNoKeyWithoutTheFocus)
{
    DisplayOfItsOwn server;
    ASSERT_NE (server.display, nullptr) << "no private X server";
    auto* d = server.display;
    const auto root = DefaultRootWindow (d);

    // The editor's client window sits in a manager's frame, the peer inside it.
    const auto frame = XCreateSimpleWindow (d, root, 0, 0, 700, 500, 0, 0, 0);
    XMapWindow (d, frame);
    const auto editor = makeKeyWindow (d, frame, "Editor", 600, 400);
    const auto peer = XCreateSimpleWindow (d, editor, 0, 0, 50, 50, 0, 0, 0);
    XMapWindow (d, peer);
    const auto host = makeKeyWindow (d, root, "Host", 300, 200);
    makeKeyWindow (d, root, "Not managed", 640, 480);      // the largest, but not a client

    const auto check = XCreateSimpleWindow (d, root, 0, 0, 1, 1, 0, 0, 0);
    setWindows (d, check, "_NET_SUPPORTING_WM_CHECK", { check });
    setWindows (d, root, "_NET_SUPPORTING_WM_CHECK", { check });
    setWindows (d, root, "_NET_CLIENT_LIST", { editor, host });
    atomOn (d, "_NET_ACTIVE_WINDOW");
    XSelectInput (d, root, SubstructureRedirectMask);
    XSync (d, False);

    const ScopedEnv onPrivateDisplay ("DISPLAY", server.name());
    const auto windows = makeSystemHostWindowApi();

    EXPECT_EQ (windows->rootWindowOf (handle (peer)), (NativeWindow) editor);
    EXPECT_EQ (windows->topLevelWindows(), std::vector<NativeWindow> ({ editor, host }));

    HostKeyForwarder forwarder (windows);
    forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, handle (peer));

    // The activation requests the manager receives: the host's, then, once
    // the wait for the focus is over, the editor's.
    std::vector<Window> activated;
    pumpUntil ([&]
    {
        XEvent event;

        while (XCheckTypedEvent (d, ClientMessage, &event))
            if (event.xclient.message_type == atomOn (d, "_NET_ACTIVE_WINDOW"))
                activated.push_back (event.xclient.window);

        return activated.size() >= 2;
    }, 5000);

    EXPECT_EQ (activated, std::vector<Window> ({ host, editor }));
    EXPECT_TRUE (logTexts().contains ("editor: space not delivered - the host window never took the focus"));
    EXPECT_FALSE (logTexts().contains ("editor: space forwarded to the host transport"));
    EXPECT_TRUE (spaceEventsOf (d, host).empty());
    EXPECT_TRUE (spaceEventsOf (d, editor).empty());
}

//==============================================================================
// Under a real window manager (openbox from the distribution, started by the
// test on its private display): a request to activate a window is carried out
// on the manager's own time, so the key must reach the host's window, not the
// window that held the focus when the request went out.
namespace
{
// The windows a property of the root window names.
std::vector<unsigned long> windowsNamedOnRoot (Display* d, const char* property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> windows;

    if (XGetWindowProperty (d, DefaultRootWindow (d), atomOn (d, property), 0, 1024, False, XA_WINDOW,
                            &type, &format, &count, &after, &data) == Success
        && data != nullptr && type == XA_WINDOW && format == 32)
    {
        const auto* items = reinterpret_cast<const unsigned long*> (data);
        windows.assign (items, items + count);
    }

    if (data != nullptr)
        XFree (data);

    return windows;
}

bool isManaged (Display* d, Window window)
{
    const auto clients = windowsNamedOnRoot (d, "_NET_CLIENT_LIST");
    XWindowAttributes attributes {};

    return std::find (clients.begin(), clients.end(), window) != clients.end()
        && XGetWindowAttributes (d, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// What a pager would send: activate this window now.
void activate (Display* d, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atomOn (d, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, DefaultRootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush (d);
}
}

TEST (X11HostWindowUnderOpenbox, TheHostWindowReceivesEverySpaceAndTheEditorGetsTheFocusBack)
{
    const juce::File openbox ("/usr/bin/openbox");
    ASSERT_TRUE (openbox.existsAsFile()) << "openbox is missing: scripts/setup.sh installs it";

    DisplayOfItsOwn server;
    ASSERT_NE (server.display, nullptr) << "no private X server";
    auto* d = server.display;

    // The manager runs its start-up command once it is ready to manage
    // windows; a window mapped before that may be left alone.
    const auto ready = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("manager-ready", "");
    const ScopedEnv onPrivateDisplay ("DISPLAY", server.name());
    ChildRun manager ({ openbox.getFullPathName(), "--sm-disable", "--startup", "/usr/bin/touch " + ready.getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&] { return ready.exists() && ! windowsNamedOnRoot (d, "_NET_SUPPORTING_WM_CHECK").empty(); }, 20000)) << "openbox did not start";

    const auto host = makeKeyWindow (d, DefaultRootWindow (d), "Host", 400, 300);
    const auto editor = makeKeyWindow (d, DefaultRootWindow (d), "Editor", 300, 200);
    ASSERT_TRUE (pumpUntil ([&] { return isManaged (d, host) && isManaged (d, editor); }, 10000));

    // The user works in the editor's window.
    activate (d, editor);
    ASSERT_TRUE (pumpUntil ([&] { return focusOn (d) == editor; }, 10000));

    const auto windows = makeSystemHostWindowApi();
    double later = 0.0;
    HostKeyForwarder forwarder (windows, [&] { return juce::Time::getMillisecondCounterHiRes() + later; });

    for (int round = 1; round <= 10; ++round)
    {
        SCOPED_TRACE ("forward " + std::to_string (round));
        later += HostKeyForwarder::minimumIntervalMs;

        forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, handle (editor));

        std::vector<int> atHost, atEditor;
        pumpUntil ([&]
        {
            for (const auto type : spaceEventsOf (d, host))
                atHost.push_back (type);

            for (const auto type : spaceEventsOf (d, editor))
                atEditor.push_back (type);

            return atHost.size() + atEditor.size() >= 2;
        }, 5000);

        EXPECT_EQ (atHost, std::vector<int> ({ KeyPress, KeyRelease }));
        EXPECT_TRUE (atEditor.empty()) << "the key went to the editor's window";
        EXPECT_EQ (countLogTexts ("editor: space forwarded to the host transport"), round);

        // The editor's window takes the focus back a little later.
        ASSERT_TRUE (pumpUntil ([&] { return focusOn (d) == editor; }, 5000));
    }

    EXPECT_EQ (countLogTexts ("editor: space not delivered"), 0);
}
