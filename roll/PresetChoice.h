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

// Gives a new effect, not yet reachable by the audio thread, a starting point
// other than its default sound: a vendor preset, else one of its factory
// programs or preset files (shuffled together), else random values on some
// of its parameters, else program 0. A candidate is kept only when it really
// changes the effect; a rejected one leaves no trace. Always found.
PresetChoice choosePreset (juce::AudioPluginInstance&, const juce::PluginDescription&,
                           double sampleRate, int blockSize);

// The name shown for a factory program: its own name, or "Default state" for
// an effect with fewer than two programs, else "Program " and its number.
juce::String getProgramDisplayName (juce::AudioPluginInstance&, int programIndex);

// Names such as "Init", "Default" or "Init Bass" that stand for a plain
// starting point rather than a sound.
bool isDefaultLikeName (const juce::String&);

// A plug-in or folder name reduced for matching: lower case, noise words
// such as "stereo" or "vst3" dropped, only letters and digits, no separators.
juce::String nameKey (const juce::String&);

// Whether two names stand for the same plug-in: equal keys, or keys longer
// than five characters of which one contains the other.
bool namesMatch (const juce::String& a, const juce::String& b);

// The direct sub-folders of `folder` whose names match the plug-in's name.
juce::Array<juce::File> findMatchingFolders (const juce::File& folder, const juce::String& pluginName);

// Writes a ".vstpreset" file into the instance through its VST3 view and has
// the host read the effect's parameters again; false when the instance has
// no view, the file is unreadable or too large, or the effect refused it.
// May throw what the instance throws.
bool applyPresetFile (juce::AudioPluginInstance&, const juce::File&);

// Preset files larger than this are never read.
constexpr juce::int64 maxPresetFileBytes = 32 * 1024 * 1024;
