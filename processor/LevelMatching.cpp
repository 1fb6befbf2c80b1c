// VarloProcessor: level matching and the reports the audio thread raises.

#include "processor/VarloProcessor.h"

void VarloProcessor::handleAsyncUpdate()
{
    if (latencyChanged.exchange (false))
        updateLatencyAndTail();
}

void VarloProcessor::timerCallback()
{
    stopTimer();
}

void VarloProcessor::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) {}

void VarloProcessor::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (details.latencyChanged)
    {
        latencyChanged = true;
        triggerAsyncUpdate();
    }
}

void VarloProcessor::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) {}
void VarloProcessor::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) {}
