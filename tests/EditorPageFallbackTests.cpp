// When the configured page cannot be reached, the editor shows the page
// installed with the program: as soon as the browser reports the failure, or
// after a watch when the address neither loads nor fails. The report crosses
// the pipe between the browser's child process and the editor, whatever its
// text.

#include "tests/EditorUnderTest.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace varlo::test;

namespace
{
struct Unreachable
{
    const char* label;
    bool silentServer;         // else a host name that does not resolve
    bool browserReportsIt;     // else only the watch sees it
};

class EditorPageFallback : public ::testing::TestWithParam<Unreachable> {};

juce::uint32 since (juce::uint32 start) { return juce::Time::getMillisecondCounter() - start; }
}

TEST_P (EditorPageFallback, ShowsTheInstalledPage)
{
    const auto& param = GetParam();
    SilentServer server;
    ASSERT_TRUE (! param.silentServer || server.listening);

    const auto address = param.silentServer ? server.address()
                                            : juce::String ("https://varlo-page.invalid/varlo/ui/index.html?plugin=1");
    const ScopedEnv configured ("VARLO_UI_URL", address);

    // The browser reports a host name that does not resolve within a second
    // or two. Only on a machine so busy that the browser's child process has
    // not even started loading before the editor's 5 s watch runs out does
    // the watch see the failure first, and the editor rightly falls back all
    // the same. The browser's own report is what that case is about, so it
    // gets up to three editors to show it.
    const auto attempts = param.browserReportsIt ? 3 : 1;
    std::unique_ptr<EditorUnderTest> t;
    juce::String logged, reason;

    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        t = nullptr;
        const auto linesBefore = logLines().size();
        t = std::make_unique<EditorUnderTest> (EditorSetup().openedInAHostWindow());

        const auto openedAt = juce::Time::getMillisecondCounter();
        t->open();
        ASSERT_TRUE (pumpUntil ([&] { return t->pageShownFrom ("file:"); }, pageLoadDeadlineMs));
        std::cout << "installed page shown " << since (openedAt) << " ms after opening the editor (" << param.label << ")" << std::endl;

        auto lines = logLines();
        lines.removeRange (0, linesBefore);
        logged = lines.joinIntoString ("\n");
        reason = logged.fromFirstOccurrenceOf ("editor: page failed to load: ", false, false)
                       .upToFirstOccurrenceOf ("\n", false, false);

        if (! reason.startsWith ("no page at"))
            break;
    }

    EXPECT_TRUE (logged.contains ("editor: page failed to load: ")) << logged;

    // What bounds the time is the cause: the browser's own report (it names
    // the host) comes before the watch has run out, or else only the watch
    // sees the failure.
    if (param.browserReportsIt)
    {
        EXPECT_FALSE (reason.startsWith ("no page at")) << reason << " (in each of " << attempts << " editors)";
        EXPECT_TRUE (reason.contains ("varlo-page.invalid")) << reason;
    }
    else
    {
        EXPECT_TRUE (reason.startsWith ("no page at " + address) && reason.endsWith (" after 5 s")) << reason;
    }

    // The installed page is the editor's page: it is obeyed.
    ASSERT_NE (t->browser(), nullptr);
    EXPECT_TRUE (t->browser()->isConfiguredPageShown());
    EXPECT_TRUE (pumpUntil ([&] { return t->processor.getNumSlots() == 1; }, 30000));
}

INSTANTIATE_TEST_SUITE_P (Addresses, EditorPageFallback,
    ::testing::Values (Unreachable { "a host name that does not resolve", false, true },
                       Unreachable { "a server that never answers", true, false }),
    [] (const auto& info) { return testName (info.param.label); });

// A page that works but comes late on a busy machine is kept. The watch
// counts the editor's ticks, which come late too when the message thread is
// busy; here the page comes 7 s after the browser asked for it, later than the watch's
// 5 s on an idle machine, while each turn of the message thread takes a
// quarter of a second, so the watch's 83 ticks take more than 20 s.
namespace
{
struct BusyMessageThread final : private juce::Timer
{
    explicit BusyMessageThread (int busyMsPerTurn) : busyMs (busyMsPerTurn) { startTimer (1); }
    ~BusyMessageThread() override { stopTimer(); }

    void timerCallback() override { juce::Thread::sleep (busyMs); }

    const int busyMs;
};

// Answers every request with a page that has the editor's bridge, but none
// before the given delay after the first request came.
class LatePageServer final : private juce::Thread
{
public:
    explicit LatePageServer (int delayMs)
        : juce::Thread ("late page server"), delay ((juce::uint32) delayMs)
    {
        listening = socket.createListener (0, "127.0.0.1");

        if (listening)
            startThread();
    }

    ~LatePageServer() override
    {
        signalThreadShouldExit();
        socket.close();
        stopThread (10000);
    }

    juce::String address() const
    {
        return "http://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/varlo/ui/index.html?plugin=1";
    }

    bool listening = false;

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            if (socket.waitUntilReady (true, 100) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> connection (socket.waitForNextConnection());

            if (connection == nullptr)
                continue;

            if (answerFrom == 0)
                answerFrom = juce::Time::getMillisecondCounter() + delay;

            while (! threadShouldExit() && juce::Time::getMillisecondCounter() < answerFrom)
                wait (50);

            // The request, so that closing does not reset the connection
            // under the reply; a connection that sends none gets the reply all
            // the same, without holding up the others.
            char request[4096];

            if (connection->waitUntilReady (true, 1000) == 1)
                connection->read (request, sizeof (request), false);

            const juce::String body ("<!doctype html><html><body>"
                                     "<script>window.Varlo = { applyState: function() {} };</script>"
                                     "</body></html>");
            const auto reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                             + juce::String (body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + body;
            connection->write (reply.toRawUTF8(), (int) reply.getNumBytesAsUTF8());
        }
    }

    juce::StreamingSocket socket;
    const juce::uint32 delay;
    juce::uint32 answerFrom = 0;     // by the millisecond counter; the server thread's own
};
}

TEST (EditorPageWatch, KeepsAWorkingPageThatComesLateWhileTheMessageThreadIsBusy)
{
    LatePageServer server (7000);
    ASSERT_TRUE (server.listening);
    const ScopedEnv configured ("VARLO_UI_URL", server.address());
    EditorUnderTest t (EditorSetup().openedInAHostWindow());

    const auto linesBefore = logLines().size();
    const auto loggedSinceOpening = [&]
    {
        auto lines = logLines();
        lines.removeRange (0, linesBefore);
        return lines.joinIntoString ("\n");
    };

    const BusyMessageThread busy (250);
    t.open();

    pumpUntil ([&] { return t.pageShownFrom ("http:") || loggedSinceOpening().contains ("editor: page failed to load"); },
               pageLoadDeadlineMs);

    EXPECT_FALSE (loggedSinceOpening().contains ("editor: page failed to load")) << loggedSinceOpening();
    EXPECT_TRUE (t.pageShownFrom ("http:")) << loggedSinceOpening();
}

// Text beyond ASCII crosses the pipe both ways, in a script and in its
// answer, and the answers after it still arrive, each to its own script.
TEST (EditorPagePipe, TextBeyondAsciiCrossesWholeBothWays)
{
    const ScopedEnv configured ("VARLO_UI_URL", fileAddress (installedPage()));
    EditorUnderTest t (EditorSetup().openedInAHostWindow());
    t.open();
    ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));

    const juce::String text (juce::CharPointer_UTF8 ("\xe2\x80\x9c" "Caf\xc3\xa9" "\xe2\x80\x9d \xe2\x80\x94 \xf0\x9f\x8e\x9b"));
    EXPECT_EQ (t.eval (juce::JSON::toString (text) + ".length"), juce::var (11));
    EXPECT_EQ (t.eval (juce::JSON::toString (text), 10000, EditorUnderTest::Answer::asItIs).toString(), text);
    EXPECT_EQ (t.eval ("location.protocol").toString(), "file:");
    EXPECT_EQ (t.eval ("6 * 7"), juce::var (42));
}
