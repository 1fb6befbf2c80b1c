// The audio path with real hosted VST3 test effects, loaded through the
// asynchronous load path and driven through processBlock.

#include "tests/ChainHarness.h"
#include "tests/FakeInstance.h"

#include <thread>

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
void warmUp (ChainHarness& chain)
{
    // A chain change asks the chain stage to fade in; with a fade of 0 ms
    // that takes one block.
    chain.run (silence());
}

float gainOf (float decibels) { return juce::Decibels::decibelsToGain (decibels); }

juce::AudioBuffer<float> scaled (juce::AudioBuffer<float> b, float gain)
{
    b.applyGain (gain);
    return b;
}
}

// A second thread takes the chain lock and keeps it until after the block has run. If the audio
// path waited for that lock, run would never return, because release is only set once run is done.
// The block must therefore come back untouched while the lock is taken elsewhere.
TEST (AudioPath, ABusyChainLockPassesTheBlockThroughUntouched)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.addGain (6.0f);
    warmUp (chain);

    const auto input = noiseBlock (0.5f);
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (I::chainLock (chain.processor));
        held = true;
        while (! release) std::this_thread::yield();
    });

    while (! held) std::this_thread::yield();
    const auto output = chain.run (input);
    release = true;
    holder.join();

    expectSame (output, input);
    // With the lock free again, the very next block gets the slot's 6 dB. Skipping the chain
    // affects only the block that found the lock taken.
    expectSame (chain.run (input), scaled (input, gainOf (6.0f)), 1.0e-5f);
}

// After releaseResources the processor still takes blocks, and it returns them as they came in,
// without the slot's gain.
TEST (AudioPath, AnUnpreparedProcessorPassesTheBlockThroughUntouched)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.addGain (6.0f);
    warmUp (chain);

    chain.processor.releaseResources();
    const auto input = noiseBlock (0.5f);
    expectSame (chain.run (input), input);
}

// Two cases are checked: a chain with no slots, and a chain whose one slot is bypassed. The second
// warm-up is needed because the bypass is itself a chain change, which asks for a fade-in block.
TEST (AudioPath, EmptyAndBypassedChainsChangeNothing)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    warmUp (chain);
    const auto input = noiseBlock (0.5f);
    expectSame (chain.run (input), input);

    const auto id = chain.addGain (6.0f);
    chain.processor.setSlotBypassed (id, true);
    warmUp (chain);
    expectSame (chain.run (input), input);
}

// The second check uses exact equality, so channel 1 must be a copy of channel 0's processed
// output. A mono effect's one channel is therefore heard on both sides, with channel 0 raised by
// the 6 dB gain.
TEST (AudioPath, AMonoEffectInAStereoChainIsHeardOnBothChannels)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.add (Effect::mono);
    setGainDb (chain.instance (id), 6.0f);
    warmUp (chain);

    auto input = noiseBlock (0.25f);
    const auto output = chain.run (input);

    for (int i = 0; i < 512; ++i)
    {
        ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i) * gainOf (6.0f), 1.0e-5f);
        ASSERT_EQ (output.getSample (1, i), output.getSample (0, i));
    }
}

// While setPoison is 2 or 1, the block comes out bit-for-bit as it went in. Setting it back to 0
// brings the 6 dB gain back on the next block, so the slot has stayed in the chain.
TEST (AudioPath, ANonFiniteBlockIsDroppedAndTheNextOneProcessed)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.add (Effect::gain);
    auto& effect = chain.instance (id);
    setGainDb (effect, 6.0f);
    warmUp (chain);

    const auto input = noiseBlock (0.25f);

    setPoison (effect, 2);
    expectSame (chain.run (input), input);

    setPoison (effect, 1);
    expectSame (chain.run (input), input);

    setPoison (effect, 0);
    expectSame (chain.run (input), scaled (input, gainOf (6.0f)), 1.0e-5f);

    // The report is logged asynchronously, so the events are pumped until it appears. It must name
    // the effect and carry the slot id.
    EXPECT_TRUE (pumpUntil ([id] { return logContains ("] match: \"VarloTestGain\" (slot " + juce::String (id)
                                                       + ") returned a non-finite sample - block dropped, chain carried on around it"); }));
}

// Reports are counted across every logged line, so each EXPECT_EQ checks the total so far. The
// totals are 1 after eight poisoned blocks, still 1 after four blocks with the other poison value,
// and 2 once a clean block has come between.
TEST (AudioPath, AnEffectThatKeepsReturningNonFiniteSamplesIsReportedOncePerRun)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.add (Effect::gain);
    auto& effect = chain.instance (id);
    warmUp (chain);

    // This counts every log line that mentions a non-finite sample. The log is read afresh on each
    // call.
    const auto reports = []
    {
        int count = 0;

        for (const auto& line : logLines())
            count += line.contains ("returned a non-finite sample") ? 1 : 0;

        return count;
    };

    // Each block is given time to be reported before the next one comes.
    const auto runBlocks = [&] (int poison, int blocks)
    {
        setPoison (effect, poison);

        for (int block = 0; block < blocks; ++block)
        {
            chain.run (noiseBlock (0.25f));
            pump (40);
        }
    };

    runBlocks (1, 8);
    EXPECT_EQ (reports(), 1);

    runBlocks (2, 4);
    EXPECT_EQ (reports(), 1) << "an infinity after a NaN is the same run";

    runBlocks (0, 1);
    runBlocks (1, 4);
    EXPECT_EQ (reports(), 2) << "a finite block ends the run";
}

// +30 dB on a 0.5 sine would peak near 15.8. The ceiling holds it to a magnitude of exactly 2.0,
// which is the +6 dBFS named in the log line.
TEST (AudioPath, TheCeilingClampsProcessedOutputToSixDecibels)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.addGain (30.0f);
    warmUp (chain);

    const auto output = chain.run (sineBlock (0.5f));
    EXPECT_FLOAT_EQ (output.getMagnitude (0, 512), 2.0f);

    EXPECT_TRUE (pumpUntil ([] { return logContains ("] match: the chain ran past the output ceiling - clamped to +6 dBFS"); }));

    // A block that no slot's output reached is not clamped.
    chain.processor.setSlotBypassed (id, true);
    warmUp (chain);
    // A 3.0 sine is already above the ceiling. It passes unchanged because no slot processed it,
    // so no clamp applies.
    auto loud = sineBlock (3.0f);
    EXPECT_FLOAT_EQ (chain.run (loud).getMagnitude (0, 512), loud.getMagnitude (0, 512));
}

// Each MIDI effect adds one note-on. Finding two after a cleared buffer shows that the second
// effect got the first one's MIDI and kept it.
TEST (AudioPath, EffectsPassMidiFromSlotToSlot)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.add (Effect::midi);
    chain.add (Effect::midi);
    warmUp (chain);

    chain.midi.clear();
    chain.run (noiseBlock (0.1f));

    int noteOns = 0;
    for (const auto metadata : chain.midi)
        noteOns += metadata.getMessage().isNoteOn() ? 1 : 0;

    EXPECT_EQ (noteOns, 2);
}

//==============================================================================
namespace
{
// What the slot's splitter makes of a signal, rebuilt beside it.
struct ReferenceSplit
{
    // This mirrors the slot's splitter at 48 kHz, stereo, with the same edges and slope. reset
    // starts its filter state from zero, so feeding it the same blocks in the same order keeps it
    // in step with the slot.
    explicit ReferenceSplit (int slopeIndex, float low = 200.0f, float high = 2000.0f)
    {
        splitter.sampleRate = 48000.0;
        splitter.channels.resize (2);
        splitter.prepareFilters (48000.0, 2);
        splitter.lowEdgeHz = low;
        splitter.highEdgeHz = high;
        splitter.slopeIndex = slopeIndex;
        splitter.updateCoefficients();
        splitter.reset();
    }

    // bands[0], bands[1] and bands[2] are the low, mid and high bands, each stereo and as long as
    // the input.
    std::array<juce::AudioBuffer<float>, 3> split (const juce::AudioBuffer<float>& in)
    {
        std::array<juce::AudioBuffer<float>, 3> bands { juce::AudioBuffer<float> (2, in.getNumSamples()),
                                                        juce::AudioBuffer<float> (2, in.getNumSamples()),
                                                        juce::AudioBuffer<float> (2, in.getNumSamples()) };
        splitter.process (in, bands[0], bands[1], bands[2], in.getNumSamples());
        return bands;
    }

    BandSplitter splitter;
};
}

// The latency effect sits on the mid band only (mask 2, 24 dB slope). The reference expects the
// sum of the three reference bands, each delayed by the effect's 256 samples.
TEST (AudioPath, ALatentEffectOnTheMidBandHearsItsOtherBandsDelayedByItsLatency)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.add (Effect::latency);
    chain.processor.setSlotBands (id, 200.0f, 2000.0f, 2, 24);
    warmUp (chain);

    ReferenceSplit reference (2);
    std::vector<float> expected, produced;

    for (int block = 0; block < 8; ++block)
    {
        // The last argument gives each block different noise, so a misaligned delay cannot line up
        // by accident.
        const auto input = noiseBlock (0.5f, 2, 512, block + 1);
        const auto bands = reference.split (input);

        for (int i = 0; i < 512; ++i)
            expected.push_back (bands[0].getSample (0, i) + bands[1].getSample (0, i) + bands[2].getSample (0, i));

        const auto output = chain.run (input);
        for (int i = 0; i < 512; ++i)
            produced.push_back (output.getSample (0, i));
    }

    // The whole split signal comes out 256 samples late: the mid band through
    // the effect, the low and high bands through the slot's delay.
    for (size_t i = 0; i + 256 < expected.size(); ++i)
        ASSERT_NEAR (produced[i + 256], expected[i], 1.0e-5f) << "sample " << i;

    // These first 256 samples come out of the delays, which held only the silent warm-up block.
    for (size_t i = 0; i < 256; ++i)
        ASSERT_NEAR (produced[i], 0.0f, 1.0e-6f);
}

// Which band is which: sines well inside the low, mid and high bands (edges
// at 100 and 4000 Hz) through a +6 dB effect on each band mask. A sine is
// twice as loud when its band is in the mask and as loud as it went in when
// not; the gentler slopes let more of the neighbouring bands through.
struct BandCase
{
    // The slope in dB per octave that is handed to setSlotBands.
    int slopeDb;
    // This is how far the peak-to-input ratio may stray from 2 or 1. The 6 dB slope leaks most
    // from the neighbouring bands, so it gets the widest margin.
    float tolerance;
};

// Lets GoogleTest print a case as, for example, "12 dB" in its failure messages.
void PrintTo (const BandCase& c, std::ostream* os) { *os << c.slopeDb << " dB"; }

class WhichBandIsWhich : public ::testing::TestWithParam<BandCase> {};

TEST_P (WhichBandIsWhich, ASineIsProcessedExactlyWhenItsBandIsInTheMask)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.addGain (6.0f);
    warmUp (chain);

    // The mid sine at 632 Hz sits near the geometric mean of the edges, since the square root of
    // 100 × 4000 is about 632. The low and high sines lie roughly two octaves outside the edges,
    // at 20 Hz and 15001 Hz.
    const struct { const char* band; int bit; double hz; } sines[] { { "low", 1, 20.0 },
                                                                      { "mid", 2, 632.0 },
                                                                      { "high", 4, 15001.0 } };
    // The offset carries on across every block, band and mask, so each sine stays continuous and
    // no new block starts with a phase jump.
    int offset = 0;

    for (int mask = 1; mask <= 7; ++mask)
    {
        chain.processor.setSlotBands (id, 100.0f, 4000.0f, mask, GetParam().slopeDb);

        for (const auto& sine : sines)
        {
            // Settle, then take the peak over several periods of the lowest sine.
            float peak = 0.0f;

            // Of the 48 blocks, blocks 32 to 47 give 8192 samples. That covers about 3.4 periods
            // of the 20 Hz sine, whose period is 2400 samples, so its true peak is caught.
            for (int block = 0; block < 48; ++block, offset += 512)
            {
                const auto output = chain.run (sineBlock (0.25f, 2, 512, sine.hz, 48000.0, offset));

                if (block >= 32)
                    peak = juce::jmax (peak, output.getMagnitude (0, 512)); // both channels
            }

            // The expected ratio is about 1.995 when the sine's bit is in the mask, and 1
            // otherwise.
            const auto expected = (mask & sine.bit) != 0 ? gainOf (6.0f) : 1.0f;
            EXPECT_NEAR (peak / 0.25f, expected, GetParam().tolerance) << "mask " << mask << ", " << sine.band << " sine";
        }
    }
}

// Each case is named after its slope, for example "24dB".
INSTANTIATE_TEST_SUITE_P (Slopes, WhichBandIsWhich,
                          ::testing::Values (BandCase { 6, 0.15f }, BandCase { 12, 0.05f }, BandCase { 24, 0.02f }),
                          [] (const auto& info) { return std::to_string (info.param.slopeDb) + "dB"; });

// Soloing band 1 yields the low band of the slot's input. The effect's 12 dB does not appear in
// the result, since the output matches bands[0] of the unprocessed input.
TEST (AudioPath, ASoloedBandIsThatBandOfTheSlotsInput)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    const auto id = chain.addGain (12.0f);
    chain.processor.setSolo (id, 1);
    warmUp (chain);

    ReferenceSplit reference (2);
    // The reference is fed the same silent block the chain got when it warmed up, so both
    // splitters have seen identical samples.
    reference.split (silence()); // the warm-up block

    for (int block = 0; block < 4; ++block)
    {
        const auto input = noiseBlock (0.5f, 2, 512, block + 1);
        const auto bands = reference.split (input);
        expectSame (chain.run (input), bands[0], 1.0e-5f);
    }

    EXPECT_EQ (chain.processor.getMatchStatus().state, 0);
}

// The edges are written straight into the slot and then prepareSlotDsp is called, which avoids
// setSlotBands. The expected output is the low and high bands plus the mid band raised 6 dB, split
// at 200 and 2000 Hz, so each non-finite edge acts as 200 or 2000.
TEST (AudioPath, ANonFiniteBandEdgeWorksAsItsDefault)
{
    // Edges that reached the slot from before any check: the effect still
    // works on its band, and a soloed band reaches the host as numbers.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> edges[] { { nan, nan }, { inf, 2000.0f }, { 200.0f, -inf } };

    for (const auto& [low, high] : edges)
    {
        SCOPED_TRACE (juce::String (low) + " / " + juce::String (high));
        const PlainChainEnvironment env;
        ChainHarness chain;
        const auto id = chain.addGain (6.0f);
        chain.processor.setSlotBands (id, 200.0f, 2000.0f, 2, 24);
        chain.slot (id).lowHz = low;
        chain.slot (id).highHz = high;
        I::prepareSlotDsp (chain.processor, chain.slot (id));
        warmUp (chain);

        ReferenceSplit reference (2);
        reference.split (silence());

        for (int block = 0; block < 3; ++block)
        {
            const auto input = noiseBlock (0.5f, 2, 512, block + 1);
            auto bands = reference.split (input);
            bands[0].addFrom (0, 0, bands[2], 0, 0, 512);
            bands[0].addFrom (1, 0, bands[2], 1, 0, 512);
            bands[0].addFrom (0, 0, bands[1], 0, 0, 512, gainOf (6.0f));
            bands[0].addFrom (1, 0, bands[1], 1, 0, 512, gainOf (6.0f));
            expectSame (chain.run (input), bands[0], 1.0e-5f);
        }

        // Soloing band 2 with the same bad edges must still give finite samples that are not near
        // silence (peak above 0.01).
        chain.processor.setSolo (id, 2);
        const auto soloed = chain.run (noiseBlock (0.5f));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (soloed.getSample (ch, i))) << "channel " << ch << " sample " << i;

        EXPECT_GT (soloed.getMagnitude (0, 512), 0.01f);
    }
}

// The processor was prepared for 512 samples, so the 1300-sample block runs through the slots as
// pieces of 512, 512 and 276. The gain has to cover all of them.
TEST (AudioPath, ABlockLongerThanPreparedRunsThroughTheSlotsInPieces)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.addGain (6.0f);
    chain.add (Effect::midi);
    warmUp (chain);

    const auto input = noiseBlock (0.5f, 2, 1300);
    chain.midi.clear();
    const auto output = chain.run (input);

    expectSame (output, scaled (input, gainOf (6.0f)), 1.0e-5f);

    // One note from the MIDI effect for each of the three pieces, at their starts.
    std::vector<int> positions;
    for (const auto metadata : chain.midi)
        positions.push_back (metadata.samplePosition);

    EXPECT_EQ (positions, (std::vector<int> { 0, 512, 1024 }));
}

// With VARLO_ARRIVAL_MATCH set to 0, 400 blocks of a 1 kHz sine are run. Together they span 204800
// samples, about 4.3 s. By then the match has reached state 3 with about +20 dB held against the
// effect's -20 dB.
TEST (AudioPath, ABlockLongerThanPreparedGetsTheHeldChainGainOnlyThroughTheSlots)
{
    // A quiet effect makes the chain hold a large gain; an oversized block
    // must not get that gain without the effect that it makes up for.
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    ChainHarness chain;
    chain.addGain (-20.0f);

    for (int block = 0; block < 400; ++block)
        chain.run (sineBlock (0.5f, 2, 512, 1000.0, 48000.0, block * 512));

    ASSERT_EQ (chain.processor.getMatchStatus().state, 3);
    ASSERT_NEAR (chain.processor.getMatchStatus().gainDb, 20.0f, 0.1f);

    // The 2048-sample block is four times the prepared size. Its peak stays at the input's 0.5
    // because the -20 dB effect and the +20 dB gain cancel; the gain without the effect would give
    // about 5.
    const auto output = chain.run (sineBlock (0.5f, 2, 2048, 1000.0, 48000.0, 400 * 512));
    EXPECT_NEAR (output.getMagnitude (0, 2048), 0.5f, 0.01f);
}

//==============================================================================
TEST (Arrival, AnEffectIsMeasuredUnheardThenTrimmedAndFadedIn)
{
    // VARLO_MATCH is 0 and the match fade is set to 0 ms. The slot's own measure, trim and fade-in
    // are then what change the output.
    const ScopedEnv match ("VARLO_MATCH", juce::String ("0"));
    const ScopedEnv fade ("VARLO_MATCH_FADE_MS", juce::String ("0"));
    ChainHarness chain;
    const auto id = chain.addGain (6.0f);
    EXPECT_TRUE (chain.slot (id).measuring);
    warmUp (chain);

    // 1.5 s of input above the floor at 48 kHz: 72000 samples, 141 blocks.
    int blocks = 0;
    while (chain.slot (id).measuring && blocks < 1000)
    {
        const auto input = sineBlock (0.25f, 2, 512, 1000.0, 48000.0, blocks * 512);
        expectSame (chain.run (input), input);
        ++blocks;
    }

    // The slot measures for 72000 samples, and 72000 / 512 = 140.6, so measuring ends on the 141st
    // block. Every measured block came out unchanged, which shows the effect went unheard while it
    // was measured.
    EXPECT_EQ (blocks, 141);
    // The trim undoes the effect's gain, 1 / 1.995 ≈ 0.501, which shows as -6 dB in the snapshot.
    EXPECT_NEAR (chain.slot (id).trim, 1.0f / gainOf (6.0f), 1.0e-3f);

    // The fade-in: 200 ms, 9600 samples, reaches full on the 19th block.
    int fadeBlocks = 0;
    // The fade lasts 9600 samples, and 9600 / 512 = 18.75, so it reaches 1 on the 19th block.
    while (chain.slot (id).fade < 1.0f && fadeBlocks < 100)
    {
        chain.run (sineBlock (0.25f, 2, 512, 1000.0, 48000.0, (blocks + fadeBlocks) * 512));
        ++fadeBlocks;
    }
    EXPECT_EQ (fadeBlocks, 19);

    const auto input = sineBlock (0.25f, 2, 512, 1000.0, 48000.0, (blocks + fadeBlocks) * 512);
    expectSame (chain.run (input), input, 1.0e-3f);

    EXPECT_NEAR (chain.processor.getChainSnapshot().slots[0].trimDb, -6.0f, 0.05f);
}

// A 1000 ms hold cap at 48 kHz is 48000 samples, and 48000 / 512 = 93.75. So 94 silent blocks end
// the measuring, and with nothing measured the trim stays at unity.
TEST (Arrival, SilenceEndsTheMeasuringAtTheHoldCapWithUnityTrim)
{
    const ScopedEnv match ("VARLO_MATCH", juce::String ("0"));
    const ScopedEnv cap ("VARLO_ARRIVAL_HOLD_CAP_MS", juce::String ("1000"));
    ChainHarness chain;
    const auto id = chain.add (Effect::gain);

    int blocks = 0;
    while (chain.slot (id).measuring && blocks < 1000)
    {
        chain.run (silence());
        ++blocks;
    }

    EXPECT_EQ (blocks, 94); // 48000 samples
    EXPECT_EQ (chain.slot (id).trim, 1.0f);
}

TEST (Arrival, AnEffectWithoutOutputsStillEndsItsArrivalAtTheHoldCap)
{
    const ScopedEnv match ("VARLO_MATCH", juce::String ("0"));
    const ScopedEnv cap ("VARLO_ARRIVAL_HOLD_CAP_MS", juce::String ("1000"));
    ChainHarness chain;
    // A fake instance with 2 inputs and 0 outputs. Its arrival state is set by hand so that it
    // starts out measuring.
    auto& slot = I::addSlotWith (chain.processor, std::make_unique<FakeInstance> (2, 0));
    slot.measuring = true;
    slot.fade = 0.0f;

    int blocks = 0;
    while (slot.measuring && blocks < 1000)
    {
        chain.run (sineBlock (0.5f));
        ++blocks;
    }

    // Even with no output to measure, the hold cap ends measuring at the same 94 blocks, and the
    // trim stays at 1.
    EXPECT_EQ (blocks, 94);
    EXPECT_EQ (slot.trim, 1.0f);
}

//==============================================================================
TEST (Bypass, ABypassedChainDelaysTheDrySignalByTheReportedLatency)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.add (Effect::latency);
    ASSERT_EQ (chain.processor.getLatencySamples(), 256);

    juce::AudioBuffer<float> impulse (2, 512);
    impulse.clear();
    impulse.setSample (0, 10, 1.0f);
    impulse.setSample (1, 10, -1.0f);

    juce::MidiBuffer midi;
    chain.processor.processBlockBypassed (impulse, midi);

    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (impulse.getSample (0, i), i == 266 ? 1.0f : 0.0f) << i;
        ASSERT_EQ (impulse.getSample (1, i), i == 266 ? -1.0f : 0.0f) << i;
    }
}

// The block before bypass went through the 256-sample effect. The bypassed block therefore starts
// with the last 256 samples of the first input, then the new input delayed by 256.
TEST (Bypass, SwitchingToBypassContinuesTheDrySignalWithoutAGap)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.add (Effect::latency);

    const auto first = noiseBlock (0.5f, 2, 512, 1);
    chain.run (first);

    auto second = noiseBlock (0.5f, 2, 512, 2);
    const auto dry = second;
    juce::MidiBuffer midi;
    chain.processor.processBlockBypassed (second, midi);

    for (int i = 0; i < 512; ++i)
    {
        const auto expected = i < 256 ? first.getSample (0, 256 + i) : dry.getSample (0, i - 256);
        ASSERT_EQ (second.getSample (0, i), expected) << i;
    }
}

TEST (AudioPath, AnEffectIsNeverHandedFewerChannelsThanItHas)
{
    // Greedy records whether it was ever handed fewer than its 4 channels. Its processBlock leaves
    // the buffer as it is, so the output should equal the input.
    struct Greedy : FakeInstance
    {
        Greedy() : FakeInstance (4, 4) {}
        void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { underfed |= b.getNumChannels() < 4; }
        bool underfed = false;
    };

    const PlainChainEnvironment env;
    ChainHarness chain;
    auto& slot = I::addSlotWith (chain.processor, std::make_unique<Greedy>());
    // The scratch buffer is made 2 channels wide, narrower than the slot needs. The audio path
    // must still give the 4-channel effect a buffer with at least 4 channels.
    I::scratch (chain.processor).setSize (2, 512); // as between an install and the buffers' rebuild

    const auto input = noiseBlock (0.5f);
    chain.run (silence());
    expectSame (chain.run (input), input);
    EXPECT_FALSE (static_cast<Greedy&> (*slot.instance).underfed);
}

//==============================================================================
TEST (PrepareWithHostedEffects, DoesNotDeadlockFromTheMessageThreadOrAnother)
{
    // One thread prepares, releases and prepares the processor again. Meanwhile the message thread
    // reads the snapshot and updates latency and tail. Both must finish before pumpUntil's limit
    // of 20000.
    const PlainChainEnvironment env;
    ChainHarness chain;
    chain.add (Effect::gain);
    chain.add (Effect::latency);

    chain.processor.prepareToPlay (44100.0, 256);

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        chain.processor.prepareToPlay (96000.0, 1024);
        chain.processor.releaseResources();
        chain.processor.prepareToPlay (48000.0, 512);
        done = true;
    });

    // Meanwhile the message thread keeps reading the chain, as the editor does.
    const auto finished = pumpUntil ([&]
    {
        chain.processor.getChainSnapshot();
        chain.processor.updateLatencyAndTail();
        return done.load();
    }, 20000);

    host.join();
    EXPECT_TRUE (finished);
    // The last prepare, at 48 kHz, has to reach the hosted effect itself, not only the processor.
    EXPECT_EQ (chain.instance (chain.processor.getChainSnapshot().slots[0].id).getSampleRate(), 48000.0);
}
