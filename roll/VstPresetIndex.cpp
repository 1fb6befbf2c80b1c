#include "roll/VstPresetIndex.h"

// The preset folders are not indexed yet: no file is a candidate.
std::vector<VstPresetEntry> getVstPresetIndex()
{
    return {};
}

juce::String presetClassId (const juce::MemoryBlock& bytes)
{
    constexpr size_t headerSize = 40;

    if (bytes.getSize() < headerSize || std::memcmp (bytes.getData(), "VST3", 4) != 0)
        return {};

    return juce::String (static_cast<const char*> (bytes.getData()) + 8, 32);
}
