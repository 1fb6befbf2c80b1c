/*
 * Splits each channel into low, mid and high bands, either with scalar trapezoidal one-pole
 * sections (6 and 12 dB per octave) or with a vectorised cascade of Linkwitz-Riley crossovers (24
 * dB). prepareFilters sets the rate and sizes the per-channel state, updateCoefficients derives
 * both the one-pole gains and the crossover coefficients from the two edges at that rate, and
 * process picks a path by slopeIndex. The scalar paths keep their states in `s` and the 24 dB path
 * keeps its own in `lr`, so changing slope leaves the other path's states as they were; reset
 * clears both.
 */
#include "processor/BandSplitter.h"

#include <cmath>

namespace
{
// Trapezoidal one-pole low-pass: returns the low-pass output and advances the state.
inline float onePole (float u, float G, float& s) noexcept
{
    // The state holds twice the integrator's value, so the output is the midpoint v + s and the
    // next state is y + v.
    const auto v = (u - s) * G;
    const auto y = v + s;
    s = y + v;
    return y;
}

float sectionCoefficient (float frequency, double rate) noexcept
{
    // The cutoff is kept between 10 Hz and 0.49 times the rate, where tan stays finite; for 120 Hz
    // at 44100 Hz g is about 0.00855 and G about 0.00848.
    const auto limit = 0.49 * rate;
    const auto f = juce::jlimit (10.0, limit, (double) frequency);
    const auto g = std::tan (juce::MathConstants<double>::pi * f / rate);
    return (float) (g / (1.0 + g));
}
}

void BandSplitter::Crossover::setCutoff (float frequency, double rate) noexcept
{
    // As the framework's Linkwitz-Riley filter computes them, to the bit.
    g = (float) std::tan (juce::MathConstants<double>::pi * frequency / rate);
    // R2 is the damping term 2·(1/√2), which gives the Butterworth Q of each second-order section.
    R2 = (float) std::sqrt (2.0);
    h = (float) (1.0 / (1.0 + R2 * g + g * g));
}

void BandSplitter::prepareFilters (double rate, int numChannels)
{
    sampleRate = rate;
    // A count below one still gets one state, so process always has at least one entry in
    // `channels`.
    channels.resize ((size_t) juce::jmax (1, numChannels));
}

void BandSplitter::updateCoefficients()
{
    // Only the coefficients change here, so edges can move without resetting any filter state; it
    // reads sampleRate, so it must run after prepareFilters for a new rate to take effect.
    const auto gLow = sectionCoefficient (lowEdgeHz, sampleRate);
    const auto gHigh = sectionCoefficient (highEdgeHz, sampleRate);

    for (auto& c : channels)
    {
        // Sections 0 and 1 form the low edge's cascade; 2 and 3 form the mid band's cascade and 4
        // is the high-edge all-pass applied to the low band.
        c.G[0] = c.G[1] = gLow;
        c.G[2] = c.G[3] = c.G[4] = gHigh;
    }

    lowCrossover.setCutoff (lowEdgeHz, sampleRate);
    highCrossover.setCutoff (highEdgeHz, sampleRate);
}

void BandSplitter::reset()
{
    for (auto& c : channels)
    {
        // Only states are cleared; the gains stay as updateCoefficients last set them.
        std::fill (std::begin (c.s), std::end (c.s), 0.0f);
        std::fill (std::begin (c.lr), std::end (c.lr), 0.0f);
    }
}

namespace
{
// The 24 dB split runs up to four channels side by side, one in each lane of
// a vector register, so the states of all its sections stay in registers and
// the channels' dependency chains overlap. Each lane's arithmetic is the
// framework's Linkwitz-Riley filter's, operation for operation.
using Vec = juce::dsp::SIMDRegister<float>;
constexpr int lanes = (int) Vec::SIMDNumElements;
// Samples per interleaved scratch block, which bounds the stack arrays below.
constexpr int chunk = 64;

struct VecCrossover
{
    explicit VecCrossover (const BandSplitter::Crossover& c) noexcept
        : g (Vec::expand (c.g)), h (Vec::expand (c.h)), R2 (Vec::expand (c.R2)), R2g (Vec::expand (c.R2 + c.g)) {}

    Vec g, h, R2, R2g;
};

// One second-order section on x (states s1, s2): its high-pass, band-pass and
// low-pass outputs.
struct SectionOut
{
    Vec yH, yB, yL;
};

inline SectionOut section (Vec x, const VecCrossover& c, Vec& s1, Vec& s2) noexcept
{
    // The state-variable form: high-pass first, then two integrators whose states s1 and s2 give
    // the band-pass and low-pass.
    const auto yH = (x - c.R2g * s1 - s2) * c.h;
    const auto gyH = c.g * yH;
    const auto yB = gyH + s1;
    s1 = gyH + yB;
    const auto gyB = c.g * yB;
    const auto yL = gyB + s2;
    s2 = gyB + yL;
    return { yH, yB, yL };
}

// A crossover's low-pass and high-pass outputs for x; st holds its four states.
inline void crossover (Vec x, const VecCrossover& c, Vec* st, Vec& low, Vec& high) noexcept
{
    const auto first = section (x, c, st[0], st[1]);
    const auto second = section (first.yL, c, st[2], st[3]);
    low = second.yL;
    // yL − R2·yB + yH is the first section's all-pass, so the high output is that all-pass less
    // the low, and low plus high equals the all-pass.
    high = first.yL - c.R2 * first.yB + first.yH - second.yL;
}

// The all-pass at a crossover's frequency; st holds its two states.
inline Vec allPass (Vec x, const VecCrossover& c, Vec* st) noexcept
{
    const auto out = section (x, c, st[0], st[1]);
    return out.yL - c.R2 * out.yB + out.yH;
}
}

void BandSplitter::processTwentyFour (const float* const* in, float* const* lo, float* const* mi, float* const* hi,
                                      int numChannels, int count) noexcept
{
    const VecCrossover lowX (lowCrossover), highX (highCrossover);

    // With 6 channels and 4 lanes this runs twice, with 4 lanes used and then 2.
    for (int first = 0; first < numChannels; first += lanes)
    {
        const auto used = juce::jmin (lanes, numChannels - first);
        auto* states = &channels[(size_t) first];

        // The states, one channel per lane; unused lanes run on silence.
        Vec st[10];

        for (int k = 0; k < 10; ++k)
        {
            alignas (Vec::SIMDRegisterSize) float values[lanes] {};

            for (int lane = 0; lane < used; ++lane)
                values[lane] = states[lane].lr[k];

            st[k] = Vec::fromRawArray (values);
        }

        for (int start = 0; start < count; start += chunk)
        {
            const auto length = juce::jmin (chunk, count - start);
            // Zeroed so unused lanes carry silence; l, m and h need no zeroing, as only used lanes
            // are read back.
            alignas (Vec::SIMDRegisterSize) float x[chunk * lanes] {};
            alignas (Vec::SIMDRegisterSize) float l[chunk * lanes];
            alignas (Vec::SIMDRegisterSize) float m[chunk * lanes];
            alignas (Vec::SIMDRegisterSize) float h[chunk * lanes];

            for (int lane = 0; lane < used; ++lane)
                for (int i = 0; i < length; ++i)
                    x[i * lanes + lane] = in[first + lane][start + i];

            for (int i = 0; i < length; ++i)
            {
                Vec a, b, mid, high;
                // The low crossover's states are st[0..3]; its high part b feeds the high
                // crossover (st[4..7]), and the low part goes through the high edge's all-pass
                // (st[8..9]) so its phase matches that of mid plus high.
                crossover (Vec::fromRawArray (x + i * lanes), lowX, st, a, b);
                crossover (b, highX, st + 4, mid, high);
                allPass (a, highX, st + 8).copyToRawArray (l + i * lanes);
                mid.copyToRawArray (m + i * lanes);
                high.copyToRawArray (h + i * lanes);
            }

            for (int lane = 0; lane < used; ++lane)
            {
                for (int i = 0; i < length; ++i)
                {
                    lo[first + lane][start + i] = l[i * lanes + lane];
                    mi[first + lane][start + i] = m[i * lanes + lane];
                    hi[first + lane][start + i] = h[i * lanes + lane];
                }
            }
        }

        // Only used lanes are written back, so another group's channel states are never touched.
        for (int k = 0; k < 10; ++k)
        {
            alignas (Vec::SIMDRegisterSize) float values[lanes];
            st[k].copyToRawArray (values);

            for (int lane = 0; lane < used; ++lane)
            {
                // Flushes denormals that a decaying state would otherwise leave between blocks.
                juce::dsp::util::snapToZero (values[lane]);
                states[lane].lr[k] = values[lane];
            }
        }
    }
}

void BandSplitter::process (const juce::AudioBuffer<float>& input,
                            juce::AudioBuffer<float>& low,
                            juce::AudioBuffer<float>& mid,
                            juce::AudioBuffer<float>& high,
                            int count) noexcept
{
    // The smallest channel count of all buffers and states bounds every index, so no buffer is
    // read or written past its channels.
    const auto numChannels = std::min ({ input.getNumChannels(), low.getNumChannels(),
                                         mid.getNumChannels(), high.getNumChannels(),
                                         (int) channels.size() });

    low.setNotClear();
    mid.setNotClear();
    high.setNotClear();

    if (slopeIndex == 2)
    {
        processTwentyFour (input.getArrayOfReadPointers(), low.getArrayOfWritePointers(),
                           mid.getArrayOfWritePointers(), high.getArrayOfWritePointers(), numChannels, count);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* in = input.getReadPointer (ch);
        auto* lo = low.getWritePointer (ch);
        auto* mi = mid.getWritePointer (ch);
        auto* hi = high.getWritePointer (ch);

        // The coefficients and states are held in locals: the band buffers
        // could alias them for all the compiler knows.
        auto& st = channels[(size_t) ch];
        float G[5], s[5];
        std::copy (std::begin (st.G), std::end (st.G), G);
        std::copy (std::begin (st.s), std::end (st.s), s);

        if (slopeIndex == 0)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto x = in[i];
                const auto y0 = onePole (x, G[0], s[0]);
                // r is the exact high-pass, so lo + mi + hi reconstructs x sample for sample.
                const auto r = x - y0;
                const auto y2 = onePole (r, G[2], s[2]);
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
                const auto y0 = onePole (x, G[0], s[0]);
                const auto y1 = onePole (y0, G[1], s[1]);
                const auto lowPrime = y1;
                // 2·y0 − x is the low edge's first-order all-pass; less the low band y1 it leaves
                // the upper part, so lowPrime + r sums to that all-pass.
                const auto r = 2.0f * y0 - x - y1;
                const auto y2 = onePole (r, G[2], s[2]);
                const auto y3 = onePole (y2, G[3], s[3]);
                const auto y4 = onePole (lowPrime, G[4], s[4]);
                // The low band passes through the high edge's first-order all-pass, the same one
                // mid plus high apply to r, so the three bands sum to both all-passes in cascade.
                lo[i] = 2.0f * y4 - lowPrime;
                mi[i] = y3;
                hi[i] = 2.0f * y2 - r - y3;
            }
        }

        // Only states are written back; the gains were just read.
        std::copy (std::begin (s), std::end (s), st.s);
    }
}

std::pair<float, float> BandSplitter::clampEdges (float lowHz, float highHz, double rate) noexcept
{
    // A NaN passes every comparison below untouched, and an infinity is no
    // better a guess at what was meant than the default.
    lowHz = std::isfinite (lowHz) ? lowHz : defaultLowHz;
    highHz = std::isfinite (highHz) ? highHz : defaultHighHz;

    const auto limit = (float) (0.49 * rate);
    const auto lowEdge = lowHz < 20.0f ? 20.0f : juce::jmin (lowHz, limit);
    // With limit 21609 Hz at 44100 Hz, a request of 10 and 5 Hz yields 20 and 20: the low edge is
    // lifted first and the high edge is then held at or above it.
    const auto highEdge = highHz < lowEdge ? lowEdge : juce::jmin (highHz, limit);
    return { lowEdge, highEdge };
}
