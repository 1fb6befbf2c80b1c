// VarloProcessor: giving hosted effects their buses and preparation, sizing the
// working buffers, building each slot's band split and latency delay, and
// summing the chain's latency and tail.

#include "processor/VarloProcessor.h"
#include "processor/MessageThreadAccess.h"

void VarloProcessor::prepareSlot (Slot& slot)
{
    if (slot.instance == nullptr)
        return;

    auto& instance = *slot.instance;
    // Buses are set before prepareToPlay so the effect prepares for the channel count it will get.
    configureBuses (instance, getBusesLayout().getMainInputChannelSet());
    instance.setPlayHead (getPlayHead());
    instance.setNonRealtime (isNonRealtime());
    instance.prepareToPlay (sampleRate, blockSize);
}

bool VarloProcessor::configureBuses (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& requested)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    // Only mono or stereo is ever asked for. Example: a 5.1 main input is tried as stereo and then
    // as mono.
    const auto set = (requested == mono || requested == stereo) ? requested : stereo;

    if (tryBusLayout (instance, set))
        return true;

    if (tryBusLayout (instance, set == mono ? stereo : mono))
        return true;

    // As a last resort the effect keeps its own main layout with every other bus off, and this is
    // accepted when it has any output channel.
    instance.enableAllBuses();
    instance.disableNonMainBuses();
    return instance.getTotalNumOutputChannels() > 0;
}

bool VarloProcessor::tryBusLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& set)
{
    auto layout = instance.getBusesLayout();

    // Side buses are turned off so only the main buses carry audio. An effect with no output bus
    // is refused, while one without an input bus gets only its output set.
    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    if (layout.outputBuses.isEmpty())
        return false;

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = set;

    layout.outputBuses.getReference (0) = set;

    return instance.setBusesLayout (layout) && instance.getTotalNumOutputChannels() > 0;
}

void VarloProcessor::rebuildBuffers()
{
    // Wide enough for the processor and for every hosted effect, and at least one channel and one
    // sample. An effect with more channels than the host therefore still gets a buffer of its own
    // width.
    auto channels = juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels());

    for (auto& slot : slots)
        if (slot->instance != nullptr)
            channels = juce::jmax (channels,
                                   slot->instance->getTotalNumInputChannels(),
                                   slot->instance->getTotalNumOutputChannels());

    const auto samples = juce::jmax (1, blockSize);

    // The buffer is reallocated and cleared only when its shape changes.
    if (scratch.getNumChannels() != channels || scratch.getNumSamples() != samples)
    {
        scratch.setSize (channels, samples, false, true, true);
        scratch.clear();
    }

    // Runs after scratch is sized, because each slot's band buffers take scratch's channel count.
    for (auto& slot : slots)
        prepareSlotDsp (*slot);
}

namespace
{
void resizeCleared (juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
        buffer.setSize (channels, samples, false, true, true);

    // Cleared every time, so a re-prepared slot starts without stale audio even when its size is
    // unchanged.
    buffer.clear();
}

void release (juce::AudioBuffer<float>& buffer)
{
    // Frees the memory of a slot that runs on all bands, which needs none of these buffers.
    buffer.setSize (0, 0);
}
}

void VarloProcessor::prepareSlotDsp (Slot& slot)
{
    if (! slotNeedsSplit (slot))
    {
        for (auto& band : slot.bands)
            release (band);

        release (slot.rest);
        release (slot.wet);
        slot.delaySamples = 0;
        return;
    }

    const auto channels = juce::jmax (1, scratch.getNumChannels());
    const auto samples = juce::jmax (1, blockSize);

    for (auto& band : slot.bands)
        resizeCleared (band, channels, samples);

    resizeCleared (slot.rest, channels, samples);
    resizeCleared (slot.wet, channels, samples);

    auto& splitter = slot.splitter;
    // A rate of zero or less is replaced by 44100 so the filters still get usable coefficients.
    splitter.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    splitter.channels.resize ((size_t) channels);
    splitter.prepareFilters (splitter.sampleRate, channels);

    // The edges are brought into range for this sample rate before any cutoff
    // is set: after a drop of the rate the old ones can lie above half of it.
    const auto [lowEdge, highEdge] = BandSplitter::clampEdges (slot.lowHz, slot.highHz, splitter.sampleRate);
    splitter.lowEdgeHz = lowEdge;
    splitter.highEdgeHz = highEdge;
    splitter.updateCoefficients();
    splitter.reset();

    // Changing the slope clears the filter state again, so the new slope starts from silence.
    if (splitter.slopeIndex != slot.slopeIndex)
    {
        splitter.slopeIndex = slot.slopeIndex;
        splitter.reset();
    }

    // The line holds the slot's reported latency, never negative. Its maximum is kept at least 1,
    // so a latency of 0 still gives a prepared line.
    slot.delaySamples = juce::jmax (0, slot.latencySamples);
    slot.delayLine.prepare ({ splitter.sampleRate, (juce::uint32) samples, (juce::uint32) channels });
    slot.delayLine.setMaximumDelayInSamples (juce::jmax (1, slot.delaySamples));
    slot.delayLine.setDelay ((float) slot.delaySamples);
    slot.delayLine.reset();
}

bool VarloProcessor::slotNeedsSplit (const Slot& slot) const
{
    // The three low bits of bandMask select the bands, and 7 means all of them. Example: mask 5
    // leaves one band out, so the slot splits. A soloed slot splits even with all bands on.
    return (slot.bandMask & 7) != 7 || slot.id == soloSlotId.load();
}

void VarloProcessor::updateLatencyAndTail()
{
    int latencySum = 0;
    double tailSum = 0.0;

    {
        const MessageThreadAccess access;
        const juce::ScopedLock sl (chainLock);

        for (auto& slot : slots)
        {
            // Empty and bypassed slots add nothing to either sum and keep their last figures. A
            // negative tail counts as 0.
            if (slot->instance == nullptr || slot->bypassed)
                continue;

            slot->latencySamples = slot->instance->getLatencySamples();
            const auto tail = slot->instance->getTailLengthSeconds();
            slot->tailSeconds = tail > 0.0 ? tail : 0.0;

            latencySum += slot->latencySamples;
            tailSum += slot->tailSeconds;

            // A slot running on only some bands is re-prepared when its delay no longer matches
            // its effect's latency, for example when the latency moves from 0 to 64 samples.
            if ((slot->bandMask & 7) != 7 && slot->delaySamples != juce::jmax (0, slot->latencySamples))
                prepareSlotDsp (*slot);
        }
    }

    // Stored outside the lock; getTailLengthSeconds reads it with a load.
    tailSeconds = tailSum;

    // setLatencySamples tells the host itself, and only when the figure moved.
    if (latencySum != getLatencySamples())
    {
        setLatencySamples (latencySum);

        const MessageThreadAccess access;
        const juce::ScopedLock sl (chainLock);
        // The bypass delay is as long as the total latency, so it is resized, under the lock, once
        // the figure has changed.
        resizeBypassDelay();
    }
}
