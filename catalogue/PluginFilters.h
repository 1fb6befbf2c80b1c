#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The one place that decides which bundles may be opened and which plug-in
// types may be listed or rolled. Plain tests of a path or a description.
namespace varlo::catalogue
{
    // One of the system's own bundles (any path whose last part ends with an
    // own bundle name counts).
    bool isOwnBundle (const juce::String& bundlePath);
    bool isOwnDescription (const juce::PluginDescription&);

    // Quarantined, or known to hang while its types are listed.
    bool isBlacklisted (const juce::String& bundlePath);

    bool isInstrumentPlugin (const juce::PluginDescription&);

    // Monitoring effects that may be listed and picked by hand but are never
    // rolled.
    bool isNxFamily (const juce::PluginDescription&);

    // `nameFilter`, when not empty, must appear in the name (ignoring case).
    bool isRollCandidate (const juce::PluginDescription&, const juce::String& nameFilter);

    // The two halves of isRollCandidate: what depends on the bundle's path
    // alone, and what depends on the type. A caller going through many types
    // of one bundle asks the first once per bundle.
    bool isRollCandidateBundle (const juce::String& bundlePath);
    bool isRollCandidateType (const juce::PluginDescription&, const juce::String& nameFilter);
    bool isListable (const juce::PluginDescription&);

    // The roll candidates in the catalogue cache whose bundles lie inside the
    // current scan folders.
    int countRollCandidates();
}
