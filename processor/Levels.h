#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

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

// A level or gain in dB as it is shown and logged: the value taken at least
// `smallest`, never below -100 dB.
inline float levelDb (float value, float smallest) noexcept
{
    return juce::jmax (-100.0f, 20.0f * std::log10 (juce::jmax (value, smallest)));
}
