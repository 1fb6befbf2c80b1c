#pragma once

#include "roll/PresetChoice.h"
#include "roll/PluginSnapshot.h"
#include "roll/VendorPresetFinders.h"

// Tries the presets that the effect's vendor installs in formats of its own,
// in random order, on the instance of the session; keeps the first that
// changes the effect. Each trial starts from the session's undo and is judged
// by the session; when nothing took the snapshot is back and found is false.
PresetChoice tryVendorPresets (TrialSession&, const juce::PluginDescription&, juce::Random&);

// Reads the component and controller state held in an NKS file's PCHK chunk
// into the two (empty) blocks; false when the file holds no usable one.
bool readNksState (const juce::File&, juce::MemoryBlock& componentState, juce::MemoryBlock& controllerState);

// The appliers, one per source: each answers whether it applied something
// (an NKS state handed over, or at least one parameter set) and lists the
// parameter values it wrote. They may throw what the instance throws.
bool applyNksPreset (juce::AudioPluginInstance&, const PresetCandidate&);
bool applyValhallaPreset (juce::AudioPluginInstance&, const PresetCandidate&, PluginSnapshot::WrittenValues&);
bool applyWavesPreset (juce::AudioPluginInstance&, const PresetCandidate&, PluginSnapshot::WrittenValues&);
bool applyGoodhertzPreset (juce::AudioPluginInstance&, const PresetCandidate&, PluginSnapshot::WrittenValues&);
