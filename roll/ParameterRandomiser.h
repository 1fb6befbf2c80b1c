#pragma once

#include "roll/PresetChoice.h"
#include "roll/PluginSnapshot.h"

// How a parameter may be randomised: never (output level, routing and
// monitoring, oversampling and latency, metering and display, program
// handling), as a parameter of the sound, or otherwise.
enum ParameterClass : int
{
    parameterExcluded = 0,
    parameterOther = 1,
    parameterCharacter = 2
};

// The class of a parameter from its name and identifier.
ParameterClass parameterClass (const juce::String& name, const juce::String& parameterId);

// The class of one of an instance's parameters; the bypass parameter and
// parameters that cannot be automated or are meta parameters are excluded.
ParameterClass parameterClassOf (juce::AudioProcessorParameter&, const juce::AudioProcessorParameter* bypassParameter);

// Whether a reduced text (lower case letters and digits) speaks of the sound.
bool isCharacterText (const juce::String& reducedText);

// The parameters to randomise, in the instance's order: at most 12 character
// parameters, then other parameters while fewer than 4 are picked.
juce::Array<juce::AudioProcessorParameter*> pickRandomParameters (juce::AudioPluginInstance&);

// Sets random values on the picked parameters, keeping them when they change
// the effect and the audio probe finds its output plausible; up to three
// settings. On failure the session's snapshot is back and found is false.
PresetChoice randomiseParameters (TrialSession&, juce::Random&);
