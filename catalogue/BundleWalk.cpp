#include "catalogue/BundleWalk.h"
#include "catalogue/LinePaths.h"
#include "catalogue/PluginFilters.h"
#include "catalogue/ScanFolders.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"

#include <map>

namespace varlo::catalogue
{
namespace
{
juce::CriticalSection walkLock;
juce::StringArray walkedBundles;

// Counts the clears, so a walk that overlapped one knows its list is of
// folders that no longer hold.
juce::uint64 walkClears = 0;

juce::int64 modificationTimeOf (const juce::String& path)
{
    return juce::File (path).getLastModificationTime().toMilliseconds();
}

juce::StringArray findMissingFolders (const ScanPathSettings& settings)
{
    juce::StringArray missing;

    const auto addIfMissing = [&missing] (const juce::String& folder)
    {
        if (! juce::File (folder).isDirectory())
            missing.add (folder);
    };

    if (settings.useStandard)
        for (const auto& folder : getStandardVst3Folders())
            addIfMissing (folder);

    for (const auto& folder : settings.folders)
        addIfMissing (folder);

    return missing;
}

// Keeps one path per bundle file name (ignoring case); a later copy takes the
// place of the one held when it is strictly newer.
void removeDuplicates (juce::StringArray& paths)
{
    juce::StringArray kept;
    std::map<juce::String, int> placeOfName;
    int duplicates = 0;

    for (const auto& path : paths)
    {
        const auto name = platform::fileNameOf (path);
        const auto [it, isFirst] = placeOfName.emplace (name.toLowerCase(), kept.size());

        if (isFirst)
        {
            kept.add (path);
            continue;
        }

        ++duplicates;
        auto& held = kept.getReference (it->second);

        if (modificationTimeOf (path) > modificationTimeOf (held))
            held = path;

        varloLog ("scan: " + escapeForLog (name) + " is installed in two folders - using the newer copy at " + escapeForLog (held));
    }

    if (duplicates > 0)
        varloLog ("scan: " + juce::String (duplicates) + " bundle(s) were installed in more than one folder and counted once");

    paths = kept;
}

// Leaves out the system's own bundles and those that must not be opened;
// only the blacklisted ones are reported.
void removeOwnAndBlacklisted (juce::StringArray& paths)
{
    int skipped = 0;

    for (int i = paths.size(); --i >= 0;)
    {
        const auto path = paths[i];
        const auto blacklisted = isBlacklisted (path);

        if (! blacklisted && ! isOwnBundle (path))
            continue;

        paths.remove (i);

        if (blacklisted)
        {
            varloLog ("scan: skipping blacklisted bundle (hangs enumeration): " + escapeForLog (path));
            ++skipped;
        }
    }

    if (skipped > 0)
        varloLog ("scan: skipped " + juce::String (skipped) + " blacklisted bundle(s) before enumeration");
}
}

juce::StringArray findBundles (juce::AudioPluginFormat& format, const StopPredicate& shouldStop)
{
    juce::uint64 clearsAtStart = 0;

    {
        const juce::ScopedLock sl (walkLock);

        if (! walkedBundles.isEmpty())
            return walkedBundles;

        clearsAtStart = walkClears;
    }

    // The walk runs unlocked: two callers that both find nothing walk both,
    // and the later one's list stays.
    const auto searchPath = getScanSearchPath();
    const auto settings = getScanPathSettings();

    setMissingFolders (findMissingFolders (settings));

    // Each folder depth first in the order it lists its entries, as the
    // framework's own search goes, but never into a bundle and never round a
    // link cycle.
    juce::StringArray paths;
    platform::FolderWalk walk (shouldStop);

    const auto visit = [&format, &paths] (const juce::File& entry, bool isFolder)
    {
        const auto path = entry.getFullPathName();

        if (! format.fileMightContainThisPluginType (path))
            return isFolder;

        if (isFitForLineFile (path, "a bundle"))
            paths.add (path);

        return false;
    };

    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        if (! walk.walk (searchPath[i], visit))
            return {};

    paths.removeDuplicates (false);

    juce::StringArray folders;
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        folders.add (searchPath.getRawString (i));

    varloLog ("scan: " + juce::String (paths.size()) + " bundle(s) found in " + juce::String (folders.size())
              + " folder(s): " + escapeForLog (folders.joinIntoString (" | ")));

    removeDuplicates (paths);
    removeOwnAndBlacklisted (paths);

    // A list walked from folders that were replaced meanwhile still answers
    // this caller, but the next one walks the new folders.
    const juce::ScopedLock sl (walkLock);

    if (walkClears == clearsAtStart)
        walkedBundles = paths;

    return paths;
}

void clearWalkedBundles()
{
    const juce::ScopedLock sl (walkLock);
    walkedBundles.clear();
    ++walkClears;
}
}
