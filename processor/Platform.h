#pragma once

#include <juce_core/juce_core.h>

// Everything that depends on the operating system the plug-in runs on lives
// here, so the rest of the code speaks only of folders, paths and bundles.
namespace varlo::platform
{
    // The per-user folder "Ostrel Varlo" in the user's application data folder.
    juce::File userFolder();

    // Whether a path given in a setting names a file without reference to the
    // current folder.
    bool isAbsolutePath (const juce::String& path);

    // Sends one line to the debugger's output.
    void debugOutput (const juce::String& line);

    // The folders where VST3 effects are installed for this user and for
    // everyone, as full path names, in the order they are searched.
    juce::StringArray standardVst3Folders();

    // Whether two folder paths name the same folder by the file system's own
    // rule for the case of names.
    bool sameFolderPath (const juce::String& a, const juce::String& b);

    // The path without the separators it ends with; a root stays as it is.
    juce::String withoutTrailingSeparators (const juce::String& path);

    // The last component of a path (a bundle's file name with its extension).
    juce::String fileNameOf (const juce::String& path);
}
