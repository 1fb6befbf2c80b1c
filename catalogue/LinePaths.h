#pragma once

#include <juce_core/juce_core.h>

// Paths that go into the catalogue's line-based files ("scan-paths.txt" and
// the in-flight, strike and quarantine files). A line break is legal in a
// file name here, and a path holding one would be read back as two lines
// naming other folders or bundles, so paths with control characters are
// refused before they get that far.
namespace varlo::catalogue
{
    // Whether the text holds a control character (C0, DEL or C1).
    bool hasControlCharacter (const juce::String& text);

    // Whether the path may go into a line-based file. When it may not, logs
    // "scan: refusing " + what + " with a control character in its path: "
    // and the path escaped for the log.
    bool isFitForLineFile (const juce::String& path, const juce::String& what);
}
