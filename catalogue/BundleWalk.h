#pragma once

#include "catalogue/StopPredicate.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The VST3 bundles to work on, found by walking the scan folders once and held
// until the folders change or a rescan is asked for.
namespace varlo::catalogue
{
    // The bundle paths of the last walk, walking first when there is none.
    // Each bundle installed in several folders is counted once (the newer
    // copy wins); the system's own and blacklisted bundles are left out. The
    // walk enters each real folder once, never enters a bundle and keeps out
    // of the kernel's virtual file systems. It asks `shouldStop` before each
    // folder; a walk given up answers an empty list and is not kept.
    juce::StringArray findBundles (juce::AudioPluginFormat& format, const StopPredicate& shouldStop = {});

    // Makes the next findBundles walk again; a walk under way when this is
    // called is not kept.
    void clearWalkedBundles();
}
