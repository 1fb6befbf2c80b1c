// The expanded slot's own editor in the real editor window, with the
// project's page in WebKit2GTK under Xvfb, as the X server shows it: above
// the browser after the browser is replaced, as tall as it is wherever its
// slot sits, within the visible chain column when the column scrolls, and
// gone while the page's catalogue dialog is open.

#include "tests/EditorUnderTest.h"
#include "editor/VarloWebEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace varlo::test;

namespace
{
// A processor whose only scan folder holds a copy of one test effect, with
// its editor open in a window on the page at the given address (after what
// is to happen before it opens).
struct PlacedEditor : public EditorUnderTest
{
    PlacedEditor (const juce::File& module, const juce::String& address,
                  const std::function<void (VarloProcessor&)>& beforeOpening = {})
        : EditorUnderTest (EditorSetup().withEffect (module).withAddress (address).withBeforeOpening (beforeOpening))
    {
    }

    juce::Rectangle<int> pageRect (const juce::String& expression)
    {
        const auto r = eval (expression);
        return { (int) r["x"], (int) r["y"], (int) r["width"], (int) r["height"] };
    }

    // The page's visible chain column and the expanded slot's editor area.
    juce::Rectangle<int> column()
    {
        return pageRect ("(function(){var c=document.getElementById('chain'),r=c.getBoundingClientRect();"
                         "return {x:Math.round(r.left+c.clientLeft),y:Math.round(r.top+c.clientTop),width:c.clientWidth,height:c.clientHeight};})()");
    }

    juce::Rectangle<int> editorArea() { return pageRect ("window.Varlo.getSlotRect()"); }

    // The embedded plug-in editor, wherever the window keeps it.
    juce::AudioProcessorEditor* hosted()
    {
        const auto inside = [this] (juce::Component& c) -> juce::AudioProcessorEditor*
        {
            for (auto* child : c.getChildren())
                if (auto* e = dynamic_cast<juce::AudioProcessorEditor*> (child))
                    return e;

            return nullptr;
        };

        if (auto* e = inside (*editor))
            return e;

        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* c = desktop.getComponent (i);

            if (c == editor.get())
                continue;

            if (auto* e = dynamic_cast<juce::AudioProcessorEditor*> (c))
                return e;

            if (auto* e = inside (*c))
                return e;
        }

        return nullptr;
    }

    // The native window that shows the embedded editor, or 0 while it does
    // not show: the editor's own native window (its frame), a child of the
    // window's. Known by what it is, not by its size: while the window grows,
    // the browser's window has a size of neither the old window's nor the
    // new one's.
    ::Window editorWindow()
    {
        auto* e = hosted();

        if (e == nullptr || e->getPeer() == nullptr)
            return 0;

        const auto frame = xWindowOf (*e);
        const auto children = x.childrenOf (xWindowOf (*editor));

        if (std::find (children.begin(), children.end(), frame) == children.end() || ! x.isViewable (frame))
            return 0;

        return frame;
    }

    // Whether the embedded editor shows, above every window that fills the
    // editor window (the browser's).
    bool editorShownAboveBrowser()
    {
        const auto mine = editorWindow();

        if (mine == 0)
            return false;

        const auto children = x.childrenOf (xWindowOf (*editor));
        const auto at = std::find (children.begin(), children.end(), mine);
        const auto fills = [&] (::Window w) { return x.isViewable (w) && x.boundsOf (w) == editor->getLocalBounds(); };
        return at != children.end() && std::any_of (children.begin(), at, fills) && std::none_of (at + 1, children.end(), fills);
    }

    // Whether the effect's own editor window (320 x 200) shows inside the
    // frame that holds the embedded editor: in the window the framework
    // embeds it in, of the same size.
    bool ownWindowShownInFrame()
    {
        auto* e = hosted();

        if (e == nullptr || e->getPeer() == nullptr)
            return false;

        std::function<int (::Window)> depthOfShown = [&] (::Window w)
        {
            int deepest = 0;

            for (const auto child : x.childrenOf (w))
            {
                const auto b = x.boundsOf (child);
                const auto below = depthOfShown (child);

                if (b.getWidth() == 320 && b.getHeight() == 200 && x.isViewable (child))
                    deepest = juce::jmax (deepest, below + 1);
                else
                    deepest = juce::jmax (deepest, below);
            }

            return deepest;
        };

        return depthOfShown (xWindowOf (*e)) >= 2;
    }
};
}

//==============================================================================
// The configured address never answers, and the editor falls back to the
// installed page in a new browser, whose window is made after the embedded
// editor's: the generic editor, and an effect's own, whose window leaves the
// frame that goes and comes back in the new one.
struct ReplacedBrowserCase
{
    const char* label;
    bool ownEditor;
};

class EditorAboveAReplacedBrowser : public ::testing::TestWithParam<ReplacedBrowserCase> {};

TEST_P (EditorAboveAReplacedBrowser, TheEditorStaysAboveTheBrowserThatReplacedTheFailedOne)
{
    // A server that takes the connection and never answers: the first page
    // is still loading while the editor embeds the slot's editor.
    const SilentServer silent;
    ASSERT_TRUE (silent.listening);
    const auto address = silent.address();

    const auto own = GetParam().ownEditor;
    PlacedEditor t (own ? juce::File (VARLOTESTEDITOR_MODULE) : bundleOf (Effect::gain), address, [] (VarloProcessor& p)
    {
        p.roll (0);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.getChainSnapshot().slots.empty()
                                          && p.getChainSnapshot().slots.front().state == slotReady; }, 30000));
        p.setExpandedSlot (p.getChainSnapshot().slots.front().id);
    });
    ASSERT_NE (t.x.display, nullptr);
    auto* first = t.browser();

    // Embedded on the first change message.
    t.processor.setExpandedSlot (0);
    t.processor.setExpandedSlot (t.readySlots().front());
    ASSERT_TRUE (pumpUntil ([&] { return t.hosted() != nullptr; }));
    ASSERT_EQ (t.browser(), first) << "embedded before the browser was replaced";
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (t.hosted()) == nullptr, own);

    ASSERT_TRUE (pumpUntil ([&] { return t.browser() != first && t.pageShownFrom ("file:"); }, 60000)) << "the installed page";
    EXPECT_TRUE (logContains ("editor: page failed to load: "));
    EXPECT_TRUE (pumpUntil ([&] { return t.editorShownAboveBrowser(); }, 10000));

    if (own)
    {
        EXPECT_TRUE (pumpUntil ([&] { return t.ownWindowShownInFrame(); }, 10000)) << "the effect's own window";
    }
}

INSTANTIATE_TEST_SUITE_P (EmbeddedEditorPlace, EditorAboveAReplacedBrowser,
    ::testing::Values (ReplacedBrowserCase { "GenericEditor", false },
                       ReplacedBrowserCase { "OwnEditor", true }),
    [] (const auto& info) { return std::string (info.param.label); });

// A chain of five slots of the gain effect, whose editor is the generic one,
// on the installed page.
void rollFiveSlots (PlacedEditor& t)
{
    ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlots().size() == 1; }, 30000));
    const auto first = t.readySlots().front();

    for (int i = 0; i < 4; ++i)
        t.processor.roll (0);

    // Each new slot is expanded as it is made, so the last one's editor would
    // show as soon as it is ready, whenever that is; the first is expanded
    // again instead, and the test decides when a slot low in the chain shows.
    t.processor.setExpandedSlot (first);
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlots().size() == 5; }, 60000));
}

// A resizable editor (the generic one) is fitted only to the chain column's
// height in the largest window, not to what is left below its slot.
TEST (EmbeddedEditorPlace, AResizableEditorLowInTheChainKeepsItsHeight)
{
    PlacedEditor t (bundleOf (Effect::gain), fileAddress (installedPage()));
    rollFiveSlots (t);

    t.processor.setExpandedSlot (t.readySlots().back());
    ASSERT_TRUE (pumpUntil ([&] { return t.hosted() != nullptr; }));
    const auto natural = t.hosted()->getBounds();

    // The page has placed it: its area holds the editor's height.
    EXPECT_TRUE (pumpUntil ([&] { return t.eval ("document.getElementById('plugin-editor').style.height").toString()
                                         == juce::String (t.hosted()->getHeight()) + "px"; }));
    pump (1500);

    // The column without its padding, in the largest window.
    auto* window = dynamic_cast<VarloWebEditor*> (t.editor.get());
    ASSERT_NE (window, nullptr);
    const auto columnAtCap = t.column().getHeight() - 24 + juce::jmax (0, window->getWindowCap().y - window->getHeight());
    ASSERT_LT (natural.getHeight(), columnAtCap);
    EXPECT_EQ (t.hosted()->getHeight(), natural.getHeight());
    EXPECT_EQ (t.hosted()->getWidth(), natural.getWidth());
    EXPECT_FALSE (logContains ("asked to fit"));
}

// The catalogue dialog lies over the editor's place: the editor is not shown
// while it is open, and is back once it closes.
TEST (EmbeddedEditorPlace, TheEditorIsGoneWhileTheCatalogueDialogIsOpen)
{
    PlacedEditor t (bundleOf (Effect::gain), fileAddress (installedPage()));
    ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlots().size() == 1; }, 30000));

    t.processor.setExpandedSlot (t.readySlots().front());
    ASSERT_TRUE (pumpUntil ([&] { return t.editorWindow() != 0; }));

    t.eval ("(document.getElementById('open-list').click(), 1)");
    ASSERT_TRUE (pumpUntil ([&] { return ! (bool) t.eval ("document.getElementById('list-dialog').classList.contains('hidden')"); }));
    EXPECT_TRUE (pumpUntil ([&] { return t.editorWindow() == 0; }, 5000));

    t.eval ("(document.getElementById('close-list').click(), 1)");
    EXPECT_TRUE (pumpUntil ([&] { return t.editorWindow() != 0; }, 5000));
}

// The chain column scrolls the editor's area up under the page's header:
// the editor keeps its place in the area, and what shows of it stays inside
// the visible column, so the header takes its own clicks.
TEST (EmbeddedEditorPlace, AScrolledEditorShowsOnlyInsideTheVisibleColumn)
{
    PlacedEditor t (juce::File (VARLOTESTEDITOR_MODULE), fileAddress (installedPage()));
    ASSERT_TRUE (pumpUntil ([&] { return t.pageShownFrom ("file:"); }, pageLoadDeadlineMs));
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlots().size() == 1; }, 30000));

    for (int i = 0; i < 6; ++i)
        t.processor.roll (0);

    ASSERT_TRUE (pumpUntil ([&] { return t.readySlots().size() == 7; }, 60000));
    // The first slot, its area drawn for the editor in the first card.
    t.processor.setExpandedSlot (t.readySlots().front());
    ASSERT_TRUE (pumpUntil ([&] { return (bool) t.eval ("(function(){var a=document.getElementById('plugin-editor');"
                                                        "return !!a&&a.style.height==='200px'&&a.closest('.slot')===document.querySelector('#slots .slot');})()"); }));

    // Once the window has its size, the column scrolled so that the area's
    // top lies 100 px above the column's, under the page's header.
    juce::Rectangle<int> size;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto before = std::exchange (size, t.editor->getBounds());
        pump (500);
        return size == before && size == t.editor->getBounds();
    }, 20000));

    const auto column = t.column();
    const auto area = t.pageRect ("(function(){var c=document.getElementById('chain'),a=document.getElementById('plugin-editor');"
                                  "c.scrollTop+=Math.round(a.getBoundingClientRect().top)-(" + juce::String (column.getY() - 100) + ");"
                                  "var r=a.getBoundingClientRect();"
                                  "return {x:Math.round(r.left),y:Math.round(r.top),width:Math.round(r.width),height:Math.round(r.height)};})()");
    ASSERT_EQ (area.getY(), column.getY() - 100) << "the column can scroll that far";

    // The effect's own window stays centred in its area...
    const juce::Rectangle<int> placed (area.getX() + area.getWidth() / 2 - 160, area.getY() + area.getHeight() / 2 - 100, 320, 200);
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto windows = t.x.descendantsSized (xWindowOf (*t.editor), 320, 200);
        return std::count (windows.begin(), windows.end(), placed) > 0;
    }, 5000)) << "expected at " << placed.toString();

    // ...and only its part inside the column shows.
    std::optional<juce::Rectangle<int>> shown;
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto w = t.editorWindow();
        shown = w != 0 ? std::optional (t.x.boundsOf (w)) : std::nullopt;
        return shown == placed.getIntersection (t.column());
    }, 5000)) << "expected " << placed.getIntersection (t.column()).toString()
              << ", shown " << (shown.has_value() ? shown->toString() : juce::String ("nothing")) << ", the column " << t.column().toString() << ", the area now " << t.editorArea().toString()
              << ", the window " << t.editor->getBounds().toString();
}

// A resize reaches the page in its own time, late on a busy machine. While
// the page still sees the window's older size, the window keeps the size it
// was given: a page that asked for the size it saw would put the older one
// back, and the window would flip between the two for as long as the page
// lagged. Here the page sees the size from before the window grew for as long
// as the test looks, with an editor that fits either size expanded.
TEST (EmbeddedEditorPlace, TheWindowKeepsItsSizeWhileThePageStillSeesAnOlderOne)
{
    PlacedEditor t (bundleOf (Effect::gain), fileAddress (installedPage()));
    rollFiveSlots (t);
    const auto first = t.readySlots().front();
    const auto before = t.editor->getHeight();

    // The last slot's editor grows the window, and the page sees it grown.
    t.processor.setExpandedSlot (t.readySlots().back());
    ASSERT_TRUE (pumpUntil ([&] { return t.editor->getHeight() > before; }, 30000));
    const auto grown = t.editor->getBounds();
    ASSERT_TRUE (pumpUntil ([&] { return (int) t.eval ("window.innerHeight") == grown.getHeight(); }, 10000));

    // From here on the page sees the height from before; each poll that hands
    // it a state with the first slot expanded is counted.
    t.eval ("(function(){Object.defineProperty(window,'innerHeight',{configurable:true,get:function(){return " + juce::String (before) + ";}});"
            "window.__polls=0;var applyState=window.Varlo.applyState;"
            "window.Varlo.applyState=function(s){applyState(s);if(s.expanded===" + juce::String (first) + ")++window.__polls;};return 1;})()");
    t.processor.setExpandedSlot (first);
    ASSERT_TRUE (pumpUntil ([&] { return (int) t.eval ("window.__polls") >= 20; }, 20000));

    EXPECT_EQ (t.editor->getBounds().toString(), grown.toString()) << "the page still sees a height of " << before;
}

// The fifth slot's area starts near the window's bottom edge, and the window
// grows to make room for it: at no moment does the editor show outside the
// window's own native window, where X would cut it off and a part revealed
// later would stay unpainted, and once the window has its size, it shows only
// inside the page's visible column.
TEST (EmbeddedEditorPlace, AnEditorLowInTheChainStaysInsideThePageWhileTheWindowGrows)
{
    PlacedEditor t (bundleOf (Effect::gain), fileAddress (installedPage()));
    rollFiveSlots (t);
    const auto top = xWindowOf (*t.editor);
    const auto startHeight = t.x.boundsOf (top).getHeight();

    t.processor.setExpandedSlot (t.readySlots().back());
    ASSERT_TRUE (pumpUntil ([&] { return t.hosted() != nullptr; }));

    // The window's native window and the editor's, as the X server has them
    // at one moment: nothing in this process runs between the two readings.
    // Sampled for three seconds at least, and on until the window has grown
    // (later on a busy machine).
    int shownSamples = 0;
    const auto start = juce::Time::getMillisecondCounter();
    const auto grown = [&] { return t.x.boundsOf (top).getHeight() > startHeight; };

    while (juce::Time::getMillisecondCounter() - start < 3000
           || (! grown() && juce::Time::getMillisecondCounter() - start < 30000))
    {
        const auto native = t.x.boundsOf (top).withZeroOrigin();

        if (const auto w = t.editorWindow(); w != 0)
        {
            const auto shown = t.x.boundsOf (w);
            ++shownSamples;
            ASSERT_TRUE (native.contains (shown)) << shown.toString() << " outside the window's " << native.toString();
        }

        pump (10);
    }

    EXPECT_GT (shownSamples, 0);
    EXPECT_GT (t.x.boundsOf (top).getHeight(), startHeight) << "the window grew for the editor; the page: "
        << juce::JSON::toString (t.eval ("({inner:[window.innerWidth,window.innerHeight],content:window.Varlo.getContentSize(),"
                                         "area:window.Varlo.getSlotRect(),scroll:document.getElementById('chain').scrollTop})"), true);

    // The column comes from a script, answered while the editor goes on
    // working: it is compared once the window and the column keep their
    // place across several polls, with the editor's window read in between.
    juce::Rectangle<int> column, shown;

    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto columnBefore = t.column();
        const auto windowBefore = t.x.boundsOf (top);
        pump (300);

        const auto w = t.editorWindow();
        shown = w != 0 ? t.x.boundsOf (w) : juce::Rectangle<int>();

        column = t.column();
        return column == columnBefore && t.x.boundsOf (top) == windowBefore && ! shown.isEmpty();
    }, 20000)) << "the window and its column settle";

    EXPECT_TRUE (column.contains (shown)) << shown.toString() << " outside the column " << column.toString();
}
