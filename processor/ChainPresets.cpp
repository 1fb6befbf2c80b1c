// VarloProcessor: chain presets, the whole chain saved under a name as a file
// in the per-user folder.

#include "processor/VarloProcessor.h"
#include "processor/Platform.h"

juce::File VarloProcessor::getPresetsFolder()
{
    return varlo::platform::userFolder().getChildFile ("presets");
}

void VarloProcessor::refreshPresetList()
{
    presetNames.clear();

    for (const auto& file : getPresetsFolder().findChildFiles (juce::File::findFiles, false, "*.varlochain"))
        presetNames.add (file.getFileNameWithoutExtension());

    presetNames.sort (true);
    ++presetListVersion;
}
