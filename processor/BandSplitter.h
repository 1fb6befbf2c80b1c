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
    // The 24 dB slope's fourth-order Linkwitz-Riley crossovers, in the
    // framework's topology-preserving form and with its very arithmetic, but
    // run over a whole block with the states held in registers.
    struct Crossover
    {
        float g = 0.0f, R2 = 0.0f, h = 0.0f;

        void setCutoff (float frequency, double rate) noexcept;
    };

    // Five one-pole sections: 0 and 1 at the low edge, 2, 3 and 4 at the high;
    // then the states of the 24 dB slope: four of the low crossover, four of
    // the high crossover and two of the all-pass at the high edge.
    struct ChannelState
    {
        float G[5] { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
        float s[5] {};
        float lr[10] {};
    };

    BandSplitter() { updateCoefficients(); }

    double sampleRate = 44100.0;
    int slopeIndex = 2; // 0: 6 dB, 2: 24 dB, anything else: 12 dB per octave
    float lowEdgeHz = 120.0f;
    float highEdgeHz = 2000.0f;
    std::vector<ChannelState> channels;
    Crossover lowCrossover, highCrossover;

    // Sets the sample rate and gives the splitter one state per channel
    // (message thread; allocates).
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

private:
    void processTwentyFour (const float* const* in, float* const* lo, float* const* mi, float* const* hi,
                            int numChannels, int count) noexcept;
};
