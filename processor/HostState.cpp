// VarloProcessor: the host's saved state.

#include "processor/VarloProcessor.h"

void VarloProcessor::getStateInformation (juce::MemoryBlock&) {}
void VarloProcessor::setStateInformation (const void*, int) {}
