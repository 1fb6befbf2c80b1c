/*
 * Finds presets that four plug-in makers install in their own file formats and turns each into a
 * PresetCandidate. findVendorPresets builds a lowercased key from the plug-in's file and name and
 * answers from a process-wide cache under a lock. On a miss it runs the four finders in a fixed
 * order, each returning at once for a plug-in not of its maker, and then stores the joined result.
 * The finders locate folders whose name matches the plug-in, collect files by extension below them
 * and drop default-like names. For xps files, the index a candidate records must follow the
 * numbering findPresetElement uses to find that preset again.
 */
#include "roll/VendorPresetFinders.h"
#include "roll/PresetChoice.h"
#include "roll/PresetFiles.h"
#include "processor/Platform.h"

#include <map>

namespace
{
// Guards vendorPresetCache only. It is released while the disk is searched, so two threads asking
// for the same new plug-in can both search, and the later store wins.
juce::CriticalSection vendorPresetLock;
// Keyed by the lowercased "fileOrIdentifier|name". Empty results are stored too, so a plug-in with
// no vendor presets is not searched again in this process.
std::map<juce::String, std::vector<PresetCandidate>> vendorPresetCache;

bool isPresetTag (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase ("Preset");
}

// The files with the extension below each folder under `root` that matches
// the plug-in's name.
juce::Array<juce::File> filesInMatchingFolders (const juce::File& root, const juce::String& pluginName,
                                                const juce::String& subPath, const juce::String& extension)
{
    // A default-constructed File stands for a folder the platform could not give, and it yields no
    // files rather than a search from an empty path.
    if (root == juce::File())
        return {};

    juce::Array<juce::File> folders;

    // With subPath empty, the matching folder itself is searched; otherwise only the path subPath
    // inside it is searched.
    for (const auto& folder : findMatchingFolders (root, pluginName))
        folders.add (subPath.isEmpty() ? folder : folder.getChildFile (subPath));

    return varlo::roll::findFilesBelow (folders, extension);
}

// Each file becomes one candidate named by its file name without extension, with index 0 and no
// values, unless that name looks like a default.
void addNamedFiles (const juce::Array<juce::File>& files, PresetSource source, std::vector<PresetCandidate>& candidates)
{
    for (const auto& file : files)
        if (const auto name = file.getFileNameWithoutExtension(); ! isDefaultLikeName (name))
            candidates.push_back ({ source, file, name, 0, {} });
}

// A preset is kept only when the plug-in name in its PresetHeader matches the description's name;
// a preset with no PluginName is matched as an empty name.
void addWavesPreset (const juce::XmlElement& preset, int index, const juce::File& file,
                     const juce::PluginDescription& description, std::vector<PresetCandidate>& candidates)
{
    const auto* pluginName = varlo::roll::childIgnoringCase (varlo::roll::childIgnoringCase (&preset, "PresetHeader"), "PluginName");
    const auto forPlugin = pluginName != nullptr ? pluginName->getAllSubText() : juce::String();
    const auto name = preset.hasAttribute ("Name") ? preset.getStringAttribute ("Name")
                                                   : file.getFileNameWithoutExtension();

    if (namesMatch (forPlugin, description.name) && ! isDefaultLikeName (name))
        candidates.push_back ({ PresetSource::xps, file, name, index, {} });
}
}

std::vector<PresetCandidate> findVendorPresets (const juce::PluginDescription& description)
{
    // Lowercasing makes two descriptions that differ only in letter case share one cache entry.
    const auto key = (description.fileOrIdentifier + "|" + description.name).toLowerCase();

    {
        const juce::ScopedLock sl (vendorPresetLock);

        if (const auto found = vendorPresetCache.find (key); found != vendorPresetCache.end())
            return found->second;
    }

    // The finders append in this fixed order, so each source's presets stay together in the list.
    std::vector<PresetCandidate> candidates;
    findArturiaPresets (description, candidates);
    findValhallaPresets (description, candidates);
    findWavesPresets (description, candidates);
    findGoodhertzPresets (description, candidates);

    const juce::ScopedLock sl (vendorPresetLock);
    vendorPresetCache[key] = candidates;
    return candidates;
}

void findArturiaPresets (const juce::PluginDescription& description, std::vector<PresetCandidate>& candidates)
{
    if (! description.manufacturerName.containsIgnoreCase ("Arturia")
        && ! description.fileOrIdentifier.containsIgnoreCase ("Arturia"))
        return;

    const auto root = varlo::platform::machineDataFolder();

    if (root != juce::File())
        addNamedFiles (filesInMatchingFolders (root.getChildFile ("Arturia"), description.name,
                                               "Third Party/Native Instruments/presets", "nksf"),
                       PresetSource::nks, candidates);
}

void findValhallaPresets (const juce::PluginDescription& description, std::vector<PresetCandidate>& candidates)
{
    if (! description.manufacturerName.containsIgnoreCase ("Valhalla")
        && ! description.name.startsWithIgnoreCase ("Valhalla"))
        return;

    // Both the machine-wide and the per-user data folders are searched, machine first; a folder
    // the platform cannot give is skipped.
    for (const auto& base : { varlo::platform::machineDataFolder(), varlo::platform::userDataFolder() })
        if (base != juce::File())
            addNamedFiles (filesInMatchingFolders (base.getChildFile ("Valhalla DSP, LLC"), description.name, {}, "vpreset"),
                           PresetSource::vpreset, candidates);
}

void findWavesPresets (const juce::PluginDescription& description, std::vector<PresetCandidate>& candidates)
{
    if (! description.manufacturerName.containsIgnoreCase ("Waves"))
        return;

    const auto programs = varlo::platform::programFilesFolder();
    const auto shared = varlo::platform::sharedDocumentsFolder();

    // A root whose base folder is unknown stays an empty File, which filesInMatchingFolders turns
    // into no files. The third root sits beside the shared documents folder, in its parent.
    const juce::Array<juce::File> roots {
        programs == juce::File() ? juce::File() : programs.getChildFile ("Waves/Data/Presets"),
        programs == juce::File() ? juce::File() : programs.getChildFile ("Waves/Data/Setup Libraries"),
        shared == juce::File() ? juce::File() : shared.getParentDirectory().getChildFile ("Waves Audio/Plug-In Settings")
    };

    for (const auto& root : roots)
        for (const auto& file : filesInMatchingFolders (root, description.name, {}, "xps"))
            addWavesPresets (file, description, candidates);
}

void addWavesPresets (const juce::File& file, const juce::PluginDescription& description,
                      std::vector<PresetCandidate>& candidates)
{
    const auto root = varlo::roll::readPresetXml (file);

    if (root == nullptr)
        return;

    // A root that is itself a preset is the file's only preset, numbered 0.
    if (isPresetTag (*root))
    {
        addWavesPreset (*root, 0, file, description, candidates);
        return;
    }

    // Counts only preset-tagged children and grows for every preset, matched or not, so it agrees
    // with the numbering findPresetElement uses when the candidate is applied.
    int index = 0;

    for (auto* child : root->getChildIterator())
        if (isPresetTag (*child))
            addWavesPreset (*child, index++, file, description, candidates);
}

const juce::XmlElement* findPresetElement (const juce::XmlElement& root, int index)
{
    // A preset root has no preset children to count, so any index but 0 finds nothing.
    if (isPresetTag (root))
        return index == 0 ? &root : nullptr;

    int number = 0;

    for (auto* child : root.getChildIterator())
        if (isPresetTag (*child) && number++ == index)
            return child;

    return nullptr;
}

juce::String getGoodhertzCode (const juce::String& name)
{
    // Rows are tested in order and the first fragment contained in the name's key wins.
    // "midsidematrix" must stay above "midside", because a key holding "midsidematrix" also
    // contains "midside".
    static constexpr const char* table[][2] = {
        { "canopenerstudio", "CS3X" }, { "dc19", "DC3X" },          { "gooddither", "DT3X" },
        { "faradaylimiter", "FL3X" },  { "loudness", "LD3X" },      { "lohi", "LH3X" },
        { "lossy", "LS3X" },           { "midsidematrix", "MM3X" }, { "midside", "MS3X" },
        { "megaverb", "MV3X" },        { "panpot", "PP3X" },        { "tonecontrol", "TC3X" },
        { "tupe", "TP3X" },            { "tremcontrol", "TR3X" },   { "tiltshift", "TS3X" },
        { "vulfcompressor", "VC3X" },  { "wowcontrol", "WC3X" }
    };

    const auto key = nameKey (name);

    for (const auto& row : table)
        if (key.contains (row[0]))
            return row[1];

    return {};
}

void findGoodhertzPresets (const juce::PluginDescription& description, std::vector<PresetCandidate>& candidates)
{
    if (! description.manufacturerName.containsIgnoreCase ("Goodhertz")
        && ! description.name.startsWithIgnoreCase ("Ghz"))
        return;

    const auto code = getGoodhertzCode (description.name);
    const auto root = varlo::platform::machineDataFolder();

    // No code means no known folder for this plug-in, so nothing is searched.
    if (code.isEmpty() || root == juce::File())
        return;

    const auto file = root.getChildFile ("Goodhertz").getChildFile (code).getChildFile ("PBPresets.json");
    const auto parsed = varlo::roll::readPresetJson (file);
    // The JSON is read as an object keyed by the code, holding "sections", each with a "presets"
    // array. A missing level gives a null array, which ends the search or skips the section.
    const auto* sections = parsed[juce::Identifier (code)]["sections"].getArray();

    if (sections == nullptr)
        return;

    // Counts every preset in every section, kept or not, so index is the preset's place in the
    // whole file. For example, a second section's first preset, after three presets in the first
    // section, gets index 3.
    int number = 0;

    for (const auto& section : *sections)
    {
        const auto* presets = section["presets"].getArray();

        if (presets == nullptr)
            continue;

        for (const auto& preset : *presets)
        {
            const auto index = number++;
            const auto name = preset["name"].toString();
            const auto values = preset["values"];

            // values must be an object, because applyGoodhertzPreset reads its properties as
            // parameter settings.
            if (! isDefaultLikeName (name) && values.getDynamicObject() != nullptr)
                candidates.push_back ({ PresetSource::goodhertz, file, name, index, values });
        }
    }
}
