/*
 * Holds the process-wide scan folder settings, read lazily from the per-user text file and
 * replaced by save, and turns them into the folders to walk. Paths go through addFolderPath both
 * when the file is parsed and when folders are set, so stored folders are trimmed, unquoted,
 * absolute and distinct by platform::sameFolderPath. The settings and the missing-folder list each
 * have their own lock. getScanPathSettings hands out copies, and save clears the walked bundles so
 * that the next walk uses the new folders.
 */
#include "catalogue/ScanFolders.h"
#include "processor/StoredFile.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/LinePaths.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"

namespace varlo::catalogue
{
namespace
{
// Guards scanPaths and scanPathsLoaded; scanPaths holds the defaults until the first load or save.
juce::CriticalSection scanPathsLock;
ScanPathSettings scanPaths;
bool scanPathsLoaded = false;

juce::CriticalSection missingFoldersLock;
juce::StringArray missingFolders;

// Written at the top of every saved file; each line is empty or starts with '#', so parseScanPaths
// skips all of them when the file is read back.
const char* const header[] {
    "# Varlo - where to look for plug-ins.",
    "#",
    "# One absolute folder path per line. Lines starting with '#' are ignored.",
    "# 'defaults=off' stops the standard VST3 folders being walked as well.",
    "#",
    "# Edited by the gear in the plug-in's own window; safe to edit by hand.",
    ""
};

bool containsFolder (const juce::StringArray& folders, const juce::String& path)
{
    // Duplicates are judged by platform::sameFolderPath, not by exact text.
    for (const auto& f : folders)
        if (platform::sameFolderPath (f, path))
            return true;

    return false;
}

juce::String scanPathsText (const ScanPathSettings& settings)
{
    juce::String text;

    for (const auto* line : header)
        text << line << "\n";

    // Only the off switch is written, because on is the default when the file is parsed.
    if (! settings.useStandard)
        text << "defaults=off\n\n";

    for (const auto& folder : settings.folders)
        text << folder << "\n";

    return text;
}
}

juce::File getScanPathsFile()
{
    return platform::userFolder().getChildFile ("scan-paths.txt");
}

juce::String normaliseFolderPath (const juce::String& path)
{
    // Trims, strips one pair of quotes, trims again, then drops trailing separators: '  "/a/b/ "'
    // becomes "/a/b/ ", then "/a/b/", then "/a/b".
    return platform::withoutTrailingSeparators (path.trim().unquoted().trim());
}

void addFolderPath (juce::StringArray& folders, const juce::String& path)
{
    // Blanks around the path are cleaned away below; a line break or another
    // control character inside it or at its end would make the saved file
    // name other folders.
    if (! isFitForLineFile (path.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t"), "a folder"))
        return;

    const auto cleaned = normaliseFolderPath (path);

    // Relative paths and folders already present are dropped without a log line; only the
    // control-character refusal is logged.
    if (platform::isAbsolutePath (cleaned) && ! containsFolder (folders, cleaned))
        folders.add (cleaned);
}

ScanPathSettings parseScanPaths (const juce::String& text)
{
    ScanPathSettings settings;

    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();

        // Lines are trimmed first, so an indented '#' still marks a comment.
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        // Only the switch ignores inner blanks, so "Defaults = Off" still counts.
        const auto squeezed = line.removeCharacters (" \t");

        // When the switch appears more than once, the last occurrence wins.
        if (squeezed.equalsIgnoreCase ("defaults=off"))
            settings.useStandard = false;
        else if (squeezed.equalsIgnoreCase ("defaults=on"))
            settings.useStandard = true;
        else
            addFolderPath (settings.folders, line);
    }

    return settings;
}

ScanPathSettings getScanPathSettings()
{
    const juce::ScopedLock sl (scanPathsLock);

    // The flag is set before the read, so a missing file is not looked for again; the defaults
    // stay in effect until save.
    if (! scanPathsLoaded)
    {
        scanPathsLoaded = true;
        const auto file = getScanPathsFile();

        if (file.existsAsFile())
            scanPaths = parseScanPaths (platform::readRegularTextFile (file));
    }

    return scanPaths;
}

void ScanPathSettings::save() const
{
    {
        const juce::ScopedLock sl (scanPathsLock);
        // Memory is updated before the write, so a failed write still leaves these settings in
        // effect for the rest of the process, while the file keeps the old ones.
        scanPaths = *this;
        scanPathsLoaded = true;
    }

    const auto file = getScanPathsFile();
    file.getParentDirectory().createDirectory();

    if (! files::replaceWithText (file, scanPathsText (*this)))
        varloLog ("scan: FAILED to write " + file.getFullPathName());

    // This runs even when the write failed, since the folders in memory have already changed.
    clearWalkedBundles();
}

juce::StringArray getStandardVst3Folders()
{
    // Computed on the first call in the process; each later call returns a copy of the same list.
    static const auto folders = platform::standardVst3Folders();
    return folders;
}

juce::FileSearchPath getScanFoldersAsSet()
{
    const auto settings = getScanPathSettings();
    juce::FileSearchPath path;

    if (settings.useStandard)
        for (const auto& folder : getStandardVst3Folders())
            path.add (juce::File (folder));

    for (const auto& folder : settings.folders)
        path.add (juce::File (folder));

    // Drops any listed folder that lies inside another listed folder.
    path.removeRedundantPaths();
    return path;
}

juce::FileSearchPath getScanSearchPath()
{
    auto path = getScanFoldersAsSet();
    // Only this step removes folders that do not exist, so getScanFoldersAsSet still returns them.
    path.removeNonExistentPaths();
    return path;
}

juce::Array<juce::File> getScanFolderFiles()
{
    const auto path = getScanSearchPath();
    juce::Array<juce::File> files;

    for (int i = 0; i < path.getNumPaths(); ++i)
        files.add (path[i]);

    return files;
}

bool isInsideScanFolders (const juce::Array<juce::File>& folders, const juce::String& bundlePath)
{
    // A relative path is never counted as inside, even if it would resolve into one of the
    // folders.
    if (! platform::isAbsolutePath (bundlePath))
        return false;

    const juce::File bundle (bundlePath);

    // A bundle path that equals a folder counts as inside it.
    for (const auto& folder : folders)
        if (bundle == folder || bundle.isAChildOf (folder))
            return true;

    return false;
}

juce::StringArray getMissingFolders()
{
    const juce::ScopedLock sl (missingFoldersLock);
    // Returned as a copy under the lock, so a caller never sees a list that setMissingFolders is
    // halfway through replacing.
    return missingFolders;
}

void setMissingFolders (const juce::StringArray& folders)
{
    const juce::ScopedLock sl (missingFoldersLock);
    missingFolders = folders;
}
}
