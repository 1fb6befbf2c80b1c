#include "roll/VstPresetIndex.h"
#include "roll/PresetChoice.h"
#include "roll/PresetFiles.h"
#include "processor/Platform.h"

namespace
{
constexpr size_t headerSize = 40;

juce::CriticalSection indexLock;
std::vector<VstPresetEntry> presetIndex;
bool indexBuilt = false;
}

std::vector<VstPresetEntry> getVstPresetIndex()
{
    // Held for the whole build: a second caller waits for it and then gets
    // the built index.
    const juce::ScopedLock sl (indexLock);

    if (! indexBuilt)
    {
        for (const auto& file : varlo::roll::findFilesBelow (varlo::platform::vst3PresetFolders(), "vstpreset"))
        {
            if (isDefaultLikeName (file.getFileNameWithoutExtension()))
                continue;

            if (const auto classId = readPresetClassId (file); classId.isNotEmpty())
                presetIndex.push_back ({ file, classId, file.getParentDirectory().getFileName() });
        }

        indexBuilt = true;
    }

    return presetIndex;
}

juce::String presetClassId (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() < headerSize || std::memcmp (bytes.getData(), "VST3", 4) != 0)
        return {};

    return juce::String (static_cast<const char*> (bytes.getData()) + 8, 32);
}

juce::String readPresetClassId (const juce::File& file)
{
    // Only a regular file: a FIFO named like a preset would hold the build,
    // and the index lock with it, until something wrote to it.
    juce::MemoryBlock header;

    if (! varlo::platform::readRegularFileStart (file, header, headerSize))
        return {};

    return presetClassId (header);
}
