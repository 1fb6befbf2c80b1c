// Level matching with real hosted effects at 48 kHz: arrival trims, the chain
// matcher, the settle timer and the reports of the audio thread.

#include "tests/ChainHarness.h"
#include "tests/FakeInstance.h"

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
// Runs blocks of a 1 kHz sine at the given peak; returns the last output.
juce::AudioBuffer<float> runSine (ChainHarness& chain, float peak, int blocks, int samples = 512)
{
    // The offset is static: it is shared by every call in every test, so each block continues the
    // sine's phase where the previous block ended. For example, 150 blocks of 512 advance it by
    // 76800 samples.
    static int offset = 0;
    juce::AudioBuffer<float> out;

    for (int b = 0; b < blocks; ++b)
    {
        // Every block goes through the chain, but only the last output is kept.
        out = chain.run (sineBlock (peak, 2, samples, 1000.0, 48000.0, offset));
        offset += samples;
    }

    return out;
}
}

TEST (LevelMatching, ALoudArrivalIsReportedWithItsMeasuredLevelAndTrim)
{
    // VARLO_MATCH set to 0 turns chain matching off before the harness is built, so only the
    // arrival measurement acts here.
    const ScopedEnv match ("VARLO_MATCH", juce::String ("0"));
    ChainHarness chain;
    const auto id = chain.addGain (12.0f);

    // 150 blocks of 512 are 76800 samples, 1.6 s at 48 kHz, which is long enough for the arrival
    // measurement to finish.
    runSine (chain, 0.1f, 150);
    EXPECT_FALSE (chain.slot (id).measuring);

    // A +12 dB effect fed a 0.1 peak sine measures 12.0 dB over its input, so it arrives with
    // -12.0 dB of trim.
    EXPECT_TRUE (pumpUntil ([id] { return logContains ("] arrival: \"VarloTestGain\" (slot " + juce::String (id)
                                                       + ") measured 12.0 dB against its input - coming in with -12.0 dB of trim\r\n"); }));
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 1) << "the chain is measured again with the effect in it";
}

TEST (LevelMatching, TheChainIsHeldAtItsInputsPeakLevel)
{
    // With arrival matching off, the new effect is heard at once and only the chain matcher trims
    // it.
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    ChainHarness chain;
    chain.addGain (6.0f);

    // 300 blocks, 3.2 s, let the matcher reach its held trim.
    const auto out = runSine (chain, 0.25f, 300);

    EXPECT_EQ (chain.processor.getMatchStatus().state, 3);
    // A -6 dB trim cancels the effect's +6 dB.
    EXPECT_NEAR (chain.processor.getMatchStatus().gainDb, -6.0f, 0.05f);
    // The output peak comes back to the 0.25 input peak, within 1%.
    EXPECT_NEAR (out.getMagnitude (0, 512), 0.25f, 0.0025f);
    // A 0.25 peak is -12 dBFS; after the +6 dB effect it is -6 dBFS.
    EXPECT_TRUE (pumpUntil ([] { return logContains ("] match: chain in -12.0 dBFS, out -6.0 dBFS -> holding trim "); }));
}

TEST (LevelMatching, AfterAResetTheChainFadesInOverThreeHundredMilliseconds)
{
    ChainHarness chain;

    // An empty chain: unity gain, only the fade. 14400 samples are 30 blocks of 480.
    juce::AudioBuffer<float> dc (2, 480);
    std::vector<float> ends;

    for (int block = 0; block < 32; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.5f, 480);

        ends.push_back (chain.run (dc).getSample (0, 479));
    }

    // A linear fade over 14400 samples reaches 480/14400 = 1/30 by the end of the first block,
    // giving 0.5/30.
    EXPECT_NEAR (ends[0], 0.5f / 30.0f, 1.0e-4f);
    // After 15 blocks (7200 samples) the fade is halfway, so 0.25.
    EXPECT_NEAR (ends[14], 0.25f, 1.0e-4f);
    // After 29 blocks the gain is 29/30, so the output is about 0.483, still short of full.
    EXPECT_LT (ends[28], 0.49f);
    // The 30th block ends exactly at sample 14400, where the fade is complete.
    EXPECT_NEAR (ends[29], 0.5f, 1.0e-4f);
    EXPECT_NEAR (ends[30], 0.5f, 1.0e-6f);
}

TEST (LevelMatching, TheChainGainGlidesWithAHundredAndFiftyMillisecondTimeConstant)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    // Blocks of 480 make 15 blocks exactly 7200 samples.
    ChainHarness chain (48000.0, 480);
    chain.addGain (6.0f);

    // 7200 samples (150 ms) in blocks of 480: one time constant after the reset.
    runSine (chain, 0.25f, 15, 480);
    // The target gain is the inverse of +6 dB, about 0.501.
    const auto target = 1.0f / juce::Decibels::decibelsToGain (6.0f);
    // An exponential glide from unity keeps e^-1 of the gap after one time constant: 0.501 + 0.499
    // × 0.368 ≈ 0.685.
    const auto expected = target + (1.0f - target) * std::exp (-1.0f);

    EXPECT_NEAR (juce::Decibels::decibelsToGain (chain.processor.getMatchStatus().gainDb), expected, 0.01f);
}

TEST (LevelMatching, AChainWhoseOutputStaysUnderTheFloorEndsAfterEightWindowsAtUnity)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    // 100 ms windows are 4800 samples at 48 kHz.
    const ScopedEnv window ("VARLO_MATCH_WINDOW_MS", juce::String ("100"));
    ChainHarness chain;
    // At -60 dB, a 0.5 peak comes out near 0.0005, under the floor that the trim table puts at
    // 0.001.
    chain.addGain (-60.0f);

    // Eight windows of 4800 samples: 38400 samples, 75 blocks.
    runSine (chain, 0.5f, 74);
    EXPECT_EQ (chain.processor.getMatchStatus().state, 2);
    // The 75th block passes sample 38400, and the state becomes 3.
    runSine (chain, 0.5f, 1);
    EXPECT_EQ (chain.processor.getMatchStatus().state, 3);

    runSine (chain, 0.5f, 100);
    // An output that never rises above the floor gives no trim: the chain stays at 0 dB.
    EXPECT_NEAR (chain.processor.getMatchStatus().gainDb, 0.0f, 0.01f);
}

TEST (LevelMatching, AChainThatWouldNeedMoreThanTheHighestTrimGetsTheHighest)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    ChainHarness chain;
    chain.addGain (-30.0f);

    runSine (chain, 0.5f, 400);
    // Cancelling -30 dB would need +30 dB, but the trim is capped at +24 dB.
    EXPECT_NEAR (chain.processor.getMatchStatus().gainDb, 24.0f, 0.05f);
}

TEST (LevelMatching, SwitchingMatchingOffAndOnAgain)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    ChainHarness chain;
    chain.addGain (6.0f);
    runSine (chain, 0.25f, 300);

    chain.processor.setMatchEnabled (false);
    // Switching off a second time must change nothing; the check on the log confirms that
    // "switched off" appears only once.
    chain.processor.setMatchEnabled (false);
    runSine (chain, 0.25f, 2);
    EXPECT_EQ (chain.processor.getMatchStatus().state, 0);
    EXPECT_EQ (chain.processor.getMatchStatus().gainDb, 0.0f);
    // Unmatched, the +6 dB effect doubles the 0.25 peak to about 0.5.
    EXPECT_NEAR (runSine (chain, 0.25f, 1).getMagnitude (0, 512), 0.5f, 0.01f);

    chain.processor.setMatchEnabled (true);
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 3);
    runSine (chain, 0.25f, 1);
    // Right after switching on, the state is 2 while the chain is measured again.
    EXPECT_EQ (chain.processor.getMatchStatus().state, 2);

    const auto lines = logLines();
    EXPECT_EQ (lines.joinIntoString ("\n").indexOf ("match: switched off"), lines.joinIntoString ("\n").lastIndexOf ("match: switched off"));
    EXPECT_TRUE (logContains ("] match: switched on\r\n"));
}

TEST (LevelMatching, ASoloedBandTurnsChainMatchingOff)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    ChainHarness chain;
    const auto id = chain.addGain (6.0f);
    runSine (chain, 0.25f, 300);

    // A solo turns chain matching off: after one block the state is 0 and the gain 0 dB.
    chain.processor.setSolo (id, 2);
    runSine (chain, 0.25f, 1);
    EXPECT_EQ (chain.processor.getMatchStatus().state, 0);
    EXPECT_EQ (chain.processor.getMatchStatus().gainDb, 0.0f);
}

TEST (LevelMatching, RecalibrateMeasuresAgainAndEndsASettle)
{
    ChainHarness chain;
    chain.run (silence()); // takes the preparation's request
    // An adjustment starts a settle that recalibrate must end at once.
    chain.processor.markAdjusted();
    EXPECT_TRUE (chain.processor.getMatchStatus().settling);

    chain.processor.recalibrate();
    EXPECT_FALSE (chain.processor.getMatchStatus().settling);
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 1);
    EXPECT_TRUE (logContains ("] match: measuring the chain again on request\r\n"));
}

//==============================================================================
// A chain holding +20 dB for a -20 dB effect loses the effect: the reset and
// fade-in that the removal asks for must reach the audio thread whatever is
// asked after it and before the next block.
enum class LaterRequest { recalibrate, switchedOn, settled };

// Gives each parameterised case a readable test name.
std::string nameOf (LaterRequest request)
{
    switch (request)
    {
        case LaterRequest::recalibrate: return "Recalibrate";
        case LaterRequest::switchedOn:  return "MatchingSwitchedOn";
        case LaterRequest::settled:     return "SettleTimer";
    }

    // Reached only for a value outside the enum.
    return {};
}

class APendingReset : public ::testing::TestWithParam<LaterRequest> {};

TEST_P (APendingReset, SurvivesALaterRequest)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    // A 200 ms settle lets the settle-timer case fire well within its 5 s wait.
    const ScopedEnv settle ("VARLO_MATCH_SETTLE_MS", juce::String ("200"));
    ChainHarness chain;
    const auto id = chain.addGain (-20.0f);

    // 400 blocks let the matcher reach and hold about +20 dB, cancelling the -20 dB effect.
    runSine (chain, 0.5f, 400);
    ASSERT_EQ (chain.processor.getMatchStatus().state, 3);
    ASSERT_NEAR (chain.processor.getMatchStatus().gainDb, 20.0f, 0.1f);

    // Removing the effect asks for a chain reset and fade-in; each case then makes a different
    // request before the next block.
    chain.processor.removeSlot (id);

    switch (GetParam())
    {
        case LaterRequest::recalibrate:
            chain.processor.recalibrate();
            break;
        case LaterRequest::switchedOn:
            chain.processor.setMatchEnabled (false);
            chain.processor.setMatchEnabled (true);
            break;
        case LaterRequest::settled:
            chain.processor.markAdjusted();
            // The settle timer's own request is waited for, so it lands before the block below
            // runs.
            ASSERT_TRUE (pumpUntil ([] { return logContains ("- measuring the chain again"); }, 5000));
            break;
    }

    // The empty chain starts from silence (300 ms of fade are 14400 samples)
    // and never plays louder than its input.
    EXPECT_LT (runSine (chain, 0.5f, 1).getMagnitude (0, 512), 0.5f * 1.05f * 512.0f / 14400.0f);

    // The 60 blocks (30720 samples) run well past the fade's end. No block may exceed the 0.5
    // input peak by more than 0.1%.
    for (int block = 0; block < 60; ++block)
        ASSERT_LE (runSine (chain, 0.5f, 1).getMagnitude (0, 512), 0.5f * 1.001f) << "block " << block;
}

INSTANTIATE_TEST_SUITE_P (Requests, APendingReset,
                          ::testing::Values (LaterRequest::recalibrate, LaterRequest::switchedOn, LaterRequest::settled),
                          [] (const auto& info) { return nameOf (info.param); });

TEST (LevelMatching, AHostedEffectsLatencyChangeReachesTheHost)
{
    ChainHarness chain;
    // A fake instance with two inputs and two outputs is put straight into a slot, without the
    // creation path.
    auto& slot = I::addSlotWith (chain.processor, std::make_unique<FakeInstance> (2, 2));
    // The processor listens to the instance, so the instance's latency change reaches the
    // processor's own latency.
    slot.instance->addListener (&chain.processor);

    slot.instance->setLatencySamples (100);
    EXPECT_TRUE (pumpUntil ([&] { return chain.processor.getLatencySamples() == 100; }));
    // The listener is removed while both the instance and the processor still exist.
    slot.instance->removeListener (&chain.processor);
}

//==============================================================================
class TrimRatio : public ::testing::TestWithParam<std::tuple<float, float, float>> {};

TEST_P (TrimRatio, MatchesPeaksWithinTheTrimRange)
{
    // Each row gives the input peak, the output peak and the expected trim ratio.
    const auto [in, out, expected] = GetParam();
    VarloProcessor p;

    if (std::isnan (expected))
        EXPECT_TRUE (std::isnan (p.trimRatio (in, out)));
    else
        EXPECT_NEAR (p.trimRatio (in, out), expected, expected * 1.0e-3f) << in << " / " << out;
}

// The ratio is input peak over output peak, with 1 when either peak is under the floor or not
// finite. Example: 1 / 0.002 = 500 asks for +54 dB but gets +24 dB, a ratio of 15.8489.
INSTANTIATE_TEST_SUITE_P (Table, TrimRatio, ::testing::Values (
    std::tuple { 0.5f, 0.25f, 2.0f },
    std::tuple { 0.25f, 0.5f, 0.5f },
    std::tuple { 0.0005f, 0.5f, 1.0f },                                   // input under the floor
    std::tuple { 0.5f, 0.001f, 1.0f },                                    // output at the floor
    std::tuple { std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f },
    std::tuple { 0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f },
    std::tuple { std::numeric_limits<float>::infinity(), 0.5f, 1.0f },
    std::tuple { 1.0f, 0.002f, 15.8489f },                                // +54 dB asked, +24 given
    std::tuple { 0.002f, 1.0f, 0.0631f }),                                // -54 dB asked, -24 given
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
TEST (SettleTimer, OneAdjustmentSettlesAfterTheQuietTime)
{
    // Quiet time is 200 ms and the cap is 1000 ms, so the two cases below end by different routes.
    const ScopedEnv settle ("VARLO_MATCH_SETTLE_MS", juce::String ("200"));
    const ScopedEnv cap ("VARLO_MATCH_SETTLE_CAP_MS", juce::String ("1000"));
    ChainHarness chain;
    const auto id = chain.add (Effect::gain);
    I::matchRequest (chain.processor) = 0;

    turnGainKnob (chain.instance (id), 3.0f);
    EXPECT_TRUE (chain.processor.getMatchStatus().settling);

    ASSERT_TRUE (pumpUntil ([] { return logContains ("match: a plug-in was adjusted (settled after "); }, 5000));
    EXPECT_FALSE (chain.processor.getMatchStatus().settling);
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 1);

    const auto line = logLines().joinIntoString ("\n").fromFirstOccurrenceOf ("(settled after ", false, false);
    // The reported wait is never shorter than the 200 ms quiet time.
    EXPECT_GE (line.getIntValue(), 200);
    EXPECT_TRUE (line.upToFirstOccurrenceOf ("\n", false, false).endsWith ("ms) - measuring the chain again"));
}

TEST (SettleTimer, ContinuousAdjustmentIsMeasuredAtTheCap)
{
    const ScopedEnv settle ("VARLO_MATCH_SETTLE_MS", juce::String ("200"));
    const ScopedEnv cap ("VARLO_MATCH_SETTLE_CAP_MS", juce::String ("1000"));
    ChainHarness chain;
    const auto id = chain.add (Effect::gain);

    const auto start = juce::Time::getMillisecondCounter();
    float value = 0.0f;

    ASSERT_TRUE (pumpUntil ([&]
    {
        // A knob turn on every poll means 200 ms of quiet never passes, so only the 1000 ms cap
        // can end the settle.
        turnGainKnob (chain.instance (id), value += 0.1f); // keeps reporting every few milliseconds
        return logContains ("match: a plug-in was adjusted (");
    }, 5000));

    // At least the cap's 1000 ms have passed before the log line appears.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1000u);
    const auto line = logLines().joinIntoString ("\n").fromFirstOccurrenceOf ("(still reporting after ", false, false);
    EXPECT_GE (line.getIntValue(), 1000);
    EXPECT_FALSE (logContains ("settled after"));
}

TEST (SettleTimer, AdjustmentsWhileMatchingIsOffAreIgnored)
{
    // With matching off, adjustments start no settle at all.
    const ScopedEnv match ("VARLO_MATCH", juce::String ("0"));
    const ScopedEnv settle ("VARLO_MATCH_SETTLE_MS", juce::String ("200"));
    ChainHarness chain;
    const auto id = chain.add (Effect::gain);

    turnGainKnob (chain.instance (id), 3.0f);
    EXPECT_FALSE (chain.processor.getMatchStatus().settling);
    // 400 ms is twice the quiet time, long enough for any settle to have ended and been logged.
    pump (400);
    EXPECT_FALSE (logContains ("was adjusted"));
}
