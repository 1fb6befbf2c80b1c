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
}
