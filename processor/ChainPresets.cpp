// VarloProcessor: chain presets, the whole chain saved under a name as a file
// in the per-user folder and loaded through the same restore as a host state.

#include "processor/VarloProcessor.h"
#include "processor/StoredFile.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"

juce::File VarloProcessor::getPresetsFolder()
{
    return varlo::platform::userFolder().getChildFile ("presets");
}

juce::File VarloProcessor::getPresetFile (const juce::String& name)
{
    // No separator or colon survives, and the extension always follows, so
    // the file lies directly in the presets folder.
    const auto legal = juce::File::createLegalFileName (name).trim();

    if (legal.isEmpty())
        return {};

    return getPresetsFolder().getChildFile (legal + ".varlochain");
}

juce::String VarloProcessor::savePreset (const juce::String& name)
{
    const auto file = getPresetFile (name);

    if (file == juce::File())
        return {};

    juce::MemoryBlock state;
    getStateInformation (state);
    const auto xml = getXmlFromBinary (state.getData(), (int) state.getSize());

    if (xml == nullptr)
        return {};

    const auto folder = file.getParentDirectory();

    if (! folder.createDirectory())
    {
        varloLog ("preset: cannot create " + escapeForLog (folder.getFullPathName()));
        return {};
    }

    if (! varlo::files::replaceWithXml (file, *xml))
    {
        varloLog ("preset: cannot write " + escapeForLog (file.getFullPathName()));
        return {};
    }

    refreshPresetList();
    varloLog ("preset: saved " + escapeForLog (file.getFileNameWithoutExtension()));
    return file.getFileNameWithoutExtension();
}

bool VarloProcessor::loadPreset (const juce::String& name)
{
    const auto file = getPresetFile (name);

    if (file == juce::File() || ! file.existsAsFile())
        return false;

    const auto xml = juce::XmlDocument::parse (file);

    // A file that is not a chain of ours is as unreadable as one that is not XML.
    if (xml == nullptr || xml->getTagName() != "VARLO_STATE")
    {
        varloLog ("preset: unreadable " + escapeForLog (file.getFileNameWithoutExtension()));
        return false;
    }

    juce::MemoryBlock state;
    copyXmlToBinary (*xml, state);
    setStateInformation (state.getData(), (int) state.getSize());

    varloLog ("preset: loading " + escapeForLog (file.getFileNameWithoutExtension()));
    return true;
}

bool VarloProcessor::deletePreset (const juce::String& name)
{
    const auto file = getPresetFile (name);

    if (file == juce::File() || ! file.existsAsFile())
        return false;

    if (! file.moveToTrash() && ! file.deleteFile())
        return false;

    refreshPresetList();
    varloLog ("preset: deleted " + escapeForLog (file.getFileNameWithoutExtension()));
    return true;
}

void VarloProcessor::refreshPresetList()
{
    presetNames.clear();

    for (const auto& file : getPresetsFolder().findChildFiles (juce::File::findFiles, false, "*.varlochain"))
        presetNames.add (file.getFileNameWithoutExtension());

    presetNames.sort (true);
    ++presetListVersion;
}
