// The editor's life as hosts lead it: opened and closed at short random
// intervals, closed at the moment its embedded windows are being configured,
// its browser's child process dying under it, opened and closed many times
// without keeping descriptors, and the host killed with the editor open.

#include "tests/ChildRun.h"
#include "tests/EditorUnderTest.h"
#include "tests/ProcessTree.h"
#include "tests/TestSupport.h"
#include "catalogue/ScanFolders.h"

#include <gtest/gtest.h>

#include "tests/XWindowTree.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

using namespace varlo::test;

namespace
{
// A host goes on allocating at once after a close, so the memory freed with
// the editor soon holds other data. Taken here at once and filled with a
// pattern that no pointer has: a late call that reads a deleted object then
// fails every time, not by chance.
class FreedMemoryTaken
{
public:
    FreedMemoryTaken()
    {
        for (size_t size = 16; size <= 2048; size += 16)
            for (int i = 0; i < 24; ++i)
                if (auto* block = std::malloc (size))
                {
                    std::memset (block, 0xa5, size);
                    blocks.push_back (block);
                }
    }

    ~FreedMemoryTaken()
    {
        for (auto* block : blocks)
            std::free (block);
    }

    FreedMemoryTaken (const FreedMemoryTaken&) = delete;
    FreedMemoryTaken& operator= (const FreedMemoryTaken&) = delete;

private:
    std::vector<void*> blocks;
};

// The windows embedded in the host's window: the browser's, and the
// expanded slot's own editor's (each inside the window the framework made
// for it).
std::vector<::Window> embeddedWindows (XTree& x, ::Window top)
{
    std::vector<::Window> found;

    for (const auto holder : x.childrenOf (top))
        for (const auto embedded : x.childrenOf (holder))
            found.push_back (embedded);

    return found;
}

// Each embedded window changes its size, as its program does when it lays
// itself out; the framework's embedding components hear of it.
void reconfigure (XTree& x, const std::vector<::Window>& windows)
{
    for (const auto w : windows)
    {
        const auto b = x.boundsOf (w);
        XResizeWindow (x.display, w, (unsigned int) juce::jmax (1, b.getWidth() + 1), (unsigned int) juce::jmax (1, b.getHeight()));
    }
}

// What a window manager sends when the user clicks the window's close box.
void requestClose (XTree& x, ::Window top)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = top;
    e.xclient.message_type = XInternAtom (x.display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) XInternAtom (x.display, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent (x.display, top, False, NoEventMask, &e);
    XSync (x.display, False);
}

bool isBrowserChild (int processId)
{
    return commandLineOf (processId).contains ("juce-gtkwebkitfork-child")
        || commandLineOf (processId).contains ("juce_gtkWebkitMain");
}

std::vector<int> browserChildrenOf (int processId)
{
    std::vector<int> found;

    for (const auto child : childProcessesOf (processId))
        if (isBrowserChild (child) && ! isNoLongerRunning (child))
            found.push_back (child);

    return found;
}

// This process's open descriptors by number, with what each refers to
// ("pipe:[...]", "socket:[...]" or a path). The listing's own is among them.
std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> found;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
    {
        std::error_code error;
        found[std::stoi (entry.path().filename().string())] = std::filesystem::read_symlink (entry.path(), error).string();
    }

    return found;
}

// What the descriptors open in `after` and not in `before` refer to.
juce::StringArray newDescriptors (const std::map<int, std::string>& before, const std::map<int, std::string>& after)
{
    juce::StringArray found;

    for (const auto& [fd, target] : after)
        if (const auto it = before.find (fd); it == before.end() || it->second != target)
            found.add (juce::String (fd) + " " + target);

    return found;
}
}

// The test effect with an editor of its own in the only slot, expanded: the
// editor embeds that effect's window above its browser's.
class EditorWithEmbeddedEffect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (x.display, nullptr);
        t.open();
        ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));
        ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));
        t.processor.setExpandedSlot (t.readySlot (0));
        ASSERT_TRUE (pumpUntil ([&] { return ! x.descendantsSized (top(), 320, 200).empty(); }, 10000));
    }

    ::Window top() { return xWindowOf (*t.hostWindow); }

    const ScopedEnv page { "VARLO_UI_URL", fileAddress (installedPage()) };
    EditorUnderTest t { EditorSetup().withEffect (juce::File (VARLOTESTEDITOR_MODULE)).openedInAHostWindow() };
    XTree& x = t.x;
};

//==============================================================================
// The host closes the editor (here on the window manager's close request)
// right after the embedded windows changed size, before the calls that the
// framework posted on hearing of it have run. They must find nothing.
TEST_F (EditorWithEmbeddedEffect, ClosedWhileItsEmbeddedWindowsAreBeingConfigured)
{
    pump (300);
    const auto embedded = embeddedWindows (x, top());
    ASSERT_GE (embedded.size(), 2u) << "the browser's window and the effect's editor's";

    std::unique_ptr<FreedMemoryTaken> taken;
    t.hostWindow->onCloseRequest = [&]
    {
        t.close();
        taken = std::make_unique<FreedMemoryTaken>();
    };

    // Both reach the framework in one batch of X events.
    reconfigure (x, embedded);
    requestClose (x, top());

    ASSERT_TRUE (pumpUntil ([&] { return ! t.isOpen(); }, 10000));
    pump (500);
    taken.reset();

    // Still alive, and the editor opens again.
    t.hostWindow->onCloseRequest = nullptr;
    t.open();
    EXPECT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));
}

// As a user with a host: the editor opened and closed again and again, kept
// open for a short random time while its window is resized, closed by the
// window manager's request or by the host itself. The host lives, and no
// browser process is left.
TEST_F (EditorWithEmbeddedEffect, OpenedAndClosedManyTimesAtShortRandomIntervals)
{
    t.close();

    const auto seed = (unsigned int) juce::Time::currentTimeMillis();
    std::mt19937 random (seed);
    const auto between = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    SCOPED_TRACE ("random seed " + std::to_string (seed));

    std::unique_ptr<FreedMemoryTaken> taken;
    t.hostWindow->onCloseRequest = [&] { t.close(); };

    for (int round = 0; round < 10; ++round)
    {
        taken.reset();
        t.open();

        const auto closeAt = juce::Time::getMillisecondCounter() + (juce::uint32) between (30, 1500);

        while (juce::Time::getMillisecondCounter() < closeAt)
        {
            pump (between (5, 60));

            if (between (0, 2) == 0)
                t.hostWindow->setSize (between (700, 1100), between (600, 900));

            if (between (0, 2) == 0)
                reconfigure (x, embeddedWindows (x, top()));
        }

        reconfigure (x, embeddedWindows (x, top()));

        if (round % 2 == 0)
        {
            requestClose (x, top());
            ASSERT_TRUE (pumpUntil ([&] { return ! t.isOpen(); }, 10000)) << "round " << round;
        }
        else
        {
            pump (between (0, 3));
            t.close();
        }

        taken = std::make_unique<FreedMemoryTaken>();
        pump (between (0, 200));
    }

    // The last browser child ends in its own time once its editor is gone.
    EXPECT_TRUE (pumpUntil ([] { return browserChildrenOf ((int) ::getpid()).empty(); }, 10000));
}

namespace
{
// A close that hangs never returns: the watch ends the test instead of its
// time-out.
void closeWithinTwentySeconds (EditorUnderTest& t)
{
    std::promise<void> closed;
    std::thread watch ([done = closed.get_future()]
    {
        if (done.wait_for (std::chrono::seconds (20)) == std::future_status::timeout)
        {
            std::cerr << "closing the editor did not return within 20 s" << std::endl;
            std::_Exit (3);
        }
    });

    t.close();
    closed.set_value();
    watch.join();
}
}

// The browser's child process dies (WebKit crashed, or it was killed) while
// the editor is open: the host does not spin on the closed pipe, and closing
// the editor returns.
TEST (EditorLifetime, ABrowserChildThatDiedDoesNotHoldUpTheClose)
{
    const ScopedEnv page ("VARLO_UI_URL", fileAddress (installedPage()));
    EditorUnderTest t (EditorSetup().openedInAHostWindow());
    t.open();
    ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));

    const auto children = browserChildrenOf ((int) ::getpid());
    ASSERT_EQ (children.size(), 1u);
    ::kill (children.front(), SIGKILL);
    pump (1000);

    closeWithinTwentySeconds (t);
    EXPECT_TRUE (browserChildrenOf ((int) ::getpid()).empty());
}

// A browser child that takes its time to end once told to quit (a busy
// machine) is ended by the host with a signal and collected: closing the
// editor returns, and no child is left. Opened and closed again at short
// random intervals, a host closing the last child's editor can open the next.
TEST (EditorLifetime, ABrowserChildSlowToEndDoesNotHoldUpTheClose)
{
    const ScopedEnv page ("VARLO_UI_URL", fileAddress (installedPage()));
    const ScopedEnv slowChild ("VARLO_TEST_BROWSER_CHILD_END_MS", juce::String (10000));

    const auto seed = (unsigned int) juce::Time::currentTimeMillis();
    std::mt19937 random (seed);
    SCOPED_TRACE ("random seed " + std::to_string (seed));

    EditorUnderTest t (EditorSetup().openedInAHostWindow());

    for (int round = 0; round < 3; ++round)
    {
        t.open();
        ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs)) << "round " << round;
        ASSERT_EQ (browserChildrenOf ((int) ::getpid()).size(), 1u) << "round " << round;
        pump (std::uniform_int_distribution<int> (0, 300) (random));

        closeWithinTwentySeconds (t);
        EXPECT_TRUE (browserChildrenOf ((int) ::getpid()).empty()) << "round " << round;
    }
}

// A host opens and closes a plug-in's editor hundreds of times in a session.
// Each opening starts a browser that talks with its child process through
// pipes; closing the editor must give every descriptor back, or the host runs
// out of them (1024 by default) and then opens no file, socket or browser.
// Half the editors are closed at once, while their page still loads.
TEST (EditorLifetime, OpeningAndClosingKeepsNoDescriptors)
{
    const ScopedEnv page ("VARLO_UI_URL", fileAddress (installedPage()));
    EditorUnderTest t (EditorSetup().openedInAHostWindow());

    const auto openAndClose = [&] (bool waitForThePage)
    {
        t.open();
        const auto shown = ! waitForThePage || pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs);
        t.close();
        pump (100);
        return shown;
    };

    // What the first opening makes for the life of the process (the display's
    // connection, the framework's threads) is not the editor's to give back;
    // nor what the processor's first scan leaves.
    ASSERT_TRUE (openAndClose (true));
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));
    pump (500);
    const auto before = openDescriptors();

    constexpr int openings = 20;

    for (int i = 0; i < openings; ++i)
        ASSERT_TRUE (openAndClose (i % 2 == 0)) << "opening " << i;

    pump (500);
    const auto after = openDescriptors();

    EXPECT_LE ((int) after.size(), (int) before.size() + 2)
        << before.size() << " descriptors open before " << openings << " openings, " << after.size() << " after; new:\n"
        << newDescriptors (before, after).joinIntoString ("\n");
    EXPECT_TRUE (browserChildrenOf ((int) ::getpid()).empty());
}

//==============================================================================
// A host killed with the editor open (a crash gives no more warning) takes
// its browser's processes with it: its browser's child within a second or
// two, and none at all is left. The host is the standalone program, with the
// page loaded directly, or after the configured address failed and the
// installed page replaced it.
struct KilledHost
{
    const char* label;
    const char* address;       // VARLO_UI_URL; empty: the installed page
};

class EditorHostKilled : public ::testing::TestWithParam<KilledHost> {};

TEST_P (EditorHostKilled, LeavesNoBrowserProcessBehind)
{
    const auto& param = GetParam();
    const juce::String address (param.address);
    const auto fallsBack = address.isNotEmpty();

    // The standalone program's own page, beside it.
    const auto standalone = juce::File (VARLO_STANDALONE);
    const auto page = fileAddress (standalone.getSiblingFile ("page").getChildFile ("index.html"));
    const ScopedEnv configured ("VARLO_UI_URL", fallsBack ? address : page);

    // Nothing to scan: the host's helpers are not what this is about.
    varlo::catalogue::ScanPathSettings { {}, false }.save();

    ScopedOrphanCollector collector;
    ChildRun host (juce::StringArray (standalone.getFullPathName()));
    ASSERT_TRUE (host.started());

    // The editor's browser up (after the failure, the one that replaced the
    // first), and its page given time to load.
    if (fallsBack)
    {
        ASSERT_TRUE (pumpUntil ([] { return logContains ("editor: page failed to load: "); }, pageLoadDeadlineMs));
        pump (3000);
    }

    ASSERT_TRUE (pumpUntil ([&] { return browserChildrenOf (host.processId()).size() == 1; }, 30000));
    pump (2000);
    ASSERT_TRUE (host.isRunning());

    // The browser's child, which the host starts, and WebKit's own processes
    // below it, with their command lines while they still have them.
    const auto children = browserChildrenOf (host.processId());
    std::vector<int> browser (children.begin(), children.end());

    for (const auto child : children)
        for (const auto below : childProcessesOf (child, true))
            browser.push_back (below);

    ASSERT_FALSE (browser.empty());

    std::map<int, juce::String> commandLines;

    for (const auto p : browser)
        commandLines[p] = commandLineOf (p);

    host.kill();
    ASSERT_TRUE (host.diedOf (SIGKILL));

    const auto killedAt = juce::Time::getMillisecondCounter();
    std::map<int, juce::uint32> endedAfter;

    const auto allEnded = [&]
    {
        collector.collect (browser);

        for (const auto p : browser)
            if (endedAfter.count (p) == 0 && isNoLongerRunning (p))
                endedAfter[p] = juce::Time::getMillisecondCounter() - killedAt;

        return endedAfter.size() == browser.size();
    };

    pumpUntil (allEnded, 10000);

    juce::StringArray report;

    for (const auto p : browser)
    {
        const auto ended = endedAfter.find (p);
        report.add (juce::String (p) + (ended != endedAfter.end() ? " ended " + juce::String (ended->second) + " ms after the host: "
                                                                  : " still running: ")
                    + commandLines[p]);
    }

    EXPECT_EQ (endedAfter.size(), browser.size()) << "the browser's processes:\n" << report.joinIntoString ("\n");

    // The kernel ends the browser's child with the host; WebKit's processes
    // follow once they see their connection close, which on a busy machine
    // can take them seconds.
    for (const auto child : children)
        EXPECT_LE (endedAfter.count (child) != 0 ? endedAfter[child] : ~0u, 2500u) << report.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (Pages, EditorHostKilled,
    ::testing::Values (KilledHost { "the page loaded directly", "" },
                       KilledHost { "the installed page after a failed address", "https://varlo-page.invalid/varlo/ui/index.html?plugin=1" }),
    [] (const auto& info) { return testName (info.param.label); });
