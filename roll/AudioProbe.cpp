#include "roll/AudioProbe.h"

AudioProbeResult probeAudio (juce::AudioPluginInstance&, double, int)
{
    return {};
}
