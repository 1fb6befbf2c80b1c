// The chain commands on the message thread, read back through the snapshot
// and the log.

#include "tests/ChainHarness.h"

#include <atomic>
#include <limits>
#include <thread>

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
// Counts the processor's change broadcasts. It registers in its constructor and deregisters in its
// destructor, so no broadcast can reach it after the test's scope ends.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { b.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Finds a slot's view by a linear search over the snapshot. It throws when the id is absent, so a
// vanished slot fails the test instead of yielding a dangling reference.
const SlotView& viewOf (const ChainSnapshot& snapshot, int id)
{
    for (auto& v : snapshot.slots)
        if (v.id == id)
            return v;

    throw std::runtime_error ("no such slot");
}

// The slot ids in the order the snapshot lists them, which is the chain's order, for comparing
// whole orderings after moves.
std::vector<int> order (VarloProcessor& p)
{
    std::vector<int> ids;
    for (auto& v : p.getChainSnapshot().slots)
        ids.push_back (v.id);
    return ids;
}
}

// With VARLO_MAX_SLOTS at 2, a third roll is refused: the count stays 2 and the snapshot's message
// names the limit. Removing a slot makes room again, and a nonzero id from addSlot shows the add
// went through and the message was cleared.
TEST (ChainCommands, TheSlotLimitRefusesAnotherSlotWithAMessage)
{
    const ScopedEnv limit ("VARLO_MAX_SLOTS", juce::String ("2"));
    VarloProcessor p;

    p.roll (0);
    p.roll (0);
    EXPECT_EQ (p.getNumSlots(), 2);
    EXPECT_TRUE (p.getChainSnapshot().message.isEmpty());

    p.roll (0);
    EXPECT_EQ (p.getNumSlots(), 2);
    EXPECT_EQ (p.getChainSnapshot().message, "The varlo is full - 2 slots is the limit.");
    EXPECT_TRUE (logContains ("] varlo: add refused, already at 2 slots\r\n"));

    p.removeSlot (p.getChainSnapshot().slots[0].id);
    EXPECT_NE (p.addSlot(), 0);
    EXPECT_TRUE (p.getChainSnapshot().message.isEmpty());
}

// roll(0) makes a new slot, expands it and marks it rolling, broadcasting once before returning.
// Rolling slot 1 again logs generation 2, so each roll of a slot raises its generation.
TEST (ChainCommands, ARollOfANewSlotAddsItMakesItExpandedAndMarksItRolling)
{
    VarloProcessor p;
    ChangeCounter changes (p);

    p.roll (0);
    const auto snapshot = p.getChainSnapshot();
    ASSERT_EQ (snapshot.slots.size(), 1u);
    EXPECT_EQ (snapshot.expandedSlotId, snapshot.slots[0].id);
    EXPECT_EQ (snapshot.slots[0].state, (int) slotRolling);
    EXPECT_EQ (changes.count, 1) << "told synchronously";
    EXPECT_TRUE (logContains ("] ---- roll requested for slot 1 (gen 1) ----\r\n"));

    p.roll (1);
    EXPECT_TRUE (logContains ("] ---- roll requested for slot 1 (gen 2) ----\r\n"));
}

// A roll from a worker thread is posted, not run there. Right after the join the chain is still
// empty, and only pumping the message loop adds the slot, logged with the "msg" thread tag.
TEST (ChainCommands, ARollFromAnotherThreadRunsOnTheMessageThread)
{
    VarloProcessor p;
    std::thread ([&p] { p.roll (0); }).join();

    EXPECT_EQ (p.getNumSlots(), 0);
    EXPECT_TRUE (pumpUntil ([&p] { return p.getNumSlots() == 1; }));
    EXPECT_TRUE (logContains ("[msg ] ---- roll requested for slot 1"));
}

// The roll is posted, then the processor is destroyed before the loop is pumped. The posted call
// must find it gone and log nothing.
TEST (ChainCommands, APostedRollForAProcessorThatIsGoneDoesNothing)
{
    auto p = std::make_unique<VarloProcessor>();
    std::thread ([&p] { p->roll (0); }).join();
    p.reset();
    pump (50);
    EXPECT_FALSE (logContains ("roll requested"));
}

// A delta of -1 on the first slot, +1 on the last, or 0 on any slot is a no-op and logs nothing.
// The later moves swap one neighbour at a time: a b c becomes a c b, then c a b.
TEST (ChainCommands, MovesSwapNeighboursAndDoNothingAtTheEnds)
{
    VarloProcessor p;
    const auto a = p.addSlot(), b = p.addSlot(), c = p.addSlot();

    p.moveSlot (a, -1);
    p.moveSlot (c, 1);
    p.moveSlot (b, 0);
    EXPECT_EQ (order (p), (std::vector<int> { a, b, c }));
    EXPECT_FALSE (logContains ("moved"));

    p.moveSlot (c, -1);
    EXPECT_EQ (order (p), (std::vector<int> { a, c, b }));
    p.moveSlot (a, 1);
    EXPECT_EQ (order (p), (std::vector<int> { c, a, b }));
    EXPECT_TRUE (logContains ("] varlo: moved slot " + juce::String (c) + " earlier\r\n"));
    EXPECT_TRUE (logContains ("] varlo: moved slot " + juce::String (a) + " later\r\n"));
}

// Removing a slot other than the expanded one keeps the expanded id. Removing the expanded slot
// resets it to 0.
TEST (ChainCommands, RemovingTheExpandedSlotClearsTheExpandedId)
{
    VarloProcessor p;
    const auto a = p.addSlot(), b = p.addSlot();
    p.setExpandedSlot (b);
    p.removeSlot (a);
    EXPECT_EQ (p.getChainSnapshot().expandedSlotId, b);
    p.removeSlot (b);
    EXPECT_EQ (p.getChainSnapshot().expandedSlotId, 0);
    EXPECT_TRUE (logContains ("] varlo: removed slot " + juce::String (b) + "\r\n"));
}

// The solo atomics read by the audio side go back to 0 when the soloed slot is removed.
TEST (ChainCommands, RemovingTheSoloedSlotEndsTheSolo)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    p.setSolo (a, 2);
    EXPECT_EQ (viewOf (p.getChainSnapshot(), a).soloBand, 2);

    p.removeSlot (a);
    EXPECT_EQ (I::soloSlotId (p).load(), 0);
    EXPECT_EQ (I::soloBand (p).load(), 0);
}

// Only bands 1 to 3 solo. Each of 0, 4 and -1 clears a solo that was on, and soloing b clears a's,
// so at most one solo is on at a time.
TEST (ChainCommands, SoloIsClearedByAnyBandButOneToThree)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    const auto b = p.addSlot();

    for (int band : { 0, 4, -1 })
    {
        p.setSolo (a, 1);
        ASSERT_EQ (I::soloSlotId (p).load(), a);
        p.setSolo (a, band);
        EXPECT_EQ (I::soloSlotId (p).load(), 0) << band;
        EXPECT_EQ (I::soloBand (p).load(), 0) << band;
    }

    p.setSolo (b, 3);
    EXPECT_EQ (viewOf (p.getChainSnapshot(), a).soloBand, 0);
    EXPECT_EQ (viewOf (p.getChainSnapshot(), b).soloBand, 3);
    // Index 1 is b. Its wet buffer having channels shows that soloing gave it split buffers.
    EXPECT_EQ (I::slots (p)[1]->wet.getNumChannels() > 0, true) << "a soloed slot is split";
}

// Setting the state a slot already has logs nothing, whether false on a fresh slot or true twice.
// Only the two real changes log, once each.
TEST (ChainCommands, BypassIsLoggedOnlyWhenItChanges)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    p.setSlotBypassed (a, false);
    EXPECT_FALSE (logContains ("bypassed") || logContains ("enabled"));

    p.setSlotBypassed (a, true);
    p.setSlotBypassed (a, true);
    p.setSlotBypassed (a, false);
    EXPECT_TRUE (viewOf (p.getChainSnapshot(), a).bypassed == false);
    EXPECT_TRUE (logContains ("] varlo: slot " + juce::String (a) + " bypassed\r\n"));
    EXPECT_TRUE (logContains ("] varlo: slot " + juce::String (a) + " enabled\r\n"));
}

// One row of the band table: what is asked, what the snapshot must show, and the log text.
struct BandsCase
{
    float low, high;
    int mask, slopeDb;
    int expectMask, expectSlopeDb;
    const char* line; // what follows "is on "
};

class BandCommand : public ::testing::TestWithParam<BandsCase> {};

// The rows trace the mapping. Mask 0 becomes 7, every band. Mask 12 keeps only its bit 4. Slopes
// 18 and 7 become 24 and 12, yet the log names the asked slope. The view keeps the asked edges (10
// and 30000), while the log shows them limited to 20 and 23520 at 48 kHz. 150.5 is logged as 150.
TEST_P (BandCommand, MapsMaskAndSlopeAndLogsTheBands)
{
    const auto& c = GetParam();
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto a = p.addSlot();

    p.setSlotBands (a, c.low, c.high, c.mask, c.slopeDb);

    const auto view = viewOf (p.getChainSnapshot(), a);
    EXPECT_EQ (view.bandMask, c.expectMask);
    EXPECT_EQ (view.slopeDb, c.expectSlopeDb);
    EXPECT_EQ (view.lowHz, c.low);
    EXPECT_EQ (view.highHz, c.high);
    EXPECT_TRUE (logContains ("] varlo: slot " + juce::String (a) + " is on " + c.line + "\r\n")) << c.line;
}

INSTANTIATE_TEST_SUITE_P (Table, BandCommand, ::testing::Values (
    BandsCase { 200.0f, 2000.0f, 2, 6, 2, 6, "mid (200 / 2000 Hz, 6 dB)" },
    BandsCase { 200.0f, 2000.0f, 5, 12, 5, 12, "low high (200 / 2000 Hz, 12 dB)" },
    BandsCase { 150.5f, 2500.0f, 3, 18, 3, 24, "low mid (150 / 2500 Hz, 18 dB)" },
    BandsCase { 10.0f, 30000.0f, 4, 7, 4, 12, "high (20 / 23520 Hz, 7 dB)" },
    BandsCase { 200.0f, 2000.0f, 0, 0, 7, 6, "every band" },
    BandsCase { 200.0f, 2000.0f, 12, 24, 4, 24, "high (200 / 2000 Hz, 24 dB)" }),
    [] (const auto& info) { return std::to_string (info.index); });

// A change of edges alone, same mask and slope, retunes the splitter in place. It raises no chain
// version and logs no line. The splitter holds the limited edge, 20, while the view keeps the
// asked 10, and matching starts settling again. Repeating identical bands also logs nothing.
TEST (ChainCommands, MovingOnlyTheEdgesRetunesInPlaceWithoutAChainChange)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto a = p.addSlot();
    p.setSlotBands (a, 200.0f, 2000.0f, 2, 24);
    const auto version = p.getChainSnapshot().chainVersion;
    const auto lines = logLines().size();

    p.setSlotBands (a, 10.0f, 3000.0f, 2, 24);

    EXPECT_EQ (p.getChainSnapshot().chainVersion, version);
    EXPECT_EQ (logLines().size(), lines);
    EXPECT_EQ (I::slots (p)[0]->splitter.lowEdgeHz, 20.0f);
    EXPECT_EQ (I::slots (p)[0]->splitter.highEdgeHz, 3000.0f);
    EXPECT_EQ (viewOf (p.getChainSnapshot(), a).lowHz, 10.0f);
    EXPECT_TRUE (p.getMatchStatus().settling) << "the level is measured again once the edges settle";

    p.setSlotBands (a, 10.0f, 3000.0f, 2, 24);
    EXPECT_EQ (logLines().size(), lines);
}

// A band request with a NaN or infinite edge, down both the full-change path and the edges-only
// path.
struct NonFiniteBandsCase
{
    const char* label;
    float low, high;
    int mask; // 4 changes the slot's bands as well, 2 moves only the edges
};

class NonFiniteBandEdges : public ::testing::TestWithParam<NonFiniteBandsCase> {};

// Every such request is refused whole. View, mask, splitter edges and chain version all keep the
// 300 / 3000 Hz, mask 2 setup, and one refusal line is logged.
TEST_P (NonFiniteBandEdges, AreRefusedAndTheSlotKeepsItsBands)
{
    const auto& c = GetParam();
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto a = p.addSlot();
    p.setSlotBands (a, 300.0f, 3000.0f, 2, 12);
    const auto version = p.getChainSnapshot().chainVersion;

    p.setSlotBands (a, c.low, c.high, c.mask, 12);

    const auto view = viewOf (p.getChainSnapshot(), a);
    EXPECT_EQ (view.lowHz, 300.0f);
    EXPECT_EQ (view.highHz, 3000.0f);
    EXPECT_EQ (view.bandMask, 2);
    EXPECT_EQ (p.getChainSnapshot().chainVersion, version);
    EXPECT_EQ (I::slots (p)[0]->splitter.lowEdgeHz, 300.0f);
    EXPECT_EQ (I::slots (p)[0]->splitter.highEdgeHz, 3000.0f);
    EXPECT_TRUE (logContains ("] varlo: slot " + juce::String (a) + " bands refused - an edge is not a finite number\r\n"));
}

INSTANTIATE_TEST_SUITE_P (Table, NonFiniteBandEdges, ::testing::Values (
    NonFiniteBandsCase { "NaN low with new bands", std::numeric_limits<float>::quiet_NaN(), 3000.0f, 4 },
    NonFiniteBandsCase { "NaN high with new bands", 300.0f, std::numeric_limits<float>::quiet_NaN(), 4 },
    NonFiniteBandsCase { "NaN low edge only", std::numeric_limits<float>::quiet_NaN(), 3000.0f, 2 },
    NonFiniteBandsCase { "NaN high edge only", 300.0f, std::numeric_limits<float>::quiet_NaN(), 2 },
    NonFiniteBandsCase { "infinite high", 300.0f, std::numeric_limits<float>::infinity(), 2 },
    NonFiniteBandsCase { "minus infinite low", -std::numeric_limits<float>::infinity(), 3000.0f, 4 }),
    [] (const auto& info) { return testName (info.param.label); });

// The id is 100 past the only slot, so it can match no slot.
TEST (ChainCommands, ASoloIsTakenOnlyForASlotThatExists)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto a = p.addSlot();
    const auto missing = a + 100;

    // A solo click that lost the race with the slot's removal.
    p.setSolo (missing, 2);
    EXPECT_EQ (I::soloSlotId (p).load(), 0);
    EXPECT_EQ (I::soloBand (p).load(), 0);

    // Chain matching is off only while a solo is on: it still measures.
    auto block = sineBlock (0.5f);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_NE (p.getMatchStatus().state, 0);

    // With a real solo on, a solo request for a missing slot is refused. A band-0 request for the
    // same missing id still clears the solo.
    p.setSolo (a, 3);
    p.setSolo (missing, 1);
    EXPECT_EQ (I::soloSlotId (p).load(), a) << "a refused solo leaves the one that is on";
    EXPECT_EQ (I::soloBand (p).load(), 3);

    p.setSolo (missing, 0);
    EXPECT_EQ (I::soloSlotId (p).load(), 0) << "clearing needs no slot";
}

// The list is filled under its lock, as the processor reads it under that lock. It holds one entry
// at version 3.
TEST (ChainCommands, PicksOfAStaleListOrAnIndexOutOfRangeAreIgnored)
{
    VarloProcessor p;
    {
        const juce::ScopedLock sl (I::listLock (p));
        I::pluginList (p).add (describe (Effect::gain));
        I::pluginListVersion (p) = 3;
    }

    // The three picks are refused for different reasons: version 2 is stale, and index 1 and index
    // -1 are outside a one-entry list. No slot is made, and each logs its own ignored line.
    p.pick (0, 0, 2);
    p.pick (0, 1, 3);
    p.pick (0, -1, 3);
    EXPECT_EQ (p.getNumSlots(), 0);
    EXPECT_TRUE (logContains ("] pick: ignored - list version 2 is not the current 3\r\n"));
    EXPECT_EQ (logLines().size() - 3, 3) << "one ignored line for each";

    // A current pick with a first argument of 0 makes slot 1 and loads asynchronously. The slot
    // turns ready only once the message loop is pumped, and the new slot is expanded.
    p.pick (0, 0, 3);
    ASSERT_EQ (p.getNumSlots(), 1);
    EXPECT_TRUE (logContains ("] ---- pick \"VarloTestGain\" for slot 1 (gen 1) ----\r\n"));
    EXPECT_TRUE (pumpUntil ([&p] { return p.getChainSnapshot().slots[0].state == slotReady; }));
    EXPECT_EQ (p.getChainSnapshot().expandedSlotId, 1);
}

// A trim of exactly 0 gain shows as a floor of -100 dB, not as the minus infinity the decibel
// conversion would give.
TEST (ChainCommands, ATrimOfZeroShowsAsMinusOneHundredDecibels)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    I::slots (p)[0]->trim = 0.0f;
    EXPECT_EQ (viewOf (p.getChainSnapshot(), a).trimDb, -100.0f);
}

// The second call finds a slot already there and adds none.
TEST (ChainCommands, RollIfEmptyRollsOnlyAnEmptyIdleChain)
{
    VarloProcessor p;
    p.rollIfEmpty();
    EXPECT_EQ (p.getNumSlots(), 1);
    p.rollIfEmpty();
    EXPECT_EQ (p.getNumSlots(), 1);
}

// The match request is zeroed first, so the value read after the bypass can only come from that
// change. The bypass raises the chain version by exactly one.
TEST (ChainCommands, ChainChangesRaiseTheVersionAndAskForAFreshMatch)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    const auto version = p.getChainSnapshot().chainVersion;
    I::matchRequest (p) = 0;

    p.setSlotBypassed (a, true);
    EXPECT_EQ (p.getChainSnapshot().chainVersion, version + 1);
    EXPECT_EQ (I::matchRequest (p).load(), 7);
}

//==============================================================================
// The editor takes a snapshot on every tick while the audio thread runs: the
// snapshot must never be the reason a block passes through unprocessed.
TEST (ChainSnapshot, TakenWithoutPauseOnTheMessageThreadItLetsNoBlockPassDry)
{
    // Four gain slots at 64-sample blocks, one at +6 dB. A long preset name on it makes each
    // snapshot's copy slower, which widens the window for a clash with the audio thread.
    const PlainChainEnvironment plain;
    ChainHarness chain (48000.0, 64);
    const auto louder = chain.addGain (6.0f);

    for (int i = 0; i < 3; ++i)
        chain.addGain (0.0f);

    {
        const juce::ScopedLock sl (I::chainLock (chain.processor));
        chain.slot (louder).preset = "A preset name long enough to take its time to copy";
    }

    const auto input = sineBlock (0.25f, 2, 64);
    const auto peakIndex = 12; // a quarter period of 1 kHz at 48 kHz

    for (int i = 0; i < 8; ++i)
        chain.run (input);

    // +6 dB on a 0.25 peak gives about 0.5, so the processed chain is told apart from the dry
    // input at the peak sample.
    ASSERT_NEAR (chain.run (input).getSample (0, peakIndex), 0.5f, 0.01f) << "the chain is heard";

    std::atomic<bool> finished { false };
    int dryBlocks = 0;

    // Stands in for the audio thread. A block whose peak sample equals the input exactly has
    // passed dry, and that count must stay 0.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int block = 0; block < 20000; ++block)
        {
            buffer.makeCopyOf (input, true);
            chain.processor.processBlock (buffer, midi);

            if (buffer.getSample (0, peakIndex) == input.getSample (0, peakIndex))
                ++dryBlocks;
        }

        finished = true;
    });

    int snapshots = 0;

    // Snapshots are taken back to back for as long as audio runs. More than 100 whole four-slot
    // snapshots prove the two threads really overlapped.
    while (! finished.load())
    {
        const auto snapshot = chain.processor.getChainSnapshot();
        snapshots += snapshot.slots.size() == 4 ? 1 : 0;
    }

    audio.join();

    EXPECT_GT (snapshots, 100);
    EXPECT_EQ (dryBlocks, 0);
}

TEST (ChainSnapshot, AnotherThreadGetsAWholeCopy)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    p.addSlot();
    p.setSlotBypassed (a, true);
    I::slots (p)[0]->preset = "kept";

    std::atomic<bool> done { false };
    ChainSnapshot fromWorker;

    // The main thread waits by pumping the message loop before joining. It then checks that id,
    // bypass, preset and chain version all arrived in the worker's copy.
    std::thread worker ([&] { fromWorker = p.getChainSnapshot(); done = true; });
    EXPECT_TRUE (pumpUntil ([&done] { return done.load(); }));
    worker.join();

    ASSERT_EQ (fromWorker.slots.size(), 2u);
    EXPECT_EQ (fromWorker.slots[0].id, a);
    EXPECT_TRUE (fromWorker.slots[0].bypassed);
    EXPECT_EQ (fromWorker.slots[0].preset, "kept");
    EXPECT_EQ (fromWorker.chainVersion, p.getChainSnapshot().chainVersion);
}
