// The expanded slot's editor embedded in a window under the test command's
// Xvfb: the generic editor of a test effect without an editor of its own, or
// the effect's own, shown through a native child window above an earlier
// native child (standing for the browser), placed where the X server says,
// following the rectangle, fitted, clipped to the area it may cover, hidden
// on request, and gone with its slot.

#include "editor/HostedEditorHolder.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"
#include "tests/XWindowTree.h"

#include <gtest/gtest.h>

using namespace varlo::editor;
using namespace varlo::test;

namespace
{
struct HolderTest : public ::testing::Test
{
    void SetUp() override
    {
        if (x.display == nullptr)
            GTEST_SKIP() << "no X display";

        window.setOpaque (true);
        window.setBounds (0, 0, 960, 812);
        window.addToDesktop (0);
        window.setVisible (true);

        // A native child made first, as the browser's window is.
        browser.setBounds (0, 0, 960, 812);
        browser.addToDesktop (0, window.getPeer()->getNativeHandle());
        browser.setVisible (true);
    }

    // Declared first, gone last: windows are never opened after an effect
    // is unloaded.
    XTree x;
    juce::Component window, browser;
    ChainHarness chain;
    HostedEditorHolder holder { window, chain.processor };

    // Where the X server has the embedded editor's window inside the window's.
    juce::Rectangle<int> editorOnScreen()
    {
        pump (50);
        return x.boundsOf (xWindowOf (*holder.getHostedEditor()));
    }

    // Whether the editor's window is a viewable child of the window's own
    // native window, stacked above every sibling made before `below`.
    bool shownAbove (juce::Component& below)
    {
        const auto editorWindow = xWindowOf (*holder.getHostedEditor());
        const auto children = x.childrenOf (xWindowOf (window));
        const auto belowAt = std::find (children.begin(), children.end(), xWindowOf (below));
        const auto editorAt = std::find (children.begin(), children.end(), editorWindow);
        return belowAt != children.end() && editorAt != children.end() && editorAt > belowAt && x.isViewable (editorWindow);
    }

    int addOwnEditorEffect()
    {
        const auto id = chain.processor.addSlot();
        chain.load (id, describeBundle (bundleOfModule (VARLOTESTEDITOR_MODULE)));
        return id;
    }
};
}

TEST_F (HolderTest, TheGenericEditorGetsItsOwnNativeWindowAboveTheBrowserAndFollowsTheRectangle)
{
    const auto id = chain.add (Effect::gain);
    chain.processor.setExpandedSlot (id);
    holder.syncHostedEditor();

    auto* editor = holder.getHostedEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor), nullptr);
    EXPECT_EQ (holder.getHostedSlotId(), id);
    EXPECT_EQ (holder.getHostedSerial(), chain.serialOf (id));
    EXPECT_TRUE (logTexts().contains ("editor: create begin slot " + juce::String (id) + " \"VarloTestGain\" (hasEditor=0)"));

    const auto children = x.childrenOf (xWindowOf (window));
    const auto browserAt = std::find (children.begin(), children.end(), xWindowOf (browser));
    const auto editorAt = std::find (children.begin(), children.end(), xWindowOf (*editor));
    ASSERT_NE (editorAt, children.end()) << "a child of the window's own native window";
    EXPECT_GT (editorAt, browserAt) << "stacked above the browser";

    // Not shown before the page has said where it goes.
    pump (100);
    EXPECT_FALSE (x.isViewable (xWindowOf (*editor)));

    const auto size = holder.getHostedSize();
    ASSERT_GT (size.getWidth(), 0);

    // Centred in the page's rectangle, as the X server places it; a move at
    // the same size follows too.
    for (const auto rect : { juce::Rectangle<int> (100, 50, 601, 400), juce::Rectangle<int> (180, 90, 601, 400) })
    {
        holder.centreHostedEditor (rect);
        EXPECT_EQ (holder.getSlotRect(), rect);
        EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (rect.getX() + 300 - size.getWidth() / 2,
                                                           rect.getY() + 200 - size.getHeight() / 2,
                                                           size.getWidth(), size.getHeight()));
        EXPECT_TRUE (pumpUntil ([&] { return x.isViewable (xWindowOf (*editor)); }, 5000));
    }

    // The same slot and install: kept, not rebuilt.
    holder.syncHostedEditor();
    EXPECT_EQ (holder.getHostedEditor(), editor);
}

TEST_F (HolderTest, FitsToTheHeightTheyAllowAndNeverEnlarges)
{
    const auto id = chain.add (Effect::gain);
    chain.processor.setExpandedSlot (id);
    holder.syncHostedEditor();
    ASSERT_NE (holder.getHostedEditor(), nullptr);
    holder.centreHostedEditor ({ 0, 0, 400, 400 });

    // A new size is recorded, and the editor is centred again at it.
    holder.getHostedEditor()->setSize (400, 300);
    EXPECT_EQ (holder.getHostedSize(), juce::Rectangle<int> (400, 300));
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (0, 50, 400, 300));

    holder.fitHostedEditor (400);
    holder.fitHostedEditor (0);
    EXPECT_EQ (holder.getHostedSize(), juce::Rectangle<int> (400, 300));

    holder.fitHostedEditor (50);
    EXPECT_EQ (holder.getHostedSize(), juce::Rectangle<int> (160, 120));
    EXPECT_TRUE (logTexts().contains ("editor: slot " + juce::String (id) + " asked to fit 120px, became 160x120"));
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (120, 140, 160, 120));
}

TEST_F (HolderTest, FollowsTheChainAndIsGoneBeforeItsEffect)
{
    const auto a = chain.add (Effect::gain);
    const auto b = chain.add (Effect::latency);

    chain.processor.setExpandedSlot (a);
    holder.syncHostedEditor();
    ASSERT_EQ (holder.getHostedSlotId(), a);

    // Another expanded slot: its editor replaces the first.
    chain.processor.setExpandedSlot (b);
    holder.syncHostedEditor();
    EXPECT_EQ (holder.getHostedSlotId(), b);
    EXPECT_EQ (holder.getHostedEditor()->getAudioProcessor(), &chain.instance (b));

    // A new install in the same slot: rebuilt for the new effect. The
    // processor releases the slot's editor before it retires the old effect,
    // through its active editor, which hands that to its holder; this window
    // is not the processor's editor, so the test does it.
    holder.releaseHostedEditor (b);
    chain.load (b, Effect::mono);
    holder.syncHostedEditor();
    ASSERT_NE (holder.getHostedEditor(), nullptr);
    EXPECT_EQ (holder.getHostedSerial(), chain.serialOf (b));
    EXPECT_EQ (holder.getHostedEditor()->getAudioProcessor(), &chain.instance (b));

    // Releasing another slot leaves it; releasing its own closes it.
    holder.centreHostedEditor ({ 10, 10, 100, 100 });
    holder.releaseHostedEditor (a);
    EXPECT_EQ (holder.getHostedSlotId(), b);
    const auto native = xWindowOf (*holder.getHostedEditor());
    holder.releaseHostedEditor (b);
    EXPECT_EQ (holder.getHostedEditor(), nullptr);
    EXPECT_EQ (holder.getHostedSlotId(), 0);
    EXPECT_EQ (holder.getHostedSerial(), 0);
    EXPECT_EQ (holder.getSlotRect(), juce::Rectangle<int>());
    const auto left = x.childrenOf (xWindowOf (window));
    EXPECT_EQ (std::count (left.begin(), left.end(), native), 0) << "its native window is gone";

    // Nothing expanded, or an expanded id that no slot has: closed.
    holder.syncHostedEditor();
    ASSERT_NE (holder.getHostedEditor(), nullptr);
    chain.processor.setExpandedSlot (0);
    holder.syncHostedEditor();
    EXPECT_EQ (holder.getHostedEditor(), nullptr);
}

TEST_F (HolderTest, AnEffectsOwnEditorIsEmbeddedAndItsNativeWindowFollowsAMove)
{
    const auto id = addOwnEditorEffect();
    chain.processor.setExpandedSlot (id);
    holder.syncHostedEditor();

    auto* editor = holder.getHostedEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor), nullptr);
    ASSERT_EQ (holder.getHostedSize(), juce::Rectangle<int> (320, 200));
    EXPECT_TRUE (logTexts().contains ("editor: create begin slot " + juce::String (id) + " \"VarloTestEditor\" (hasEditor=1)"));

    // The effect's own window, where the X server has it, follows the
    // rectangle, also when only its position changes.
    const auto top = xWindowOf (window);

    for (const auto rect : { juce::Rectangle<int> (100, 50, 600, 400), juce::Rectangle<int> (220, 130, 600, 400) })
    {
        holder.centreHostedEditor (rect);
        const juce::Rectangle<int> expected (rect.getX() + 140, rect.getY() + 100, 320, 200);

        EXPECT_TRUE (pumpUntil ([&]
        {
            const auto windows = x.descendantsSized (top, 320, 200);
            return ! windows.empty()
                && std::all_of (windows.begin(), windows.end(), [&] (const auto& b) { return b == expected; });
        }, 5000)) << "expected at " << expected.toString();
    }

    EXPECT_TRUE (shownAbove (browser)) << "above the browser";
    holder.closeHostedEditor();
}

// The effect's own window keeps its place in the page's rectangle; what the
// user sees of it is only the part inside the area it may cover, and nothing
// while the page hides it.
TEST_F (HolderTest, TheEditorShowsOnlyInsideTheAreaItMayCoverAndNotAtAllWhileHidden)
{
    const auto id = addOwnEditorEffect();
    chain.processor.setExpandedSlot (id);
    holder.syncHostedEditor();
    ASSERT_NE (holder.getHostedEditor(), nullptr);

    const auto top = xWindowOf (window);
    const auto frameWindow = [&] { return xWindowOf (*holder.getHostedEditor()); };
    const auto effectWindowAt = [&] (juce::Rectangle<int> expected)
    {
        return pumpUntil ([&]
        {
            const auto windows = x.descendantsSized (top, 320, 200);
            return std::count (windows.begin(), windows.end(), expected) > 0;
        }, 5000);
    };

    // The rectangle runs from above the area's top into it (a column scrolled
    // under the page's header): the editor keeps its place, its upper part
    // is cut off.
    holder.centreHostedEditor ({ 100, -60, 600, 200 });
    holder.setShownArea (juce::Rectangle<int> (0, 56, 700, 756), false);
    EXPECT_EQ (holder.getEditorBounds(), juce::Rectangle<int> (240, -60, 320, 200));
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (240, 56, 320, 84));
    EXPECT_TRUE (effectWindowAt ({ 240, -60, 320, 200 }));

    // Wider than the area: cut at its side too.
    holder.setShownArea (juce::Rectangle<int> (0, 56, 400, 756), false);
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (240, 56, 160, 84));

    // Hidden while the page covers it, and shown again.
    holder.setShownArea (juce::Rectangle<int> (0, 56, 700, 756), true);
    EXPECT_TRUE (pumpUntil ([&] { return ! x.isViewable (frameWindow()); }, 5000));
    EXPECT_TRUE (holder.getShownBounds().isEmpty());
    holder.setShownArea (std::nullopt, false);
    EXPECT_TRUE (pumpUntil ([&] { return x.isViewable (frameWindow()); }, 5000));
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (240, 0, 320, 140)) << "the whole window, no more";

    // No place (its slot lies beyond the window's reach): nothing shows, its
    // own window neither, until it has one again.
    holder.centreHostedEditor ({});
    EXPECT_TRUE (pumpUntil ([&] { return ! x.isViewable (frameWindow()); }, 5000));
    EXPECT_TRUE (holder.getShownBounds().isEmpty());
    holder.centreHostedEditor ({ 100, -60, 600, 200 });
    EXPECT_TRUE (pumpUntil ([&] { return x.isViewable (frameWindow()); }, 5000));
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (240, 0, 320, 140));

    // Outside the area altogether: nothing shows.
    holder.setShownArea (juce::Rectangle<int> (0, 300, 700, 300), false);
    EXPECT_TRUE (pumpUntil ([&] { return ! x.isViewable (frameWindow()); }, 5000));

    // Whole again once its rectangle lies inside.
    holder.centreHostedEditor ({ 100, 300, 600, 300 });
    EXPECT_TRUE (pumpUntil ([&] { return x.isViewable (frameWindow()); }, 5000));
    EXPECT_EQ (editorOnScreen(), juce::Rectangle<int> (240, 350, 320, 200));
    EXPECT_TRUE (effectWindowAt ({ 240, 350, 320, 200 }));

    holder.closeHostedEditor();
}

// A native window made after the editor's (a new browser) covers it until the
// editor is put on top again.
TEST_F (HolderTest, TheEditorGoesBackAboveANewerNativeWindow)
{
    for (const auto own : { false, true })
    {
        const auto id = own ? addOwnEditorEffect() : chain.add (Effect::gain);
        chain.processor.setExpandedSlot (id);
        holder.syncHostedEditor();
        ASSERT_NE (holder.getHostedEditor(), nullptr);
        holder.centreHostedEditor ({ 100, 100, 600, 400 });
        EXPECT_TRUE (pumpUntil ([&] { return shownAbove (browser); }, 5000));

        juce::Component newer;
        newer.setBounds (0, 0, 960, 812);
        newer.addToDesktop (0, window.getPeer()->getNativeHandle());
        newer.setVisible (true);
        EXPECT_FALSE (shownAbove (newer));

        const auto before = holder.getEditorBounds();
        holder.keepOnTop();
        EXPECT_TRUE (pumpUntil ([&] { return shownAbove (newer); }, 5000)) << (own ? "own editor" : "generic editor");
        EXPECT_EQ (holder.getEditorBounds(), before);
        EXPECT_EQ (editorOnScreen(), before);

        holder.releaseHostedEditor (id);
        chain.processor.removeSlot (id);
        pump (200);
    }
}

// The page's numbers are outside input: a rectangle out to the largest int
// places the editor nowhere rather than at a wrapped-around place.
TEST_F (HolderTest, ARectangleOutToTheLargestIntShowsNothing)
{
    const auto id = chain.add (Effect::gain);
    chain.processor.setExpandedSlot (id);
    holder.syncHostedEditor();
    ASSERT_NE (holder.getHostedEditor(), nullptr);

    constexpr auto big = std::numeric_limits<int>::max();
    holder.centreHostedEditor ({ big - 10, 0, big, 400 });
    EXPECT_GT (holder.getEditorBounds().getX(), 960);
    EXPECT_TRUE (holder.getShownBounds().isEmpty());
    EXPECT_TRUE (pumpUntil ([&] { return ! x.isViewable (xWindowOf (*holder.getHostedEditor())); }, 5000));
}
