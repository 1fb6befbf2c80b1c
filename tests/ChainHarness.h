#pragma once

#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace varlo::test
{
// A prepared processor into which test effects are loaded through the real
// asynchronous load path, and through which blocks are run.
class ChainHarness
{
public:
    explicit ChainHarness (double rate = 48000.0, int block = 512)
    {
        processor.prepareToPlay (rate, block);
    }

    // Adds a slot and loads the effect into it; returns the slot id.
    int add (Effect effect)
    {
        const auto id = processor.addSlot();
        load (id, effect);
        return id;
    }

    // Adds the gain test effect set to the given gain; returns the slot id.
    int addGain (float decibels)
    {
        const auto id = add (Effect::gain);
        setGainDb (instance (id), decibels);
        return id;
    }

    // Loads an effect into an existing slot and waits until it is installed.
    void load (int slotId, Effect effect)
    {
        load (slotId, describe (effect));
    }

    void load (int slotId, const juce::PluginDescription& description)
    {
        const auto before = serialOf (slotId);
        processor.loadIntoSlot (slotId, description, {}, false, generationOf (slotId));
        ASSERT_TRUE (pumpUntil ([&] { return serialOf (slotId) != before; })) << "no install of " << description.name;
    }

    Slot& slot (int slotId)
    {
        for (auto& s : VarloProcessorInspector::slots (processor))
            if (s->id == slotId)
                return *s;

        throw std::runtime_error ("no such slot");
    }

    juce::AudioPluginInstance& instance (int slotId) { return *slot (slotId).instance; }

    int generationOf (int slotId)
    {
        const juce::ScopedLock sl (VarloProcessorInspector::chainLock (processor));
        return slot (slotId).generation;
    }

    juce::int64 serialOf (int slotId)
    {
        for (const auto& view : processor.getChainSnapshot().slots)
            if (view.id == slotId)
                return view.installSerial;

        return -1;
    }

    // Runs one block through the processor and returns what came out.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> buffer (input);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    VarloProcessor processor;
    juce::MidiBuffer midi;
};

// A file's bytes as they are on disk (reading as text drops a byte-order mark).
inline std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// A silent block (a new AudioBuffer's contents are undefined).
inline juce::AudioBuffer<float> silence (int channels = 2, int samples = 512)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    return b;
}

// A block of a sine at the given peak.
inline juce::AudioBuffer<float> sineBlock (float peak, int channels = 2, int samples = 512,
                                           double frequency = 1000.0, double rate = 48000.0, int offset = 0)
{
    juce::AudioBuffer<float> b (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (i + offset) / rate));

    return b;
}

inline juce::AudioBuffer<float> noiseBlock (float peak, int channels = 2, int samples = 512, int seed = 7)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, peak * (r.nextFloat() * 2.0f - 1.0f));

    return b;
}

inline void expectSame (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), tolerance) << "channel " << ch << " sample " << i;
}

// The environment of a chain without arrival measuring and chain matching,
// so what comes out is what the slots made.
struct PlainChainEnvironment
{
    ScopedEnv arrival { "VARLO_ARRIVAL_MATCH", juce::String ("0") };
    ScopedEnv match { "VARLO_MATCH", juce::String ("0") };
    ScopedEnv fade { "VARLO_MATCH_FADE_MS", juce::String ("0") };
};
}
