// VarloProcessor: the host's saved state and its restore.

#include "processor/VarloProcessor.h"

void VarloProcessor::getStateInformation (juce::MemoryBlock&) {}
void VarloProcessor::setStateInformation (const void*, int) {}
void VarloProcessor::restoreChain() {}
void VarloProcessor::pumpLoadQueue() {}
