#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One ".vstpreset" file known to the process.
struct VstPresetEntry
{
    juce::File file;
    juce::String classId;       // the class ID in the file's header, never empty
    juce::String folderName;    // the name of the folder that holds the file
};

// A copy of the process-wide list of preset files in the VST3 preset folders,
// built on the first call in the process (files named like a default left
// out) and never refreshed. Any thread.
std::vector<VstPresetEntry> getVstPresetIndex();

// The class ID named by preset file bytes: the 32 characters at offset 8 when
// there are at least 40 bytes beginning with "VST3"; else empty.
juce::String presetClassId (const juce::MemoryBlock&);

// The same test on the first 40 bytes of a file; empty when it cannot be
// read or is shorter.
juce::String readPresetClassId (const juce::File&);
