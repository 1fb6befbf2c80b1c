// The cost of the chain around its hosted effects. Run by hand, not by CTest:
//   build/tests/varlo_bench
//
// - hosted: the built Varlo.vst3 with an empty chain, and the gain test
//   effect beside it, each called through the framework's VST3 host as a
//   digital audio workstation calls them: Varlo's own fixed cost per block.
// - chainOf / direct: eight whole-band slots against the same eight effects
//   called directly, for the gain test effect and for a busy in-process
//   effect that costs about 20 us a block; their ratio is the chain's overhead.
// - splitSlot and splitter: one slot on some bands, and the splitter alone.

#include "processor/BandSplitter.h"
#include "tests/FakeInstance.h"
#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <benchmark/benchmark.h>

using namespace varlo::test;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> noise (int samples)
{
    juce::Random r (1);
    juce::AudioBuffer<float> b (2, samples);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, (r.nextFloat() - 0.5f) * 0.5f);

    return b;
}

// An effect with a fixed cost per block (about 20 us here, whatever the
// block's length) that then halves its input.
class BusyEffect : public FakeInstance
{
public:
    BusyEffect() : FakeInstance (2, 2) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        auto x = state;

        for (int i = 0; i < 12000; ++i)
            x = x * 0.999999 + 1.0e-9;

        state = x;
        benchmark::DoNotOptimize (state);
        buffer.applyGain (0.5f);
    }

private:
    double state = 1.0;
};

enum class Kind { gain, busy };

std::unique_ptr<juce::AudioPluginInstance> makeEffect (Kind kind, int blockSize)
{
    if (kind == Kind::busy)
        return std::make_unique<BusyEffect>();

    return createInstance (Effect::gain, rate, blockSize);
}

struct Chain
{
    Chain (Kind kind, int blockSize, int slots, bool matching, int bandMask, int slopeDb = 24)
    {
        const ScopedEnv match ("VARLO_MATCH", juce::String (matching ? "1" : "0"));
        const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
        processor = std::make_unique<VarloProcessor>();
        processor->prepareToPlay (rate, blockSize);

        for (int i = 0; i < slots; ++i)
        {
            auto& slot = VarloProcessorInspector::addSlotWith (*processor, makeEffect (kind, blockSize));
            slot.bandMask = bandMask;
            slot.slopeIndex = slopeIndexForDb (slopeDb);
        }

        VarloProcessorInspector::rebuildBuffers (*processor);
    }

    std::unique_ptr<VarloProcessor> processor;
};

template <typename Process>
void runBlocks (benchmark::State& state, int blockSize, Process&& process)
{
    const auto input = noise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        process (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void chainOf (benchmark::State& state, Kind kind, bool matching)
{
    const auto blockSize = (int) state.range (0);
    Chain chain (kind, blockSize, 8, matching, 7);
    runBlocks (state, blockSize, [&] (auto& buffer, auto& midi) { chain.processor->processBlock (buffer, midi); });
}

void direct (benchmark::State& state, Kind kind)
{
    const auto blockSize = (int) state.range (0);
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> effects;

    for (int i = 0; i < 8; ++i)
    {
        effects.push_back (makeEffect (kind, blockSize));
        effects.back()->prepareToPlay (rate, blockSize);
    }

    runBlocks (state, blockSize, [&] (auto& buffer, auto& midi)
    {
        for (auto& effect : effects)
            effect->processBlock (buffer, midi);
    });
}

// A built bundle hosted through the framework's VST3 host.
void hosted (benchmark::State& state, juce::File bundle)
{
    const auto blockSize = (int) state.range (0);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    juce::String error;
    auto instance = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], rate, blockSize, error);

    if (instance == nullptr)
    {
        state.SkipWithError ("cannot host the bundle");
        return;
    }

    instance->prepareToPlay (rate, blockSize);
    runBlocks (state, blockSize, [&] (auto& buffer, auto& midi) { instance->processBlock (buffer, midi); });
    instance->releaseResources();
}

void splitSlot (benchmark::State& state, int bandMask, int slopeDb)
{
    Chain chain (Kind::gain, 512, 1, false, bandMask, slopeDb);
    runBlocks (state, 512, [&] (auto& buffer, auto& midi) { chain.processor->processBlock (buffer, midi); });
}

// The splitter alone on a 512-sample stereo block.
void splitter (benchmark::State& state, int slopeIndex)
{
    BandSplitter s;
    s.sampleRate = rate;
    s.slopeIndex = slopeIndex;
    s.channels.resize (2);
    s.prepareFilters (rate, 2);
    s.lowEdgeHz = 200.0f;
    s.highEdgeHz = 2000.0f;
    s.updateCoefficients();
    s.reset();

    const auto input = noise (512);
    juce::AudioBuffer<float> low (2, 512), mid (2, 512), high (2, 512);

    for (auto _ : state)
    {
        s.process (input, low, mid, high, 512);
        benchmark::DoNotOptimize (high.getReadPointer (1));
    }

    state.SetItemsProcessed (state.iterations() * 512);
}

// The same 24 dB split through the framework's per-sample Linkwitz-Riley
// filters, as the splitter once ran it: the figure to compare with.
void frameworkSplitter (benchmark::State& state)
{
    const juce::dsp::ProcessSpec spec { rate, 512, 2 };
    juce::dsp::LinkwitzRileyFilter<float> lowFilter, highFilter, phaseFilter;

    for (auto* f : { &lowFilter, &highFilter, &phaseFilter })
        f->prepare (spec);

    phaseFilter.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
    lowFilter.setCutoffFrequency (200.0f);
    highFilter.setCutoffFrequency (2000.0f);
    phaseFilter.setCutoffFrequency (2000.0f);

    const auto input = noise (512);
    juce::AudioBuffer<float> low (2, 512), mid (2, 512), high (2, 512);

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                float a, b, m, h;
                lowFilter.processSample (ch, input.getSample (ch, i), a, b);
                highFilter.processSample (ch, b, m, h);
                low.getWritePointer (ch)[i] = phaseFilter.processSample (ch, a);
                mid.getWritePointer (ch)[i] = m;
                high.getWritePointer (ch)[i] = h;
            }

        for (auto* f : { &lowFilter, &highFilter, &phaseFilter })
            f->snapToZero();

        benchmark::DoNotOptimize (high.getReadPointer (1));
    }

    state.SetItemsProcessed (state.iterations() * 512);
}
}

BENCHMARK_CAPTURE (hosted, emptyVarlo, varlo::test::bundleOfModule (VARLO_PLUGIN_MODULE))->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (hosted, gainEffect, varlo::test::bundleOfModule (VARLOTESTGAIN_MODULE))->Arg (64)->Arg (512);

BENCHMARK_CAPTURE (direct, gain, Kind::gain)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chainOf, gainMatchingOff, Kind::gain, false)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chainOf, gainMatchingOn, Kind::gain, true)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (direct, busy, Kind::busy)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chainOf, busyMatchingOff, Kind::busy, false)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chainOf, busyMatchingOn, Kind::busy, true)->Arg (64)->Arg (512);

BENCHMARK_CAPTURE (splitSlot, wholeBand, 7, 24);
BENCHMARK_CAPTURE (splitSlot, midBandAt6dB, 2, 6);
BENCHMARK_CAPTURE (splitSlot, midBandAt12dB, 2, 12);
BENCHMARK_CAPTURE (splitSlot, midBandAt24dB, 2, 24);
BENCHMARK_CAPTURE (splitter, sixDb, 0);
BENCHMARK_CAPTURE (splitter, twelveDb, 1);
BENCHMARK_CAPTURE (splitter, twentyFourDb, 2);
BENCHMARK (frameworkSplitter);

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
