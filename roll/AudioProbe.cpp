/*
 * Runs a known test signal through an effect instance offline and measures how loud the output is
 * compared with the input. probeAudio prepares the instance in non-realtime mode and runs
 * probeBlocks blocks of sine tones through it. It sums the squares of input, output and their
 * difference over the channels that both sides have, then releases the instance. isPlausible
 * judges the resulting RMS values against the effect's latency. probeSampleCount gives the probe
 * length, which is what that latency is compared with.
 */
#include "roll/AudioProbe.h"

#include <cmath>

namespace
{
constexpr int probeBlocks = 16;

// Block length never drops below 64: a blockSize of 32 gives 64, and 512 gives 512.
int probeBlockSize (int blockSize)
{
    return juce::jmax (64, blockSize);
}
}

int probeSampleCount (int blockSize)
{
    // For example, blockSize 512 gives 512 × 16 = 8192 samples, and blockSize 0 gives 64 × 16 =
    // 1024.
    return probeBlockSize (blockSize) * probeBlocks;
}

bool AudioProbeResult::isPlausible (int latencySamples, int probeSamples) const
{
    if (failed)
        return false;

    // With nothing measured or a silent input there is no ratio to judge, so the result passes.
    if (! processed || inputRms <= 0.0)
        return true;

    // A sine of amplitude 0.2 has an RMS of about 0.141, so any output RMS above about 2.26 fails
    // here.
    if (! std::isfinite (outputRms) || outputRms > 16.0 * inputRms)
        return false;

    // Latency covering the whole probe means the effect may have output only its initial delay, so
    // a silent output cannot count against it.
    if (latencySamples >= probeSamples)
        return true;

    // Otherwise the output must stay above a thousandth of the input RMS, which is −60 dB.
    return outputRms > 0.001 * inputRms;
}

AudioProbeResult probeAudio (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    const auto ins = instance.getTotalNumInputChannels();
    const auto outs = instance.getTotalNumOutputChannels();
    const auto n = probeBlockSize (blockSize);

    // An empty result has processed false, so it passes isPlausible.
    if (ins <= 0 || outs <= 0)
        return {};

    // work is processed in place and needs room for the wider side; input keeps an untouched copy
    // to compare against, because processBlock overwrites work.
    juce::AudioBuffer<float> work (juce::jmax (ins, outs), n);
    juce::AudioBuffer<float> input (ins, n);
    juce::MidiBuffer midi;
    // Only channels that exist on both sides are compared.
    const auto measured = juce::jmin (ins, outs);
    double inSum = 0.0, outSum = 0.0, diffSum = 0.0, count = 0.0;

    try
    {
        instance.setNonRealtime (true);
        instance.prepareToPlay (sampleRate, n);

        for (int block = 0; block < probeBlocks; ++block)
        {
            work.clear();
            input.clear();
            midi.clear();

            for (int c = 0; c < ins; ++c)
            {
                // Each input channel gets its own tone: 220, 330, 440 Hz and so on.
                const auto frequency = 220.0 + 110.0 * c;

                for (int k = 0; k < n; ++k)
                {
                    // Time counts on across blocks, so each sine runs on without a jump at block
                    // boundaries.
                    const auto t = (double) (block * n + k) / sampleRate;
                    const auto value = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * frequency * t));
                    input.setSample (c, k, value);
                    work.setSample (c, k, value);
                }
            }

            instance.processBlock (work, midi);

            for (int c = 0; c < measured; ++c)
            {
                for (int k = 0; k < n; ++k)
                {
                    const double in = input.getSample (c, k);
                    const double out = work.getSample (c, k);
                    inSum += in * in;
                    outSum += out * out;
                    diffSum += (out - in) * (out - in);
                    count += 1.0;
                }
            }
        }

        // The failure path below also releases the instance, ignoring a second throw, and reports
        // failed, which never passes isPlausible.
        instance.releaseResources();
    }
    catch (...)
    {
        try { instance.releaseResources(); }
        catch (...) {}

        AudioProbeResult failure;
        failure.failed = true;
        return failure;
    }

    AudioProbeResult result;
    // Reaching this line with ins and outs positive means at least 16 × 64 samples were summed.
    result.processed = count > 0.0;

    if (result.processed)
    {
        result.inputRms = std::sqrt (inSum / count);
        result.outputRms = std::sqrt (outSum / count);
        result.differenceRms = std::sqrt (diffSum / count);
    }

    return result;
}
