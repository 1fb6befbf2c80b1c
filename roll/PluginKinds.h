#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The kinds of effect a roll tells apart. A kind is never stored with a
// plug-in: it is worked out afresh from the description's name and category
// each time it is needed, by two constant keyword tables.
namespace varlo::roll
{
    enum PluginKind : int
    {
        kindReverb = 0,
        kindDelay = 1,
        kindModulation = 2,
        kindDistortion = 3,
        kindPitch = 4,
        kindFilter = 5,
        kindExotic = 6,
        kindSpatial = 7,
        kindDynamics = 8,
        kindEq = 9,
        kindOther = 10,
        kindMastering = 11,
        kindTools = 12,
        kindRestoration = 13,
        kindAnalysis = 14
    };

    constexpr int numPluginKinds = 15;

    // The lower-case name of a kind; any value outside the kinds is "other".
    juce::String getKindName (int kind);

    // The kind of an effect from its name and its category (for a VST3 effect
    // the class's sub-categories joined by "|"). A category token decides
    // before any word of the name; among the tokens an effect kind anywhere
    // wins over a utility kind (mastering, tools, restoration, analysis)
    // standing earlier; among the name's keywords the earliest row wins.
    PluginKind classifyPluginKind (const juce::String& name, const juce::String& category);

    // The kind of a described effect.
    PluginKind kindOf (const juce::PluginDescription&);
}
