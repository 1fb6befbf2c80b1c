#pragma once

#include "tests/ChainHarness.h"

// Saved chains written by hand, for the tests of the state reader and the
// chain presets.
namespace varlo::test
{
// A SLOT element naming a test effect, with extra attributes and children.
inline juce::String slotXml (Effect effect, const juce::String& attributes = "bypassed=\"0\"", const juce::String& children = {})
{
    return "<SLOT " + attributes + ">" + describe (effect).createXml()->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine())
         + children + "</SLOT>";
}

inline juce::String stateXml (const juce::String& slots, const juce::String& rootAttributes = {})
{
    return "<VARLO_STATE version=\"1\" " + rootAttributes + "><LEVEL_MATCH on=\"1\"/>" + slots + "</VARLO_STATE>";
}

// The processor's saved state.
inline juce::MemoryBlock stateOf (VarloProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A state block framed as the framework frames XML (its mark, the text's
// length, the text and a zero byte), holding any text at all.
inline juce::MemoryBlock stateBlockOf (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Whether the chain has exactly `count` slots, all ready.
inline bool allReady (VarloProcessor& p, size_t count)
{
    const auto slots = p.getChainSnapshot().slots;

    if (slots.size() != count)
        return false;

    for (const auto& v : slots)
        if (v.state != slotReady)
            return false;

    return true;
}

// How long a large chain may take to come back. Above 64 MiB, every save and
// restore moves the chain through several writes, parses and effect states:
// seconds in a plain build, minutes in a sanitized one on a busy machine (the
// tests' CTest time-out is set to match).
constexpr int largeChainDeadlineMs = 400000;

// Gives the harness a chain of two test effects, the first with a state of
// about 37 MiB: saved, the chain is just above 64 MiB, the bound that outside
// XML is held to (the hosted effect's state is written in six bits a
// character twice over, once by the framework's VST3 host and once in the
// chain, so it grows by 16/9).
inline void makeLargeChain (ChainHarness& original)
{
    allowTestEffects();
    {
        // Restored without a state of its own, the effect keeps the ballast
        // it was made with (and a restore spends no time choosing a preset).
        const ScopedEnv ballast ("VARLO_TEST_STATE_BALLAST_BYTES", juce::String (37 * 1024 * 1024));
        const auto block = stateBlockOf (stateXml (slotXml (Effect::gain)));
        original.processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (pumpUntil ([&] { return allReady (original.processor, 1); }, largeChainDeadlineMs));
    }
    original.add (Effect::mono);
}
}
