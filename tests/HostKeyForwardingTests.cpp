// Handing the space key to the host's window, through a recording window
// system: which calls are made in which order, the search's choice, the wait
// for the host's window to take the focus, the wait between two forwards and
// the window that is not there.

#include "editor/HostKeyForwarder.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::editor;
using namespace varlo::test;

namespace
{
// Brace order is id, area, ownProcess, visible, owned, title; for example { 2, 500, true, true,
// false, 0 } is a large window with no title. The defaults describe a window that passes every
// check, with area 100.
struct FakeWindow
{
    NativeWindow id;
    std::int64_t area = 100;
    bool ownProcess = true, visible = true, owned = false;
    int title = 5;
};

// Answers from a list of windows and writes down every call.
class RecordingWindows final : public HostWindowApi
{
public:
    std::vector<FakeWindow> windows;
    NativeWindow root = 0;
    bool attachSucceeds = true;
    std::function<bool()> focusArrived;      // the focus is there at once without one
    // Each entry is the call's name followed by the window number, or the name alone for calls
    // that take no window.
    std::vector<std::string> calls;

    // The handle is recorded as a window number, so a forward with handle(7) records "rootWindowOf
    // 7".
    NativeWindow rootWindowOf (void* handle) override
    {
        record ("rootWindowOf", (NativeWindow) handle);
        return root;
    }

    std::vector<NativeWindow> topLevelWindows() override
    {
        calls.push_back ("topLevelWindows");
        std::vector<NativeWindow> ids;
        for (const auto& w : windows)
            ids.push_back (w.id);
        return ids;
    }

    // Every query both records the call and answers from the matching FakeWindow.
    bool isOwnProcessWindow (NativeWindow w) override { return record ("isOwnProcessWindow", w).ownProcess; }
    bool isVisible (NativeWindow w) override          { return record ("isVisible", w).visible; }
    bool hasOwner (NativeWindow w) override           { return record ("hasOwner", w).owned; }
    int titleLength (NativeWindow w) override         { return record ("titleLength", w).title; }
    std::int64_t area (NativeWindow w) override       { return record ("area", w).area; }

    bool attachInput (NativeWindow w) override
    {
        record ("attachInput", w);
        return attachSucceeds;
    }

    void bringToTop (NativeWindow w) override    { record ("bringToTop", w); }
    void setForeground (NativeWindow w) override { record ("setForeground", w); }
    void setFocus (NativeWindow w) override      { record ("setFocus", w); }

    bool holdsInputFocus (NativeWindow w) override
    {
        record ("holdsInputFocus", w);
        // Each look at the focus asks focusArrived again, which lets a case make the focus arrive
        // only after some time has passed.
        return focusArrived == nullptr || focusArrived();
    }

    void sendSpaceKey() override                 { calls.push_back ("sendSpaceKey"); }
    void detachInput (NativeWindow w) override   { record ("detachInput", w); }

private:
    // An id that is not in the list is answered as a default FakeWindow with only the id set: own
    // process, visible, unowned, title 5, area 100.
    FakeWindow record (const char* call, NativeWindow w)
    {
        calls.push_back (std::string (call) + " " + std::to_string (w));

        for (const auto& window : windows)
            if (window.id == w)
                return window;

        return { w };
    }
};

// If the log is empty, the out-of-range index gives an empty string.
juce::String lastLogText()
{
    const auto texts = logTexts();
    return texts[texts.size() - 1];
}

// The reverse of the cast in rootWindowOf, turning a window number into the editor's handle.
void* handle (NativeWindow w) { return reinterpret_cast<void*> (w); }

struct ForwardingTest : public ::testing::Test
{
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    double now = 100000.0;
    // The clock lambda returns `now`, so a test controls the time between forwards by adding
    // milliseconds to it.
    HostKeyForwarder forwarder { windows, [this] { return now; } };

    void forward (void* editorWindow = handle (7))
    {
        forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, editorWindow);
    }

    int count (const std::string& call) const
    {
        return (int) std::count (windows->calls.begin(), windows->calls.end(), call);
    }
};
}

// The expected list shows the search order. Window 70, the editor's root, is dropped right after
// the own-process check. Window 3 fails that check. Window 5 passes every check, so it is
// activated, gets the key and is detached. The restore comes later as one setForeground to the
// root.
TEST_F (ForwardingTest, SearchesThenActivatesSendsTheKeyOnceTheHostHasTheFocusAndGivesItBackLater)
{
    windows->root = 70;
    windows->windows = { { 70, 900 }, { 3, 100, false }, { 5, 200 } };

    forward();

    const std::vector<std::string> expected {
        "rootWindowOf 7", "topLevelWindows",
        "isOwnProcessWindow 70",
        "isOwnProcessWindow 3",
        "isOwnProcessWindow 5", "isVisible 5", "hasOwner 5", "titleLength 5", "area 5",
        "attachInput 5", "bringToTop 5", "setForeground 5", "setFocus 5", "holdsInputFocus 5",
        "sendSpaceKey", "detachInput 5"
    };
    EXPECT_EQ (windows->calls, expected);
    EXPECT_EQ (lastLogText(), "editor: space forwarded to the host transport");

    // The editor's window comes back to the front a little later, on its own.
    ASSERT_TRUE (pumpUntil ([&] { return windows->calls.size() > expected.size(); }, 5000));
    EXPECT_EQ (windows->calls.back(), "setForeground 70");
    pump (200);
    // Pumping for another 200 ms shows that the restore happens once and is not repeated.
    EXPECT_EQ (windows->calls.size(), expected.size() + 1);
}

TEST_F (ForwardingTest, AFailedAttachStillSendsTheKeyWithoutADetach)
{
    windows->attachSucceeds = false;
    windows->windows = { { 5 } };

    forward();

    EXPECT_EQ (count ("sendSpaceKey"), 1);
    // A detach is only made for an input attach that succeeded.
    EXPECT_EQ (count ("detachInput 5"), 0);
}

TEST_F (ForwardingTest, NoHostWindowIsLoggedAndNothingIsActivated)
{
    windows->root = 70;
    // Window 1 is hidden, 2 is owned, 3 is untitled and 70 is the editor's root, so no window
    // qualifies.
    windows->windows = { { 70, 900 }, { 1, 100, true, false }, { 2, 100, true, true, true }, { 3, 100, true, true, false, 0 } };

    forward();

    EXPECT_EQ (lastLogText(), "editor: space - no host window found, transport left alone");
    EXPECT_EQ (count ("sendSpaceKey"), 0);
    EXPECT_EQ (count ("bringToTop 70") + count ("setForeground 70"), 0);
    pump (300);
    // With no activation there is nothing to restore, so no timer brings the root back.
    EXPECT_EQ (count ("setForeground 70"), 0) << "nothing to give the focus back from";
}

TEST_F (ForwardingTest, WaitsBetweenTwoForwardsCountingOnesThatFoundNothing)
{
    windows->windows = { { 5 } };

    forward();
    ASSERT_EQ (count ("sendSpaceKey"), 1);
    const auto lines = logTexts().size();

    // Times relative to the first forward: +500 and +1199 are refused and +1200 is accepted, so
    // the wait is 1200 ms.
    now += 500;
    forward();
    now += 699;
    forward();
    EXPECT_EQ (count ("sendSpaceKey"), 1);
    EXPECT_EQ (count ("topLevelWindows"), 1) << "a refused forward does not even search";
    EXPECT_EQ (logTexts().size(), lines) << "a refused forward writes no line";

    now += 1;
    forward();
    EXPECT_EQ (count ("sendSpaceKey"), 2);

    // A forward that finds no window starts the wait all the same.
    windows->windows.clear();
    // At +2400 no window is found. At +3400 only 1000 ms have passed since then, so that forward
    // is refused even though a window exists again.
    now += 1200;
    forward();
    EXPECT_EQ (lastLogText(), "editor: space - no host window found, transport left alone");
    windows->windows = { { 5 } };
    now += 1000;
    forward();
    EXPECT_EQ (count ("sendSpaceKey"), 2);
}

TEST_F (ForwardingTest, TheStandaloneProgramForwardsNothing)
{
    windows->windows = { { 5 } };
    const auto lines = logTexts().size();

    // A standalone wrapper makes no window calls and writes no log line.
    forwarder.forwardSpace (juce::AudioProcessor::wrapperType_Standalone, handle (7));

    EXPECT_TRUE (windows->calls.empty());
    EXPECT_EQ (logTexts().size(), lines);
}

TEST_F (ForwardingTest, WithoutAPeerEveryWindowCountsAndNothingIsRestored)
{
    windows->windows = { { 5, 100 }, { 6, 300 } };

    // With no editor window, rootWindowOf is not called and no window is skipped, so the larger
    // window 6 (area 300) wins over 5 and is activated.
    forward (nullptr);

    EXPECT_EQ (count ("rootWindowOf 0"), 0);
    EXPECT_EQ (count ("sendSpaceKey"), 1);
    EXPECT_EQ (count ("setForeground 6"), 1);
    const auto calls = windows->calls.size();
    pump (300);
    EXPECT_EQ (windows->calls.size(), calls);
}

//==============================================================================
// The host's window takes the focus when the window manager gets to it: the
// key waits for it, on the message thread's timer and for a bounded time,
// and the focus goes back to the editor's window only after the key.
namespace
{
// Marks a row in which the focus never arrives.
constexpr int never = -1;

struct FocusCase
{
    const char* label;
    int focusAfterMs;                   // real time after the forward; never
    bool secondForwardWhileWaiting;
    std::vector<std::string> expected;  // the calls after the search, repeated looks as one
    const char* line;
};

const char* const forwardedLine = "editor: space forwarded to the host transport";
const char* const notDeliveredLine = "editor: space not delivered - the host window never took the focus";

// In "focus never" no key is sent, yet the detach and the restore still happen. A second forward
// while the key waits adds no second search and no second key.
const std::vector<FocusCase> focusCases {
    { "focus at once", 0, false,
      { "attachInput 5", "bringToTop 5", "setForeground 5", "setFocus 5", "holdsInputFocus 5",
        "sendSpaceKey", "detachInput 5", "setForeground 70" }, forwardedLine },
    { "focus late but within the bound", 300, false,
      { "attachInput 5", "bringToTop 5", "setForeground 5", "setFocus 5", "holdsInputFocus 5",
        "sendSpaceKey", "detachInput 5", "setForeground 70" }, forwardedLine },
    { "focus never", never, false,
      { "attachInput 5", "bringToTop 5", "setForeground 5", "setFocus 5", "holdsInputFocus 5",
        "detachInput 5", "setForeground 70" }, notDeliveredLine },
    { "a second forward while the key waits", 300, true,
      { "attachInput 5", "bringToTop 5", "setForeground 5", "setFocus 5", "holdsInputFocus 5",
        "sendSpaceKey", "detachInput 5", "setForeground 70" }, forwardedLine },
};

struct FocusWaitTable : public ::testing::TestWithParam<FocusCase>
{
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    // Uses real time, because the focus wait runs on the message thread's timer.
    HostKeyForwarder forwarder { windows };     // the framework's clock

    void forward() { forwarder.forwardSpace (juce::AudioProcessor::wrapperType_VST3, handle (7)); }

    int count (const std::string& call) const
    {
        return (int) std::count (windows->calls.begin(), windows->calls.end(), call);
    }

    // The calls from the first activation on, with repeated looks at the
    // focus as one.
    std::vector<std::string> callsAfterTheSearch() const
    {
        std::vector<std::string> result;
        auto from = std::find (windows->calls.begin(), windows->calls.end(), "attachInput 5");

        // A call is kept unless it is a holdsInputFocus identical to the one kept just before, so
        // twenty polls of "holdsInputFocus 5" become one entry.
        for (; from != windows->calls.end(); ++from)
            if (result.empty() || *from != result.back() || from->rfind ("holdsInputFocus", 0) != 0)
                result.push_back (*from);

        return result;
    }
};
}

TEST_P (FocusWaitTable, TheKeyWaitsForTheHostsFocus)
{
    const auto& row = GetParam();
    windows->root = 70;
    windows->windows = { { 70, 900 }, { 5, 200 } };

    const auto start = juce::Time::getMillisecondCounterHiRes();
    windows->focusArrived = [&]
    {
        // Example: with 300, every look in the first 300 ms after the forward answers false; later
        // looks answer true.
        return row.focusAfterMs != never && juce::Time::getMillisecondCounterHiRes() - start >= row.focusAfterMs;
    };

    const auto lines = logTexts().size();
    forward();

    // Except when the focus comes at once, forward returns with no key sent and no log line, which
    // shows the wait runs on the timer instead of blocking.
    if (row.focusAfterMs != 0)
    {
        // The message thread is not held up meanwhile.
        EXPECT_EQ (count ("sendSpaceKey"), 0);
        EXPECT_EQ (logTexts().size(), lines);
    }

    if (row.secondForwardWhileWaiting)
    {
        // The second forward is sent 100 ms in, while the key still waits for the focus.
        pump (100);
        forward();
    }

    ASSERT_TRUE (pumpUntil ([&] { return ! windows->calls.empty() && windows->calls.back() == "setForeground 70"; }, 5000));
    // Pumping for twice the restore delay after the restore is seen gives any extra call time to
    // show up.
    pump (2 * HostKeyForwarder::restoreDelayMs);

    EXPECT_EQ (callsAfterTheSearch(), row.expected);
    EXPECT_EQ (count ("topLevelWindows"), 1) << "one search";

    auto added = logTexts();
    added.removeRange (0, lines);
    // Exactly one new log line per case: forwarded, or not delivered.
    EXPECT_EQ (added, juce::StringArray (row.line));
}

INSTANTIATE_TEST_SUITE_P (Table, FocusWaitTable, ::testing::ValuesIn (focusCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
namespace
{
struct SearchCase
{
    const char* label;
    std::vector<FakeWindow> windows;
    // skip is the editor's window, passed to the search; an expected value of 0 means no window
    // was chosen.
    NativeWindow skip;
    NativeWindow expected;
};

// "a tie keeps the first met" shows an equal area does not replace the window already chosen. Both
// areas in the 32-bit case exceed 32 bits, and the larger still wins.
const std::vector<SearchCase> searchCases {
    { "the largest wins", { { 1, 100 }, { 2, 300 }, { 3, 200 } }, 0, 2 },
    { "a tie keeps the first met", { { 1, 300 }, { 2, 300 } }, 0, 1 },
    { "the editor's own window never wins", { { 1, 100 }, { 9, 5000 } }, 9, 1 },
    { "another process's window", { { 1, 100 }, { 2, 500, false } }, 0, 1 },
    { "a hidden window", { { 1, 100 }, { 2, 500, true, false } }, 0, 1 },
    { "an owned window", { { 1, 100 }, { 2, 500, true, true, true } }, 0, 1 },
    { "an untitled window", { { 1, 100 }, { 2, 500, true, true, false, 0 } }, 0, 1 },
    { "an empty window never wins", { { 1, 0 } }, 0, 0 },
    { "a negative area never wins", { { 1, -10 } }, 0, 0 },
    { "areas beyond 32 bits", { { 1, 5000000000LL }, { 2, 4000000000LL } }, 0, 1 },
    { "no windows", {}, 0, 0 },
};
}

class HostWindowSearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P (HostWindowSearchTable, ChoosesTheHostWindow)
{
    // Calls findHostWindow directly on the recording windows, with no forwarder or clock involved.
    RecordingWindows windows;
    windows.windows = GetParam().windows;
    EXPECT_EQ (findHostWindow (windows, GetParam().skip), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Table, HostWindowSearchTable, ::testing::ValuesIn (searchCases),
                          [] (const auto& info) { return testName (info.param.label); });
