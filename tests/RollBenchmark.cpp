// The catalogue and the roll with real test bundles, opened in this process:
// - cataloguing 200 renamed copies of a test effect from an empty cache, in
//   the background job's batches and pauses (bundles per second);
// - the time from a roll request to the rolled effect heard, with the
//   catalogue warm and no spin (the arrival measuring, which holds the dry
//   signal for its audio window, is off, so "heard" is the first block the
//   effect processes).
// Run by hand, not by CTest: build/tests/varlo_bench --benchmark_filter=Roll|Catalogue

#include "catalogue/BundleWalk.h"
#include "catalogue/PluginCache.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"

#include <benchmark/benchmark.h>

using namespace varlo::test;

namespace
{
constexpr int bundleCount = 200;
constexpr int delaySamples = 256;   // the latency test effect's delay

// 200 copies of the latency test effect in the process's only scan folder.
const juce::File& benchFolder()
{
    static const juce::File folder = []
    {
        const auto f = homeFolder().getChildFile ("bench-effects");
        useOnlyFolder (f);

        for (int i = 0; i < bundleCount; ++i)
            copyBundle (Effect::latency, f, "Bench" + juce::String (i).paddedLeft ('0', 3));

        return f;
    }();

    return folder;
}

bool catalogueComplete (VarloProcessor& p, int expected)
{
    const auto status = p.getListStatus();
    return ! status.scanning && status.remaining == 0 && status.count == expected;
}

void catalogueFromEmpty (benchmark::State& state)
{
    benchFolder();
    const ScopedEnv prefetch ("VARLO_PREFETCH", juce::String ("0"));

    for (auto _ : state)
    {
        state.PauseTiming();
        varlo::catalogue::clearPluginCache();
        varlo::catalogue::clearWalkedBundles();
        varlo::catalogue::getPluginCacheFile().deleteFile();
        VarloProcessor p;
        state.ResumeTiming();

        p.requestPluginList();

        if (! pumpUntil ([&] { return catalogueComplete (p, bundleCount); }, 600000))
        {
            state.SkipWithError ("the catalogue did not complete");
            return;
        }
    }

    state.counters["bundles/s"] = benchmark::Counter ((double) state.iterations() * bundleCount,
                                                      benchmark::Counter::kIsRate);
}

// Whether the output block shows the effect's delay.
bool delayed (const juce::AudioBuffer<float>& out)
{
    const auto* s = out.getReadPointer (0);
    return std::abs (s[delaySamples]) > 0.05f && std::abs (s[0]) < 0.001f;
}

void rollUntilHeard (benchmark::State& state)
{
    benchFolder();
    const ScopedEnv spin ("VARLO_MIN_SPIN_MS", juce::String ("0"));
    const ScopedEnv prefetch ("VARLO_PREFETCH", juce::String ("0"));
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));

    ChainHarness h;
    auto& p = h.processor;

    if (! catalogueComplete (p, bundleCount))
    {
        p.requestPluginList();

        if (! pumpUntil ([&] { return catalogueComplete (p, bundleCount); }, 600000))
        {
            state.SkipWithError ("the catalogue did not warm up");
            return;
        }
    }

    auto impulses = silence();

    for (int ch = 0; ch < impulses.getNumChannels(); ++ch)
        impulses.setSample (ch, 0, 0.5f);

    for (auto _ : state)
    {
        p.roll (0);

        bool heard = false;

        for (int block = 0; block < 100000 && ! heard; ++block)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            heard = delayed (h.run (impulses));
        }

        if (! heard)
        {
            state.SkipWithError ("the rolled effect was not heard");
            return;
        }

        state.PauseTiming();

        for (const auto& view : p.getChainSnapshot().slots)
            p.removeSlot (view.id);

        pumpUntil ([&] { return p.getNumSlots() == 0; });
        pump (50);
        state.ResumeTiming();
    }
}
}

BENCHMARK (catalogueFromEmpty)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (rollUntilHeard)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();
