#pragma once

#include "tests/TestSupport.h"

namespace varlo::test
{
// The test effects that steer the preset choice (tests/fixtures/PresetEffect.cpp).
enum class PresetEffect { programs, stillPrograms, classes, probe, throws, latching, blank, blankPrograms };

juce::File bundleOf (PresetEffect);
juce::PluginDescription describe (PresetEffect);
std::unique_ptr<juce::AudioPluginInstance> createInstance (PresetEffect, double sampleRate = 48000.0,
                                                           int blockSize = 512);

// The effect's saved state as text (its XML), for comparing and reading.
juce::String stateText (juce::AudioPluginInstance&);

// The host's view of every parameter value, in the flat list's order.
std::vector<float> parameterValuesOf (juce::AudioPluginInstance&);

// The value of the named parameter as the host sees it.
float valueOf (juce::AudioPluginInstance&, const juce::String& parameterName);

// Prepares the instance, runs one block of silence through it and releases it.
void runOneBlock (juce::AudioPluginInstance&);
}
