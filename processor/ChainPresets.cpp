// VarloProcessor: chain presets, the whole chain saved under a name as a file
// in the per-user folder and loaded through the same restore as a host state.

#include "processor/VarloProcessor.h"
#include "processor/StoredFile.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"
#include "processor/XmlGuard.h"

juce::File VarloProcessor::getPresetsFolder()
{
    return varlo::platform::userFolder().getChildFile ("presets");
}

juce::File VarloProcessor::getPresetFile (const juce::String& name)
{
    // No separator or colon survives, and the extension always follows. The
    // path is joined by hand: the framework takes a child name that starts
    // with "~" for a home folder, which would lead out of the presets folder.
    const auto legal = juce::File::createLegalFileName (name).trim();

    if (legal.isEmpty())
        return {};

    const auto folder = getPresetsFolder();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + legal + ".varlochain");

    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

juce::String VarloProcessor::savePreset (const juce::String& name)
{
    const auto file = getPresetFile (name);

    if (file == juce::File())
        return {};

    juce::MemoryBlock state;
    getStateInformation (state);

    juce::String whyNot;
    std::unique_ptr<juce::XmlElement> xml;

    if (state.getSize() > (size_t) std::numeric_limits<int>::max())
        whyNot = "it is " + juce::String ((juce::int64) state.getSize()) + " bytes, more than a state block can hold";
    else if ((xml = varlo::xml::parseStateBlock (state.getData(), (int) state.getSize(), &whyNot)) == nullptr)
        whyNot = whyNot.isNotEmpty() ? whyNot : juce::String ("it is not the framework's XML");
    else if (xml->getTagName() != "VARLO_STATE")
        whyNot = "its root element is " + inQuotes (xml->getTagName()) + ", not VARLO_STATE";

    // Only a state the plug-in can read back is written: a refused host state
    // that save still hands back is not a chain.
    if (whyNot.isNotEmpty())
    {
        varloLog ("preset: cannot save " + escapeForLog (file.getFileNameWithoutExtension()) + " - the chain's state cannot be read back: "
                  + escapeForLog (whyNot));
        return {};
    }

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

    // As large as a host state may be: what savePreset wrote is read back.
    const auto xml = varlo::xml::parseFile (file, { varlo::xml::maxStateBytes });

    // A file that is not a chain of ours, or that the XML check refuses, is as
    // unreadable as one that is not XML.
    if (xml == nullptr || xml->getTagName() != "VARLO_STATE")
    {
        varloLog ("preset: unreadable " + escapeForLog (file.getFileNameWithoutExtension()));
        return false;
    }

    // Read as the host's state is read, from the element itself: written back
    // on one line, an element holding text beside elements would crash the
    // framework's writer.
    readState (*xml);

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
