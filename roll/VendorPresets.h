#pragma once

#include "roll/PresetChoice.h"
#include "roll/PluginSnapshot.h"

// Tries the presets that the effect's vendor installs in formats of its own,
// in random order, on the instance of the session; keeps the first that
// changes the effect. Each trial starts from the session's undo and is judged
// by the session; when nothing took the snapshot is back and found is false.
PresetChoice tryVendorPresets (TrialSession&, const juce::PluginDescription&, juce::Random&);
