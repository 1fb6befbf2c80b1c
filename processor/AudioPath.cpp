// VarloProcessor: the audio thread's path through the chain.

#include "processor/VarloProcessor.h"

void VarloProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
}

void VarloProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
}
