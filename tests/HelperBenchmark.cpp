// Opening a batch of 64 bundles as the background catalogue does: one worker
// per helper connection, each taking the next bundle, against one worker that
// opens every bundle in this process on the message thread; and the helpers
// again with one bundle among them that hangs. The bundles are copies of the
// test effects without moduleinfo.json, so each open really loads a library.
// Then how long destroying a processor takes while its catalogue job waits
// for a helper stuck inside a bundle that hangs: the last processor, and one
// of two.
// Run by hand, not by CTest (VarloScanner is beside it):
//   build/tests/helper/varlo_helper_bench

#include "catalogue/BundleOpening.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/ScannerPool.h"
#include "processor/VarloProcessor.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/HelperTestSupport.h"

#include <benchmark/benchmark.h>

using namespace varlo::test;

namespace
{
constexpr int batchSize = 64;

juce::StringArray& bundles()
{
    static juce::StringArray paths;
    return paths;
}

void installBundles()
{
    const Effect effects[] { Effect::gain, Effect::latency, Effect::mono, Effect::midi };

    for (int i = 0; i < batchSize; ++i)
        bundles().add (installLoadingCopy (bundleOf (effects[i % 4]), "Bench" + juce::String (i)).getFullPathName());
}

// Opens every path on `workers` threads (worker i on connection i, or in
// process when `connections` is false) while this thread runs the message loop.
void openAll (const juce::StringArray& paths, int workers, bool connections)
{
    std::atomic<int> next { 0 };

    offMessageThread ([&]
    {
        std::vector<std::thread> threads;

        for (int w = 0; w < workers; ++w)
            threads.emplace_back ([&, w]
            {
                for (int i = next++; i < paths.size(); i = next++)
                {
                    bool failed = false;
                    benchmark::DoNotOptimize (varlo::catalogue::openBundle (paths[i], connections ? w : -1, failed, {}));
                }
            });

        for (auto& t : threads)
            t.join();

        return true;
    });
}

void report (benchmark::State& state)
{
    state.counters["bundles_per_s"] = benchmark::Counter ((double) (state.iterations() * batchSize), benchmark::Counter::kIsRate);
}

void inProcess (benchmark::State& state)
{
    for (auto _ : state)
        openAll (bundles(), 1, false);

    report (state);
}

void helpers (benchmark::State& state)
{
    for (auto _ : state)
        openAll (bundles(), varlo::scan::helperCount(), true);

    report (state);
}

void helpersWithOneHang (benchmark::State& state)
{
    const ScopedEnv timeout ("VARLO_SCAN_TIMEOUT_MS", juce::String ("5000"));
    auto paths = bundles();
    paths.set (batchSize / 2, installBundle (VARLOTESTHANG_MODULE, "plugins").getFullPathName());

    for (auto _ : state)
        openAll (paths, varlo::scan::helperCount(), true);

    report (state);
}

// Destroys a processor (on the message thread, timed) once its catalogue job
// waits for a helper that hangs inside a bundle of a folder of its own, so
// no strike from an earlier round keeps the bundle from being opened.
void closeWhileAHelperHangs (benchmark::State& state, bool lastProcessor)
{
    const ScopedEnv timeout ("VARLO_SCAN_TIMEOUT_MS", juce::String ("600000"));
    auto other = lastProcessor ? nullptr : std::make_unique<VarloProcessor>();
    int round = 0;

    for (auto _ : state)
    {
        const auto folder = "hanging" + juce::String (round++);
        installBundle (VARLOTESTHANG_MODULE, folder);
        useOnlyFolder (homeFolder().getChildFile (folder));
        varlo::catalogue::clearWalkedBundles();

        auto processor = std::make_unique<VarloProcessor>();
        processor->requestPluginList();

        if (! pumpUntil ([] { return aHelperIsInside ("VarloTestHang.so"); }, 60000))
        {
            state.SkipWithError ("no helper went into the hanging bundle");
            break;
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        pumpUntil ([] { return ! aHelperIsInside ("VarloTestHang.so"); }, 60000);
    }
}

void closeLastProcessor (benchmark::State& state)   { closeWhileAHelperHangs (state, true); }
void closeOneOfTwo (benchmark::State& state)        { closeWhileAHelperHangs (state, false); }
}

BENCHMARK (inProcess)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (helpers)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (helpersWithOneHang)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (closeLastProcessor)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (closeOneOfTwo)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);

int main (int argc, char** argv)
{
    const auto sandbox = makeProcessSandbox();
    const ScopedEnv log ("VARLO_LOG", juce::String ("0"));

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        installBundles();

        // The pool and its helpers are started before the clock runs.
        openAll (bundles(), varlo::scan::helperCount(), true);

        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        varlo::scan::killHelpers();
        pumpUntil ([] { return helperProcesses().empty(); }, 30000);
    }

    sandbox.deleteRecursively();
    return 0;
}
