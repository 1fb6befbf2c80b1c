// VarloProcessor: level matching. The audio thread measures, applies gains and
// raises flags; the message thread turns the flags into log records and new
// requests, and re-measures the chain once a hosted effect has been left alone.

#include "processor/VarloProcessor.h"
#include "processor/Levels.h"
#include "processor/VarloLog.h"

#include <bit>
#include <cmath>

namespace
{
// Adding 0.0f turns a negative zero into a positive one, so an exact -0.0 is printed as 0.0.
juce::String oneDecimal (float value)
{
    return juce::String (value + 0.0f, 1);
}
}

// The output ceiling of +6 dBFS (2.0): non-finite samples become 0, the rest
// are clamped. Returns whether any sample was changed.
static bool applyCeiling (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // First a branch-free scan: a sample needs fixing when its magnitude bits
    // exceed those of 2.0, which every NaN and infinity does too.
    juce::uint32 over = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            over |= (std::bit_cast<juce::uint32> (data[i]) & 0x7fffffffu) > 0x40000000u;
    }

    // When no sample is over, the buffer is not written at all, so the usual block costs only the
    // scan.
    if (over == 0)
        return false;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        // Finiteness is checked before the clamp: a NaN compares false against both limits and
        // would pass through jlimit unchanged.
        for (int i = 0; i < numSamples; ++i)
            data[i] = std::isfinite (data[i]) ? juce::jlimit (-2.0f, 2.0f, data[i]) : 0.0f;
    }

    return true;
}

float VarloProcessor::trimRatio (float peakIn, float peakOut) const noexcept
{
    // A peak at or below the floor is treated as silence and gives unity. For example, peakIn 0.5
    // and peakOut 0.25 give a ratio of 2, which is then limited to minGain..maxGain.
    if (peakIn <= floorGain || peakOut <= floorGain)
        return 1.0f;

    const auto r = peakIn / peakOut;

    // Guards against a ratio that overflows to infinity when peakOut is just above the floor.
    if (! std::isfinite (r))
        return 1.0f;

    return juce::jlimit (minGain, maxGain, r);
}

void VarloProcessor::setMatchEnabled (bool on)
{
    // exchange returns the previous value: setting the same value again logs nothing and requests
    // nothing. Switching on resets the gain to unity without a fade-in.
    if (matchEnabled.exchange (on) == on)
        return;

    varloLog ("match: switched " + juce::String (on ? "on" : "off"));

    if (on)
        requestMatch (true, false);
}

void VarloProcessor::recalibrate()
{
    varloLog ("match: measuring the chain again on request");
    // With adjusted cleared, the settle timer stops at its next tick. The plain request keeps the
    // held target applied until the new measurement ends.
    adjusted = false;
    requestMatch (false, false);
    sendChangeMessage();
}

MatchStatus VarloProcessor::getMatchStatus() const
{
    const auto enabled = matchEnabled.load();
    // The adjusted flag is reported only while matching is on.
    return { enabled, reportedState.load(), reportedGainDb.load(), reportedInDb.load(),
             reportedOutDb.load(), enabled && adjusted.load() };
}

// Bit 1 asks for a re-measure, 2 for a reset to unity, 4 for a fade-in. For example, requestMatch
// (true, true) followed by requestMatch (false, false) leaves 7.
void VarloProcessor::requestMatch (bool resetGain, bool fadeIn)
{
    // Requests are merged, never replaced: a reset that the audio thread has
    // not taken yet must survive a plain re-measure asked for after it.
    matchRequest.fetch_or (1 | (resetGain ? 2 : 0) | (fadeIn ? 4 : 0));
}

void VarloProcessor::markAdjusted() noexcept
{
    if (! matchEnabled.load())
        return;

    const auto now = juce::Time::getMillisecondCounter();
    lastAdjustMs = now;

    // Only the first adjustment of a run records firstAdjustMs and asks the message thread for the
    // settle timer. Later ones only move lastAdjustMs, which the timer waits on.
    if (adjusted.exchange (true))
        return;

    firstAdjustMs = now;
    settleRequested = true;
    reportPending();
}

//==============================================================================
void VarloProcessor::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)    { markAdjusted(); }
void VarloProcessor::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) { markAdjusted(); }
void VarloProcessor::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)   { markAdjusted(); }

// A latency change is handed to the message thread. A program change or non-parameter state change
// counts as an adjustment, like a parameter move.
void VarloProcessor::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (details.latencyChanged)
    {
        latencyChanged = true;
        reportPending();
    }

    if (details.programChanged || details.nonParameterStateChanged)
        markAdjusted();
}

//==============================================================================
bool VarloProcessor::chainMatcherMeasures() const noexcept
{
    // Whether this block's chain input peak will be looked at: a held chain,
    // or one that is not matched at all, needs no peak scans.
    return matchEnabled.load() && soloSlotId.load() == 0 && (matchPhase != 3 || matchRequest.load() != 0);
}

void VarloProcessor::runChainMatcher (juce::AudioBuffer<float>& buffer, float chainInPeak, int numSamples, bool anyProcessed)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto gainBefore = matchGain;
    auto measured = false; // the measured peaks moved

    // Phases: 1 waits for input above the floor, 2 measures, 3 holds the target. Any request
    // restarts at phase 1.
    if (const auto request = matchRequest.exchange (0); request != 0)
    {
        matchMaxOut = 0.0f;
        matchMeasured = 0.0;
        matchPhase = 1;
        matchMaxIn = 0.0f;
        // A plain re-measure keeps applying the previous target while measuring. A reset drops it
        // and starts from unity.
        matchHoldTarget = (request & 2) == 0;
        measured = true;

        if ((request & 2) != 0)
        {
            matchTarget = 1.0f;
            matchGain = 1.0f;
        }

        if ((request & 4) != 0)
        {
            matchApplied = 0.0f;
            // For example, 20 ms at 48 kHz gives 960 samples. jmax keeps the length at least 1, so
            // the ramp below never divides by zero.
            const auto fadeLength = juce::jmax (1, (int) (0.001 * matchFadeMs * rate));
            matchFadeRemaining = fadeLength;
            matchFadeLength = fadeLength;
        }
    }

    // With matching off or a slot soloed, the gain glides back to unity and no measurement
    // advances.
    const auto off = ! matchEnabled.load() || soloSlotId.load() != 0;
    auto desired = 1.0f;

    if (off)
    {
        matchGain = 1.0f;
    }
    else
    {
        // The maxima are cleared on entering phase 2, so silence before the signal cannot weigh on
        // the ratio.
        if (matchPhase == 1 && chainInPeak > floorGain)
        {
            matchPhase = 2;
            matchMaxIn = 0.0f;
            matchMaxOut = 0.0f;
            matchMeasured = 0.0;
        }

        if (matchPhase == 2 && chainInPeak > floorGain)
        {
            const auto chainOutPeak = buffer.hasBeenCleared() ? 0.0f : peakOf (buffer, buffer.getNumChannels(), numSamples);
            matchMaxIn = juce::jmax (matchMaxIn, chainInPeak);
            matchMaxOut = juce::jmax (matchMaxOut, chainOutPeak);
            matchMeasured += numSamples;
            measured = true;

            const auto window = matchWindowSeconds * rate;

            // The measurement ends after the window of non-silent input. If the output stays at
            // the floor, it ends after the stretched window, where trimRatio gives 1.
            if (matchMeasured >= window && (matchMaxOut > floorGain || matchMeasured >= window * matchWindowStretch))
            {
                matchTarget = trimRatio (matchMaxIn, matchMaxOut);
                matchPhase = 3;
                matchHoldTarget = false;
                chainMatched = true;
                reportPending();
            }
        }

        // While measuring without a held target, the gain follows the running ratio of the maxima
        // so far.
        desired = (matchPhase == 3 || matchHoldTarget) ? matchTarget : trimRatio (matchMaxIn, matchMaxOut);
    }

    // The glide; once the gain has arrived there is nothing to compute.
    if (matchGain != desired)
    {
        // A one-pole glide with a 150 ms time constant. For example, 512 samples at 48 kHz give c
        // = exp(-512/7200) ≈ 0.931, closing about 7% of the gap per block.
        const auto c = (float) std::exp (-(double) numSamples / (rate * 0.15));
        matchGain = c * (matchGain - desired) + desired;
    }

    auto ramp = 1.0f;

    if (matchFadeRemaining > 0)
    {
        matchFadeRemaining = juce::jmax (0, matchFadeRemaining - numSamples);
        // The ramp rises linearly from 0 to 1. For example, with a length of 960 and 448 samples
        // left after one 512-sample block, the ramp is 1 - 448/960 ≈ 0.53.
        ramp = 1.0f - (float) matchFadeRemaining / (float) matchFadeLength;
    }

    const auto newGain = matchGain * ramp;
    const auto oldGain = matchApplied;
    matchApplied = newGain;

    // Ramping from the gain applied last block to this one avoids steps. Both being unity, or a
    // cleared buffer, needs no pass.
    if (! (oldGain == 1.0f && newGain == 1.0f) && ! buffer.hasBeenCleared())
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.applyGainRamp (ch, 0, numSamples, oldGain, newGain);

    // The ceiling is applied only to blocks some effect processed.
    if (anyProcessed && applyCeiling (buffer, numSamples))
    {
        ceilingHit = true;
        reportPending();
    }

    // The figures in dB are worked out only when what they show has moved.
    reportedState = off ? 0 : matchPhase;

    if (matchGain != gainBefore)
        reportedGainDb = levelDb (matchGain, 0.0001f);

    if (measured)
    {
        reportedInDb = levelDb (matchMaxIn, 0.00001f);
        reportedOutDb = levelDb (matchMaxOut, 0.00001f);
    }
}

//==============================================================================
void VarloProcessor::ReportPoller::timerCallback()
{
    // The audio thread only raises flags. This message-thread timer picks them up, and the
    // exchange clears the flag so one pass serves all flags raised since.
    if (owner.reportsPending.exchange (false, std::memory_order_acquire))
        owner.handleAsyncUpdate();
}

void VarloProcessor::handleAsyncUpdate()
{
    if (latencyChanged.exchange (false))
        updateLatencyAndTail();

    // A settle timer already running is left alone, so its tick rate stays 150 ms.
    if (settleRequested.exchange (false) && ! isTimerRunning())
    {
        startTimer (150);
        sendChangeMessage();
    }

    if (arrivalDone.exchange (false))
    {
        {
            const juce::ScopedLock sl (chainLock);

            for (auto& slot : slots)
            {
                // Each slot with an instance is logged once, then the whole chain is measured
                // again.
                if (slot->arrivalReported || slot->instance == nullptr)
                    continue;

                slot->arrivalReported = true;
                // jmax keeps the division defined for a slot that saw no input.
                const auto measured = levelDb (slot->peakOut / juce::jmax (slot->peakIn, 0.00001f), 0.00001f);
                varloLog ("arrival: " + inQuotes (slot->installedDescription.name) + " (slot " + juce::String (slot->id)
                          + ") measured " + oneDecimal (measured) + " dB against its input - coming in with "
                          + oneDecimal (levelDb (slot->trim, 0.00001f)) + " dB of trim");
            }
        }

        requestMatch (false, false);
        sendChangeMessage();
    }

    if (chainMatched.exchange (false))
        varloLog ("match: chain in " + oneDecimal (reportedInDb.load()) + " dBFS, out " + oneDecimal (reportedOutDb.load())
                  + " dBFS -> holding trim " + oneDecimal (reportedGainDb.load()) + " dB");

    if (nonFiniteSeen.exchange (false))
    {
        const juce::ScopedLock sl (chainLock);

        for (auto& slot : slots)
        {
            if (slot->nonFiniteReported)
                continue;

            slot->nonFiniteReported = true;
            varloLog ("match: " + inQuotes (slot->installedDescription.name) + " (slot " + juce::String (slot->id)
                      + ") returned a non-finite sample - block dropped, chain carried on around it");
        }
    }

    if (ceilingHit.exchange (false))
        varloLog ("match: the chain ran past the output ceiling - clamped to +6 dBFS");

    // The restore is taken after the log flags, and any next load from the queue after it.
    if (restorePending.exchange (false))
        restoreChain();

    if (loadNext.exchange (false))
        pumpLoadQueue();
}

void VarloProcessor::timerCallback()
{
    if (! adjusted.load())
    {
        stopTimer();
        return;
    }

    // The stored times are read before the clock, so none can be later than it.
    const auto last = lastAdjustMs.load();
    const auto first = firstAdjustMs.load();
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction keeps both intervals right across a wrap of the millisecond counter.
    const auto sinceLast = now - last;
    const auto sinceFirst = now - first;

    // The re-measure waits until adjustments pause for settleMs, or until settleCapMs since the
    // first one, even while they continue.
    if (sinceLast < (juce::uint32) settleMs && sinceFirst < (juce::uint32) settleCapMs)
        return;

    stopTimer();
    // Clearing adjusted lets the next adjustment start a new run with a fresh firstAdjustMs.
    adjusted = false;

    if (! matchEnabled.load())
        return;

    const auto reason = sinceLast < (juce::uint32) settleMs
                      ? "still reporting after " + juce::String (sinceFirst) + "ms"
                      : "settled after " + juce::String (sinceLast) + "ms";

    varloLog ("match: a plug-in was adjusted (" + reason + ") - measuring the chain again");
    requestMatch (false, false);
    sendChangeMessage();
}
