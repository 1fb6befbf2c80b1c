/*
 * Checks a three-band splitter that divides each channel into low, mid and high outputs at two
 * edge frequencies. Slope index 0 must give bands that sum back to the input sample by sample, and
 * slopes 1 and 2 a sum whose magnitude is flat within 0.05 dB. Slope 2 must also match a cascade
 * of the framework's Linkwitz-Riley filters. The magnitude tests feed one impulse through a fresh
 * mono splitter and take an FFT of the chosen output. Other tests show that block boundaries don't
 * change the output, that channels beyond the prepared ones are left alone, and how the edges are
 * clamped.
 */
#include "processor/BandSplitter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

// Sets the fields directly, then prepares the per-channel filters, computes coefficients for the
// edges and clears the state. Splitters built here run at 48 kHz with 200 Hz and 2 kHz edges
// unless other edges are given.
BandSplitter makeSplitter (int slopeIndex, float lowHz = 200.0f, float highHz = 2000.0f, int channels = 2)
{
    BandSplitter s;
    s.sampleRate = rate;
    s.slopeIndex = slopeIndex;
    s.channels.resize ((size_t) channels);
    s.prepareFilters (rate, channels);
    s.lowEdgeHz = lowHz;
    s.highEdgeHz = highHz;
    s.updateCoefficients();
    s.reset();
    return s;
}

// Three output buffers of one size. sum adds the bands at one sample, which for exact
// reconstruction equals the input.
struct Bands
{
    explicit Bands (int channels, int samples)
        : low (channels, samples), mid (channels, samples), high (channels, samples) {}

    juce::AudioBuffer<float> low, mid, high;

    float sum (int ch, int i) const
    {
        return low.getSample (ch, i) + mid.getSample (ch, i) + high.getSample (ch, i);
    }
};

// Uniform noise in [-1, 1). A given seed gives a repeatable sequence, so two splitters fed the
// same seed see identical input.
juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);

    return b;
}

constexpr int fftOrder = 14;
// 2^14 = 16384 points, so each bin spans 48000 / 16384 ≈ 2.93 Hz.
constexpr int fftSize = 1 << fftOrder;

// Magnitude response in dB of the splitter's path picked by `pick`, from its
// impulse response.
std::vector<float> magnitudeDb (int slopeIndex, const std::function<float (const Bands&, int)>& pick)
{
    auto splitter = makeSplitter (slopeIndex, 200.0f, 2000.0f, 1);
    juce::AudioBuffer<float> impulse (1, fftSize);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);

    Bands bands (1, fftSize);
    splitter.process (impulse, bands.low, bands.mid, bands.high, fftSize);

    // The frequency-only transform needs a buffer twice the FFT size. The impulse response fills
    // the first half and the rest stays zero.
    std::vector<float> data (2 * fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
        data[(size_t) i] = pick (bands, i);

    juce::dsp::FFT fft (fftOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());

    // Only bins below half the FFT size, up to Nyquist, are kept. The -200 dB floor keeps zero
    // magnitudes finite.
    std::vector<float> db ((size_t) fftSize / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = juce::Decibels::gainToDecibels (data[k], -200.0f);

    return db;
}

size_t binOf (double hz)
{
    return (size_t) std::lround (hz * fftSize / rate);
}
}

TEST (BandSplitter, SixDbBandsSumToTheInput)
{
    // At slope 0 the bands sum to the input within 1e-5 over random stereo noise, sample by sample
    // and not only in magnitude.
    auto splitter = makeSplitter (0);
    const auto input = noise (2, 4096);
    Bands bands (2, 4096);

    splitter.process (input, bands.low, bands.mid, bands.high, 4096);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (bands.sum (ch, i), input.getSample (ch, i), 1.0e-5f) << "channel " << ch << " sample " << i;
}

class SplitterSumIsFlat : public ::testing::TestWithParam<int> {};

TEST_P (SplitterSumIsFlat, FromTwentyHertzToTwentyKilohertz)
{
    const auto db = magnitudeDb (GetParam(), [] (const Bands& b, int i) { return b.sum (0, i); });

    // Bins 7 to 6827 cover 20 Hz to 20 kHz. The impulse response is cut at 16384 samples, so a
    // response that had not decayed by then would show as error here.
    for (auto k = binOf (20.0); k <= binOf (20000.0); ++k)
        ASSERT_NEAR (db[k], 0.0f, 0.05f) << "at " << (double) k * rate / fftSize << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Slopes, SplitterSumIsFlat, ::testing::Values (1, 2),
                          [] (const auto& info) { return info.param == 1 ? "TwelveDb" : "TwentyFourDb"; });

TEST (BandSplitter, TwelveDbLowAndRestAreSixDbDownAtTheLowEdge)
{
    // The rest at the low edge is the mid and high bands before the high split.
    const auto low = magnitudeDb (1, [] (const Bands& b, int i) { return b.low.getSample (0, i); });
    // -6.02 dB is 20 log10 (0.5): each side of a Linkwitz-Riley crossover is at half amplitude at
    // the edge.
    EXPECT_NEAR (low[binOf (200.0)], -6.02f, 0.15f);

    const auto rest = magnitudeDb (1, [] (const Bands& b, int i) { return b.mid.getSample (0, i) + b.high.getSample (0, i); });
    EXPECT_NEAR (rest[binOf (200.0)], -6.02f, 0.15f);
}

TEST (BandSplitter, TwentyFourDbLowBandFallsAtTwentyFourDbPerOctave)
{
    const auto low = magnitudeDb (2, [] (const Bands& b, int i) { return b.low.getSample (0, i); });

    EXPECT_NEAR (low[binOf (200.0)], -6.02f, 0.15f);
    // A fourth-order Linkwitz-Riley low-pass: |H| = 1 / (1 + (f/fc)^4).
    EXPECT_NEAR (low[binOf (800.0)], -20.0f * std::log10 (257.0f), 0.5f);
    // At 1600 Hz the ratio to 200 Hz is 8 and 8^4 = 4096, so the expected level is -20 log10
    // (4097) ≈ -72.2 dB. The 0.5 dB tolerance covers bin 546 lying at about 1599.6 Hz.
    EXPECT_NEAR (low[binOf (1600.0)], -20.0f * std::log10 (4097.0f), 0.5f);
}

// The 24 dB split as the framework's Linkwitz-Riley filters make it, sample
// by sample: the low filter splits the input, the high filter splits its
// high-pass, and an all-pass at the high edge delays the low band to match.
struct FrameworkSplit
{
    FrameworkSplit (float lowHz, float highHz, int channels)
    {
        // A maximum block of 512 covers every block the test sends.
        const juce::dsp::ProcessSpec spec { rate, 512, (juce::uint32) channels };

        for (auto* f : { &low, &high, &phase })
            f->prepare (spec);

        phase.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
        setEdges (lowHz, highHz);
    }

    void setEdges (float lowHz, float highHz)
    {
        low.setCutoffFrequency (lowHz);
        high.setCutoffFrequency (highHz);
        phase.setCutoffFrequency (highHz);
    }

    void process (const juce::AudioBuffer<float>& in, Bands& out, int count)
    {
        for (int ch = 0; ch < in.getNumChannels(); ++ch)
            for (int i = 0; i < count; ++i)
            {
                float a, b, m, h;
                low.processSample (ch, in.getSample (ch, i), a, b);
                high.processSample (ch, b, m, h);
                out.low.setSample (ch, i, phase.processSample (ch, a));
                out.mid.setSample (ch, i, m);
                out.high.setSample (ch, i, h);
            }

        // Flushes very small filter state values to zero at the end of every block.
        for (auto* f : { &low, &high, &phase })
            f->snapToZero();
    }

    // low splits the input, high splits low's high-pass output, and phase is the all-pass at the
    // high edge run on the low band.
    juce::dsp::LinkwitzRileyFilter<float> low, high, phase;
};

class TwentyFourDbSplit : public ::testing::TestWithParam<int> {};

TEST_P (TwentyFourDbSplit, IsTheFrameworksLinkwitzRileySplit)
{
    // Over blocks of several lengths and an edge change that keeps the states.
    const auto channels = GetParam();
    auto splitter = makeSplitter (2, 200.0f, 2000.0f, channels);
    FrameworkSplit reference (200.0f, 2000.0f, channels);
    int block = 0;

    // Seeds 1 to 5 feed these block sizes. block is incremented after the edge check, so the edges
    // change just before the fourth block, of 300 samples, and neither side is reset.
    for (const auto count : { 512, 64, 1, 300, 512 })
    {
        if (block == 3)
        {
            splitter.lowEdgeHz = 350.0f;
            splitter.highEdgeHz = 5000.0f;
            splitter.updateCoefficients();
            reference.setEdges (350.0f, 5000.0f);
        }

        const auto input = noise (channels, count, ++block);
        Bands ours (channels, count), theirs (channels, count);
        splitter.process (input, ours.low, ours.mid, ours.high, count);
        reference.process (input, theirs, count);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
            {
                ASSERT_NEAR (ours.low.getSample (ch, i), theirs.low.getSample (ch, i), 1.0e-6f) << "block " << block << " channel " << ch << " sample " << i;
                ASSERT_NEAR (ours.mid.getSample (ch, i), theirs.mid.getSample (ch, i), 1.0e-6f) << "block " << block << " channel " << ch << " sample " << i;
                ASSERT_NEAR (ours.high.getSample (ch, i), theirs.high.getSample (ch, i), 1.0e-6f) << "block " << block << " channel " << ch << " sample " << i;
            }
    }
}

INSTANTIATE_TEST_SUITE_P (Channels, TwentyFourDbSplit, ::testing::Values (1, 2, 3),
                          [] (const auto& info) { return std::to_string (info.param); });

class SplitterBlockSize : public ::testing::TestWithParam<int> {};

TEST_P (SplitterBlockSize, OneLongBlockEqualsTwoShortOnes)
{
    // Exact equality is required: for each slope, splitting 1024 samples into two halves of 512
    // must give bit-identical bands.
    auto whole = makeSplitter (GetParam());
    auto halves = makeSplitter (GetParam());
    const auto input = noise (2, 1024);

    Bands a (2, 1024);
    whole.process (input, a.low, a.mid, a.high, 1024);

    Bands b (2, 1024);
    for (int start : { 0, 512 })
    {
        juce::AudioBuffer<float> in (2, 512), lo (2, 512), mi (2, 512), hi (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            in.copyFrom (ch, 0, input, ch, start, 512);

        halves.process (in, lo, mi, hi, 512);

        for (int ch = 0; ch < 2; ++ch)
        {
            b.low.copyFrom (ch, start, lo, ch, 0, 512);
            b.mid.copyFrom (ch, start, mi, ch, 0, 512);
            b.high.copyFrom (ch, start, hi, ch, 0, 512);
        }
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i)
        {
            ASSERT_EQ (a.low.getSample (ch, i), b.low.getSample (ch, i));
            ASSERT_EQ (a.mid.getSample (ch, i), b.mid.getSample (ch, i));
            ASSERT_EQ (a.high.getSample (ch, i), b.high.getSample (ch, i));
        }
}

INSTANTIATE_TEST_SUITE_P (Slopes, SplitterBlockSize, ::testing::Values (0, 1, 2),
                          [] (const auto& info) { return std::to_string (info.param); });

TEST (BandSplitter, AnySlopeIndexOtherThanZeroAndTwoIsTwelveDb)
{
    const auto input = noise (1, 2048);
    Bands a (1, 2048), b (1, 2048);

    auto one = makeSplitter (1, 200.0f, 2000.0f, 1);
    // Slope 7 must give output bit-identical to slope 1.
    auto seven = makeSplitter (7, 200.0f, 2000.0f, 1);
    one.process (input, a.low, a.mid, a.high, 2048);
    seven.process (input, b.low, b.mid, b.high, 2048);

    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (a.low.getSample (0, i), b.low.getSample (0, i));
        ASSERT_EQ (a.mid.getSample (0, i), b.mid.getSample (0, i));
        ASSERT_EQ (a.high.getSample (0, i), b.high.getSample (0, i));
    }
}

TEST (BandSplitter, ChannelsBeyondItsStatesKeepWhatTheyHeld)
{
    // The splitter is prepared for one channel but handed two-channel buffers. Channel 1 of every
    // band must keep its 0.25 fill, while channel 0 is still split and sums to the input.
    auto splitter = makeSplitter (0, 200.0f, 2000.0f, 1);
    const auto input = noise (2, 256);
    Bands bands (2, 256);

    for (auto* b : { &bands.low, &bands.mid, &bands.high })
    {
        b->clear();
        juce::FloatVectorOperations::fill (b->getWritePointer (1), 0.25f, 256);
    }

    splitter.process (input, bands.low, bands.mid, bands.high, 256);

    for (auto* b : { &bands.low, &bands.mid, &bands.high })
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (b->getSample (1, i), 0.25f);

    EXPECT_NEAR (bands.sum (0, 100), input.getSample (0, 100), 1.0e-5f);
}

TEST (BandSplitter, EdgesBelowTenHertzAreTakenAsTenForTheOnePoleSections)
{
    auto five = makeSplitter (0, 5.0f, 2000.0f, 1);
    auto ten = makeSplitter (0, 10.0f, 2000.0f, 1);

    // G is identical for edges of 5 Hz and 10 Hz but differs at 20 Hz, so the floor is 10 Hz and
    // no higher.
    EXPECT_EQ (five.channels[0].G[0], ten.channels[0].G[0]);
    EXPECT_EQ (five.channels[0].G[1], ten.channels[0].G[1]);
    EXPECT_NE (ten.channels[0].G[0], makeSplitter (0, 20.0f, 2000.0f, 1).channels[0].G[0]);
}

TEST (BandSplitter, ClampEdgesKeepsThemInsideTheUsableRange)
{
    struct Case { float low, high; double rate; float expectLow, expectHigh; };
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // Traced rules: the low edge is raised to 20 Hz and the high edge to at least the low edge, so
    // 10/5 gives 20/20 and 500/300 gives 500/500. At 44.1 kHz the ceiling is 21609 Hz, which is
    // 0.49 × 44100. A non-finite low edge falls back to 200 Hz and a non-finite high edge to 2000
    // Hz, or to the low edge when that is higher (5000/NaN gives 5000/5000).
    for (const auto& c : { Case { 10.0f, 5.0f, 48000.0, 20.0f, 20.0f },
                           Case { 200.0f, 30000.0f, 44100.0, 200.0f, 21609.0f },
                           Case { 30000.0f, 40000.0f, 44100.0, 21609.0f, 21609.0f },
                           Case { 500.0f, 300.0f, 48000.0, 500.0f, 500.0f },
                           Case { 200.0f, 2000.0f, 48000.0, 200.0f, 2000.0f },
                           Case { nan, 3000.0f, 48000.0, 200.0f, 3000.0f },
                           Case { 300.0f, nan, 48000.0, 300.0f, 2000.0f },
                           Case { inf, -inf, 48000.0, 200.0f, 2000.0f },
                           Case { -inf, inf, 44100.0, 200.0f, 2000.0f },
                           Case { 5000.0f, nan, 48000.0, 5000.0f, 5000.0f } })
    {
        const auto [low, high] = BandSplitter::clampEdges (c.low, c.high, c.rate);
        EXPECT_FLOAT_EQ (low, c.expectLow) << c.low << " / " << c.high << " at " << c.rate;
        EXPECT_FLOAT_EQ (high, c.expectHigh) << c.low << " / " << c.high << " at " << c.rate;
    }
}
