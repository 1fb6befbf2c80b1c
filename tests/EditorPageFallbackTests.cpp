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
