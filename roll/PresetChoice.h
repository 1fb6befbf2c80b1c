#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The preset given to a freshly rolled or picked effect.
struct PresetChoice
{
    bool found = false;
    juce::String name;
    int index = 0;
    int count = 0;
};

// Chooses and applies a preset for a new effect, not yet reachable by the
// audio thread. Until the preset finders exist the effect keeps its default
// state, reported as program 0.
PresetChoice choosePreset (juce::AudioPluginInstance&, const juce::PluginDescription&,
                           double sampleRate, int blockSize);

// The name shown for a factory program: its own name, or "Default state" for
// an effect with fewer than two programs, else "Program " and its number.
juce::String getProgramDisplayName (juce::AudioPluginInstance&, int programIndex);
