// The page bridge without a browser: the state and scripts as exact texts,
// the dispatcher against a real processor, the pushes and the size reports.

#include "tests/ChainHarness.h"
#include "editor/BrowserPlatform.h"
#include "editor/PageAddress.h"
#include "editor/PageBridge.h"

#include <unistd.h>

using namespace varlo::test;

namespace
{
// The editor window as the bridge sees it, recording what it is asked.
struct RecordingHost : PageBridge::Host
{
    // Each override returns a field the test sets or records the call, so a test controls what the
    // bridge sees and counts what it does.
    bool isConfiguredPageShown() override { return configuredShown; }
    juce::Point<int> getWindowCap() override { return cap; }
    juce::Point<int> getEditorSize() override { return size; }
    // Counting resizes lets a test tell a report that changed nothing from one that set a size.
    void setEditorSize (int w, int h) override { size = { w, h }; ++resizes; }
    PageBridge::HostedView getHostedView() override { return hosted; }
    juce::Rectangle<int> getSlotRect() override { return slotRect; }
    void syncHostedEditor() override { ++syncs; }
    void fitHostedEditor (int maxH) override { fits.push_back (maxH); }
    // The rectangle is kept so tests can read where the editor was placed; centres counts
    // placements, empty ones included.
    void centreHostedEditor (juce::Rectangle<int> r) override { slotRect = r; ++centres; }
    // Only the latest call's area and hidden flag are kept, while areas counts every call.
    void showHostedEditorWithin (std::optional<juce::Rectangle<int>> a, bool h) override { area = a; hidden = h; ++areas; }
    void hostSpace() override { ++spaces; }
    void addScanFolder() override { ++folderChoosers; }

    bool configuredShown = true;
    // The cap equals capForUserArea for a 1920 x 1080 display, and the size is the starting window
    // that the size cases measure against.
    juce::Point<int> cap { 1900, 1020 }, size { 960, 812 };
    PageBridge::HostedView hosted;
    juce::Rectangle<int> slotRect;
    std::optional<juce::Rectangle<int>> area;
    bool hidden = false;
    int resizes = 0, syncs = 0, centres = 0, spaces = 0, folderChoosers = 0, areas = 0;
    std::vector<int> fits;
};

// Everything but id, state, tag and preset is fixed. installSerial is 4000000000 + id, past the
// range of a 32-bit int, so the state's "serial" shows whether it is carried as a 64-bit number:
// id 3 gives 4000000003.
SlotView slotView (int id, int state, juce::String tag, juce::String preset)
{
    SlotView v;
    v.id = id;
    v.state = state;
    v.name = "Gain " + juce::String (id);
    v.maker = "Ostrel";
    v.tag = tag;
    v.preset = preset;
    v.trimDb = -1.5f;
    v.installSerial = 4000000000LL + id;
    v.lowHz = 250.0f;
    v.highHz = 4000.0f;
    v.bandMask = 5;
    v.slopeDb = 12;
    return v;
}
}

//==============================================================================
TEST (PageBridge, TheStateOfASmallChainIsExactlyThisText)
{
    PageBridge::StateInputs in;
    in.cap = { 1900, 1020 };
    // Slot 3 is rolling with an empty tag and preset. Slot 7 is in error with both set, and below
    // it is made bypassed and arriving and set to solo band 2.
    in.chain.slots = { slotView (3, slotRolling, "", ""), slotView (7, slotError, "Fx|Delay", "Warm") };
    in.chain.slots[1].bypassed = true;
    in.chain.slots[1].arriving = true;
    in.chain.slots[1].message = "no output";
    in.chain.slots[1].soloBand = 2;
    in.chain.expandedSlotId = 7;
    // Past the range of a 32-bit int, like the serials.
    in.chain.chainVersion = 5000000000LL;
    in.chain.message = "hello";
    in.match = { true, 2, -3.25f, -12.0f, -9.5f, true };
    in.list = { 4, 12, 3, true };
    in.scan.standard = { "/usr/lib/vst3" };
    in.scan.extra = { "/home/u/fx" };
    in.scan.useStandard = false;
    in.presetVersion = 2;
    in.presetCount = 3;
    in.maxSlots = 8;
    // Slot 7 has the embedded editor, 640 x 480.
    in.hosted = { 7, true, 640, 480 };

    // From the expected text: an empty tag falls back to the maker and an empty preset to
    // "Default". The chain's phase is "rolling" although a slot is in error, and match state 2 is
    // "measuring". in.list's four values are version, count, remaining and scanning, in that
    // order. Whole-number floats keep ".0", and only slot 7, the hosted one, has an editor size.
    EXPECT_EQ (PageBridge::toJson (PageBridge::buildState (in)),
               "{\"capW\": 1900, \"capH\": 1020, \"phase\": \"rolling\", \"version\": 5000000000, \"expanded\": 7, "
               "\"maxSlots\": 8, \"message\": \"hello\", \"slots\": ["
               "{\"id\": 3, \"phase\": \"rolling\", \"name\": \"Gain 3\", \"maker\": \"Ostrel\", \"tag\": \"Ostrel\", "
               "\"preset\": \"Default\", \"bypassed\": false, \"arriving\": false, \"trim\": -1.5, \"serial\": 4000000003, "
               "\"message\": \"\", \"bandLo\": 250.0, \"bandHi\": 4000.0, \"bands\": 5, \"slope\": 12, \"solo\": 0, "
               "\"hasEditor\": false, \"edW\": 0, \"edH\": 0}, "
               "{\"id\": 7, \"phase\": \"error\", \"name\": \"Gain 7\", \"maker\": \"Ostrel\", \"tag\": \"Fx|Delay\", "
               "\"preset\": \"Warm\", \"bypassed\": true, \"arriving\": true, \"trim\": -1.5, \"serial\": 4000000007, "
               "\"message\": \"no output\", \"bandLo\": 250.0, \"bandHi\": 4000.0, \"bands\": 5, \"slope\": 12, \"solo\": 2, "
               "\"hasEditor\": true, \"edW\": 640, \"edH\": 480}], "
               "\"match\": {\"on\": true, \"state\": \"measuring\", \"trim\": -3.25, \"in\": -12.0, \"out\": -9.5, \"settling\": true}, "
               "\"list\": {\"version\": 4, \"count\": 12, \"scanning\": true, \"remaining\": 3}, "
               "\"presets\": {\"version\": 2, \"count\": 3}, "
               "\"scan\": {\"standard\": [\"/usr/lib/vst3\"], \"extra\": [\"/home/u/fx\"], \"missing\": [], \"useStandard\": false}}");
}

// The browser's pipe measures messages in characters: every text the editor
// sends is plain ASCII.
TEST (PageBridge, TextsGoToThePageInAscii)
{
    EXPECT_EQ (PageBridge::toJson (juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb8"))),
               "\"Caf\\u00e9 \\u2014 \\ud83c\\udfb8\"");
}

TEST (PageBridge, TheListPushIsExactlyThisText)
{
    juce::Array<juce::PluginDescription> list;
    juce::PluginDescription a, b;
    a.name = "Echo \"Room\"";
    a.manufacturerName = juce::String (juce::CharPointer_UTF8 ("Ostr\xc3\xa9l"));
    a.category = "Fx|Delay";
    b.name = "Plain";
    list.add (a, b);

    EXPECT_EQ (PageBridge::pluginListScript (9, list),
               "(function(){try{ if(window.Varlo&&window.Varlo.setPluginList)window.Varlo.setPluginList(9,"
               "[{\"name\": \"Echo \\\"Room\\\"\", \"maker\": \"Ostr\\u00e9l\", \"tag\": \"Fx|Delay\"}, "
               "{\"name\": \"Plain\", \"maker\": \"\", \"tag\": \"\"}]); }catch(e){}})()");
    // An empty list still sends its version, with an empty array.
    EXPECT_TRUE (PageBridge::pluginListScript (1, {}).contains ("setPluginList(1,[]);"));
}

TEST (PageBridge, PhasesOfChainAndMatch)
{
    struct Case { std::vector<int> states; int matchState; const char* phase; const char* match; };

    // From the cases: no slots is "idle". A loading slot makes the chain "rolling" even beside one
    // in error, and an error with no loading slot is "error". Anything else is "ready", an empty
    // slot included. Match state 1 is "waiting" and 3 is "held", while 0, 4 and -1 are all "off".
    for (const auto& c : { Case { {}, 0, "idle", "off" },
                           Case { { slotReady, slotError }, 1, "error", "waiting" },
                           Case { { slotReady, slotLoading, slotError }, 3, "rolling", "held" },
                           Case { { slotReady }, 4, "ready", "off" },
                           Case { { slotEmpty }, -1, "ready", "off" } })
    {
        PageBridge::StateInputs in;
        for (size_t i = 0; i < c.states.size(); ++i)
            in.chain.slots.push_back (slotView ((int) i + 1, c.states[i], "t", "p"));
        in.match.state = c.matchState;

        const auto state = PageBridge::buildState (in);
        EXPECT_EQ (state["phase"].toString(), c.phase) << c.states.size() << " slots";
        EXPECT_EQ (state["match"]["state"].toString(), c.match) << c.matchState;
        EXPECT_TRUE (state["slots"].isArray());
    }
}

TEST (PageBridge, ASlotWhoseEditorIsNotTheEmbeddedOneHasNoEditorSize)
{
    PageBridge::StateInputs in;
    in.chain.slots = { slotView (1, slotReady, "t", "p") };

    // One hosted view is of slot 1 without the embedded flag, the other of slot 2 with it. Neither
    // gives slot 1 an editor size, so both the id and the flag must fit.
    for (const auto& hosted : { PageBridge::HostedView { 1, false, 300, 200 }, PageBridge::HostedView { 2, true, 300, 200 } })
    {
        in.hosted = hosted;
        const auto slot = PageBridge::buildState (in)["slots"][0];
        EXPECT_FALSE ((bool) slot["hasEditor"]);
        EXPECT_EQ ((int) slot["edW"], 0);
        EXPECT_EQ ((int) slot["edH"], 0);
    }
}

// The queue is turned into text before it is emptied, and a command that
// cannot be written is dropped alone.
TEST (PageBridge, ThePollScriptIsExactlyThisText)
{
    EXPECT_EQ (PageBridge::buildPollScript ("{\"a\": 1}", true),
               "(function(){window.VARLO_native=true;window.VARLO_hostTransport=true;"
               "try{ if(window.Varlo&&window.Varlo.applyState) window.Varlo.applyState({\"a\": 1}); }catch(e){}"
               "var q=(window.VARLO_cmdQueue||[]);"
               "var slot=null,content=null;"
               "try{ if(window.Varlo){slot=window.Varlo.getSlotRect();content=window.Varlo.getContentSize();} }catch(e){}"
               "var out;"
               "try{ out=JSON.stringify({cmds:q,slot:slot,content:content}); }catch(e){"
               "var part=function(v){try{var t=JSON.stringify(v);return typeof t==='string'?t:'null';}catch(f){return 'null';}};"
               "var kept=[];"
               "try{ for(var i=0;i<q.length;i++){try{var t=JSON.stringify(q[i]);if(typeof t==='string')kept.push(t);}catch(f){}} }catch(f){}"
               "out='{\"cmds\":['+kept.join(',')+'],\"slot\":'+part(slot)+',\"content\":'+part(content)+'}';"
               "}"
               "window.VARLO_cmdQueue=[];"
               "return out.replace(/[\\u007f-\\uffff]/g,function(c){return '\\\\u'+('000'+c.charCodeAt(0).toString(16)).slice(-4);});"
               "})()");

    // The second argument sets VARLO_hostTransport.
    EXPECT_TRUE (PageBridge::buildPollScript ("{}", false).contains ("window.VARLO_hostTransport=false;"));
}

//==============================================================================
namespace
{
// A processor with one ready slot of the gain effect, and a bridge on it.
struct BridgeFixture
{
    BridgeFixture()
    {
        // allowTestEffects comes before the first add, so the gain effect can be added.
        allowTestEffects();
        slotId = chain.add (Effect::gain);
    }

    void send (const juce::String& commandsJson)
    {
        // Commands are wrapped with a null slot and content, so only the dispatcher acts on this
        // answer.
        bridge.handlePollResult ("{\"cmds\": " + commandsJson + ", \"slot\": null, \"content\": null}");
    }

    // Refreshes snapshot and returns a pointer into it. The pointer stays valid until the next
    // call, and is null when no slot has the id.
    const SlotView* view (int id)
    {
        snapshot = chain.processor.getChainSnapshot();
        for (auto& v : snapshot.slots)
            if (v.id == id)
                return &v;
        return nullptr;
    }

    ChainHarness chain;
    RecordingHost host;
    PageBridge bridge { chain.processor, host };
    ChainSnapshot snapshot;
    // otherId stays 0 unless setUp adds the second slot.
    int slotId = 0, otherId = 0;
};

struct DispatchCase
{
    const char* label;
    const char* command; // "$" stands for the ready slot's id, "#" for the second slot's
    // check runs after the command has been sent.
    std::function<void (BridgeFixture&)> check;
    // When set, setUp runs before the command is sent.
    std::function<void (BridgeFixture&)> setUp = {};
};

// gtest prints the label for a failing case instead of the raw bytes of the struct.
void PrintTo (const DispatchCase& c, std::ostream* os) { *os << c.label; }

// slots and the helpers below build checks, so that a table row names its expectation in one call.
const auto slots = [] (int n) { return [n] (BridgeFixture& f) { EXPECT_EQ (f.chain.processor.getNumSlots(), n); }; };

// A second ready slot after the first: a move has somewhere to go.
const auto secondSlot = [] (BridgeFixture& f) { f.otherId = f.chain.add (Effect::gain); };

// The chain's order, by slot: true for the first slot first.
const auto firstSlotFirst = [] (bool first)
{
    return [first] (BridgeFixture& f)
    {
        // The order is read from a fresh snapshot; true expects slotId then otherId, false the
        // reverse.
        std::vector<int> order;
        for (const auto& v : f.chain.processor.getChainSnapshot().slots)
            order.push_back (v.id);

        const auto expected = first ? std::vector<int> { f.slotId, f.otherId } : std::vector<int> { f.otherId, f.slotId };
        EXPECT_EQ (order, expected);
    };
};
const auto expanded = [] (bool first)
{
    // Without first, no slot may be expanded, which shows as id 0.
    return [first] (BridgeFixture& f) { EXPECT_EQ (f.chain.processor.getChainSnapshot().expandedSlotId, first ? f.slotId : 0); };
};
// Used as setUp, so a preset named Night exists before the command runs.
const auto savedPreset = [] (BridgeFixture& f) { ASSERT_FALSE (f.chain.processor.savePreset ("Night").isEmpty()); };
const auto state = [] (int s) { return [s] (BridgeFixture& f) { EXPECT_EQ (f.view (f.slotId)->state, s); }; };
const auto bypassed = [] (bool b) { return [b] (BridgeFixture& f) { EXPECT_EQ (f.view (f.slotId)->bypassed, b); }; };
const auto bandsAre = [] (float lo, float hi, int mask, int slope)
{
    return [=] (BridgeFixture& f)
    {
        const auto* v = f.view (f.slotId);
        EXPECT_FLOAT_EQ (v->lowHz, lo);
        EXPECT_FLOAT_EQ (v->highHz, hi);
        EXPECT_EQ (v->bandMask, mask);
        EXPECT_EQ (v->slopeDb, slope);
    };
};
// A fresh gain slot is expected to hold these values; every failing bands case must leave them as
// they are.
const auto unchangedBands = bandsAre (200.0f, 2000.0f, 7, 24);
const auto solo = [] (int band) { return [band] (BridgeFixture& f) { EXPECT_EQ (f.view (f.slotId)->soloBand, band); }; };
const auto matchOn = [] (bool on) { return [on] (BridgeFixture& f) { EXPECT_EQ (f.chain.processor.getMatchStatus().enabled, on); }; };
const auto presetFile = [] (bool exists)
{
    // getPresetFile is static, so the check looks at the file on disk, not at a processor's list.
    return [exists] (BridgeFixture& f) { EXPECT_EQ (VarloProcessor::getPresetFile ("Night").existsAsFile(), exists); };
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};
}

// "$" and "#" in the command are replaced by the two ids, and the command is sent alone in an
// array. Whatever the command does, the host is synced exactly once for the poll.
TEST_P (Dispatch, ActsOnlyOnWellFormedCommands)
{
    BridgeFixture f;
    const auto& c = GetParam();

    if (c.setUp)
        c.setUp (f);

    const auto syncsBefore = f.host.syncs;
    f.send ("[" + juce::String (c.command).replace ("$", juce::String (f.slotId)).replace ("#", juce::String (f.otherId)) + "]");

    c.check (f);
    EXPECT_EQ (f.host.syncs, syncsBefore + 1);
}

// From the table: a slot may be given as a number or as numeric text, and roll on slot 0 or no
// slot adds one. Numbers past int range, such as 1e20 or 2^32 + 3 for a mask, are refused rather
// than narrowed, and the slot keeps its values. A non-finite index never reaches the processor,
// and the type's case matters. A missing "on" means off. A dir of 1 or "3" moves the slot later,
// while zero, a missing, non-numeric or too-large dir leaves the order. A path in a preset name
// creates no file above the presets folder.
INSTANTIATE_TEST_SUITE_P (PageBridge, Dispatch, ::testing::Values (
    DispatchCase { "roll_new", R"({"type":"roll","slot":0})", slots (2) },
    DispatchCase { "roll_missingSlotAddsOne", R"({"type":"roll"})", slots (2) },
    DispatchCase { "roll_slot", R"({"type":"roll","slot":$})", state (slotRolling) },
    DispatchCase { "roll_slotAsText", R"({"type":"roll","slot":"$"})", state (slotRolling) },
    DispatchCase { "roll_noSuchSlot", R"({"type":"roll","slot":999})", [] (BridgeFixture& f) { slots (1) (f); state (slotReady) (f); } },
    DispatchCase { "roll_slotTooLarge", R"({"type":"roll","slot":1e20})", [] (BridgeFixture& f) { slots (1) (f); state (slotReady) (f); } },
    DispatchCase { "roll_typeCaseMatters", R"({"type":"Roll","slot":0})", slots (1) },
    // The list is empty: the processor, not the bridge, refuses the index.
    DispatchCase { "pick_reachesTheProcessor", R"({"type":"pick","slot":0,"index":0,"listVersion":0})",
                   [] (BridgeFixture& f) { EXPECT_TRUE (logContains ("pick: ignored")); } },
    DispatchCase { "pick_indexNotFinite", R"({"type":"pick","slot":0,"index":1e400,"listVersion":0})",
                   [] (BridgeFixture& f) { EXPECT_FALSE (logContains ("pick:")); } },
    DispatchCase { "remove", R"({"type":"remove","slot":$})", slots (0) },
    DispatchCase { "remove_missingSlot", R"({"type":"remove"})", slots (1) },
    DispatchCase { "remove_noSuchSlot", R"({"type":"remove","slot":999})", slots (1) },
    // 2^32 + 1: a plain narrowing of the 64-bit number would name slot 1.
    DispatchCase { "remove_slotBeyondInt", R"({"type":"remove","slot":4294967297})", slots (1) },
    DispatchCase { "bypass_on", R"({"type":"bypass","slot":$,"on":true})", bypassed (true) },
    DispatchCase { "bypass_onAsNumber", R"({"type":"bypass","slot":$,"on":1})", bypassed (true) },
    DispatchCase { "bypass_missingOn", R"({"type":"bypass","slot":$})", bypassed (false) },
    DispatchCase { "bypass_noSuchSlot", R"({"type":"bypass","slot":999,"on":true})", bypassed (false) },
    DispatchCase { "bands", R"({"type":"bands","slot":$,"lo":300.5,"hi":5000,"mask":3,"slope":12})", bandsAre (300.5f, 5000.0f, 3, 12) },
    DispatchCase { "bands_asText", R"({"type":"bands","slot":$,"lo":"300.5","hi":"5000","mask":"3","slope":"12"})", bandsAre (300.5f, 5000.0f, 3, 12) },
    DispatchCase { "bands_edgeBeyondFloat", R"({"type":"bands","slot":$,"lo":1e300,"hi":5000,"mask":3,"slope":12})", unchangedBands },
    DispatchCase { "bands_maskBeyondInt", R"({"type":"bands","slot":$,"lo":300,"hi":5000,"mask":4294967299,"slope":12})", unchangedBands },
    DispatchCase { "bands_noSuchSlot", R"({"type":"bands","slot":999,"lo":300,"hi":5000,"mask":3,"slope":12})", unchangedBands },
    DispatchCase { "solo", R"({"type":"solo","slot":$,"band":2})", solo (2) },
    DispatchCase { "solo_bandBeyondInt", R"({"type":"solo","slot":$,"band":-4294967294})", solo (0) },
    DispatchCase { "move_later", R"({"type":"move","slot":$,"dir":1})", firstSlotFirst (false), secondSlot },
    DispatchCase { "move_earlier", R"({"type":"move","slot":#,"dir":-1})", firstSlotFirst (false), secondSlot },
    DispatchCase { "move_dirAsText", R"({"type":"move","slot":$,"dir":"3"})", firstSlotFirst (false), secondSlot },
    DispatchCase { "move_firstEarlier", R"({"type":"move","slot":$,"dir":-1})", firstSlotFirst (true), secondSlot },
    DispatchCase { "move_dirZero", R"({"type":"move","slot":$,"dir":0})", firstSlotFirst (true), secondSlot },
    DispatchCase { "move_missingDir", R"({"type":"move","slot":$})", firstSlotFirst (true), secondSlot },
    DispatchCase { "move_dirNotANumber", R"({"type":"move","slot":$,"dir":{"x":1}})", firstSlotFirst (true), secondSlot },
    DispatchCase { "move_dirBeyondInt", R"({"type":"move","slot":$,"dir":4294967297})", firstSlotFirst (true), secondSlot },
    DispatchCase { "move_single", R"({"type":"move","slot":$,"dir":-1})", slots (1) },
    DispatchCase { "expand", R"({"type":"expand","slot":$})", expanded (true) },
    DispatchCase { "expand_none", R"({"type":"expand","slot":0})", expanded (false),
                   [] (BridgeFixture& f) { f.chain.processor.setExpandedSlot (f.slotId); } },
    DispatchCase { "expand_missingSlot", R"({"type":"expand"})", expanded (false),
                   [] (BridgeFixture& f) { f.chain.processor.setExpandedSlot (f.slotId); } },
    DispatchCase { "match_off", R"({"type":"match","on":false})", matchOn (false) },
    DispatchCase { "match_missingOn", R"({"type":"match"})", matchOn (false) },
    DispatchCase { "match_slotWrongType", R"({"type":"match","slot":[1],"on":false})", matchOn (false) },
    DispatchCase { "recalibrate", R"({"type":"recalibrate"})", [] (BridgeFixture& f) { EXPECT_TRUE (logContains ("match: measuring the chain again on request")); } },
    DispatchCase { "list", R"({"type":"list"})", [] (BridgeFixture& f) { EXPECT_TRUE (f.bridge.isListRequested()); } },
    DispatchCase { "presets", R"({"type":"presets"})", [] (BridgeFixture& f) { EXPECT_TRUE (f.bridge.arePresetsRequested()); } },
    DispatchCase { "savePreset", R"({"type":"savePreset","name":"Night"})", presetFile (true) },
    DispatchCase { "savePreset_missingName", R"({"type":"savePreset"})", presetFile (false) },
    DispatchCase { "savePreset_pathInName", R"({"type":"savePreset","name":"../../Night"})",
                   [] (BridgeFixture& f) { EXPECT_FALSE (VarloProcessor::getPresetsFolder().getParentDirectory().getChildFile ("Night.varlochain").exists()); } },
    DispatchCase { "loadPreset", R"({"type":"loadPreset","name":"Night"})", [] (BridgeFixture& f) { EXPECT_TRUE (logContains ("Night")); }, savedPreset },
    DispatchCase { "deletePreset", R"({"type":"deletePreset","name":"Night"})", presetFile (false), savedPreset },
    DispatchCase { "deletePreset_nameWrongType", R"({"type":"deletePreset","name":{"a":1}})", presetFile (true), savedPreset },
    DispatchCase { "hostSpace", R"({"type":"hostSpace"})", [] (BridgeFixture& f) { EXPECT_EQ (f.host.spaces, 1); } },
    DispatchCase { "addScanFolder", R"({"type":"addScanFolder"})", [] (BridgeFixture& f) { EXPECT_EQ (f.host.folderChoosers, 1); } },
    DispatchCase { "useStandardFolders_off", R"({"type":"useStandardFolders","on":false})",
                   [] (BridgeFixture& f) { EXPECT_FALSE (f.chain.processor.getScanFolders().useStandard); } },
    DispatchCase { "rescan", R"({"type":"rescan"})", [] (BridgeFixture& f) { EXPECT_TRUE (logContains ("scan: re-walking the folders on request")); } },
    DispatchCase { "unknown", R"({"type":"fly","slot":$})", state (slotReady) }),
    [] (const ::testing::TestParamInfo<DispatchCase>& info) { return std::string (info.param.label); });

// Elements that are not objects are skipped, but they still make the poll sync once. An empty
// array, a cmds that is an object, and answers that are blank, not JSON or not an object cause no
// sync and obey no command.
TEST (PageBridge, OnlyObjectsAreDispatchedButEveryElementCountsForTheSync)
{
    BridgeFixture f;

    f.send ("[5, \"roll\", null]");
    EXPECT_EQ (f.chain.processor.getNumSlots(), 1);
    EXPECT_EQ (f.host.syncs, 1);

    f.send ("[]");
    f.bridge.handlePollResult ("{\"cmds\": {\"type\": \"roll\"}}");
    for (const auto* bad : { "", "   ", "not json", "[1,2]", "\"text\"" })
        f.bridge.handlePollResult (bad);
    EXPECT_EQ (f.host.syncs, 1);
    EXPECT_EQ (f.chain.processor.getNumSlots(), 1);
}

// Both directories are created, so the file system here tells the two names apart. Removal must
// then take only "fx" and keep "Fx".
TEST (PageBridge, RemovingAScanFolderFollowsTheFileSystemsRuleForCase)
{
    BridgeFixture f;
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("folders");
    const auto upper = root.getChildFile ("Fx"), lower = root.getChildFile ("fx");
    ASSERT_TRUE (upper.createDirectory());
    ASSERT_TRUE (lower.createDirectory());
    f.chain.processor.setScanFolders ({ upper.getFullPathName(), lower.getFullPathName() }, true);

    // JSON::toString quotes and escapes the path for the command.
    f.send ("[{\"type\": \"removeScanFolder\", \"path\": " + juce::JSON::toString (lower.getFullPathName()) + "}]");

    EXPECT_EQ (f.chain.processor.getScanFolders().extra, juce::StringArray (upper.getFullPathName()));

    // A path that is not there still saves the folders as they are.
    f.send ("[{\"type\": \"removeScanFolder\", \"path\": \"/nowhere\"}]");
    EXPECT_EQ (f.chain.processor.getScanFolders().extra, juce::StringArray (upper.getFullPathName()));
}

//==============================================================================
TEST (PageBridge, PushesWaitForThePageAndGoOncePerVersion)
{
    BridgeFixture f;
    // Neither list is pushed before the page has asked for it.
    EXPECT_FALSE (f.bridge.pushPluginList());
    EXPECT_FALSE (f.bridge.pushPresetList());

    f.send ("[{\"type\": \"list\"}, {\"type\": \"presets\"}]");

    // The catalogue, asked for, settles first: from then on the list's
    // version stands still.
    ASSERT_TRUE (pumpUntil ([&] { return ! f.chain.processor.getListStatus().scanning; }, 60000));

    // The list is only checked at its ends, since its items depend on the effects the scan found.
    const auto list = f.bridge.pushPluginList();
    ASSERT_TRUE (list);
    const auto version = f.chain.processor.getListStatus().version;
    EXPECT_TRUE (list->startsWith ("(function(){try{ if(window.Varlo&&window.Varlo.setPluginList)window.Varlo.setPluginList("
                                   + juce::String (version) + ",["));
    EXPECT_TRUE (list->endsWith ("]); }catch(e){}})()"));

    ASSERT_FALSE (f.chain.processor.savePreset ("Dawn").isEmpty());
    const auto presets = f.bridge.pushPresetList();
    ASSERT_TRUE (presets);
    EXPECT_EQ (*presets, "(function(){try{ if(window.Varlo&&window.Varlo.setPresetList)window.Varlo.setPresetList("
                         + juce::String (f.chain.processor.getPresetListVersion()) + ",[\"Dawn\"]); }catch(e){}})()");

    // Nothing moved: nothing again, until the page asks again.
    ASSERT_EQ (f.chain.processor.getListStatus().version, version);
    // Both lists were pushed and neither version has moved, so a push now gives nothing.
    EXPECT_FALSE (f.bridge.pushPluginList());
    EXPECT_FALSE (f.bridge.pushPresetList());

    f.send ("[{\"type\": \"list\"}]");
    // A fresh request sends the list again at the same version, once only.
    EXPECT_TRUE (f.bridge.pushPluginList());
    EXPECT_FALSE (f.bridge.pushPluginList());

    f.send ("[{\"type\": \"presets\"}]");
    EXPECT_TRUE (f.bridge.pushPresetList());
    EXPECT_FALSE (f.bridge.pushPresetList());

    ASSERT_FALSE (f.chain.processor.savePreset ("Dusk").isEmpty());
    // Saving a preset moves the preset list's version, and that alone brings a push without
    // another request.
    EXPECT_TRUE (f.bridge.pushPresetList());

    // A second bridge for the same processor starts afresh.
    RecordingHost otherHost;
    // A new bridge has no request of its own, so it pushes nothing until its page asks, whatever
    // the processor holds.
    PageBridge second (f.chain.processor, otherHost);
    EXPECT_FALSE (second.pushPresetList());
    second.handlePollResult ("{\"cmds\": [{\"type\": \"presets\"}]}");
    EXPECT_TRUE (second.pushPresetList());
}

TEST (PageBridge, AnotherPageGetsNoCommandsObeyedNoListsAndNoFolders)
{
    BridgeFixture f;
    // The window now shows another page.
    f.host.configuredShown = false;

    // Roll, list and presets all arrive while the other page shows, and none is acted on: the slot
    // count stays 1 and no list is pushed.
    f.send ("[{\"type\": \"roll\", \"slot\": 0}, {\"type\": \"list\"}, {\"type\": \"presets\"}]");
    EXPECT_EQ (f.chain.processor.getNumSlots(), 1);
    EXPECT_FALSE (f.bridge.pushPluginList());
    EXPECT_FALSE (f.bridge.pushPresetList());

    f.chain.processor.setScanFolders ({ juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() }, true);
    // The folders are set, but the state given to this page shows none, neither standard nor
    // extra.
    const auto scan = f.bridge.buildState()["scan"];
    EXPECT_EQ (scan["extra"].size(), 0);
    EXPECT_EQ (scan["standard"].size(), 0);

    // The configured page again: asked for, the list goes.
    f.host.configuredShown = true;
    EXPECT_EQ (f.bridge.buildState()["scan"]["extra"].size(), 1);
    // With the configured page shown again, a list request sent now is pushed.
    f.send ("[{\"type\": \"list\"}]");
    EXPECT_TRUE (f.bridge.pushPluginList());
}

//==============================================================================
TEST (PageBridge, ContentReportsSizeTheWindowWithinItsLimits)
{
    struct Case { int w, h; juce::Point<int> expected; int resizes; };

    // Against a window of 960 x 812 and a cap of 1900 x 1020: 400 x 300 is raised to the floor of
    // 520 x 380, and 5000 x 5000 is cut to the cap. 962 x 810, two pixels off each way, leaves the
    // window as it is, while 963 x 812 resizes. A zero width or a negative height is ignored, and
    // a huge height is cut to 1020 while the width of 700 is kept.
    for (const auto& c : { Case { 400, 300, { 520, 380 }, 1 },
                           Case { 5000, 5000, { 1900, 1020 }, 1 },
                           Case { 962, 810, { 960, 812 }, 0 },
                           Case { 963, 812, { 963, 812 }, 1 },
                           Case { 0, 500, { 960, 812 }, 0 },
                           Case { 700, -1, { 960, 812 }, 0 },
                           Case { 700, (int) 1e9, { 700, 1020 }, 1 } })
    {
        BridgeFixture f;
        f.bridge.handlePollResult ("{\"cmds\": [], \"slot\": null, \"content\": {\"width\": " + juce::String (c.w)
                                   + ", \"height\": " + juce::String (c.h) + "}}");
        EXPECT_EQ (f.host.size, c.expected) << c.w << " x " << c.h;
        EXPECT_EQ (f.host.resizes, c.resizes) << c.w << " x " << c.h;
    }

    BridgeFixture f;
    // A width too large for an int makes the whole report ignored, though the height alone would
    // be valid.
    f.bridge.handlePollResult (R"({"cmds": [], "content": {"width": 1e300, "height": 600}})");
    EXPECT_EQ (f.host.resizes, 0);
}

TEST (PageBridge, TheWindowCapLeavesRoomOnTheDisplay)
{
    // The cap is the display's user area less 20 in width and 60 in height, with a floor of 520 x
    // 380. 1920 x 1080 gives 1900 x 1020; 600 x 400 gives 580 x 340, whose height is raised to
    // 380; an empty area gives the floor.
    EXPECT_EQ (PageBridge::capForUserArea ({ 0, 0, 1920, 1080 }), juce::Point<int> (1900, 1020));
    EXPECT_EQ (PageBridge::capForUserArea ({ 0, 0, 600, 400 }), juce::Point<int> (580, 380));
    EXPECT_EQ (PageBridge::capForUserArea ({}), juce::Point<int> (520, 380));
}

TEST (PageBridge, SlotReportsMoveOnlyAnEmbeddedEditor)
{
    BridgeFixture f;
    const juce::String report = R"({"slot": {"x": 10, "y": 20, "width": 300, "height": 200, "maxH": 500}})";

    // No editor is hosted yet, so the report neither fits nor places anything.
    f.bridge.handlePollResult (report);
    EXPECT_TRUE (f.host.fits.empty());

    f.host.hosted = { f.slotId, true, 100, 100 };
    f.bridge.handlePollResult (report);
    // The same rectangle twice fits the editor to maxH each time but centres it only once, since
    // an unchanged place is not set again.
    f.bridge.handlePollResult (report);
    EXPECT_EQ (f.host.fits, (std::vector<int> { 500, 500 }));
    EXPECT_EQ (f.host.centres, 1);
    EXPECT_EQ (f.host.slotRect, juce::Rectangle<int> (10, 20, 300, 200));

    // A zero width and an x too large for an int are both refused, so the place stays as it was.
    f.bridge.handlePollResult (R"({"slot": {"x": 10, "y": 20, "width": 0, "height": 200, "maxH": 500}})");
    f.bridge.handlePollResult (R"({"slot": {"x": 1e20, "y": 20, "width": 30, "height": 200, "maxH": 500}})");
    EXPECT_EQ (f.host.centres, 1);
}

// The page's numbers are outside input: a rectangle is clamped before it is
// used, so no arithmetic on it can overflow. It keeps its place where it runs
// past the window (a scrolled column), as far as the largest window reaches.
TEST (PageBridge, SlotRectanglesAreClampedToTheWindowsReach)
{
    // big is the largest int; the cases pass values up to and beyond it as 64-bit numbers.
    constexpr auto big = std::numeric_limits<int>::max();
    struct Case { juce::int64 x, y, w, h; std::optional<juce::Rectangle<int>> expected; };

    // A window of 960 x 812; the largest is 1900 x 1020.
    for (const auto& c : { Case { 10, 20, 300, 200, juce::Rectangle<int> (10, 20, 300, 200) },
                           Case { -100, 700, 300, 400, juce::Rectangle<int> (-100, 700, 300, 400) },
                           Case { 100, 50, big, 300, juce::Rectangle<int> (100, 50, 2760, 300) },
                           Case { -big, 20, big, 200, juce::Rectangle<int> (-1900, 20, 1900, 200) },
                           Case { big - 10, 20, big, 200, std::nullopt },
                           Case { 100, big - 10, 300, big, std::nullopt },
                           Case { 100, -big - 1, 300, 300, std::nullopt } })
    {
        BridgeFixture f;
        f.host.hosted = { f.slotId, true, 100, 100 };
        f.bridge.handlePollResult ("{\"slot\": {\"x\": " + juce::String (c.x) + ", \"y\": " + juce::String (c.y)
                                   + ", \"width\": " + juce::String (c.w) + ", \"height\": " + juce::String (c.h) + ", \"maxH\": 500}}");

        if (c.expected)
            EXPECT_EQ (f.host.slotRect, *c.expected) << c.x << ", " << c.y << ", " << c.w << ", " << c.h;
        else
            EXPECT_EQ (f.host.centres, 0) << c.x << ", " << c.y << ", " << c.w << ", " << c.h;

        // The editor is fitted to maxH on every report, whether or not the rectangle gave a place.
        EXPECT_EQ (f.host.fits, std::vector<int> { 500 });
    }
}

// A slot that jumps wholly beyond the largest window's reach (moved in a long
// chain, its column scrolled far) leaves the editor no place, so it hides
// instead of showing at the last place in the column; back within reach, it
// has one again.
TEST (PageBridge, ASlotBeyondTheWindowsReachLeavesTheEditorNoPlace)
{
    struct Case { int x, y; };

    // A window of 960 x 812; the largest is 1900 x 1020.
    for (const auto& c : { Case { 10, 5000 }, Case { 10, -5000 }, Case { 5000, 300 }, Case { -5000, 300 }, Case { 10, 1832 } })
    {
        BridgeFixture f;
        f.host.hosted = { f.slotId, true, 100, 100 };
        // Every report carries the same column, 960 wide and 756 high from y 56.
        const auto report = [&] (int x, int y)
        {
            f.bridge.handlePollResult ("{\"slot\": {\"x\": " + juce::String (x) + ", \"y\": " + juce::String (y)
                                       + R"(, "width": 300, "height": 200, "maxH": 500, "column": {"x": 0, "y": 56, "width": 960, "height": 756}}})");
        };

        // A first report within reach gives the editor a place it can then lose.
        report (10, 300);
        ASSERT_EQ (f.host.slotRect, juce::Rectangle<int> (10, 300, 300, 200));

        // Beyond reach, the place becomes an empty rectangle while the column still gives the
        // area. A y of 1832 is 812 + 1020, the window's height plus the largest window's, so a top
        // there is already beyond reach.
        report (c.x, c.y);
        EXPECT_TRUE (f.host.slotRect.isEmpty()) << c.x << ", " << c.y << ": " << f.host.slotRect.toString();
        EXPECT_EQ (f.host.area, juce::Rectangle<int> (0, 56, 960, 756));

        // The same out-of-reach report again does not place the editor anew, so the count is the
        // earlier placement plus the empty one.
        report (c.x, c.y);
        EXPECT_EQ (f.host.centres, 2) << "no place is given once";

        // Back within reach, the editor gets a place again.
        report (10, 400);
        EXPECT_EQ (f.host.slotRect, juce::Rectangle<int> (10, 400, 300, 200));
    }
}

// Where the editor may show: the page's visible column, clamped to the
// window; nowhere while the page says it is hidden; the whole window when the
// page says nothing of it, as a page that knows nothing of it does.
TEST (PageBridge, TheSlotReportSaysWhereTheEditorMayShow)
{
    struct Case { const char* fields; std::optional<juce::Rectangle<int>> area; bool hidden; int areas; };

    // fields is appended inside the slot object, after maxH. No column means the whole window,
    // given as no area, and "hidden": true means no area and hidden. A column inside the window is
    // used as it is; one running past is clamped to the window, 960 wide and 56 to 812 high; one
    // wholly to the right keeps x 960 with width 0. An x too large for an int drops the area call
    // altogether. In every case the slot itself is still placed.
    for (const auto& c : { Case { "", std::nullopt, false, 1 },
                           Case { R"(, "hidden": true)", std::nullopt, true, 1 },
                           Case { R"(, "column": {"x": 0, "y": 56, "width": 700, "height": 756}, "hidden": false)", juce::Rectangle<int> (0, 56, 700, 756), false, 1 },
                           Case { R"(, "column": {"x": -50, "y": 56, "width": 5000, "height": 2147483647})", juce::Rectangle<int> (0, 56, 960, 756), false, 1 },
                           Case { R"(, "column": {"x": 2000, "y": 56, "width": 100, "height": 100})", juce::Rectangle<int> (960, 56, 0, 100), false, 1 },
                           Case { R"(, "column": {"x": 1e20, "y": 56, "width": 100, "height": 100}, "hidden": true)", std::nullopt, false, 0 } })
    {
        BridgeFixture f;
        f.host.hosted = { f.slotId, true, 100, 100 };
        f.bridge.handlePollResult (juce::String (R"({"slot": {"x": 10, "y": 20, "width": 300, "height": 200, "maxH": 500)") + c.fields + "}}");

        EXPECT_EQ (f.host.areas, c.areas) << c.fields;
        EXPECT_EQ (f.host.area, c.area) << c.fields;
        EXPECT_EQ (f.host.hidden, c.hidden) << c.fields;
        EXPECT_EQ (f.host.slotRect, juce::Rectangle<int> (10, 20, 300, 200)) << c.fields;
    }
}

// The page's answer is outside text: nesting deep enough to exhaust the
// message thread's stack in a recursive parser is dropped, commands and all,
// and the answers after it are read as before.
TEST (PageBridge, ADeeplyNestedAnswerIsDropped)
{
    BridgeFixture f;
    const auto depth = 200000;
    // Two hundred thousand brackets nest the slot value. The roll before it is not obeyed and no
    // sync happens, so the whole answer is dropped, not only the slot.
    f.bridge.handlePollResult (R"({"cmds": [{"type": "roll", "slot": 0}], "slot": )" + juce::String::repeatedString ("[", depth)
                               + juce::String::repeatedString ("]", depth) + "}");
    EXPECT_EQ (f.chain.processor.getNumSlots(), 1);
    EXPECT_EQ (f.host.syncs, 0);

    // A well-formed answer afterwards adds a slot as usual.
    f.send (R"([{"type": "roll", "slot": 0}])");
    EXPECT_EQ (f.chain.processor.getNumSlots(), 2);
}

//==============================================================================
TEST (PageAddress, TheStampAndTheQuery)
{
    // The stamp is the given text with its spaces and colons removed.
    EXPECT_EQ (varlo::page::buildStamp ("Aug 21 2026 10:46:47"), "Aug212026104647");

    struct Case { const char* address; const char* expected; };

    // The stamp is added as v=, after a ? when the address has none and after & when it has one; a
    // ? that follows a # counts too.
    for (const auto& c : { Case { "file:///a/index.html", "file:///a/index.html?v=S1" },
                           Case { "https://h/varlo/ui/index.html?plugin=1", "https://h/varlo/ui/index.html?plugin=1&v=S1" },
                           Case { "file:///a/index.html#x?y", "file:///a/index.html#x?y&v=S1" } })
        EXPECT_EQ (varlo::page::withStamp (c.address, "S1"), c.expected);
}

TEST (PageAddress, TheSettingIsTrimmedAndBlanksMeanTheBuiltInPage)
{
    // An empty or blank setting gives the built-in https address.
    for (const auto* blank : { "", "   " })
    {
        const ScopedEnv env ("VARLO_UI_URL", juce::String (blank));
        EXPECT_TRUE (varlo::page::configuredAddress().startsWith ("https://"));
        EXPECT_TRUE (varlo::page::configuredAddress().endsWith ("/varlo/ui/index.html?plugin=1"));
    }

    // Trimming removes tabs as well as spaces.
    const ScopedEnv env ("VARLO_UI_URL", juce::String ("  file:///x/index.html \t"));
    EXPECT_EQ (varlo::page::configuredAddress(), "file:///x/index.html");
}

TEST (PageAddress, OnlyTheConfiguredOriginOrFileIsThePage)
{
    struct Case { const char* address; const char* configured; bool same; };

    // For https, scheme, host and port must match, the host in any case and with 443 as the
    // default port, while path, query and fragment do not count; a user part before @ does not
    // make the host h.example. For file, the path must match exactly, case included, after %20
    // decoding, with query and fragment ignored, and a file address naming a host never matches.
    // data, about:blank and a bare path fail even against themselves.
    for (const auto& c : { Case { "https://h.example/a?x=1", "https://h.example/varlo/ui/index.html?plugin=1&v=1", true },
                           Case { "https://H.example:443/other#f", "https://h.example/varlo/ui/index.html", true },
                           Case { "https://evil@h.example.net/", "https://h.example/", false },
                           Case { "http://h.example/", "https://h.example/", false },
                           Case { "https://h.example:8443/", "https://h.example/", false },
                           Case { "file:///p/page/index.html?v=2#top", "file:///p/page/index.html?v=1", true },
                           Case { "file:///p/my%20page/index.html", "file:///p/my page/index.html", true },
                           Case { "file:///p/page/other.html", "file:///p/page/index.html", false },
                           Case { "file:///P/page/index.html", "file:///p/page/index.html", false },
                           Case { "file://otherhost/p/page/index.html", "file:///p/page/index.html", false },
                           Case { "data:text/html,hi", "file:///p/page/index.html", false },
                           Case { "about:blank", "about:blank", false },
                           Case { "/p/page/index.html", "/p/page/index.html", false } })
        EXPECT_EQ (varlo::page::isSamePage (c.address, c.configured), c.same) << c.address << " / " << c.configured;
}

TEST (PageAddress, TheInstalledPageIsFoundInTheBundleOrBesideTheProgram)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("installed");
    // The module sits in the bundle's Contents/x86_64-linux. No page exists yet, so the address is
    // empty.
    const auto module = root.getChildFile ("Varlo.vst3/Contents/x86_64-linux/Varlo.so");
    EXPECT_TRUE (varlo::page::installedAddress (module).isEmpty());

    ASSERT_TRUE (root.getChildFile ("Varlo.vst3/Contents/Resources/page/index.html").create());
    EXPECT_EQ (varlo::page::installedAddress (module),
               "file://" + root.getFullPathName() + "/Varlo.vst3/Contents/Resources/page/index.html");

    const auto program = root.getChildFile ("Standalone/Varlo");
    ASSERT_TRUE (root.getChildFile ("Standalone/page/index.html").create());
    // A program outside a bundle finds page/index.html in its own folder.
    EXPECT_EQ (varlo::page::installedAddress (program), "file://" + root.getFullPathName() + "/Standalone/page/index.html");
}

//==============================================================================
TEST (BrowserPlatform, TheLibraryCheckNeedsEveryLibraryOfAGroup)
{
    // Groups are alternatives. The check passes when every library of some group opens and fails
    // when one library of a group does not; an empty group never passes.
    EXPECT_TRUE (varlo::browser::librariesOpen ({ { "libc.so.6", "libm.so.6" } }));
    EXPECT_FALSE (varlo::browser::librariesOpen ({ { "libc.so.6", "libvarlo-nothing.so" } }));
    EXPECT_TRUE (varlo::browser::librariesOpen ({ { "libvarlo-nothing.so" }, { "libm.so.6" } }));
    EXPECT_FALSE (varlo::browser::librariesOpen ({ {} }));
}
