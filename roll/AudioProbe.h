#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What a short run of a probe signal through an effect showed.
struct AudioProbeResult
{
    bool processed = false;     // at least one sample was measured
    double inputRms = 0.0;      // of the probe signal on the measured channels
    double outputRms = 0.0;     // of the effect's output on the same channels
    double differenceRms = 0.0; // of output minus input, sample by sample
    bool failed = false;        // the effect threw, so nothing could be measured

    // Whether a setting that gave this result still passes sound at a sane
    // level: not non-finite, not more than 16 times louder than the input,
    // and not silent unless the effect's latency hides its output from the
    // probe. A probe the effect failed never passes.
    bool isPlausible (int latencySamples, int probeSamples) const;
};

// Runs 16 blocks of max(64, blockSize) samples of two sine tones (220 Hz on
// channel 0, 330 Hz on channel 1, ...) offline through an instance that the
// audio thread cannot reach; prepares and releases it, and leaves it set to
// non-realtime. An instance without inputs or outputs is not touched.
AudioProbeResult probeAudio (juce::AudioPluginInstance&, double sampleRate, int blockSize);

// The number of samples the probe runs for a block size.
int probeSampleCount (int blockSize);
