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
}
