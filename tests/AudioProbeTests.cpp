// The audio probe on real hosted effects, and its verdict on a random setting.

#include "tests/PresetTestSupport.h"
#include "roll/AudioProbe.h"

#include <gtest/gtest.h>

using namespace varlo::test;

namespace
{
// A 0.2 peak sine measured over many cycles.
constexpr double sineRms = 0.2 / 1.4142135623730951;

// One row of the gain table: the gain set on the hosted gain effect in decibels, and whether
// isPlausible should accept the probe's result at that gain.
struct GainCase
{
    const char* label;
    float decibels;
    bool plausible;
};

class ProbeAtGain : public ::testing::TestWithParam<GainCase> {};

// Probes the project's gain effect at 48 kHz with 512-sample blocks, checks the three RMS
// measurements against the set gain, then checks the verdict.
TEST_P (ProbeAtGain, MeasuresTheEffectAndJudgesIt)
{
    const auto& c = GetParam();
    auto instance = createInstance (Effect::gain);
    setGainDb (*instance, c.decibels);

    const auto result = probeAudio (*instance, 48000.0, 512);
    // Linear gain from decibels: +6 dB gives about 1.995, so the output RMS should be about 0.282.
    const auto gain = std::pow (10.0, c.decibels / 20.0);

    ASSERT_TRUE (result.processed);
    EXPECT_NEAR (result.inputRms, sineRms, 1.0e-3);
    EXPECT_NEAR (result.outputRms, gain * result.inputRms, 1.0e-4 * gain);
    // Output minus input is (gain − 1) × input, so its RMS is |gain − 1| × input RMS; at unity the
    // difference is zero.
    EXPECT_NEAR (result.differenceRms, std::abs (gain - 1.0) * result.inputRms, 1.0e-4 * juce::jmax (1.0, gain));
    // The limit 16 × 512 = 8192 equals probeSampleCount (512), the number of samples probed at
    // this block size.
    EXPECT_EQ (result.isPlausible (instance->getLatencySamples(), 16 * 512), c.plausible);
    // The probe is expected to leave the instance in non-realtime mode.
    EXPECT_TRUE (instance->isNonRealtime());
}

// The rows sit either side of the loud limit: +24 dB passes and +25 dB fails, matching the exact
// 16× boundary in the Verdicts table.
INSTANTIATE_TEST_SUITE_P (Gains, ProbeAtGain, ::testing::Values (
    GainCase { "unity", 0.0f, true },
    GainCase { "plus6dB", 6.0f, true },
    GainCase { "minus50dB", -50.0f, true },      // 0.0032 of the input: quiet, still there
    GainCase { "plus24dB", 24.0f, true },        // 15.8 times
    GainCase { "plus25dB", 25.0f, false }),      // 17.8 times: exploding
    [] (const auto& info) { return std::string (info.param.label); });
}

// A non-finite output fails even with a latency of 1 << 20 samples, far beyond the 8192 probed,
// which would otherwise excuse silence.
TEST (AudioProbe, ANonFiniteOutputFailsWhateverTheLatency)
{
    auto instance = createInstance (Effect::latency);
    setPoison (*instance, 1);

    const auto result = probeAudio (*instance, 48000.0, 512);

    EXPECT_TRUE (result.processed);
    EXPECT_FALSE (std::isfinite (result.outputRms));
    EXPECT_FALSE (result.isPlausible (1 << 20, 16 * 512));
}

TEST (AudioProbe, ProbesTheSmallestBlockAtSixtyFourSamples)
{
    auto instance = createInstance (Effect::mono);
    const auto result = probeAudio (*instance, 44100.0, 1);

    EXPECT_TRUE (result.processed);
    EXPECT_NEAR (result.inputRms, sineRms, 2.0e-3);
    // A requested block of 1 is probed as 64 samples, and 16 such blocks give 1024; a block of 512
    // gives 16 × 512 = 8192.
    EXPECT_EQ (probeSampleCount (1), 1024);
    EXPECT_EQ (probeSampleCount (512), 8192);
}

TEST (AudioProbe, ASilentEffectFailsUnlessItsLatencyHidesItsOutput)
{
    auto instance = createInstance (PresetEffect::probe);
    // At this parameter value the probe effect is expected to output silence.
    instance->getParameters()[0]->setValue (0.1f);

    const auto result = probeAudio (*instance, 48000.0, 512);

    EXPECT_TRUE (result.processed);
    EXPECT_EQ (result.outputRms, 0.0);
    // With zero output, the difference is the input itself.
    EXPECT_NEAR (result.differenceRms, result.inputRms, 1.0e-9);
    EXPECT_FALSE (result.isPlausible (0, probeSampleCount (512)));
    // Silence is excused only when the latency covers every probed sample: a latency of 0 fails
    // and a latency of 8192 passes.
    EXPECT_TRUE (result.isPlausible (probeSampleCount (512), probeSampleCount (512)));
}

// An effect that throws while it is probed has not shown a sane output.
TEST (AudioProbe, AnEffectThatThrowsFailsTheProbe)
{
    auto instance = createInstance (PresetEffect::probe);
    // At this value the probe effect throws while processing; the result then has processed false
    // and failed true.
    instance->getParameters()[0]->setValue (0.3f);

    const auto result = probeAudio (*instance, 48000.0, 512);

    EXPECT_FALSE (result.processed);
    EXPECT_TRUE (result.failed);
    EXPECT_FALSE (result.isPlausible (0, 16 * 512));
}

TEST (AudioProbe, Verdicts)
{
    // Each result is given in field order: processed, inputRms, outputRms, differenceRms, then
    // failed where a row sets it.
    struct Case { const char* label; AudioProbeResult result; int latency; bool plausible; };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // Boundaries traced: an output of 1.6 against an input of 0.1 is exactly 16× and passes, while
    // 1.6001 fails; 0.0001 fails and 0.00011 passes; a silent output passes at latency 8192 but
    // not at 8191; an unprocessed result passes unless failed is set.
    const Case cases[] = {
        { "nothing measured", { false, 0.0, 0.0, 0.0 }, 0, true },
        { "silent input", { true, 0.0, 5.0, 5.0 }, 0, true },
        { "not a number", { true, 0.1, nan, nan }, 0, false },
        { "infinite", { true, 0.1, inf, inf }, 0, false },
        { "sixteen times", { true, 0.1, 1.6, 1.5 }, 0, true },
        { "louder than sixteen times", { true, 0.1, 1.6001, 1.5 }, 0, false },
        { "silent", { true, 0.1, 0.0001, 0.1 }, 0, false },
        { "silent within the latency", { true, 0.1, 0.0, 0.1 }, 8191, false },
        { "silent behind the latency", { true, 0.1, 0.0, 0.1 }, 8192, true },
        { "quiet", { true, 0.1, 0.00011, 0.1 }, 0, true },
        { "failed", { false, 0.0, 0.0, 0.0, true }, 0, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.result.isPlausible (c.latency, 8192), c.plausible) << c.label;
}
