#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Cuts a signal into low, mid and high bands at two edges. At 6 dB per octave
// the bands sum to the input; at 12 and 24 dB they sum to an all-pass version
// of it, so an effect that does nothing leaves the magnitude response flat.
class BandSplitter
{
public:
    // Five one-pole sections: 0 and 1 at the low edge, 2, 3 and 4 at the high.
    struct ChannelState
    {
        float G[5] { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
        float s[5] {};
    };

    double sampleRate = 44100.0;
    int slopeIndex = 2; // 0: 6 dB, 2: 24 dB, anything else: 12 dB per octave
    float lowEdgeHz = 120.0f;
    float highEdgeHz = 2000.0f;
    std::vector<ChannelState> channels;
    juce::dsp::LinkwitzRileyFilter<float> lowFilter, highFilter, phaseFilter;

    // Prepares the three 24 dB filters (message thread; allocates).
    void prepareFilters (double rate, int numChannels);

    void updateCoefficients();
    void reset();

    // Splits the first `count` samples of `input` into the three band buffers.
    void process (const juce::AudioBuffer<float>& input,
                  juce::AudioBuffer<float>& low,
                  juce::AudioBuffer<float>& mid,
                  juce::AudioBuffer<float>& high,
                  int count) noexcept;

    // A slot's band edges until the user moves them.
    static constexpr float defaultLowHz = 200.0f;
    static constexpr float defaultHighHz = 2000.0f;

    // The edges the splitter may use for the edges a user asked for: at least
    // 20 Hz, at most 0.49 times the sample rate, the high edge not below the
    // low. An edge that is not a finite number is taken as its default.
    static std::pair<float, float> clampEdges (float lowHz, float highHz, double rate) noexcept;
};
