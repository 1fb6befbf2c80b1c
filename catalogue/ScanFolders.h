#pragma once

#include <juce_core/juce_core.h>

// Where the catalogue looks for VST3 bundles: the user's own folders and the
// switch for the standard folders, kept in "scan-paths.txt" in the per-user
// folder and shared by every processor in the process.
namespace varlo::catalogue
{
    // The content of "scan-paths.txt".
    struct ScanPathSettings
    {
        juce::StringArray folders;      // cleaned, absolute, no two the same folder, in file order
        bool useStandard = true;        // walk the standard VST3 folders as well

        // Makes these the settings of the process, writes the file and makes
        // the next walk start afresh.
        void save() const;
    };

    // What the editor shows of the folders.
    struct ScanFolders
    {
        juce::StringArray standard;     // every standard folder, used or not
        juce::StringArray extra;        // the user's folders
        juce::StringArray missing;      // the folders the last walk did not find
        bool useStandard = true;
    };

    juce::File getScanPathsFile();

    // Reads the text of "scan-paths.txt"; never fails, unusable lines are dropped.
    ScanPathSettings parseScanPaths (const juce::String& text);

    // Trims blanks and one pair of quotes, and drops trailing separators.
    juce::String normaliseFolderPath (const juce::String& path);

    // Appends a cleaned path when it is absolute and not yet in the list; a
    // path with a control character is refused with a log line.
    void addFolderPath (juce::StringArray& folders, const juce::String& path);

    // A copy of the settings; the first call in the process reads the file.
    ScanPathSettings getScanPathSettings();

    juce::StringArray getStandardVst3Folders();

    // The folders set to be searched: the standard ones when used, then the
    // user's, without folders inside others.
    juce::FileSearchPath getScanFoldersAsSet();

    // The folders to walk: those set, without folders that do not exist.
    juce::FileSearchPath getScanSearchPath();
    juce::Array<juce::File> getScanFolderFiles();

    // Whether the bundle is one of the folders or lies anywhere below one.
    bool isInsideScanFolders (const juce::Array<juce::File>& folders, const juce::String& bundlePath);

    // The folders the last walk found missing.
    juce::StringArray getMissingFolders();
    void setMissingFolders (const juce::StringArray&);
}
