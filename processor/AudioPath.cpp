// VarloProcessor: the audio thread's path through the chain. Nothing here
// waits, allocates or logs: the chain lock is only tried, and reports are
// flags that the message thread picks up.

#include "processor/VarloProcessor.h"
#include "processor/Levels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
bool allFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // A NaN or an infinity has every exponent bit set; testing the bits keeps
    // the loop free of branches, so the compiler can vectorise it.
    juce::uint32 nonFinite = 0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            nonFinite |= (std::bit_cast<juce::uint32> (data[i]) & 0x7f800000u) == 0x7f800000u;
    }

    return nonFinite == 0;
}

// Whether every sample of the first channels is finite, scaling them by
// `gain` on the way (the test looks at what the effect returned).
bool allFiniteScaled (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float gain) noexcept
{
    juce::uint32 nonFinite = 0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            nonFinite |= (std::bit_cast<juce::uint32> (data[i]) & 0x7f800000u) == 0x7f800000u;
            data[i] *= gain;
        }
    }

    return nonFinite == 0;
}

// dest = dest + gain(k) * (target - dest), the gain moving linearly from
// `start` by `step` per sample.
void crossfade (float* dest, const float* target, float targetGain, float start, float step, int numSamples) noexcept
{
    for (int k = 0; k < numSamples; ++k)
    {
        const auto g = start + step * (float) k;
        dest[k] += g * (targetGain * target[k] - dest[k]);
    }
}

// The slot's input split into its bands: the bands the effect works on summed
// into `wet`, the others into `rest`, delayed by the effect's latency so they
// meet its output in time. Returns the number of band channels.
int splitIntoBands (Slot& slot, const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto bandChannels = juce::jmin (buffer.getNumChannels(), slot.wet.getNumChannels());
    slot.splitter.process (buffer, slot.bands[0], slot.bands[1], slot.bands[2], numSamples);

    slot.wet.clear (0, numSamples);
    slot.rest.clear (0, numSamples);

    for (int band = 0; band < 3; ++band)
    {
        auto& target = (slot.bandMask & (1 << band)) != 0 ? slot.wet : slot.rest;

        for (int ch = 0; ch < bandChannels; ++ch)
            target.addFrom (ch, 0, slot.bands[band], ch, 0, numSamples);
    }

    if (slot.delaySamples > 0)
    {
        for (int ch = 0; ch < bandChannels; ++ch)
        {
            auto* rest = slot.rest.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                slot.delayLine.pushSample (ch, rest[i]);
                rest[i] = slot.delayLine.popSample (ch);
            }
        }
    }

    return bandChannels;
}

// The arrival fade across one block: its gain at the first sample and its
// step per sample.
struct FadeRamp
{
    float start = 1.0f, step = 0.0f;
};

FadeRamp advanceFade (Slot& slot, int numSamples, double fadeSamples) noexcept
{
    const auto start = slot.fade;

    if (slot.fade < 1.0f)
        slot.fade = juce::jmin (1.0f, slot.fade + (float) (numSamples / juce::jmax (1.0, fadeSamples)));

    return { start, (slot.fade - start) / (float) numSamples };
}

// The output in `buffer` fading in over the input kept in `input`.
void fadeInOver (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& input, int numChannels,
                 FadeRamp fade, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* in = input.getReadPointer (ch);

        for (int k = 0; k < numSamples; ++k)
        {
            const auto g = fade.start + fade.step * (float) k;
            out[k] = in[k] + g * (out[k] - in[k]);
        }
    }
}

// The first channels of `source` replace the buffer's; the others fall silent.
void copyChannels (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& source, int numChannels, int numSamples) noexcept
{
    buffer.clear (0, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, source, ch, 0, numSamples);
}

// The effect's output, trimmed, replaces the slot's input (or fades in over
// it); channels it has no output for fall silent, but a mono output is heard
// on both sides.
void writeWholeOutput (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& output, float trim,
                       int outputChannels, FadeRamp fade, int numSamples) noexcept
{
    if (fade.start >= 1.0f)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            if (ch < outputChannels)
                buffer.copyFrom (ch, 0, output.getReadPointer (ch), numSamples, trim);
            else if (ch == 1 && outputChannels == 1)
                buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
            else
                buffer.clear (ch, 0, numSamples);
        }

        return;
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto sourceChannel = juce::jmin (ch, outputChannels - 1);
        crossfade (buffer.getWritePointer (ch), output.getReadPointer (sourceChannel), trim, fade.start, fade.step, numSamples);
    }
}

// The effect's output, trimmed, plus the delayed bands it did not work on,
// replaces the slot's input (or fades in over it).
void writeSplitOutput (Slot& slot, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& output,
                       int outputChannels, int bandChannels, FadeRamp fade, int numSamples) noexcept
{
    auto& wet = slot.wet;
    wet.clear (0, numSamples);

    for (int ch = 0; ch < outputChannels; ++ch)
        wet.copyFrom (ch, 0, output.getReadPointer (ch), numSamples, slot.trim);

    if (outputChannels == 1 && wet.getNumChannels() > 1)
        wet.copyFrom (1, 0, wet, 0, 0, numSamples);

    for (int ch = 0; ch < bandChannels; ++ch)
        wet.addFrom (ch, 0, slot.rest, ch, 0, numSamples);

    if (fade.start >= 1.0f)
    {
        copyChannels (buffer, wet, bandChannels, numSamples);
        return;
    }

    for (int ch = 0; ch < bandChannels; ++ch)
        crossfade (buffer.getWritePointer (ch), wet.getReadPointer (ch), 1.0f, fade.start, fade.step, numSamples);
}
}

void VarloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const juce::ScopedTryLock tryLock (chainLock);
    const auto numSamples = buffer.getNumSamples();

    if (! tryLock.isLocked() || ! prepared || numSamples == 0)
        return;

    // The dry signal goes on through the bypass delay, so a switch to bypass
    // finds the right audio already waiting.
    runBypassDelay (buffer, false);

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            hostPlaying.store (position->getIsPlaying());

    // The scratch buffer is fitted to each block within its memory, so the
    // prepared size is the one to go by.
    const auto pieceSize = juce::jmax (1, blockSize);

    if (numSamples <= pieceSize)
    {
        processChain (buffer, midi);
        return;
    }

    // A host that sends more than it prepared us for still gets every sample
    // through the chain, in pieces of the prepared size.
    pieceMidiOut.clear();

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const auto length = juce::jmin (pieceSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        pieceMidiIn.clear();
        pieceMidiIn.addEvents (midi, start, length, -start);

        processChain (piece, pieceMidiIn);

        pieceMidiOut.addEvents (pieceMidiIn, 0, -1, start);
    }

    midi.clear();
    midi.addEvents (pieceMidiOut, 0, -1, 0);
}

void VarloProcessor::processChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numSamples = buffer.getNumSamples();
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto chainInPeak = (buffer.hasBeenCleared() || ! chainMatcherMeasures()) ? 0.0f
                                                                                 : peakOf (buffer, buffer.getNumChannels(), numSamples);

    bool anyProcessed = false;

    for (auto& slot : slots)
        processSlot (*slot, buffer, midi, numSamples, rate, anyProcessed);

    runChainMatcher (buffer, chainInPeak, numSamples, anyProcessed);
}

void VarloProcessor::processSlot (Slot& slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                  int numSamples, double rate, bool& anyProcessed)
{
    if (slot.instance == nullptr || slot.bypassed)
        return;

    const auto inputCount = slot.instance->getTotalNumInputChannels();
    const auto outputCount = slot.instance->getTotalNumOutputChannels();

    // An effect is only ever handed a buffer with all the channels it asks for.
    if (inputCount > scratch.getNumChannels() || outputCount > scratch.getNumChannels())
        return;

    const auto solo = soloSlotId.load() == slot.id ? soloBand.load() : 0;
    const auto split = ((slot.bandMask & 7) != 7 || solo > 0)
                    && slot.bands[0].getNumSamples() >= numSamples
                    && slot.wet.getNumSamples() >= numSamples;

    // An effect with as many inputs and outputs as the chain has channels,
    // heard on the whole signal, works in the chain's buffer itself.
    if (! split && ! slot.measuring && inputCount == buffer.getNumChannels() && outputCount == inputCount)
    {
        anyProcessed |= runEffectInPlace (slot, buffer, midi, numSamples, rate);
        return;
    }

    // The effect's input: the whole signal, or the sum of the bands it works on.
    const auto bandChannels = split ? splitIntoBands (slot, buffer, numSamples) : 0;
    const auto& source = split ? slot.wet : buffer;

    const auto slotInPeak = slot.measuring ? peakOf (source, source.getNumChannels(), numSamples) : 0.0f;
    const auto finite = runEffect (slot, source, midi, numSamples);
    const auto outputChannels = juce::jmin (outputCount, scratch.getNumChannels(), buffer.getNumChannels());

    if (slot.measuring)
    {
        measureArrival (slot, slotInPeak, outputChannels, finite, numSamples, rate);
        return;
    }

    // A dropped block leaves the slot's input in the buffer.
    if (outputChannels == 0 || ! finite)
        return;

    const auto fade = advanceFade (slot, numSamples, arrivalFadeMs * 0.001 * rate);

    if (! split)
    {
        writeWholeOutput (buffer, scratch, slot.trim, outputChannels, fade, numSamples);
        anyProcessed = true;
        return;
    }

    writeSplitOutput (slot, buffer, scratch, outputChannels, bandChannels, fade, numSamples);

    // The soloed band of the slot's input, as the splitter made it; what the
    // host hears is then no slot's output.
    if (solo >= 1 && solo <= 3)
        copyChannels (buffer, slot.bands[solo - 1], bandChannels, numSamples);
    else
        anyProcessed = true;
}

void VarloProcessor::fitScratch (int numSamples) noexcept
{
    // The effect processes exactly this block's samples. A view of the scratch
    // channels would allocate its pointer array once there are 32 channels or
    // more, so the scratch buffer itself is fitted to the block, within the
    // memory it was prepared with.
    if (scratch.getNumSamples() != numSamples)
        scratch.setSize (scratch.getNumChannels(), numSamples, false, false, true);
}

bool VarloProcessor::runEffect (Slot& slot, const juce::AudioBuffer<float>& source, juce::MidiBuffer& midi, int numSamples)
{
    auto& instance = *slot.instance;

    fitScratch (numSamples);

    const auto copied = juce::jmin (source.getNumChannels(), instance.getTotalNumInputChannels());

    for (int ch = 0; ch < scratch.getNumChannels(); ++ch)
    {
        if (ch < copied)
            scratch.copyFrom (ch, 0, source, ch, 0, numSamples);
        else
            scratch.clear (ch, 0, numSamples);
    }

    instance.setPlayHead (getPlayHead());
    instance.processBlock (scratch, midi);

    const auto finite = allFinite (scratch, juce::jmin (scratch.getNumChannels(), instance.getTotalNumOutputChannels()), numSamples);

    noteFinite (slot, finite);
    return finite;
}

bool VarloProcessor::runEffectInPlace (Slot& slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                       int numSamples, double rate)
{
    // The slot's input is kept only to put it back when the block is dropped
    // or to fade the effect in over it. The trim is applied while the output
    // is tested, and not at all when it is 1.
    const auto channels = buffer.getNumChannels();
    fitScratch (numSamples);

    for (int ch = 0; ch < channels; ++ch)
        scratch.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    slot.instance->setPlayHead (getPlayHead());
    slot.instance->processBlock (buffer, midi);

    const auto finite = slot.trim == 1.0f ? allFinite (buffer, channels, numSamples)
                                          : allFiniteScaled (buffer, channels, numSamples, slot.trim);
    noteFinite (slot, finite);

    if (! finite)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, scratch, ch, 0, numSamples);

        return false;
    }

    const auto fade = advanceFade (slot, numSamples, arrivalFadeMs * 0.001 * rate);

    if (fade.start < 1.0f)
        fadeInOver (buffer, scratch, channels, fade, numSamples);

    return true;
}

void VarloProcessor::noteFinite (Slot& slot, bool finite) noexcept
{
    // One report per run of dropped blocks: an effect stuck returning garbage
    // is reported again only after it has given a finite block.
    if (! finite && slot.nonFiniteRunOf != slot.installSerial)
    {
        slot.nonFiniteReported = false;
        nonFiniteSeen = true;
        reportPending();
    }

    slot.nonFiniteRunOf = finite ? -1 : slot.installSerial;
}

void VarloProcessor::measureArrival (Slot& slot, float slotInPeak, int outputChannels, bool finite, int numSamples, double rate)
{
    // Measured against its input while the host still hears that input.
    slot.samplesMeasured += numSamples;

    if (outputChannels > 0 && finite && slotInPeak > floorGain)
    {
        slot.peakIn = juce::jmax (slot.peakIn, slotInPeak);
        slot.peakOut = juce::jmax (slot.peakOut, peakOf (scratch, outputChannels, numSamples));
        slot.samplesAboveFloor += numSamples;
    }

    if (slot.samplesMeasured >= rate * arrivalHoldCapSeconds
        || slot.samplesAboveFloor >= rate * matchWindowSeconds)
        finishArrival (slot);
}

void VarloProcessor::finishArrival (Slot& slot)
{
    slot.trim = trimRatio (slot.peakIn, slot.peakOut);
    slot.measuring = false;
    slot.fade = 0.0f;
    slot.arrivalReported = false;
    arrivalDone = true;
    reportPending();
}

void VarloProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The host was told the chain's latency; a bypassed chain delays the dry
    // signal by the same amount so the track stays in time.
    const juce::ScopedTryLock tryLock (chainLock);

    if (tryLock.isLocked())
        runBypassDelay (buffer, true);
}

void VarloProcessor::runBypassDelay (juce::AudioBuffer<float>& buffer, bool replaceWithDelayed) noexcept
{
    const auto length = bypassDelay.getNumSamples();

    if (length == 0)
        return;

    const auto channels = juce::jmin (buffer.getNumChannels(), bypassDelay.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    auto pos = bypassDelayPos;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto* line = bypassDelay.getWritePointer (ch);
        pos = bypassDelayPos;

        // In runs up to the end of the line, then from its start again.
        for (int done = 0; done < numSamples;)
        {
            const auto run = juce::jmin (numSamples - done, length - pos);

            if (replaceWithDelayed)
                std::swap_ranges (data + done, data + done + run, line + pos);
            else
                std::copy (data + done, data + done + run, line + pos);

            done += run;
            pos = (pos + run) % length;
        }
    }

    bypassDelayPos = pos;
}
