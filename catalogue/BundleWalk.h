#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The VST3 bundles to work on, found by walking the scan folders once and held
// until the folders change or a rescan is asked for.
namespace varlo::catalogue
{
    // The bundle paths of the last walk, walking first when there is none.
    // Each bundle installed in several folders is counted once (the newer
    // copy wins); the system's own and blacklisted bundles are left out.
    juce::StringArray findBundles (juce::AudioPluginFormat& format);

    // Makes the next findBundles walk again.
    void clearWalkedBundles();
}
