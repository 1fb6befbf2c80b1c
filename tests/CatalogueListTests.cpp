// Background cataloguing and the catalogue list: real test bundles copied
// under new names into a temporary scan folder, opened in this process.

#include "catalogue/BundleWalk.h"
#include "catalogue/CatalogueJob.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "processor/VarloProcessor.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// Counts exact matches only, unlike countLogTexts, which matches a prefix.
int countOf (const juce::String& text)
{
    int n = 0;

    for (const auto& line : logTexts())
        if (line == text)
            ++n;

    return n;
}

using Completion = CatalogueCompletion;
using CatalogueList = ScanFolderTest;
}

TEST_F (CatalogueList, BatchesOfOneFillTheListUntilTheCatalogueIsComplete)
{
    for (auto name : { "Cello", "Alto", "Bass" })
        copyBundle (Effect::gain, folder, name);

    VarloProcessor p;
    // Version 0 before any list has been published.
    EXPECT_EQ (p.getListStatus().version, 0);

    // Built before the request so that only completions after it are counted.
    const Completion done;
    p.requestPluginList();
    ASSERT_TRUE (done.wait (p));

    const auto status = p.getListStatus();
    EXPECT_EQ (status.count, 3);
    EXPECT_EQ (status.remaining, 0);
    EXPECT_FALSE (status.scanning);
    EXPECT_GT (status.version, 0);

    // Without helpers every batch holds one bundle.
    EXPECT_EQ (countOf ("cache: catalogued 1 new bundle(s) in the background"), 3);
    EXPECT_TRUE (logTexts().contains ("list: catalogue complete - 3 plug-in(s)"));

    juce::StringArray files;
    for (const auto& d : p.getPluginList())
        files.add (juce::File (d.fileOrIdentifier).getFileName());

    EXPECT_EQ (files, (juce::StringArray { "Alto.vst3", "Bass.vst3", "Cello.vst3" }))
        << "same maker and name: the cache's order, which is the path order";
    EXPECT_TRUE (getPluginCacheFile().existsAsFile());
}

TEST_F (CatalogueList, TheVersionMovesOnlyWhenTheListChanges)
{
    copyBundle (Effect::gain, folder, "One");

    VarloProcessor p;
    {
        const Completion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p));
    }
    const auto first = p.getListStatus().version;

    // Asked again with nothing new, and a new bundle that holds no effect.
    makeBundle (folder, "Empty.vst3");
    {
        const Completion done;
        p.rescan();
        ASSERT_TRUE (done.wait (p));
    }
    EXPECT_TRUE (logTexts().contains ("scan: re-walking the folders on request"));
    EXPECT_EQ (p.getListStatus().version, first);
    EXPECT_EQ (p.getListStatus().count, 1);

    // A new effect is found by a rescan, not before.
    copyBundle (Effect::latency, folder, "Two");
    {
        const Completion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p));
    }
    // requestPluginList reuses the held walk, which does not yet include Two.vst3.
    EXPECT_EQ (p.getListStatus().count, 1) << "the walked list is kept until a rescan";

    {
        const Completion done;
        p.rescan();
        ASSERT_TRUE (done.wait (p));
    }
    EXPECT_EQ (p.getListStatus().count, 2);
    // One list change, one version step.
    EXPECT_EQ (p.getListStatus().version, first + 1);
}

TEST_F (CatalogueList, ABundleChangedOnDiskIsCataloguedAgain)
{
    const auto bundle = copyBundle (Effect::gain, folder, "One");

    VarloProcessor p;
    {
        const Completion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p));
    }
    ASSERT_EQ (countOf ("cache: catalogued 1 new bundle(s) in the background"), 1);

    // On Linux a bundle's time is its folder's.
    bundle.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1));
    {
        const Completion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p));
    }
    EXPECT_EQ (countOf ("cache: catalogued 1 new bundle(s) in the background"), 2);
    EXPECT_EQ (p.getListStatus().count, 1);
}

TEST_F (CatalogueList, ABundleQuarantinedAfterTheWalkDoesNotKeepTheJobGoing)
{
    copyBundle (Effect::gain, folder, "Good");
    const auto bad = copyBundle (Effect::latency, folder, "Bad");

    VarloProcessor p;
    juce::VST3PluginFormat format;
    // Walks now, so the held list names Bad before it is quarantined.
    ASSERT_EQ (findBundles (format).size(), 2);

    // Two strikes are what it takes here for isQuarantined to answer true.
    recordHelperStrike (bad.getFullPathName());
    recordHelperStrike (bad.getFullPathName());
    ASSERT_TRUE (isQuarantined (bad.getFullPathName()));

    const Completion done;
    p.requestPluginList();
    // A 10 second limit, so a job still waiting on the quarantined bundle fails the test.
    EXPECT_TRUE (done.wait (p, 10000)) << "the job must reach its end with only a quarantined bundle left";
    EXPECT_EQ (p.getListStatus().count, 1);
}

// The walked list names a bundle until the next rescan, even after the
// bundle is deleted; one that cannot be opened any more is nothing left to do.
TEST_F (CatalogueList, ABundleDeletedAfterTheWalkDoesNotKeepTheJobGoing)
{
    copyBundle (Effect::gain, folder, "Kept");
    const auto gone = copyBundle (Effect::latency, folder, "Gone");

    VarloProcessor p;
    {
        const Completion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p));
    }

    // The held walk still names Gone; only opening it shows that it is gone.
    ASSERT_TRUE (gone.deleteRecursively());

    const Completion done;
    p.requestPluginList();
    EXPECT_TRUE (done.wait (p, 10000)) << "the job must reach its end with only a deleted bundle left";
    EXPECT_EQ (p.getListStatus().remaining, 0);
    EXPECT_EQ (p.getListStatus().count, 1);
}

TEST_F (CatalogueList, AChainChangeDoesNotStopTheCatalogue)
{
    for (auto name : { "One", "Two", "Three", "Four" })
        copyBundle (Effect::gain, folder, name);

    VarloProcessor p;
    const Completion done;
    p.requestPluginList();

    // Chain changes while the batches are queued or running.
    const auto slotId = p.addSlot();
    p.setSlotBypassed (slotId, true);
    p.removeSlot (slotId);

    ASSERT_TRUE (done.wait (p));
    EXPECT_EQ (p.getListStatus().count, 4);
    EXPECT_EQ (p.getListStatus().remaining, 0);
}

TEST_F (CatalogueList, APickNamesAnEntryByIndexAndTheListVersionItWasShownWith)
{
    copyBundle (Effect::gain, folder, "Picked");

    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    {
        const Completion done;
        p.requestPluginList();
        ASSERT_TRUE (done.wait (p));
    }
    const auto version = p.getListStatus().version;

    // A version one behind the current is refused and logged, and no slot is added.
    p.pick (0, 0, version - 1);
    EXPECT_EQ (p.getNumSlots(), 0);
    EXPECT_TRUE (logTexts().contains ("pick: ignored - list version " + juce::String (version - 1)
                                      + " is not the current " + juce::String (version)));

    p.pick (0, 0, version);
    // The matching version adds a slot, loaded asynchronously; the test pumps until it is ready.
    ASSERT_TRUE (pumpUntil ([&] { auto s = p.getChainSnapshot(); return s.slots.size() == 1 && s.slots[0].state == slotReady; }));
    const auto* instance = p.getSlotPlugin (p.getChainSnapshot().slots[0].id);
    ASSERT_NE (instance, nullptr);
    // The description names the module inside the bundle, hence the slash after the bundle's name.
    EXPECT_TRUE (instance->getPluginDescription().fileOrIdentifier.contains ("/Picked.vst3/"));
    p.releaseResources();
}

TEST_F (CatalogueList, TheListHoldsListableEffectsInsideTheScanFoldersSortedByMakerThenName)
{
    const auto elsewhere = homeFolder().getChildFile ("elsewhere");
    // A fixed time, written below as each entry's modTime, so every cache entry matches its bundle
    // on disk.
    const auto when = juce::Time (2026, 0, 1, 12, 0);

    struct Entry { const char* bundle; const char* name; const char* maker; bool instrument; bool inside; };
    const Entry entries[] = {
        { "b1.vst3", "Zeta",   "beta",  false, true },
        { "b2.vst3", "Alpha",  "Beta",  false, true },
        { "a1.vst3", "Middle", "alpha", false, true },
        { "a2.vst3", "Synth",  "alpha", true,  true },
        { "x1.vst3", "Away",   "Aaa",   false, false },
    };

    // A cache written by hand, so the list is built from it with no bundle being opened.
    juce::XmlElement root ("VARLOPLUGINCACHE");
    root.setAttribute ("version", "1");

    for (const auto& e : entries)
    {
        const auto bundle = makeBundle (e.inside ? folder : elsewhere, e.bundle, when);
        auto d = vst3Type (e.name, bundle.getFullPathName(), e.instrument ? "Instrument" : "Fx", e.maker);
        d.isInstrument = e.instrument;

        auto* element = root.createNewChildElement ("BUNDLE");
        element->setAttribute ("path", bundle.getFullPathName());
        element->setAttribute ("modTime", juce::String (bundle.getLastModificationTime().toMilliseconds()));
        element->addChildElement (d.createXml().release());
    }

    getPluginCacheFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (root.writeTo (getPluginCacheFile()));

    juce::StringArray names;
    for (const auto& d : buildPluginList())
        names.add (d.manufacturerName + "/" + d.name);

    // Trace: Synth is an instrument and x1 lies outside the scan folder; makers sort without case,
    // so "beta" and "Beta" tie and the name decides, Alpha before Zeta.
    EXPECT_EQ (names, (juce::StringArray { "alpha/Middle", "Beta/Alpha", "beta/Zeta" }));
}

TEST (CataloguePacing, PausesFollowTheBatchTimeWithoutHelpers)
{
    struct Row { double elapsed; bool forCatalogue; int expected; };
    // Each row gives a batch time in ms, whether it is a catalogue batch or a prefetch, and the
    // expected pause; e.g. 1000 ms gives 500 for the catalogue and 1000 for a prefetch.
    const Row rows[] = {
        { 30.0, true, 50 }, { 1000.0, true, 500 }, { 5000.0, true, 2000 },
        { 10.0, false, 250 }, { 1000.0, false, 1000 }, { 10000.0, false, 4000 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (pacingDelayMs (r.elapsed, r.forCatalogue), r.expected) << r.elapsed << (r.forCatalogue ? " catalogue" : " prefetch");

    EXPECT_EQ (helperBatchSize (2), 1);
}

//==============================================================================
namespace
{
// Asks for the list and waits until the catalogue is complete.
void catalogueAll (VarloProcessor& p)
{
    const Completion done;
    p.requestPluginList();
    // ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE (done.wait (p));
}

// Holds the first list built on another thread than this one (the message
// thread) at the end of its build, until the test lets it go.
class HeldListBuild
{
public:
    HeldListBuild()
    {
        // Skips builds on the message thread and every build after the first held one; the held
        // build signals and then waits up to 60 s.
        setListBuiltHook ([this]
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread() || held.exchange (true))
                return;

            reached.signal();
            release.wait (60000);
        });
    }

    ~HeldListBuild()
    {
        // Released before the hook is cleared, so a held build does not keep waiting after the
        // test ends.
        letGo();
        setListBuiltHook ({});
    }

    // Pumps the message loop while it polls, so work posted to the message thread can still run
    // during the wait, for up to 20 s.
    bool waitUntilHeld() { return pumpUntil ([this] { return reached.wait (0); }, 20000); }
    void letGo()         { release.signal(); }

private:
    std::atomic<bool> held { false };
    // Both events reset only by hand, so once signalled they stay signalled.
    juce::WaitableEvent reached { true }, release { true };
};
}

// The last batch found nothing to do, and its job publishes the list before
// it ends; a rescan that finds a new bundle comes in just then.
TEST_F (CatalogueList, ARescanBetweenTheLastBatchAndTheJobsEndIsCatalogued)
{
    copyBundle (Effect::gain, folder, "One");

    VarloProcessor p;
    catalogueAll (p);

    HeldListBuild held;
    p.requestPluginList();
    // The job has built its list and is held before it ends.
    ASSERT_TRUE (held.waitUntilHeld());

    copyBundle (Effect::latency, folder, "Two");
    // Arrives while the held job is still running, so it must be picked up by that job and not
    // start another.
    p.rescan();
    EXPECT_TRUE (p.getListStatus().scanning) << "the job has not ended, so the rescan started none";

    const Completion done;
    held.letGo();
    ASSERT_TRUE (done.wait (p));

    EXPECT_EQ (p.getListStatus().count, 2);
    EXPECT_EQ (p.getListStatus().remaining, 0);
    EXPECT_EQ (countOf ("list: catalogue complete - 2 plug-in(s)"), 1);
    // The held job's own list, built before Two existed, does not log a completion for one
    // plug-in.
    EXPECT_EQ (countOf ("list: catalogue complete - 1 plug-in(s)"), 1) << "only the first catalogue; the held job did not complete it";
}

// A list built on a worker from the cache as it was is shown after one built
// from the cache as it is now.
TEST_F (CatalogueList, AListBuiltBeforeTheOneShownDoesNotReplaceIt)
{
    copyBundle (Effect::gain, folder, "One");

    VarloProcessor p;
    catalogueAll (p);
    const auto version = p.getListStatus().version;

    HeldListBuild held;
    // This thread's build of the list, made from the cache before Two is stored, is held at its
    // end.
    std::thread older ([&] { p.publishPluginList(); });
    const auto reached = held.waitUntilHeld();

    const auto two = makeBundle (folder, "Two.vst3");
    storeCachedBundle (two.getFullPathName(), { two.getLastModificationTime().toMilliseconds(),
                                                { vst3Type ("Two", two.getFullPathName()) } });
    // Built on the message thread, so the hook does not hold it; this list, with two entries, is
    // shown first.
    p.publishPluginList();

    held.letGo();
    older.join();
    ASSERT_TRUE (reached);

    EXPECT_EQ (p.getListStatus().count, 2);
    // The older list was dropped when released: the count stays at 2 and the version moves once.
    EXPECT_EQ (p.getListStatus().version, version + 1);
}
