// The editor in a real browser (WebKit2GTK under Xvfb) with the project's own
// page. The framework starts its browser child by running this program again,
// which only a JUCE application can answer, so these tests are a JUCE
// application of their own rather than part of varlo_tests.

#include "tests/EditorUnderTest.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace varlo::test;

namespace
{
struct PageEnvironment
{
    ScopedEnv page { "VARLO_UI_URL", fileAddress (installedPage()) };
};
}

//==============================================================================
TEST (EditorBrowser, ThePageRollsBypassesAndSetsBandsOfARealEffect)
{
    const PageEnvironment env;
    ASSERT_TRUE (installedPage().existsAsFile());
    EditorUnderTest t;
    ASSERT_NE (t.browser(), nullptr);
    ASSERT_TRUE (t.pageReady());
    EXPECT_TRUE (t.browser()->isConfiguredPageShown());

    // The window as it opens; the browser's data folder is a Windows matter.
    EXPECT_EQ (t.editor->getBounds().getWidth(), 960);
    EXPECT_EQ (t.editor->getBounds().getHeight(), 812);
    ASSERT_NE (t.editor->getConstrainer(), nullptr);
    EXPECT_EQ (t.editor->getConstrainer()->getMinimumWidth(), 520);
    EXPECT_EQ (t.editor->getConstrainer()->getMinimumHeight(), 380);
    EXPECT_EQ (t.editor->getConstrainer()->getMaximumWidth(), 2600);
    EXPECT_EQ (t.editor->getConstrainer()->getMaximumHeight(), 1700);
    EXPECT_EQ (t.browser()->getBounds(), t.editor->getLocalBounds());
    EXPECT_FALSE (userFolder().getChildFile ("WebView").exists());
    EXPECT_TRUE (logContains ("editor: loading " + fileAddress (installedPage()) + "?v="));

    // The editor rolled a first slot; the page asked for the list on its own.
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));
    EXPECT_TRUE (pumpUntil ([&] { return (int) t.eval ("document.querySelectorAll('#plugin-list li').length") > 0; }, 30000));

    t.eval ("(document.getElementById('roll-new').click(), 1)");
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (1) != 0; }, 30000));
    const auto id = t.readySlot (1);
    EXPECT_EQ (t.slot (id)->name, "VarloTestGain");
    EXPECT_NE (t.processor.getSlotPlugin (id), nullptr);

    const auto card = "document.querySelector('.slot[data-id=\"" + juce::String (id) + "\"]')";
    EXPECT_TRUE (pumpUntil ([&] { return t.eval ("(function(){var c=" + card + ";return c?c.querySelector('.slot-name').textContent:'';})()")
                                             .toString() == "VarloTestGain"; }));

    t.eval ("(" + card + ".querySelector('.bypass').click(), 1)");
    EXPECT_TRUE (pumpUntil ([&] { return t.slot (id)->bypassed; }));

    t.eval ("(" + card + ".querySelector('.band[data-bit=\"0\"]').click(), 1)");
    EXPECT_TRUE (pumpUntil ([&] { return t.slot (id)->bandMask == 6; }));
}

TEST (EditorBrowser, CommandsSurviveTheListPushAndAnObjectThatCannotBeWritten)
{
    const PageEnvironment env;
    EditorUnderTest t;
    ASSERT_TRUE (t.pageReady());
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));
    const auto id = juce::String (t.readySlot (0));

    // Queued while the list is being pushed: answered by the poll of the same tick.
    t.eval ("(function(){var set=window.Varlo.setPluginList;window.Varlo.setPluginList=function(v,l){"
            "window.VARLO_cmdQueue.push({type:'bypass',slot:" + id + ",on:true});window.Varlo.setPluginList=set;set(v,l);};"
            "window.VARLO_cmdQueue.push({type:'list'});return 1;})()");
    EXPECT_TRUE (pumpUntil ([&] { return t.slot (id.getIntValue())->bypassed; }));

    // A cycle cannot be written; the command beside it still arrives, and the
    // queue is empty afterwards.
    t.eval ("(function(){var o={};o.self=o;window.VARLO_cmdQueue.push(o,{type:'bypass',slot:" + id + ",on:false},10n);return 1;})()");
    EXPECT_TRUE (pumpUntil ([&] { return ! t.slot (id.getIntValue())->bypassed; }));
    EXPECT_TRUE (pumpUntil ([&] { return (int) t.eval ("window.VARLO_cmdQueue.length") == 0; }));

    t.eval ("window.VARLO_cmdQueue.push({type:'bypass',slot:" + id + ",on:true})");
    EXPECT_TRUE (pumpUntil ([&] { return t.slot (id.getIntValue())->bypassed; }));
}

// Text beyond ASCII both ways: a chain preset named on the page is saved,
// pushed back into the list, and the bridge keeps working afterwards.
TEST (EditorBrowser, NamesBeyondAsciiTravelBothWays)
{
    const PageEnvironment env;
    EditorUnderTest t;
    ASSERT_TRUE (t.pageReady());
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));
    const auto id = juce::String (t.readySlot (0));
    const juce::String name (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x80\x94 night"));

    t.eval ("(document.getElementById('preset-name').value='Caf\\u00e9 \\u2014 night',"
            "document.getElementById('preset-save').click(), 1)");
    EXPECT_TRUE (pumpUntil ([&] { return t.processor.getPresetNames().contains (name); }));
    EXPECT_TRUE (pumpUntil ([&] { return t.eval ("document.querySelector('#preset-list li span').textContent").toString() == name; }));

    t.eval ("window.VARLO_cmdQueue.push({type:'bypass',slot:" + id + ",on:true})");
    EXPECT_TRUE (pumpUntil ([&] { return t.slot (id.getIntValue())->bypassed; }));
}

TEST (EditorBrowser, NavigationsAwayAreRefusedAndAnotherPagesCommandsAreNotObeyed)
{
    const PageEnvironment env;
    EditorUnderTest t;
    ASSERT_TRUE (t.pageReady());
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));

    // Another local file that would queue a roll at once.
    const auto other = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("other.html");
    ASSERT_TRUE (other.replaceWithText ("<html><body><script>window.VARLO_cmdQueue=[{type:'roll',slot:0}];"
                                        "setInterval(function(){window.VARLO_cmdQueue.push({type:'roll',slot:0});},20);"
                                        "</script></body></html>"));

    for (const auto& address : { fileAddress (other), juce::String ("https://www.example.com/") })
    {
        t.eval ("(location.href=" + juce::JSON::toString (address) + ", 1)");
        pump (1500);

        EXPECT_TRUE (t.eval ("location.pathname").toString().endsWith ("/page/index.html")) << address;
        EXPECT_EQ (t.processor.getNumSlots(), 1) << address;
        EXPECT_TRUE (t.browser()->isConfiguredPageShown());
    }

    // The page itself is still obeyed.
    t.eval ("window.VARLO_cmdQueue.push({type:'roll',slot:0})");
    EXPECT_TRUE (pumpUntil ([&] { return t.processor.getNumSlots() == 2; }));
}

// A navigation the browser does not ask about (aimed at a named frame) shows
// only in the report of what finished loading: from then on nothing is obeyed.
TEST (EditorBrowser, AnotherPageReportedLoadedIsNoLongerObeyed)
{
    const PageEnvironment env;
    EditorUnderTest t;
    ASSERT_TRUE (t.pageReady());
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));

    t.browser()->pageFinishedLoading ("https://www.example.com/");
    EXPECT_FALSE (t.browser()->isConfiguredPageShown());

    t.eval ("window.VARLO_cmdQueue.push({type:'roll',slot:0})");
    EXPECT_TRUE (pumpUntil ([&] { return (int) t.eval ("window.VARLO_cmdQueue.length") == 0; }));
    pump (300);
    EXPECT_EQ (t.processor.getNumSlots(), 1);
}

TEST (EditorBrowser, ClosingTheEditorWhileAPollIsOutstandingDoesNothingLater)
{
    const PageEnvironment env;
    EditorUnderTest t;
    ASSERT_TRUE (t.pageReady());
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));

    auto* timer = dynamic_cast<juce::Timer*> (t.editor.get());
    ASSERT_NE (timer, nullptr);
    timer->stopTimer();
    pump (300);

    // The page queues a roll; a poll goes out and the editor closes before
    // its answer can arrive.
    t.eval ("window.VARLO_cmdQueue.push({type:'roll',slot:0})");
    timer->timerCallback();
    t.editor.reset();
    pump (1000);

    EXPECT_EQ (t.processor.getNumSlots(), 1);
}

// An effect with an editor of its own, expanded on the page: its window sits
// where the X server says, centred in the page's rectangle, the state tells
// the page it is there, and it is gone before its effect is retired.
TEST (EditorBrowser, TheExpandedSlotsOwnEditorSitsInThePagesRectangleAndGoesBeforeItsEffect)
{
    const PageEnvironment env;
    EditorUnderTest t (EditorSetup().withEffect (juce::File (VARLOTESTEDITOR_MODULE)));
    auto& x = t.x;
    ASSERT_NE (x.display, nullptr);
    ASSERT_TRUE (t.pageReady());
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (0) != 0; }, 30000));
    const auto id = t.readySlot (0);
    ASSERT_EQ (t.slot (id)->name, "VarloTestEditor");

    t.eval ("window.VARLO_cmdQueue.push({type:'expand',slot:" + juce::String (id) + "})");

    // "hasEditor" with the editor's height: the page sizes its area to it.
    EXPECT_TRUE (pumpUntil ([&] { return t.eval ("(function(){var a=document.getElementById('plugin-editor');"
                                                 "return a?a.style.height:'';})()").toString() == "200px"; }, 10000));

    const auto top = xWindowOf (*t.editor);
    juce::Rectangle<int> expected;
    const auto centredInPageRect = [&]
    {
        const auto r = t.eval ("window.Varlo.getSlotRect()");

        if (! r.isObject())
            return false;

        const juce::Rectangle<int> rect ((int) r["x"], (int) r["y"], (int) r["width"], (int) r["height"]);
        expected = { rect.getX() + rect.getWidth() / 2 - 160, rect.getY() + rect.getHeight() / 2 - 100, 320, 200 };
        const auto windows = x.descendantsSized (top, 320, 200);
        return ! windows.empty()
            && std::all_of (windows.begin(), windows.end(), [&] (const auto& b) { return b == expected; });
    };

    EXPECT_TRUE (pumpUntil (centredInPageRect, 10000)) << "expected at " << expected.toString();

    // A larger window moves the page's rectangle; the editor follows it.
    t.editor->setSize (1200, 900);
    EXPECT_TRUE (pumpUntil (centredInPageRect, 10000)) << "expected at " << expected.toString();

    // The embedded editor is deleted before the processor retires its effect.
    // It is shown through a native window of its own, on the desktop.
    juce::Component* hosted = nullptr;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent (i) != t.editor.get())
            for (auto* child : desktop.getComponent (i)->getChildren())
                if (dynamic_cast<juce::AudioProcessorEditor*> (child) != nullptr)
                    hosted = child;

    ASSERT_NE (hosted, nullptr);
    const auto retiring = "varlo: retiring slot " + juce::String (id) + "'s plug-in";

    struct DeletionWatch final : juce::ComponentListener
    {
        std::function<void()> onDeletion;
        void componentBeingDeleted (juce::Component&) override { onDeletion(); }
    } watch;

    bool deleted = false, retiredFirst = false;
    watch.onDeletion = [&] { deleted = true; retiredFirst = logContains (retiring); };
    hosted->addComponentListener (&watch);

    t.eval ("window.VARLO_cmdQueue.push({type:'remove',slot:" + juce::String (id) + "})");
    ASSERT_TRUE (pumpUntil ([&] { return deleted; }, 10000));
    EXPECT_FALSE (retiredFirst);
    EXPECT_TRUE (pumpUntil ([&] { return logContains (retiring); }, 10000));
    EXPECT_TRUE (x.descendantsSized (top, 320, 200).empty());
}

// The page's space key reaches the forwarding: in this program the only
// window of the process is the editor's own, which never gets the key.
TEST (EditorBrowser, TheSpaceKeyCommandLooksForTheHostsWindow)
{
    const PageEnvironment env;
    EditorUnderTest t;
    ASSERT_TRUE (t.pageReady());

    t.eval ("window.VARLO_cmdQueue.push({type:'hostSpace'})");
    EXPECT_TRUE (pumpUntil ([] { return logContains ("editor: space - no host window found, transport left alone"); }, 10000));
}

//==============================================================================
class BrowserTestApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override    { return "varlo_browser_tests"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override          { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void initialise (const juce::String&) override
    {
        sandbox = makeProcessSandbox();
        setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

        std::vector<std::string> args { "varlo_browser_tests" };
        for (const auto& a : getCommandLineParameterArray())
            args.push_back (a.toStdString());

        // GoogleTest reads the array up to its closing null pointer, as a
        // program's own argv has.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());

        auto argc = (int) argv.size();
        argv.push_back (nullptr);
        ::testing::InitGoogleTest (&argc, argv.data());
        setApplicationReturnValue (RUN_ALL_TESTS());
        quit();
    }

    void shutdown() override { sandbox.deleteRecursively(); }

private:
    juce::File sandbox;
};

START_JUCE_APPLICATION (BrowserTestApplication)
