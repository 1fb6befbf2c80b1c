// The cost of the chain around its hosted effects: eight whole-band slots of
// the gain test effect against the same eight instances called directly, and
// one 24 dB split slot. Run by hand, not by CTest:
//   build/tests/varlo_bench

#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <benchmark/benchmark.h>

using namespace varlo::test;

namespace
{
juce::AudioBuffer<float> noise (int samples)
{
    juce::Random r (1);
    juce::AudioBuffer<float> b (2, samples);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, (r.nextFloat() - 0.5f) * 0.5f);

    return b;
}

struct Chain
{
    Chain (int blockSize, int slots, bool matching, int bandMask)
    {
        const ScopedEnv match ("VARLO_MATCH", juce::String (matching ? "1" : "0"));
        const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
        processor = std::make_unique<VarloProcessor>();
        processor->prepareToPlay (48000.0, blockSize);

        for (int i = 0; i < slots; ++i)
        {
            auto& slot = VarloProcessorInspector::addSlotWith (*processor, createInstance (Effect::gain, 48000.0, blockSize));
            slot.bandMask = bandMask;
        }

        VarloProcessorInspector::rebuildBuffers (*processor);
    }

    std::unique_ptr<VarloProcessor> processor;
};

void chainOfGains (benchmark::State& state, bool matching)
{
    const auto blockSize = (int) state.range (0);
    Chain chain (blockSize, 8, matching, 7);
    const auto input = noise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        chain.processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void directGains (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> effects;

    for (int i = 0; i < 8; ++i)
    {
        effects.push_back (createInstance (Effect::gain, 48000.0, blockSize));
        effects.back()->prepareToPlay (48000.0, blockSize);
    }

    const auto input = noise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);

        for (auto& effect : effects)
            effect->processBlock (buffer, midi);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void splitSlot (benchmark::State& state, int bandMask)
{
    Chain chain (512, 1, false, bandMask);
    const auto input = noise (512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        chain.processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * 512);
}
}

BENCHMARK (directGains)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chainOfGains, matchingOff, false)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chainOfGains, matchingOn, true)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (splitSlot, wholeBand, 7);
BENCHMARK_CAPTURE (splitSlot, midBandAt24dB, 2);

int main (int argc, char** argv)
{
    const auto sandbox = makeProcessSandbox();
    const ScopedEnv log ("VARLO_LOG", juce::String ("0"));

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    sandbox.deleteRecursively();
    return 0;
}
