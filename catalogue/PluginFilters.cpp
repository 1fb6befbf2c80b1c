/*
 * Decides, from a bundle path or a plug-in description, whether something is one of the system's
 * own bundles, blocked, an instrument or a monitoring effect, and combines those tests into what
 * may be listed and what may be rolled. The blocking test asks the quarantine first and then
 * checks fixed name prefixes. Counting roll candidates works on a copy of the catalogue cache and
 * tests each cached type against the current scan folders.
 */
#include "catalogue/PluginFilters.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "processor/Platform.h"

namespace varlo::catalogue
{
namespace
{
const juce::StringArray& ownBundleNames()
{
    // Each name is matched at the end of a path, or after a separator anywhere in it, ignoring
    // case; see isOwnBundle.
    static const juce::StringArray names { "Varlo.vst3", "Zantoff.vst3" };
    return names;
}

// Bundles whose type listing hangs.
const juce::StringArray& blacklistPrefixes()
{
    static const juce::StringArray prefixes { "Groove Agent", "HALion", "Retrologue", "Padshop", "Backbone" };
    return prefixes;
}

const juce::StringArray& instrumentWords()
{
    static const juce::StringArray words { "instrument", "synth", "generator", "sampler",
                                           "drum machine", "piano", "organ", "sound module" };
    return words;
}

bool hasOwnName (const juce::PluginDescription& d)
{
    return d.name.equalsIgnoreCase ("Varlo") || d.name.equalsIgnoreCase ("Zantoff");
}

// The category is split at '|' and 'fx' must be a whole token: "fx|reverb" matches, while
// "effects" or "fxchain" does not.
bool hasFxToken (const juce::String& lowerCategory)
{
    juce::StringArray tokens;
    tokens.addTokens (lowerCategory, "|", {});
    return tokens.contains ("fx");
}
}

bool isOwnBundle (const juce::String& bundlePath)
{
    const auto separator = juce::File::getSeparatorString();

    // Either test is enough, so a file inside an own bundle counts as well, because the bundle
    // name follows a separator in its path.
    for (const auto& name : ownBundleNames())
        if (bundlePath.containsIgnoreCase (separator + name) || bundlePath.endsWithIgnoreCase (name))
            return true;

    return false;
}

bool isOwnDescription (const juce::PluginDescription& d)
{
    return isOwnBundle (d.fileOrIdentifier) || hasOwnName (d);
}

bool isBlacklisted (const juce::String& bundlePath)
{
    // The quarantine is asked first; on its first call in the process this loads the quarantine
    // list.
    if (isQuarantined (bundlePath))
        return true;

    const auto name = platform::fileNameOf (bundlePath);

    if (name.startsWithIgnoreCase ("WaveShell"))
        return true;

    for (const auto& prefix : blacklistPrefixes())
        if (name.startsWithIgnoreCase (prefix))
            return true;

    return false;
}

bool isInstrumentPlugin (const juce::PluginDescription& d)
{
    // The flag decides alone when it is set; otherwise the category words count only when no 'fx'
    // token is present, so "fx|instrument" passes only through the fixed name below.
    if (d.isInstrument)
        return true;

    const auto category = d.category.toLowerCase();

    if (! hasFxToken (category))
        for (const auto& word : instrumentWords())
            if (category.contains (word))
                return true;

    // The stem is the file name up to its last dot, so the bundle's extension is left out of the
    // comparison.
    const auto fileStem = platform::fileNameOf (d.fileOrIdentifier).upToLastOccurrenceOf (".", false, false);
    return d.name.equalsIgnoreCase ("Kick 3") || fileStem.equalsIgnoreCase ("Kick 3");
}

bool isNxFamily (const juce::PluginDescription& d)
{
    const auto name = d.name.trim().toLowerCase();
    const auto maker = d.manufacturerName.trim().toLowerCase();

    // The name must be exactly "nx", start with "nx " or contain the fixed phrase, and the maker
    // must then be empty or contain the fixed word; both are trimmed and lowered first.
    const auto named = name == "nx" || name.startsWith ("nx ") || name.contains ("virtual mix room");
    return named && (maker.isEmpty() || maker.contains ("waves"));
}

bool isListable (const juce::PluginDescription& d)
{
    // Unlike a roll candidate, a monitoring effect stays listable here, and no name filter
    // applies.
    return ! isOwnBundle (d.fileOrIdentifier)
        && ! hasOwnName (d)
        && ! isBlacklisted (d.fileOrIdentifier)
        && ! isInstrumentPlugin (d);
}

bool isRollCandidateBundle (const juce::String& bundlePath)
{
    return ! isOwnBundle (bundlePath) && ! isBlacklisted (bundlePath);
}

bool isRollCandidateType (const juce::PluginDescription& d, const juce::String& nameFilter)
{
    return ! hasOwnName (d)
        && (nameFilter.isEmpty() || d.name.containsIgnoreCase (nameFilter))
        && ! isInstrumentPlugin (d)
        && ! isNxFamily (d);
}

bool isRollCandidate (const juce::PluginDescription& d, const juce::String& nameFilter)
{
    return isRollCandidateBundle (d.fileOrIdentifier) && isRollCandidateType (d, nameFilter);
}

int countRollCandidates()
{
    // The existing scan folders are taken once; a cached type whose bundle lies outside all of
    // them is not counted, even though the cache still holds it.
    const auto folders = getScanFolderFiles();
    int count = 0;

    for (const auto& cached : getCachedTypes())
        if (isInsideScanFolders (folders, cached.bundlePath) && isRollCandidate (cached.description, {}))
            ++count;

    return count;
}
}
