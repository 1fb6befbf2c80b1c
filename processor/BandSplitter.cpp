#include "processor/BandSplitter.h"

#include <cmath>

namespace
{
// Trapezoidal one-pole low-pass: returns the low-pass output and advances the state.
inline float onePole (float u, float G, float& s) noexcept
{
    const auto v = (u - s) * G;
    const auto y = v + s;
    s = y + v;
    return y;
}

float sectionCoefficient (float frequency, double rate) noexcept
{
    const auto limit = 0.49 * rate;
    const auto f = juce::jlimit (10.0, limit, (double) frequency);
    const auto g = std::tan (juce::MathConstants<double>::pi * f / rate);
    return (float) (g / (1.0 + g));
}
}

void BandSplitter::prepareFilters (double rate, int numChannels)
{
    const juce::dsp::ProcessSpec spec { rate, 512, (juce::uint32) juce::jmax (1, numChannels) };
    lowFilter.prepare (spec);
    highFilter.prepare (spec);
    phaseFilter.prepare (spec);
    phaseFilter.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
}

void BandSplitter::updateCoefficients()
{
    const auto gLow = sectionCoefficient (lowEdgeHz, sampleRate);
    const auto gHigh = sectionCoefficient (highEdgeHz, sampleRate);

    for (auto& c : channels)
    {
        c.G[0] = c.G[1] = gLow;
        c.G[2] = c.G[3] = c.G[4] = gHigh;
    }

    lowFilter.setCutoffFrequency (lowEdgeHz);
    highFilter.setCutoffFrequency (highEdgeHz);
    phaseFilter.setCutoffFrequency (highEdgeHz);
}

void BandSplitter::reset()
{
    for (auto& c : channels)
        std::fill (std::begin (c.s), std::end (c.s), 0.0f);

    lowFilter.reset();
    highFilter.reset();
    phaseFilter.reset();
}

void BandSplitter::process (const juce::AudioBuffer<float>& input,
                            juce::AudioBuffer<float>& low,
                            juce::AudioBuffer<float>& mid,
                            juce::AudioBuffer<float>& high,
                            int count) noexcept
{
    const auto numChannels = std::min ({ input.getNumChannels(), low.getNumChannels(),
                                         mid.getNumChannels(), high.getNumChannels(),
                                         (int) channels.size() });

    low.setNotClear();
    mid.setNotClear();
    high.setNotClear();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* in = input.getReadPointer (ch);
        auto* lo = low.getWritePointer (ch);
        auto* mi = mid.getWritePointer (ch);
        auto* hi = high.getWritePointer (ch);
        auto& st = channels[(size_t) ch];

        if (slopeIndex == 2)
        {
            for (int i = 0; i < count; ++i)
            {
                float a, b, m, h;
                lowFilter.processSample (ch, in[i], a, b);
                highFilter.processSample (ch, b, m, h);
                lo[i] = phaseFilter.processSample (ch, a);
                mi[i] = m;
                hi[i] = h;
            }
        }
        else if (slopeIndex == 0)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto x = in[i];
                const auto y0 = onePole (x, st.G[0], st.s[0]);
                const auto r = x - y0;
                const auto y2 = onePole (r, st.G[2], st.s[2]);
                lo[i] = y0;
                mi[i] = y2;
                hi[i] = r - y2;
            }
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                const auto x = in[i];
                const auto y0 = onePole (x, st.G[0], st.s[0]);
                const auto y1 = onePole (y0, st.G[1], st.s[1]);
                const auto lowPrime = y1;
                const auto r = 2.0f * y0 - x - y1;
                const auto y2 = onePole (r, st.G[2], st.s[2]);
                const auto y3 = onePole (y2, st.G[3], st.s[3]);
                const auto y4 = onePole (lowPrime, st.G[4], st.s[4]);
                lo[i] = 2.0f * y4 - lowPrime;
                mi[i] = y3;
                hi[i] = 2.0f * y2 - r - y3;
            }
        }
    }

    lowFilter.snapToZero();
    highFilter.snapToZero();
    phaseFilter.snapToZero();
}

std::pair<float, float> BandSplitter::clampEdges (float lowHz, float highHz, double rate) noexcept
{
    // A NaN passes every comparison below untouched, and an infinity is no
    // better a guess at what was meant than the default.
    lowHz = std::isfinite (lowHz) ? lowHz : defaultLowHz;
    highHz = std::isfinite (highHz) ? highHz : defaultHighHz;

    const auto limit = (float) (0.49 * rate);
    const auto lowEdge = lowHz < 20.0f ? 20.0f : juce::jmin (lowHz, limit);
    const auto highEdge = highHz < lowEdge ? lowEdge : juce::jmin (highHz, limit);
    return { lowEdge, highEdge };
}
