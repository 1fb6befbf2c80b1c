#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What a short run of a probe signal through an effect showed.
struct AudioProbeResult
{
    bool processed = false;
    double inputRms = 0.0;
    double outputRms = 0.0;
    double differenceRms = 0.0;
};

// Runs the probe through an instance that the audio thread cannot reach.
// Until the probe exists this reports that nothing was measured.
AudioProbeResult probeAudio (juce::AudioPluginInstance&, double sampleRate, int blockSize);
