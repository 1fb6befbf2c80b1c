// Slot set-up with real hosted VST3 test effects: buses, buffers, band split
// preparation, and the chain's latency and tail.

#include "tests/FakeInstance.h"
#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
// Counts only the change notices that flag a latency change, so the tests can see exactly when the
// host was told of one.
struct LatencyNotifications : juce::AudioProcessorListener
{
    int count = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { count += d.latencyChanged ? 1 : 0; }
};

}

//==============================================================================
struct BusCase
{
    const char* label;
    Effect effect;
    juce::AudioChannelSet requested;
    // ready is what configureBuses must return; channels is the count the effect must end up with
    // on both its input and its output.
    bool ready;
    int channels;
};

class BusNegotiation : public ::testing::TestWithParam<BusCase> {};

// The rows show the result is mono or stereo. A mono chain narrows a stereo-capable effect, a
// mono-only effect stays mono in a stereo chain, and a 5.1 request falls back to stereo.
TEST_P (BusNegotiation, GivesTheEffectMonoOrStereoOnItsMainBuses)
{
    const auto& c = GetParam();
    auto instance = createInstance (c.effect);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (VarloProcessor::configureBuses (*instance, c.requested), c.ready);
    EXPECT_EQ (instance->getTotalNumInputChannels(), c.channels);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), c.channels);
}

INSTANTIATE_TEST_SUITE_P (Table, BusNegotiation, ::testing::Values (
    BusCase { "stereo effect, stereo chain", Effect::gain, juce::AudioChannelSet::stereo(), true, 2 },
    BusCase { "stereo-capable effect, mono chain", Effect::gain, juce::AudioChannelSet::mono(), true, 1 },
    BusCase { "mono-only effect, stereo chain", Effect::mono, juce::AudioChannelSet::stereo(), true, 1 },
    BusCase { "surround asked, stereo given", Effect::latency, juce::AudioChannelSet::create5point1(), true, 2 },
    BusCase { "midi effect, stereo chain", Effect::midi, juce::AudioChannelSet::stereo(), true, 2 }),
    [] (const auto& info) { return testName (info.param.label); });

TEST (BusNegotiation, AnEffectThatRefusesMonoAndStereoKeepsItsOwnMainBuses)
{
    // The four-in, four-out fake keeps its four output channels, and configureBuses still answers
    // true.
    FakeInstance instance (4, 4);
    EXPECT_TRUE (VarloProcessor::configureBuses (instance, juce::AudioChannelSet::stereo()));
    EXPECT_EQ (instance.getTotalNumOutputChannels(), 4);
}

//==============================================================================
TEST (SlotBuffers, ScratchHasTheLargestChannelCountOfTheChainAndItsEffects)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);

    // Two mono slots in a stereo chain still need a two-channel scratch, since the chain's own
    // width counts; its length follows the 512-sample block.
    I::addSlotWith (p, createInstance (Effect::mono));
    I::addSlotWith (p, createInstance (Effect::mono));
    EXPECT_EQ (I::scratch (p).getNumChannels(), 2);
    EXPECT_EQ (I::scratch (p).getNumSamples(), 512);

    // Adding a four-channel effect widens the scratch to 4 straight away, with no further
    // prepareToPlay.
    I::addSlotWith (p, std::make_unique<FakeInstance> (4, 4));
    EXPECT_EQ (I::scratch (p).getNumChannels(), 4);
}

TEST (SlotBuffers, MonoEffectInStereoChainIsGivenMonoWhenPrepared)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto& slot = I::addSlotWith (p, createInstance (Effect::mono));

    // The slot is prepared when added, with the processor's rate and block size, and its buses are
    // narrowed to the effect's single channel.
    EXPECT_EQ (slot.instance->getTotalNumOutputChannels(), 1);
    EXPECT_EQ (slot.instance->getSampleRate(), 48000.0);
    EXPECT_EQ (slot.instance->getBlockSize(), 512);
}

TEST (SlotBuffers, OnlySplitSlotsHoldBandMemory)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto& slot = I::addSlotWith (p, createInstance (Effect::gain));

    // An unsplit slot owns no band memory, so wet has zero channels.
    EXPECT_EQ (slot.wet.getNumChannels(), 0);

    // Mask 2 splits the slot, so prepareSlotDsp sizes all three bands, rest and wet to the chain's
    // 2 channels by the 256-sample block.
    slot.bandMask = 2;
    I::prepareSlotDsp (p, slot);
    for (auto* b : { &slot.bands[0], &slot.bands[1], &slot.bands[2], &slot.rest, &slot.wet })
    {
        EXPECT_EQ (b->getNumChannels(), 2);
        EXPECT_EQ (b->getNumSamples(), 256);
    }

    // Mask 7 on its own does not split, but soloing the slot forces the split. Clearing solo and
    // preparing again releases the buffers and resets the band delay to zero.
    slot.bandMask = 7;
    I::soloSlotId (p) = slot.id;
    I::prepareSlotDsp (p, slot);
    EXPECT_EQ (slot.wet.getNumChannels(), 2) << "a soloed slot is split";

    I::soloSlotId (p) = 0;
    I::prepareSlotDsp (p, slot);
    EXPECT_EQ (slot.wet.getNumChannels(), 0);
    EXPECT_EQ (slot.bands[0].getNumSamples(), 0);
    EXPECT_EQ (slot.delaySamples, 0);
}

struct EdgeCase { float low, high; double rate; float expectLow, expectHigh; };

class SplitterEdges : public ::testing::TestWithParam<EdgeCase> {};

// The splitter gets the clamped edges, while the slot's lowHz and highHz keep the raw values that
// were set.
TEST_P (SplitterEdges, AreClampedIntoTheSplitterWhileTheSlotKeepsWhatWasSet)
{
    const auto c = GetParam();
    VarloProcessor p;
    p.prepareToPlay (c.rate, 512);
    // A null instance gives a slot with no effect, which is enough to exercise the splitter alone.
    auto& slot = I::addSlotWith (p, nullptr);

    slot.bandMask = 1;
    slot.lowHz = c.low;
    slot.highHz = c.high;
    I::prepareSlotDsp (p, slot);

    EXPECT_FLOAT_EQ (slot.splitter.lowEdgeHz, c.expectLow);
    EXPECT_FLOAT_EQ (slot.splitter.highEdgeHz, c.expectHigh);
    EXPECT_EQ (slot.lowHz, c.low);
    EXPECT_EQ (slot.highHz, c.high);
}

// In row 1 both edges rise to the 20 Hz floor. In row 2, 30000 is capped at 0.49 × 44100 = 21609.
// Row 3 is in range and passes unchanged.
INSTANTIATE_TEST_SUITE_P (Table, SplitterEdges, ::testing::Values (
    EdgeCase { 10.0f, 5.0f, 48000.0, 20.0f, 20.0f },
    EdgeCase { 200.0f, 30000.0f, 44100.0, 200.0f, 21609.0f },
    EdgeCase { 300.0f, 3000.0f, 48000.0, 300.0f, 3000.0f }),
    [] (const auto& info) { return std::to_string (info.index); });

TEST (SplitterEdges, ARateDropKeepsTheSplitFiniteAndInRange)
{
    VarloProcessor p;
    // At 96 kHz the 40000 Hz edge lies under 0.49 × 96000 = 47040, so it is kept.
    p.prepareToPlay (96000.0, 512);
    auto& slot = I::addSlotWith (p, nullptr);
    slot.bandMask = 5;
    slot.lowHz = 30000.0f;
    slot.highHz = 40000.0f;
    I::prepareSlotDsp (p, slot);
    EXPECT_FLOAT_EQ (slot.splitter.highEdgeHz, 40000.0f);

    // prepareToPlay alone reclamps an existing split slot: both 30000 and 40000 exceed the new cap
    // of 0.49 × 22050 = 10804.5.
    p.prepareToPlay (22050.0, 512);
    EXPECT_FLOAT_EQ (slot.splitter.lowEdgeHz, 10804.5f);
    EXPECT_FLOAT_EQ (slot.splitter.highEdgeHz, 10804.5f);

    // The fixed seed makes the noise repeatable. A hundred blocks of ±0.5 noise with both edges at
    // the cap must keep every band's peak under 10.
    juce::Random r (3);
    juce::AudioBuffer<float> in (2, 512);
    for (int block = 0; block < 100; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                in.setSample (ch, i, r.nextFloat() - 0.5f);

        slot.splitter.process (in, slot.bands[0], slot.bands[1], slot.bands[2], 512);
    }

    for (auto& band : slot.bands)
        EXPECT_LT (band.getMagnitude (0, 512), 10.0f);
}

TEST (SlotDelay, ASplitSlotDelaysItsUntouchedBandsByTheEffectsLatency)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    // The latency effect reports 256 samples, and because its slot is split, its untouched bands
    // get the same 256-sample delay.
    auto& latent = I::addSlotWith (p, createInstance (Effect::latency));
    auto& plain = I::addSlotWith (p, createInstance (Effect::gain));
    latent.bandMask = 2;
    plain.bandMask = 2;

    p.updateLatencyAndTail();

    EXPECT_EQ (latent.latencySamples, 256);
    EXPECT_EQ (latent.delaySamples, 256);
    EXPECT_EQ (latent.delayLine.getDelay(), 256.0f);

    // The gain effect has no latency, so its split slot gets no delay.
    I::prepareSlotDsp (p, plain);
    EXPECT_EQ (plain.delaySamples, 0);
    EXPECT_EQ (plain.delayLine.getDelay(), 0.0f);
}

//==============================================================================
TEST (LatencyAndTail, AreTheSumsOfTheHeardEffectsAndTheHostHearsOnlyOfChanges)
{
    VarloProcessor p;
    p.prepareToPlay (48000.0, 512);
    LatencyNotifications host;
    p.addListener (&host);

    // Both totals come from the latency effect alone, 256 samples and a 1.5 s tail, since
    // bypassing it drops both to zero.
    auto& latent = I::addSlotWith (p, createInstance (Effect::latency));
    I::addSlotWith (p, createInstance (Effect::gain));

    p.updateLatencyAndTail();
    EXPECT_EQ (p.getLatencySamples(), 256);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 1.5);
    EXPECT_EQ (host.count, 1);

    // Recomputing with nothing changed must not notify the host again.
    p.updateLatencyAndTail();
    EXPECT_EQ (host.count, 1) << "no change, no notification";

    // A bypassed slot is left out of both sums; the drop is a change, so the host gets its second
    // notice.
    latent.bypassed = true;
    p.updateLatencyAndTail();
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (host.count, 2);

    // host is destroyed before p at the end of the scope, so it is removed first to leave p
    // holding no pointer to it.
    p.removeListener (&host);
}
