#pragma once

#include <juce_core/juce_core.h>

// Where the editor's page comes from, and which addresses count as that page.
namespace varlo::page
{
    // VARLO_UI_URL trimmed, or the built-in address when that is empty.
    juce::String configuredAddress();

    // The build's date and time with everything but ASCII letters and digits
    // removed ("Aug 21 2026 10:46:47" gives "Aug212026104647").
    juce::String buildStamp (const juce::String& dateAndTime);
    juce::String buildStamp();

    // The address with "v=" and the stamp added to its query, so a new build
    // never shows a cached page.
    juce::String withStamp (const juce::String& address, const juce::String& stamp);

    // The page installed with the program: in the bundle's Contents/Resources
    // next to the module's folder, or beside the program. Empty when neither is there.
    juce::String installedAddress (const juce::File& loadedModule);

    // Whether an address the browser reports is the configured page: the same
    // origin, or for a file:// address the same file (query and fragment ignored).
    bool isSamePage (const juce::String& address, const juce::String& configured);
}
