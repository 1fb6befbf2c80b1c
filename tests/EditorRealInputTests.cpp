// The editor's page driven as a person drives it: the X server's pointer and
// keys (XTest) on the real editor and page in WebKit2GTK, so focus, holding a
// button and the page's own updates between press and release all take part.
// What counts is what the processor does, and which commands the page sent.

#include "tests/EditorUnderTest.h"
#include "tests/PrivateDisplay.h"
#include "tests/ProcessorInspector.h"

#include <gtest/gtest.h>

#include "tests/RealInput.h"

#include <X11/keysym.h>

using namespace varlo::test;

namespace
{
juce::File temporaryFolder (const juce::String& name)
{
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    f.createDirectory();
    return f;
}

// The page's commands as it queues them, the keys, presses, releases and
// pointer moves that reach it, and the states it takes in (how many, and the
// last), kept in the page for the test to read. Commands are counted where
// the page pushes them, whichever array the poll has left in place; input is
// seen in the capture phase, before any of the page's own handlers.
const char* const recorder =
    "(function(){window.__sent=[];window.__keys=[];window.__applied=0;window.__state=null;"
    "window.__input={downs:0,ups:0,x:null,y:null};var q=window.VARLO_cmdQueue;"
    "function wrap(a){var push=a.push;a.push=function(){for(var i=0;i<arguments.length;++i)"
    "window.__sent.push(String(arguments[i].type));return push.apply(a,arguments);};return a;}"
    "wrap(q);Object.defineProperty(window,'VARLO_cmdQueue',{configurable:true,get:function(){return q;},"
    "set:function(v){q=wrap(v);}});"
    "var applyState=window.Varlo.applyState;window.Varlo.applyState=function(s){applyState(s);window.__state=s;++window.__applied;};"
    "window.__keyups=[];window.addEventListener('keydown',function(e){window.__keys.push(e.key);},true);"
    "window.addEventListener('keyup',function(e){window.__keyups.push(e.key);},true);"
    "window.addEventListener('mousedown',function(){++window.__input.downs;},true);"
    "window.addEventListener('mouseup',function(){++window.__input.ups;},true);"
    "window.addEventListener('mousemove',function(e){window.__input.x=e.clientX;window.__input.y=e.clientY;},true);"
    "return 1;})()";

// The editor's window, its browser and the input all live on an X server of
// this test's own, made the display before anything opens one.
struct OnPrivateDisplay
{
    const juce::String displayName = PrivateDisplay::ofThisProcess().name();
    ScopedEnv display { "DISPLAY", displayName };
};

EditorSetup onInstalledPage (EditorSetup setup)
{
    setup.address = fileAddress (installedPage());
    return setup;
}

// The real editor with its installed page, open in a window, for a processor
// whose scan folder holds copies of the chosen test effects.
struct PageUnderTest : private OnPrivateDisplay, public EditorUnderTest
{
    explicit PageUnderTest (const EditorSetup& setup = {}) : EditorUnderTest (onInstalledPage (setup)) {}

    // The page is up, its first slot is ready and its commands are recorded.
    bool ready()
    {
        return displayName.isNotEmpty() && input.isAvailable()
            && pageReady()
            && pumpUntil ([this] { return readySlot (0) != 0; }, 30000)
            && (int) eval (recorder) == 1;
    }

    juce::String card (int id) const { return "document.querySelector('.slot[data-id=\"" + juce::String (id) + "\"]')"; }

    // Where an element of the page is on screen: the middle of its page
    // rectangle (scrolled into view first), from the root position of the
    // browser's window as the X server has it.
    std::optional<juce::Point<int>> onScreen (const juce::String& element)
    {
        const auto r = eval ("(function(){var e=(" + element + ");if(!e)return null;e.scrollIntoView({block:'nearest'});"
                             "var r=e.getBoundingClientRect(),z=window.devicePixelRatio||1;"
                             "return {x:(r.left+r.width/2)*z,y:(r.top+r.height/2)*z,w:r.width};})()");

        if (! r.isObject() || (double) r["w"] <= 0.0)
            return std::nullopt;

        return onScreenAt ((double) r["x"], (double) r["y"]);
    }

    // Where a point of the page (in the browser window's pixels) is on screen.
    std::optional<juce::Point<int>> onScreenAt (double x, double y)
    {
        const auto origin = pageOrigin();

        if (! origin.has_value())
            return std::nullopt;

        return *origin + juce::Point<int> (juce::roundToInt (x), juce::roundToInt (y));
    }

    // The root position of the browser's window, as the X server has it.
    std::optional<juce::Point<int>> pageOrigin()
    {
        auto* b = browser();

        if (b == nullptr)
            return std::nullopt;

        const auto window = input.deepestOfSize (xWindowOf (*editor), b->getWidth(), b->getHeight());

        if (window == 0)
            return std::nullopt;

        return input.rootPositionOf (window);
    }

    // Input through the X server reaches the page in its own time, later
    // still on a busy machine: each of these gives it and returns once the
    // page has seen it, so that nothing the test does next overtakes it.
    bool press()   { return givenAndSeen ("window.__input.downs", [this] { input.pressButton(); }); }
    bool release() { return givenAndSeen ("window.__input.ups", [this] { input.releaseButton(); }); }

    bool moveTo (juce::Point<int> onScreen)
    {
        input.moveTo (onScreen);
        const auto origin = pageOrigin();

        if (! origin.has_value())
            return false;

        // The last move the page saw, in the browser window's pixels.
        const auto seenAt = [&]
        {
            const auto at = eval ("(function(){var i=window.__input,z=window.devicePixelRatio||1;"
                                  "return i.x===null?null:[i.x*z,i.y*z];})()");
            const auto target = onScreen - *origin;
            return at.isArray() && std::abs ((double) at[0] - target.x) <= 1.0 && std::abs ((double) at[1] - target.y) <= 1.0;
        };

        return pumpUntil (seenAt, 5000);
    }

    // Waits until the last state the page took in makes the expression true
    // (`s` is that state), then for `more` states after it.
    bool stateShown (const juce::String& expression, int more = 0)
    {
        const auto test = "(function(){var s=window.__state;return !!s&&!!(" + expression + ");})()";

        if (! pumpUntil ([&] { return (bool) eval (test); }, 5000))
            return false;

        const auto from = (int) eval ("window.__applied");
        return pumpUntil ([&] { return (int) eval ("window.__applied") >= from + more; }, 5000);
    }

    // Keys go to the window that holds the X server's focus, and the browser
    // takes it over from the editor's window only after a click, in its own
    // time: this waits until the page has it, with the element given (or any
    // element) focused inside it, before keys are typed.
    bool keysGoTo (const juce::String& element = {})
    {
        const auto focused = element.isEmpty() ? juce::String ("true")
                                               : "document.activeElement===(" + element + ")";
        return pumpUntil ([&] { return (bool) eval ("document.hasFocus()&&" + focused); }, 5000);
    }

    // Waits until the commands the page has queued were taken by a poll: the
    // poll's answer comes back before this script's, so the editor has
    // handled them by then.
    bool commandsTaken()
    {
        return pumpUntil ([&] { return (bool) eval ("window.VARLO_cmdQueue.length===0"); }, 5000);
    }

    // Clicks the middle of the element and returns once the page has seen
    // the release, so its click handlers have run before the test reads what
    // they did. False when the element has no place on screen or the page
    // did not see the click.
    bool click (const juce::String& element, int holdMs = 100)
    {
        const auto where = onScreen (element);

        if (! where.has_value())
            return false;

        input.moveTo (*where);

        if (! press())
            return false;

        pump (holdMs);
        return release();
    }

    // Presses the pointer's button on the element and keeps it down until
    // the page has taken in `states` more states (each one a chance to
    // replace what lies under the pointer), then lets it go. False when the
    // element is not there or the states did not come.
    bool holdWhileStatesArrive (const juce::String& element, int states)
    {
        const auto where = onScreen (element);

        if (! where.has_value())
            return false;

        if (! moveTo (*where) || ! press())
            return false;

        const auto before = (int) eval ("window.__applied");
        const auto arrived = pumpUntil ([&] { return (int) eval ("window.__applied") >= before + states; }, 5000);
        return release() && arrived;
    }

    juce::StringArray sent()
    {
        juce::StringArray types;
        const auto recorded = eval ("window.__sent");

        if (const auto* a = recorded.getArray())
            for (const auto& t : *a)
                types.add (t.toString());

        return types;
    }

    RealInput input { [] (int ms) { pump (ms); } };

private:
    bool givenAndSeen (const juce::String& counter, const std::function<void()>& give)
    {
        const auto before = (int) eval (counter);
        give();
        return pumpUntil ([&] { return (int) eval (counter) > before; }, 5000);
    }
};

juce::String byText (const juce::String& itemSelector, const juce::String& textSelector, const juce::String& text)
{
    return "Array.prototype.slice.call(document.querySelectorAll('" + itemSelector + "')).filter(function(e){"
           "var t=e.querySelector('" + textSelector + "');return t&&t.textContent===" + juce::JSON::toString (text) + ";})[0]";
}
}

//==============================================================================
// Space after a click: the clicked control has the focus, and a person
// pressing space to start the host's playback must not press it again.
struct SpaceCase
{
    const char* label;
    const char* element;
    const char* command;    // what the click itself sends
    bool standalone;
};

class SpaceAfterAClick : public ::testing::TestWithParam<SpaceCase> {};

TEST_P (SpaceAfterAClick, GoesToTheHostNeverToTheFocusedControl)
{
    const auto& c = GetParam();
    EditorSetup setup;
    setup.kind = c.standalone ? juce::AudioProcessor::wrapperType_Standalone : juce::AudioProcessor::wrapperType_Undefined;
    PageUnderTest t (setup);
    ASSERT_TRUE (t.ready());

    ASSERT_TRUE (t.click (c.element));
    ASSERT_TRUE (pumpUntil ([&] { return t.sent().contains (c.command); }, 5000)) << t.sent().joinIntoString (",");
    ASSERT_TRUE (t.commandsTaken());
    const auto slots = t.slotIds().size();
    t.eval ("(window.__sent=[],window.__keys=[],window.__keyups=[],1)");

    // A focused button is pressed by space as the key goes up: both must
    // have reached the page, and what they sent must have been handled.
    ASSERT_TRUE (t.keysGoTo());
    t.input.tapKey (XK_space);
    ASSERT_TRUE (pumpUntil ([&] { return (bool) t.eval ("window.__keys.indexOf(' ')>=0"); }, 5000)) << "the key never reached the page";
    ASSERT_TRUE (pumpUntil ([&] { return (bool) t.eval ("window.__keyups.indexOf(' ')>=0"); }, 5000)) << "the key never went up in the page";
    // The click space may set off on a focused button comes in the same task
    // as the key going up; the pause only gives a stray command more time to
    // show: it can make the test stricter, never flaky.
    pump (300);
    ASSERT_TRUE (t.commandsTaken());

    const auto sent = t.sent();
    for (const auto& type : sent)
        EXPECT_EQ (type.toStdString(), "hostSpace") << sent.joinIntoString (",");

    // Inside a host the page hands the key on; the standalone program has no
    // transport to hand it to.
    EXPECT_EQ (sent.contains ("hostSpace"), ! c.standalone) << sent.joinIntoString (",");
    EXPECT_EQ (t.slotIds().size(), slots);
}

INSTANTIATE_TEST_SUITE_P (EditorRealInput, SpaceAfterAClick, ::testing::Values (
    SpaceCase { "RollNewSlot", "document.getElementById('roll-new')", "roll", false },
    SpaceCase { "MeasureAgain", "document.getElementById('recalibrate')", "recalibrate", false },
    SpaceCase { "ScanAgain", "document.getElementById('rescan')", "rescan", false },
    SpaceCase { "Pick", "document.getElementById('open-list')", "list", false },
    SpaceCase { "MatchCheckbox", "document.getElementById('match-on')", "match", false },
    SpaceCase { "StandardFoldersCheckbox", "document.getElementById('use-standard')", "useStandardFolders", false },
    SpaceCase { "SlotSolo", "document.querySelector('.slot .solo')", "solo", false },
    SpaceCase { "RollNewSlotStandalone", "document.getElementById('roll-new')", "roll", true }),
    [] (const auto& info) { return std::string (info.param.label); });

// A text field keeps its space.
TEST (EditorRealInput, SpaceInATextFieldIsTyped)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (t.click ("document.getElementById('preset-name')"));
    ASSERT_TRUE (t.keysGoTo ("document.getElementById('preset-name')"));
    t.input.tapKey (XK_a);
    t.input.tapKey (XK_space);
    t.input.tapKey (XK_b);

    EXPECT_TRUE (pumpUntil ([&] { return t.eval ("document.getElementById('preset-name').value").toString() == "a b"; }, 5000));
    pump (300);
    EXPECT_TRUE (t.sent().isEmpty()) << t.sent().joinIntoString (",");
}

//==============================================================================
// The ✕ of a scan folder, held as a person holds it while the state keeps
// arriving every tick: down until two new states have reached the page.
TEST (EditorRealInput, AFoldersRemoveButtonHeldAMomentRemovesIt)
{
    const auto kept = temporaryFolder ("kept").getFullPathName();
    const auto removed = temporaryFolder ("removed").getFullPathName();
    EditorSetup setup;
    setup.moreFolders = { kept, removed };
    PageUnderTest t (setup);
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (pumpUntil ([&] { return (int) t.eval ("document.querySelectorAll('#extra-folders li').length") == 3; }));

    ASSERT_TRUE (t.holdWhileStatesArrive (byText ("#extra-folders li", "span", removed) + ".querySelector('.remove-folder')", 2));

    EXPECT_TRUE (pumpUntil ([&] { return ! t.processor.getScanFolders().extra.contains (removed); }, 5000));
    EXPECT_TRUE (t.processor.getScanFolders().extra.contains (kept));
    EXPECT_TRUE (pumpUntil ([&] { return (int) t.eval ("document.querySelectorAll('#extra-folders li').length") == 2; }));
}

// The folders change and change back while the pointer is held on the list:
// the list shown is the one of the state, with its items kept, and nothing
// put off while the button was down is shown after it goes up.
TEST (EditorRealInput, AFolderListHeldWhileItsFoldersChangeAndChangeBackStaysAsItIs)
{
    const auto kept = temporaryFolder ("kept").getFullPathName();
    EditorSetup setup;
    setup.moreFolders = { kept };
    PageUnderTest t (setup);
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (pumpUntil ([&] { return (int) t.eval ("document.querySelectorAll('#extra-folders li').length") == 2; }));

    const auto before = t.processor.getScanFolders();
    const auto item = byText ("#extra-folders li", "span", kept);
    ASSERT_EQ ((int) t.eval ("(" + item + ".__mark = 1)"), 1);
    const auto where = t.onScreen (item + ".querySelector('span')");
    ASSERT_TRUE (where.has_value());

    // Two states that carry the processor's folders, once the page holds them.
    const auto statesWithTheFolders = [&]
    {
        const auto folders = t.processor.getScanFolders().extra.joinIntoString ("\n");
        return t.stateShown ("s.scan.extra.join('\\n')===" + juce::JSON::toString (folders), 1);
    };

    ASSERT_TRUE (t.moveTo (*where));
    ASSERT_TRUE (t.press());
    auto more = before.extra;
    more.add (temporaryFolder ("added").getFullPathName());
    t.processor.setScanFolders (more, before.useStandard);
    const auto changed = statesWithTheFolders();
    t.processor.setScanFolders (before.extra, before.useStandard);
    const auto changedBack = statesWithTheFolders();
    ASSERT_TRUE (t.release());
    ASSERT_TRUE (changed && changedBack);

    ASSERT_EQ ((int) t.eval ("(window.__rebuilt = 0, new MutationObserver(function(){ ++window.__rebuilt; })"
                             ".observe(document.getElementById('extra-folders'), { childList: true }), 1)"), 1);
    ASSERT_TRUE (t.stateShown ("true", 4));

    EXPECT_EQ ((int) t.eval ("window.__rebuilt"), 0) << "the list was rebuilt after the button went up";
    EXPECT_EQ ((int) t.eval ("document.querySelectorAll('#extra-folders li').length"), 2);
    EXPECT_EQ ((int) t.eval ("(" + item + ".__mark || 0)"), 1) << "the held item was replaced";
}

// A band edge dragged with the pointer, while the states keep coming and one
// of them moves that edge: the slider stays where the pointer holds it, and
// the edge it is let go at is the slot's.
TEST (EditorRealInput, ABandEdgeDraggedWhileStatesArriveStaysUnderThePointerAndSetsTheEdge)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    const auto id = t.readySlot (0);
    const auto slider = t.card (id) + ".querySelector('input.edge.lo')";

    const auto centre = t.onScreen (slider);
    ASSERT_TRUE (centre.has_value());
    const auto width = (double) t.eval ("(" + slider + ").getBoundingClientRect().width*(window.devicePixelRatio||1)");
    const auto at = [&] (double fraction) { return *centre + juce::Point<int> (juce::roundToInt ((fraction - 0.5) * width), 0); };
    const auto value = [&] { return (int) t.eval ("+(" + slider + ").value"); };

    const auto from = value() / 1000.0;
    ASSERT_TRUE (t.moveTo (at (from)));
    ASSERT_TRUE (t.press());

    // Each step is seen by the page before the next: the slider is read
    // where the pointer has really left it.
    for (int step = 1; step <= 10; ++step)
        ASSERT_TRUE (t.moveTo (at (from + (0.6 - from) * step / 10.0))) << "step " << step;

    const auto dragged = value();
    const auto* before = t.slot (id);
    ASSERT_NE (before, nullptr);
    t.processor.setSlotBands (id, 150.0f, before->highHz, before->bandMask, before->slopeDb);
    const auto statesCame = t.stateShown ("s.slots.some(function(v){return v.id===" + juce::String (id)
                                          + "&&Math.abs(v.bandLo-150)<0.5;})", 2);
    const auto whileHeld = value();
    ASSERT_TRUE (t.release());

    ASSERT_TRUE (statesCame);
    EXPECT_NEAR (dragged, 600, 60) << "the slider followed the pointer";
    EXPECT_EQ (whileHeld, dragged) << "a state moved the slider under the pointer";

    // Let go at about 1.26 kHz (600 of 1000 on a logarithmic 20 Hz to 20 kHz).
    EXPECT_TRUE (pumpUntil ([&] { const auto* v = t.slot (id); return v != nullptr && v->lowHz > 800.0f && v->lowHz < 1900.0f; }, 5000))
        << t.slot (id)->lowHz;
    pump (300);
    EXPECT_EQ (value(), whileHeld) << "the released value is kept";
}

// The catalogue dialog opened and closed with the pointer while a slot's
// own editor is embedded: a click on the dialog where the editor shows
// reaches the page, not the editor's window, and the editor is back once the
// dialog closes.
TEST (EditorRealInput, TheCatalogueDialogOverAnEmbeddedEditorTakesItsClicks)
{
    EditorSetup setup;
    setup.effects = { juce::File (VARLOTESTEDITOR_MODULE) };
    PageUnderTest t (setup);
    ASSERT_TRUE (t.ready());

    const auto top = xWindowOf (*t.editor);
    // The effect's editor window (320 x 200), mapped with all its parents.
    const std::function<bool (::Window)> shownBelow = [&] (::Window w)
    {
        for (const auto child : t.x.childrenOf (w))
        {
            const auto b = t.x.boundsOf (child);

            if ((b.getWidth() == 320 && b.getHeight() == 200 && t.x.isViewable (child)) || shownBelow (child))
                return true;
        }

        return false;
    };
    const auto editorShown = [&] { return shownBelow (top); };

    t.processor.setExpandedSlot (t.readySlot (0));
    ASSERT_TRUE (pumpUntil (editorShown, 10000));

    // The middle of the editor's area, where the editor sits centred.
    const auto area = t.eval ("window.Varlo.getSlotRect()");
    ASSERT_TRUE (area.isObject());
    const auto z = (double) t.eval ("window.devicePixelRatio||1");
    const auto middle = t.onScreenAt (((double) area["x"] + (double) area["width"] / 2) * z,
                                      ((double) area["y"] + (double) area["height"] / 2) * z);
    ASSERT_TRUE (middle.has_value());

    ASSERT_TRUE (t.click ("document.getElementById('open-list')"));
    ASSERT_TRUE (pumpUntil ([&] { return ! (bool) t.eval ("document.getElementById('list-dialog').classList.contains('hidden')"); }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return ! editorShown(); }, 5000)) << "the editor is hidden under the dialog";

    ASSERT_EQ ((int) t.eval ("(window.__downs = 0, document.addEventListener('mousedown', function(){ ++window.__downs; }, true), 1)"), 1);
    t.input.click (*middle);
    EXPECT_TRUE (pumpUntil ([&] { return (int) t.eval ("window.__downs") == 1; }, 5000)) << "the page did not get the click";

    ASSERT_TRUE (t.click ("document.getElementById('close-list')"));
    EXPECT_TRUE (pumpUntil ([&] { return (bool) t.eval ("document.getElementById('list-dialog').classList.contains('hidden')"); }, 5000));
    EXPECT_TRUE (pumpUntil (editorShown, 5000)) << "the editor is back once the dialog closes";
}

// A card's control pressed while the slot's trim moves (as it does when an
// arrival is measured): held until two new trims have reached the card, the
// click still lands.
TEST (EditorRealInput, ACardsControlTakesItsClickWhileTheTrimMoves)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    const auto id = t.readySlot (0);

    const auto setTrimDb = [&] (float db)
    {
        const juce::ScopedLock sl (VarloProcessorInspector::chainLock (t.processor));
        for (auto& slot : VarloProcessorInspector::slots (t.processor))
            if (slot->id == id)
                slot->trim.store (juce::Decibels::decibelsToGain (db));
    };

    const auto where = t.onScreen (t.card (id) + ".querySelector('.bypass')");
    ASSERT_TRUE (where.has_value());

    ASSERT_TRUE (t.moveTo (*where));
    ASSERT_TRUE (t.press());

    juce::StringArray shownWhileHeld;

    for (const auto db : { -2.5f, 3.0f })
    {
        setTrimDb (db);
        const auto text = juce::String (db > 0.0f ? "+" : "") + juce::String (db, 1) + " dB";

        if (pumpUntil ([&] { return t.eval (t.card (id) + ".querySelector('.db').textContent").toString() == text; }, 5000))
            shownWhileHeld.add (text);
    }

    ASSERT_TRUE (t.release());

    // The trim did reach the page while the button was held.
    EXPECT_EQ (shownWhileHeld, juce::StringArray ("-2.5 dB", "+3.0 dB"));
    EXPECT_TRUE (pumpUntil ([&] { return t.processor.getChainSnapshot().slots[0].bypassed; }, 5000));
}

//==============================================================================
// The checkboxes show what was clicked until the processor's state agrees,
// never the old value for a tick in between.
struct CheckboxCase
{
    const char* label;
    const char* id;
    std::function<bool (VarloProcessor&)> processorValue;
    const char* inState;    // the value in the page's state `s`
};

class CheckboxClick : public ::testing::TestWithParam<CheckboxCase> {};

TEST_P (CheckboxClick, ShowsTheClickedStateUntilTheProcessorAnswers)
{
    const auto& c = GetParam();
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    const auto before = c.processorValue (t.processor);
    const auto box = "document.getElementById('" + juce::String (c.id) + "')";
    ASSERT_EQ ((bool) t.eval (box + ".checked"), before);

    // What the box shows after every state the page takes in, and the click.
    t.eval ("(function(){window.__shown=[];var b=" + box + ",apply=window.Varlo.applyState;"
            "window.Varlo.applyState=function(s){apply(s);window.__shown.push(b.checked);};"
            "b.addEventListener('change',function(){window.__shown.push('click');});return 1;})()");

    ASSERT_TRUE (t.click (box));
    ASSERT_TRUE (pumpUntil ([&] { return c.processorValue (t.processor) != before; }, 5000));
    ASSERT_TRUE (t.stateShown ("!!" + juce::String (c.inState) + "===" + (before ? "false" : "true"), 2))
        << "the page took in states that carry the processor's answer";

    const auto shown = t.eval ("window.__shown");
    ASSERT_NE (shown.getArray(), nullptr);
    bool clicked = false;
    int afterClick = 0;

    for (const auto& v : *shown.getArray())
    {
        if (v.toString() == "click")
        {
            clicked = true;
            continue;
        }

        if (clicked)
        {
            ++afterClick;
            EXPECT_EQ ((bool) v, ! before) << "after the click the box showed " << juce::JSON::toString (shown, true);
        }
    }

    EXPECT_TRUE (clicked);
    EXPECT_GT (afterClick, 0);
}

INSTANTIATE_TEST_SUITE_P (EditorRealInput, CheckboxClick, ::testing::Values (
    CheckboxCase { "Matching", "match-on", [] (VarloProcessor& p) { return p.getMatchStatus().enabled; }, "s.match.on" },
    CheckboxCase { "StandardFolders", "use-standard", [] (VarloProcessor& p) { return p.getScanFolders().useStandard; }, "s.scan.useStandard" }),
    [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
// What a person reaches most, through the pointer.
TEST (EditorRealInput, PickingFromTheListAddsThatEffect)
{
    EditorSetup setup;
    setup.effects = { bundleOf (Effect::gain), bundleOf (Effect::latency) };
    PageUnderTest t (setup);
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (pumpUntil ([&] { return ! t.processor.getListStatus().scanning && t.processor.getListStatus().count == 2; }, 30000));

    ASSERT_TRUE (t.click ("document.getElementById('open-list')"));
    const auto latency = byText ("#plugin-list li", ".p-name", "VarloTestLatency");

    // The page fills the list when it loads, behind the closed dialog: the
    // item is waited for where a person can see it.
    ASSERT_TRUE (pumpUntil ([&] { return (bool) t.eval ("(function(){var e=(" + latency + ");"
                                                        "return !!e&&e.getBoundingClientRect().width>0;})()"); }, 10000));

    ASSERT_TRUE (t.click (latency));
    EXPECT_TRUE (pumpUntil ([&] { return t.readySlot (1) != 0; }, 30000));
    EXPECT_EQ (t.processor.getChainSnapshot().slots.back().name, "VarloTestLatency");
    EXPECT_TRUE ((bool) t.eval ("document.getElementById('list-dialog').classList.contains('hidden')"));
}

TEST (EditorRealInput, TheUpArrowOfTheSecondCardMovesItFirst)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    t.processor.roll (0);
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (1) != 0; }, 30000));
    const auto ids = t.slotIds();
    ASSERT_TRUE (pumpUntil ([&] { return (bool) t.eval ("!!(" + t.card (ids[1]) + ")"); }));

    ASSERT_TRUE (t.click (t.card (ids[1]) + ".querySelector('.up')"));
    EXPECT_TRUE (pumpUntil ([&] { return t.slotIds() == std::vector<int> { ids[1], ids[0] }; }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return (int) t.eval ("+document.querySelector('#slots .slot').dataset.id") == ids[1]; }));
}

TEST (EditorRealInput, LoadingAPresetFromTheListRestoresThatChain)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (t.processor.savePreset ("One gain").isNotEmpty());
    t.processor.roll (0);
    ASSERT_TRUE (pumpUntil ([&] { return t.readySlot (1) != 0; }, 30000));

    const auto load = byText ("#preset-list li", "span", "One gain") + ".querySelector('.load')";
    ASSERT_TRUE (pumpUntil ([&] { return (bool) t.eval ("!!(" + load + ")"); }));
    ASSERT_TRUE (t.click (load));

    EXPECT_TRUE (pumpUntil ([&] { return t.processor.getNumSlots() == 1 && t.readySlot (0) != 0; }, 30000));
    EXPECT_EQ (t.processor.getChainSnapshot().slots[0].name, "VarloTestGain");
}

// A name typed into the preset field and Save clicked: the chain is saved
// under that name and listed.
TEST (EditorRealInput, APresetNamedByKeysAndSavedByAClickIsListed)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (t.click ("document.getElementById('preset-name')"));
    ASSERT_TRUE (t.keysGoTo ("document.getElementById('preset-name')"));

    for (const auto key : { XK_m, XK_i, XK_x })
        t.input.tapKey (key);

    ASSERT_TRUE (pumpUntil ([&] { return t.eval ("document.getElementById('preset-name').value").toString() == "mix"; }, 5000));
    ASSERT_TRUE (t.click ("document.getElementById('preset-save')"));

    EXPECT_TRUE (pumpUntil ([&] { return VarloProcessor::getPresetFile ("mix").existsAsFile(); }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return (bool) t.eval ("!!(" + byText ("#preset-list li", "span", "mix") + ")"); }, 5000));
}

//==============================================================================
// What the page shows of the catalogue and of a full chain.
TEST (EditorRealInput, TheHeaderShowsTheCataloguesState)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    ASSERT_TRUE (pumpUntil ([&] { return ! t.processor.getListStatus().scanning; }, 30000));
    EXPECT_TRUE (pumpUntil ([&] { return t.eval ("document.getElementById('catalogue-status').textContent").toString() == "1 effect known"; }));

    // A scan under way, as the state reports it.
    const auto shownWhileScanning = t.eval (
        "(function(){window.Varlo.applyState({phase:'rolling',version:1,expanded:0,maxSlots:8,message:'',slots:[],"
        "match:{},list:{version:3,count:40,scanning:true,remaining:7},presets:{},scan:{}});"
        "return document.getElementById('catalogue-status').textContent;})()");
    EXPECT_EQ (shownWhileScanning.toString().toStdString(), "scanning, 7 bundles left, 40 effects known");
}

TEST (EditorRealInput, TheListSaysHowManyMoreThereAreBeyondWhatItShows)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());

    const auto shown = [&] (const juce::String& filter)
    {
        return t.eval ("(function(){var l=[];for(var i=0;i<620;++i)l.push({name:'Effect '+i,maker:'M',tag:''});"
                       "document.getElementById('list-filter').value=" + juce::JSON::toString (filter) + ";"
                       "window.Varlo.setPluginList(99,l);"
                       "return [document.querySelectorAll('#plugin-list li').length,document.getElementById('list-more').textContent,"
                       "document.getElementById('list-more').classList.contains('hidden')];})()");
    };

    const auto all = shown ({});
    ASSERT_TRUE (all.isArray());
    EXPECT_EQ ((int) all[0], 500);
    EXPECT_EQ (all[1].toString().toStdString(), "and 120 more effects: type to filter them");
    EXPECT_FALSE ((bool) all[2]);

    const auto few = shown ("Effect 61");
    ASSERT_TRUE (few.isArray());
    EXPECT_EQ ((int) few[0], 11);   // 61 and 610 to 619
    EXPECT_TRUE ((bool) few[2]);
}

TEST (EditorRealInput, AFullChainDisablesPickAsItDisablesRoll)
{
    PageUnderTest t;
    ASSERT_TRUE (t.ready());
    const auto disabled = [&] { return t.eval ("[document.getElementById('roll-new').disabled,document.getElementById('open-list').disabled]"); };
    EXPECT_FALSE ((bool) disabled()[1]);

    VarloProcessorInspector::maxSlots (t.processor) = 1;
    EXPECT_TRUE (pumpUntil ([&] { const auto d = disabled(); return (bool) d[0] && (bool) d[1]; }));

    // A disabled button passes no press on to the page, so a click that the
    // page does see follows it: once the page has that one, it has handled
    // the click on the button too.
    const auto pick = t.onScreen ("document.getElementById('open-list')");
    ASSERT_TRUE (pick.has_value());
    t.input.click (*pick);
    ASSERT_TRUE (t.click ("document.querySelector('#top .brand')"));

    EXPECT_TRUE ((bool) t.eval ("document.getElementById('list-dialog').classList.contains('hidden')"));
    EXPECT_FALSE (t.sent().contains ("list"));
}

TEST (EditorRealInput, MissingStandardFoldersAreMarkedAsTheUsersOwnAre)
{
    const auto gone = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("gone").getFullPathName();
    EditorSetup setup;
    setup.useStandard = true;
    setup.moreFolders = { gone };
    PageUnderTest t (setup);
    ASSERT_TRUE (t.ready());
    const auto scan = t.processor.getScanFolders();
    ASSERT_TRUE (scan.missing.contains (gone));

    const auto marked = [&] (const juce::String& list, const juce::String& path)
    {
        return (bool) t.eval ("(function(){var e=" + byText (list + " li", "span", path) + ";return !!e&&e.classList.contains('missing');})()");
    };

    ASSERT_FALSE (scan.standard.isEmpty());
    for (const auto& folder : scan.standard)
        EXPECT_EQ (marked ("#standard-folders", folder), scan.missing.contains (folder)) << folder;

    EXPECT_TRUE (marked ("#extra-folders", gone));
}
