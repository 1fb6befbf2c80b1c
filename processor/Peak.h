#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The largest absolute sample of the first channels of a buffer.
inline float peakOf (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), numSamples);
        peak = juce::jmax (peak, -range.getStart(), range.getEnd());
    }

    return peak;
}
