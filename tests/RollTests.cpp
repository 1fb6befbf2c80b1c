// Rolling a slot end to end: real test bundles copied under new names into a
// temporary scan folder, opened in this process, the roll job on the pool
// thread, the spin and the prefetch on the message thread.

#include "catalogue/BundleWalk.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "roll/RollHistory.h"
#include "roll/RollSearchDraws.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"
#include "tests/PoolHold.h"

#include <gtest/gtest.h>

using namespace varlo::test;

namespace
{
using Inspector = VarloProcessorInspector;

int countLines (const juce::String& prefix)
{
    return countLogTexts (prefix);
}

bool logged (const juce::String& prefix)
{
    return countLogTexts (prefix) > 0;
}

// The states one slot went through, as the processor's change messages show
// them (a roll and the start of a load notify synchronously), repeats folded.
struct StateTrail final : juce::ChangeListener
{
    explicit StateTrail (VarloProcessor& p) : processor (p) { processor.addChangeListener (this); }
    ~StateTrail() override { processor.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        const auto snapshot = processor.getChainSnapshot();

        for (const auto& view : snapshot.slots)
        {
            if (slotId == 0)
                slotId = view.id;

            if (view.id == slotId && (states.empty() || states.back() != view.state))
            {
                states.push_back (view.state);

                if (view.state == slotLoading && loadingAt == 0)
                    loadingAt = juce::Time::getMillisecondCounter();
            }
        }
    }

    VarloProcessor& processor;
    int slotId = 0;
    std::vector<int> states;
    juce::uint32 loadingAt = 0;
};

std::optional<SlotView> viewOf (VarloProcessor& p, int slotId)
{
    for (const auto& view : p.getChainSnapshot().slots)
        if (view.id == slotId)
            return view;

    return std::nullopt;
}

int lastSlotId (VarloProcessor& p)
{
    const auto slots = p.getChainSnapshot().slots;
    return slots.empty() ? 0 : slots.back().id;
}

int generationOf (VarloProcessor& p, int slotId)
{
    const juce::ScopedLock sl (Inspector::chainLock (p));

    for (const auto& slot : Inspector::slots (p))
        if (slot->id == slotId)
            return slot->generation;

    return 0;
}

// Rolls the slot (0 for a new one) while the caller's PoolHold keeps the
// roll's own search back, and reports `chosen` at once as the search would:
// the spin then follows a search that took no time, however slow opening
// bundles is here. Returns the slot's id.
int rollChoosing (VarloProcessor& p, int slotId, const juce::PluginDescription& chosen)
{
    p.roll (slotId);
    const auto rolled = slotId != 0 ? slotId : lastSlotId (p);
    Inspector::postRollResult (p, rolled, generationOf (p, rolled), chosen, {});
    return rolled;
}

bool waitUntilReady (VarloProcessor& p, int slotId, juce::int64 afterSerial = 0, int timeoutMs = 20000)
{
    return pumpUntil ([&]
    {
        const auto view = viewOf (p, slotId);
        return view && view->state == slotReady && view->installSerial != afterSerial;
    }, timeoutMs);
}

juce::String nameIn (VarloProcessor& p, int slotId)
{
    auto* instance = p.getSlotPlugin (slotId);
    return instance != nullptr ? instance->getPluginDescription().name : juce::String();
}

juce::String fileIn (VarloProcessor& p, int slotId)
{
    auto* instance = p.getSlotPlugin (slotId);
    return instance != nullptr ? instance->getPluginDescription().fileOrIdentifier : juce::String();
}

// Whether an impulse at the start of every block comes out `delay` samples
// later: the processor's matching can scale what an effect does, never move
// it in time. Blocks are run until the new effect has arrived and faded in.
bool delayHeard (ChainHarness& h, int delay)
{
    auto impulses = silence();

    for (int ch = 0; ch < impulses.getNumChannels(); ++ch)
        impulses.setSample (ch, 0, 0.5f);

    for (int block = 0; block < 3000; ++block)
    {
        const auto out = h.run (impulses);
        const auto* samples = out.getReadPointer (0);
        const auto loudest = (int) std::distance (samples, std::max_element (samples, samples + out.getNumSamples(),
                                                  [] (float a, float b) { return std::abs (a) < std::abs (b); }));

        if (loudest == delay && std::abs (samples[delay]) > 0.05f && std::abs (samples[0]) < 0.001f)
            return true;

        if (block % 20 == 0)
            pump (1);
    }

    return false;
}

class Roll : public ScanFolderTest
{
protected:
    // Fills the catalogue from the folder and waits for the job's end.
    static void catalogueAll (VarloProcessor& p)
    {
        const CatalogueCompletion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p, 30000));
    }

    // What does not concern a test is kept out of its way: no spin, no
    // prefetch, the shortest prefetch delay for those that turn it on.
    ScopedEnv spin { "VARLO_MIN_SPIN_MS", juce::String ("0") };
    ScopedEnv prefetch { "VARLO_PREFETCH", juce::String ("0") };
    ScopedEnv prefetchDelay { "VARLO_PREFETCH_DELAY_MS", juce::String ("250") };
    ScopedEnv pluginFilter { "VARLO_PLUGIN_FILTER", std::nullopt };
    ScopedEnv bundleFilter { "VARLO_BUNDLE_FILTER", std::nullopt };

};
}

//==============================================================================
TEST_F (Roll, AnEmptyChainRolledHearsItsEffectRecordsItAndARollAgainReplacesIt)
{
    copyBundle (Effect::latency, folder, "Echo");
    copyBundle (Effect::gain, folder, "Level");

    ChainHarness h;
    auto& p = h.processor;
    StateTrail trail (p);

    {
        const ScopedEnv only ("VARLO_PLUGIN_FILTER", juce::String ("VarloTestLatency"));
        p.roll (0);
        ASSERT_EQ (p.getNumSlots(), 1);
        ASSERT_TRUE (waitUntilReady (p, trail.slotId));
    }

    const auto slotId = trail.slotId;
    EXPECT_EQ (trail.states, (std::vector<int> { slotRolling, slotLoading, slotReady }));
    EXPECT_EQ (nameIn (p, slotId), "VarloTestLatency");
    EXPECT_TRUE (fileIn (p, slotId).contains ("/Echo.vst3"));
    EXPECT_TRUE (logged ("scan: selected \"VarloTestLatency\" | "));
    EXPECT_TRUE (delayHeard (h, 256)) << "the rolled effect's delay must reach the output";

    const auto history = varlo::roll::getRollHistory();
    ASSERT_FALSE (history.plugins.isEmpty());
    EXPECT_TRUE (history.plugins[0].contains ("echo.vst3")) << history.plugins[0];

    // Rolled again, the same slot gets the other effect.
    const auto serial = viewOf (p, slotId)->installSerial;
    {
        const ScopedEnv only ("VARLO_PLUGIN_FILTER", juce::String ("VarloTestGain"));
        p.roll (slotId);
        ASSERT_TRUE (waitUntilReady (p, slotId, serial));
    }
    EXPECT_EQ (p.getNumSlots(), 1);
    EXPECT_EQ (nameIn (p, slotId), "VarloTestGain");
    EXPECT_TRUE (varlo::roll::getRollHistory().plugins[0].contains ("level.vst3"));

    // A removed slot is not brought back by a roll.
    p.removeSlot (slotId);
    pumpUntil ([&] { return p.getNumSlots() == 0; });
    const auto requests = countLines ("---- roll requested for slot ");
    p.roll (slotId);
    pump (200);
    EXPECT_EQ (p.getNumSlots(), 0);
    EXPECT_EQ (countLines ("---- roll requested for slot "), requests);
}

//==============================================================================
struct EmptyRoll
{
    const char* label;
    bool withBundle;
    const char* filter;
    bool folderMissing = false;
};

class RollFindingNothing : public Roll, public ::testing::WithParamInterface<EmptyRoll> {};

TEST_P (RollFindingNothing, EndsInTheSlotsErrorStateWithItsMessage)
{
    if (GetParam().withBundle)
        copyBundle (Effect::gain, folder, "Only");

    // The message names the folders looked for, also those not there.
    if (GetParam().folderMissing)
        folder.deleteRecursively();

    const ScopedEnv filter ("VARLO_PLUGIN_FILTER", juce::String (GetParam().filter));
    const auto expected = GetParam().withBundle
                            ? juce::String ("The roll came up empty - no eligible audio effect was found.")
                            : "No VST3 plug-ins found in " + folder.getFullPathName() + ".";

    VarloProcessor p;
    p.roll (0);
    const auto slotId = lastSlotId (p);

    ASSERT_TRUE (pumpUntil ([&] { return viewOf (p, slotId)->state == slotError; }));
    EXPECT_EQ (viewOf (p, slotId)->message, expected);
    EXPECT_TRUE (logTexts().contains ("ERROR slot " + juce::String (slotId) + ": " + expected));
}

INSTANTIATE_TEST_SUITE_P (Cases, RollFindingNothing,
    ::testing::Values (EmptyRoll { "an empty folder", false, "" },
                       EmptyRoll { "a folder that is not there", false, "", true },
                       EmptyRoll { "a filter that matches no effect", true, "NoSuchEffect" }),
    [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
// A roll job reports its failure after the slot may have been rolled again or
// picked; only the report of the slot's current roll may mark it.
TEST_F (Roll, OnlyTheFailureOfTheSlotsCurrentRollMarksIt)
{
    ChainHarness h;
    auto& p = h.processor;
    const auto slotId = h.add (Effect::gain);
    const auto generation = h.generationOf (slotId);

    Inspector::postRollResult (p, slotId, generation - 1, std::nullopt, "stale");
    pump (100);
    EXPECT_EQ (viewOf (p, slotId)->state, slotReady);
    EXPECT_FALSE (logged ("ERROR slot "));

    Inspector::postRollResult (p, slotId, generation, std::nullopt, "current");
    ASSERT_TRUE (pumpUntil ([&] { return viewOf (p, slotId)->state == slotError; }));
    EXPECT_EQ (viewOf (p, slotId)->message, "current");
}

//==============================================================================
TEST_F (Roll, ARollSurvivesAChainChangeElsewhere)
{
    copyBundle (Effect::latency, folder, "Echo");

    for (auto name : { "G1", "G2", "G3" })
        copyBundle (Effect::gain, folder, name);

    ChainHarness h;
    auto& p = h.processor;
    const auto other = h.add (Effect::gain);

    const ScopedEnv only ("VARLO_PLUGIN_FILTER", juce::String ("VarloTestLatency"));
    p.roll (0);
    const auto rolled = lastSlotId (p);
    ASSERT_NE (rolled, other);

    // The job is queued or already waiting for its first bundle.
    p.setSlotBypassed (other, true);

    ASSERT_TRUE (waitUntilReady (p, rolled)) << "the roll must not give up on a change of another slot";
    EXPECT_EQ (nameIn (p, rolled), "VarloTestLatency");
}

TEST_F (Roll, DestroyingTheProcessorDuringASearchReturnsPromptly)
{
    for (int i = 0; i < 8; ++i)
        copyBundle (Effect::gain, folder, "Slow" + juce::String (i));

    // Nothing matches, so the search would open every bundle.
    const ScopedEnv filter ("VARLO_PLUGIN_FILTER", juce::String ("NoSuchEffect"));

    auto p = std::make_unique<VarloProcessor>();
    p->roll (0);
    ASSERT_TRUE (pumpUntil ([] { return logged ("scan: enumerated  [1/"); }));

    const auto start = juce::Time::getMillisecondCounter();
    p.reset();
    const auto took = juce::Time::getMillisecondCounter() - start;

    // Destruction waits up to 10 s for a job that does not stop.
    EXPECT_LT (took, 5000u);

    const auto opened = countLines ("scan: enumerating ");
    pump (300);
    EXPECT_EQ (countLines ("scan: enumerating "), opened) << "the search must end with its processor";
    EXPECT_FALSE (logged ("ERROR slot "));
}

// The slot is removed while the search weighs its last bundle: the search
// ends without a choice, so no selection line, no trace line and no save.
TEST_F (Roll, ASearchMadeStaleAtItsLastBundleChoosesNothing)
{
    copyBundle (Effect::gain, folder, "Only");
    const auto trace = homeFolder().getChildFile ("trace.txt");
    const ScopedEnv traced ("VARLO_SCAN_TRACE_FILE", trace.getFullPathName());

    juce::WaitableEvent weighing, removed;

    struct Steered
    {
        Steered (juce::WaitableEvent& drawn, juce::WaitableEvent& go)
        {
            varlo::roll::steerRollSearches (varlo::roll::SearchDraws {
                [] (int) { return 0; },
                [&drawn, &go] { drawn.signal(); go.wait (5000); return 0.5; } });
        }

        ~Steered() { varlo::roll::steerRollSearches (std::nullopt); }
    } steered (weighing, removed);

    VarloProcessor p;
    p.roll (0);
    const auto slotId = lastSlotId (p);

    ASSERT_TRUE (pumpUntil ([&] { return weighing.wait (0); }));
    p.removeSlot (slotId);
    removed.signal();

    ASSERT_TRUE (pumpUntil ([&] { return Inspector::pool (p).getNumJobs() == 0; }));
    pump (100);

    EXPECT_FALSE (logged ("scan: selected "));
    EXPECT_FALSE (bytesOf (trace).contains ("SELECTED "));
    EXPECT_TRUE (varlo::catalogue::isPluginCacheDirty()) << "a stale search leaves what it opened unsaved";
}

// The effect's maker and category come from the effect itself; a line end in
// them must not start a record of its own in the log.
TEST_F (Roll, TheSelectionLineCannotForgeALogRecord)
{
    const auto bundle = makeBundle (folder, "Forged.vst3");
    const juce::String forged ("\r\n01:02:03.004 [work] forged");
    varlo::catalogue::storeCachedBundle (bundle.getFullPathName(),
        { bundle.getLastModificationTime().toMilliseconds(),
          { vst3Type ("Forger", bundle.getFullPathName(), "Fx" + forged, "Maker" + forged) } });

    const ScopedEnv searched ("VARLO_BUNDLE_FILTER", juce::String ("Forged"));

    VarloProcessor p;
    p.roll (0);
    ASSERT_TRUE (pumpUntil ([] { return logged ("scan: selected \"Forger\" | Maker"); }));

    EXPECT_EQ (countLines ("forged"), 0);
    EXPECT_EQ (countLines ("scan: selected "), 1);
}

//==============================================================================
TEST_F (Roll, TheLoadWaitsOutTheSpinFromTheRequest)
{
    const auto chosen = describeBundle (copyBundle (Effect::gain, folder, "Level"));
    const ScopedEnv spinning ("VARLO_MIN_SPIN_MS", juce::String ("400"));

    VarloProcessor p;
    StateTrail trail (p);
    const PoolHold searchHeld (p);

    const auto requested = juce::Time::getMillisecondCounter();
    rollChoosing (p, 0, chosen);
    ASSERT_TRUE (waitUntilReady (p, trail.slotId));

    ASSERT_NE (trail.loadingAt, 0u);
    EXPECT_GE (trail.loadingAt - requested, 400u);
    EXPECT_TRUE (logged ("roll: holding the spin for "));
}

TEST_F (Roll, ANewerRollDuringTheSpinWins)
{
    const auto first = describeBundle (copyBundle (Effect::latency, folder, "Echo"));
    copyBundle (Effect::gain, folder, "Level");
    const ScopedEnv spinning ("VARLO_MIN_SPIN_MS", juce::String ("1000"));
    const ScopedEnv only ("VARLO_PLUGIN_FILTER", juce::String ("VarloTestGain"));

    VarloProcessor p;
    PoolHold searchHeld (p);
    const auto slotId = rollChoosing (p, 0, first);
    ASSERT_TRUE (pumpUntil ([] { return logged ("roll: holding the spin for "); }));

    // The newer roll comes a little later, so the first hold comes due well
    // before the newer effect can arrive. Its search is a real one once the
    // hold is gone; the first roll's own search then finds its slot rolled
    // again and gives up.
    pump (50);
    p.roll (slotId);
    searchHeld.release();
    ASSERT_TRUE (waitUntilReady (p, slotId, 0, 60000));

    pump (200);
    EXPECT_EQ (nameIn (p, slotId), "VarloTestGain");
    EXPECT_FALSE (logged ("load: instantiate begin \"VarloTestLatency\""));
}

//==============================================================================
// Prefetching needs a catalogue of at least 12 roll candidates once it is
// complete; these tests fill one from renamed copies of one effect.
class Prefetch : public Roll
{
protected:
    void SetUp() override
    {
        Roll::SetUp();

        for (int i = 0; i < 12; ++i)
            copyBundle (Effect::gain, folder, "Copy" + juce::String (i).paddedLeft ('0', 2));
    }

    // Picks the first list entry into a new slot and waits for its install,
    // which schedules the prefetch.
    int installFromList (VarloProcessor& p)
    {
        catalogueAll (p);
        p.pick (0, 0, p.getListStatus().version);
        const auto slotId = lastSlotId (p);
        EXPECT_TRUE (waitUntilReady (p, slotId));
        return slotId;
    }

    static bool pickWaits() { return logged ("prefetch: next roll is ready - "); }

    static juce::String prefetchedFile (VarloProcessor& p)
    {
        const juce::ScopedLock sl (Inspector::prefetchLock (p));
        return Inspector::prefetched (p).fileOrIdentifier;
    }

    ScopedEnv prefetchOn { "VARLO_PREFETCH", juce::String ("1") };
};

TEST_F (Prefetch, AfterAnInstallTheNextRollTakesThePickWithoutAJob)
{
    ChainHarness h;
    auto& p = h.processor;
    installFromList (p);

    ASSERT_TRUE (pumpUntil (pickWaits));
    const auto waiting = prefetchedFile (p);

    p.roll (0);
    EXPECT_EQ (Inspector::pool (p).getNumJobs(), 0) << "no roll job for a prefetched pick";
    EXPECT_TRUE (logged ("roll: using prefetched \"VarloTestGain\" - no search needed"));

    const auto slotId = lastSlotId (p);
    ASSERT_TRUE (waitUntilReady (p, slotId));
    EXPECT_TRUE (fileIn (p, slotId).startsWith (waiting + "/"));
    EXPECT_FALSE (logged ("scan: chose "));
    EXPECT_FALSE (logged ("scan: enumerating "));
}

enum class HoldBack { hostPlaying, slotRolling, chainChange };

struct HoldBackCase
{
    const char* label;
    HoldBack what;
    bool pickAfterRelease;   // whether the prefetch comes once the hold is over
};

class PrefetchHeldBack : public Prefetch, public ::testing::WithParamInterface<HoldBackCase>
{
protected:
    // Long enough that the hold is in place before the prefetch is due, on
    // a busy machine too: the framework's timer may fire a new timer up to a
    // few hundred milliseconds early when the message thread has been busy,
    // as it is through an install.
    static constexpr int delayMs = 2000;
    ScopedEnv longerDelay { "VARLO_PREFETCH_DELAY_MS", juce::String (delayMs) };
};

TEST_P (PrefetchHeldBack, NoPickWhileTheHoldLasts)
{
    ChainHarness h;
    auto& p = h.processor;
    const auto installed = installFromList (p);

    // Within the prefetch delay after the install.
    Slot* rolling = nullptr;

    switch (GetParam().what)
    {
        case HoldBack::hostPlaying: Inspector::hostPlaying (p) = true; break;
        case HoldBack::slotRolling:
            rolling = &Inspector::addSlotWith (p, nullptr);
            rolling->state = slotRolling;
            break;
        case HoldBack::chainChange: p.setSlotBypassed (installed, true); break;
    }

    pump (delayMs + 1000);
    EXPECT_FALSE (pickWaits());

    Inspector::hostPlaying (p) = false;

    if (rolling != nullptr)
        rolling->state = slotEmpty;

    if (GetParam().pickAfterRelease)
        EXPECT_TRUE (pumpUntil (pickWaits, delayMs + 5000)) << "the delay re-arms while the host plays";
    else
    {
        pump (delayMs + 1000);
        EXPECT_FALSE (pickWaits()) << "only the next install schedules a prefetch";
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PrefetchHeldBack,
    ::testing::Values (HoldBackCase { "the host playing", HoldBack::hostPlaying, true },
                       HoldBackCase { "a slot rolling", HoldBack::slotRolling, false },
                       HoldBackCase { "a chain change", HoldBack::chainChange, false }),
    [] (const auto& info) { return testName (info.param.label); });

// A prefetched pick may wait a long time; a roll does not load it once its
// bundle is quarantined or outside the scan folders, but searches instead.
struct GoneCase
{
    const char* label;
    bool quarantine;
};

class PrefetchedPickGone : public Prefetch, public ::testing::WithParamInterface<GoneCase> {};

TEST_P (PrefetchedPickGone, IsDroppedAndTheRollSearches)
{
    const auto elsewhere = homeFolder().getChildFile ("elsewhere");
    copyBundle (Effect::latency, elsewhere, "Echo");

    ChainHarness h;
    auto& p = h.processor;
    installFromList (p);
    ASSERT_TRUE (pumpUntil (pickWaits));
    const auto waiting = prefetchedFile (p);

    if (GetParam().quarantine)
    {
        varlo::catalogue::recordHelperStrike (waiting);
        varlo::catalogue::recordHelperStrike (waiting);
        ASSERT_TRUE (varlo::catalogue::isQuarantined (waiting));
    }
    else
    {
        p.setScanFolders ({ elsewhere.getFullPathName() }, false);
    }

    p.roll (0);
    EXPECT_TRUE (logged ("roll: dropped the prefetched \"VarloTestGain\" - its bundle is no longer available"));

    const auto slotId = lastSlotId (p);
    ASSERT_TRUE (waitUntilReady (p, slotId));
    EXPECT_FALSE (fileIn (p, slotId).startsWith (waiting + "/"));
    EXPECT_FALSE (logged ("roll: using prefetched "));
}

INSTANTIATE_TEST_SUITE_P (Cases, PrefetchedPickGone,
    ::testing::Values (GoneCase { "quarantined", true }, GoneCase { "outside the folders", false }),
    [] (const auto& info) { return testName (info.param.label); });

// Many bundles for the prefetch to catalogue, and rolls that open only one.
class RollBesidePrefetch : public Roll
{
protected:
    void SetUp() override
    {
        Roll::SetUp();
        copyBundle (Effect::latency, folder, "Echo");

        for (int i = 0; i < 24; ++i)
            copyBundle (Effect::gain, folder, "Many" + juce::String (i).paddedLeft ('0', 2));
    }

    ScopedEnv prefetchOn { "VARLO_PREFETCH", juce::String ("1") };
    ScopedEnv only { "VARLO_PLUGIN_FILTER", juce::String ("VarloTestLatency") };
    ScopedEnv bundle { "VARLO_BUNDLE_FILTER", juce::String ("Echo") };
};

// The prefetch goes on cataloguing batch after batch, pausing after each; a
// roll queued behind it must not wait for the whole catalogue.
TEST_F (RollBesidePrefetch, ARollDoesNotWaitBehindThePrefetchsCataloguing)
{
    VarloProcessor p;
    p.roll (0);
    const auto slotId = lastSlotId (p);
    ASSERT_TRUE (waitUntilReady (p, slotId));

    // The prefetch's follow-on batches are under way.
    ASSERT_TRUE (pumpUntil ([] { return countLines ("cache: catalogued 1 new bundle(s) in the background") >= 3; }));

    const auto serial = viewOf (p, slotId)->installSerial;
    p.roll (slotId);
    ASSERT_TRUE (waitUntilReady (p, slotId, serial));

    juce::VST3PluginFormat format;
    EXPECT_GT (varlo::catalogue::countUncataloguedBundles (format), 10)
        << "the roll waited until the prefetch had catalogued everything";
}

// A prefetch queued while the pool was busy starts after the roll that came
// meanwhile was asked for; it must still give way to that roll.
TEST_F (RollBesidePrefetch, ARollDoesNotWaitBehindAPrefetchQueuedBeforeIt)
{
    struct Blocker final : juce::ThreadPoolJob
    {
        explicit Blocker (juce::WaitableEvent& e) : ThreadPoolJob ("blocker"), release (e) {}

        JobStatus runJob() override
        {
            while (! release.wait (20) && ! shouldExit()) {}
            return jobHasFinished;
        }

        juce::WaitableEvent& release;
    };

    juce::WaitableEvent release;
    VarloProcessor p;
    p.roll (0);
    const auto slotId = lastSlotId (p);
    ASSERT_TRUE (waitUntilReady (p, slotId));

    // The install has armed the prefetch; the pool is busy when it is queued.
    auto& pool = Inspector::pool (p);
    pool.addJob (new Blocker (release), true);
    ASSERT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 2; }));

    const auto serial = viewOf (p, slotId)->installSerial;
    p.roll (slotId);
    release.signal();
    ASSERT_TRUE (waitUntilReady (p, slotId, serial, 60000));

    juce::VST3PluginFormat format;
    EXPECT_GT (varlo::catalogue::countUncataloguedBundles (format), 10)
        << "the roll waited until the prefetch had catalogued everything";
}

//==============================================================================
// The search with its draws steered: the shuffle puts the bundles in a chosen
// order, so the falling threshold can be watched. On an empty chain with no
// history the gain test effect weighs 0.55 and the latency test effect 1.0;
// over five bundles the threshold falls 0.6, 0.45, 0.3, 0.15, 0.
struct SearchCase
{
    const char* label;
    std::vector<const char*> order;   // "gain", "latency" or "empty" (a bundle with no effect)
    int chosen;                       // the position of the bundle that wins
    int opened;                       // how many bundles the search opens
};

class SteeredSearch : public Roll, public ::testing::WithParamInterface<SearchCase>
{
protected:
    void TearDown() override
    {
        varlo::roll::steerRollSearches (std::nullopt);
        Roll::TearDown();
    }
};

// The shuffle's draws that turn `walked` into `wanted` (Fisher-Yates from the end).
std::vector<int> drawsFor (juce::StringArray walked, const juce::StringArray& wanted)
{
    std::vector<int> draws;

    for (int n = walked.size() - 1; n >= 1; --n)
    {
        const auto j = walked.indexOf (wanted[n]);
        draws.push_back (j);
        walked.getReference (n).swapWith (walked.getReference (j));
    }

    return draws;
}

TEST_P (SteeredSearch, TheThresholdAcceptsAtTheRightBundleAndTheBestWinsAtTheEnd)
{
    juce::StringArray wanted;

    for (size_t i = 0; i < GetParam().order.size(); ++i)
    {
        const juce::String kind (GetParam().order[i]);
        const auto name = "Bundle" + juce::String ((int) i);
        const auto bundle = kind == "empty" ? makeBundle (folder, name + ".vst3")
                                            : copyBundle (kind == "gain" ? Effect::gain : Effect::latency, folder, name);
        wanted.add (bundle.getFullPathName());
    }

    juce::VST3PluginFormat format;
    auto draws = std::make_shared<std::vector<int>> (drawsFor (varlo::catalogue::findBundles (format), wanted));
    std::reverse (draws->begin(), draws->end());

    varlo::roll::steerRollSearches (varlo::roll::SearchDraws {
        [draws] (int) { const auto j = draws->back(); draws->pop_back(); return j; },
        [] { return 0.5; } });

    VarloProcessor p;
    p.roll (0);
    const auto slotId = lastSlotId (p);
    ASSERT_TRUE (waitUntilReady (p, slotId));

    EXPECT_TRUE (fileIn (p, slotId).startsWith (wanted[GetParam().chosen] + "/")) << fileIn (p, slotId);
    EXPECT_EQ (countLines ("scan: enumerating "), GetParam().opened);
    EXPECT_TRUE (draws->empty());
}

INSTANTIATE_TEST_SUITE_P (Cases, SteeredSearch,
    ::testing::Values (
        SearchCase { "a heavy effect first is accepted at once", { "latency", "gain", "gain", "gain", "gain" }, 0, 1 },
        SearchCase { "a lighter effect waits for the threshold to fall to it", { "gain", "gain", "latency", "empty", "empty" }, 1, 2 },
        SearchCase { "the best so far wins when no later bundle holds an effect", { "gain", "empty", "empty", "empty", "empty" }, 0, 5 },
        SearchCase { "a single bundle below the threshold still wins as the best", { "gain" }, 0, 1 }),
    [] (const auto& info) { return testName (info.param.label); });

TEST_F (Roll, TheBundleFilterDecidesWhichBundlesAreOpened)
{
    const auto kept = copyBundle (Effect::gain, folder, "Keep");
    const auto skipped = copyBundle (Effect::latency, folder, "Skip");
    const ScopedEnv filter ("VARLO_BUNDLE_FILTER", juce::String ("KEEP"));
    const auto trace = homeFolder().getChildFile ("trace.txt");
    const ScopedEnv traced ("VARLO_SCAN_TRACE_FILE", trace.getFullPathName());

    VarloProcessor p;
    p.roll (0);
    const auto slotId = lastSlotId (p);
    ASSERT_TRUE (waitUntilReady (p, slotId));

    EXPECT_TRUE (fileIn (p, slotId).startsWith (kept.getFullPathName() + "/"));
    EXPECT_TRUE (logTexts().contains ("scan: enumerating [1/1] " + kept.getFullPathName()));
    EXPECT_FALSE (varlo::catalogue::findCachedBundle (skipped.getFullPathName())) << "a bundle the filter leaves out is never opened";

    // The search's lines: each type of each opened bundle, then the choice;
    // the install adds its own line after them.
    const auto lines = readLines (trace);
    ASSERT_GE (lines.size(), 2);
    EXPECT_TRUE (lines[0].startsWith ("name=VarloTestGain|manufacturer=Varlo Tests|category=Fx|Dynamics|instrument=0|inputs="))
        << lines[0];
    EXPECT_EQ (lines[1], "SELECTED name=VarloTestGain|category=Fx|Dynamics|family=dynamics");
    EXPECT_TRUE (bytesOf (trace).contains ("\r\nSELECTED name="));
}
