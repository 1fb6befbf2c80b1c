#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Which vendor format a preset was found in, and so how it is applied.
enum class PresetSource : int
{
    nks = 0,        // a Native Instruments NKS file of an Arturia product
    vpreset = 1,    // a Valhalla DSP preset file
    xps = 2,        // one preset of a Waves preset file
    goodhertz = 3   // one entry of a Goodhertz preset list
};

// One vendor preset found on disk. Plain value, copied freely.
struct PresetCandidate
{
    PresetSource source = PresetSource::nks;
    juce::File file;
    juce::String name;
    int index = 0;      // the preset's place in its file (Waves, Goodhertz); else 0
    juce::var values;   // the preset's values (Goodhertz); else void
};

// The vendor presets of the plug-in the description describes, from the
// process-wide cache, searching the disk the first time the plug-in is looked
// up. Any thread; the lock is never held during the search.
std::vector<PresetCandidate> findVendorPresets (const juce::PluginDescription&);

// The four finders: each appends what it finds for a plug-in of its maker and
// does nothing for any other.
void findArturiaPresets (const juce::PluginDescription&, std::vector<PresetCandidate>&);
void findValhallaPresets (const juce::PluginDescription&, std::vector<PresetCandidate>&);
void findWavesPresets (const juce::PluginDescription&, std::vector<PresetCandidate>&);
void findGoodhertzPresets (const juce::PluginDescription&, std::vector<PresetCandidate>&);

// Appends the presets of one Waves preset file that are meant for the plug-in.
void addWavesPresets (const juce::File&, const juce::PluginDescription&, std::vector<PresetCandidate>&);

// The folder code of a Goodhertz plug-in by its name; empty for none.
juce::String getGoodhertzCode (const juce::String& name);

// The Waves preset element numbered `index` in a parsed preset file: the root
// itself (number 0) when it is a preset, else its preset children in order.
const juce::XmlElement* findPresetElement (const juce::XmlElement& root, int index);
