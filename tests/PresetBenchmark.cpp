// How long the preset choice of an install takes for each test effect: a
// fresh instance each time (made outside the timing), the whole choice timed.
// Run by hand with the chain benchmarks:
//   build/tests/varlo_bench --benchmark_filter=choosePreset

#include "tests/PresetTestSupport.h"
#include "roll/PresetChoice.h"

#include <benchmark/benchmark.h>

using namespace varlo::test;

namespace
{
template <typename Effect>
void choosePresetOn (benchmark::State& state, Effect effect)
{
    const auto description = describe (effect);

    // Keeps the bundle's module loaded between the instances made below.
    const auto keeper = createInstanceOf (description, 48000.0, 512);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto instance = createInstanceOf (description, 48000.0, 512);
        state.ResumeTiming();

        benchmark::DoNotOptimize (choosePreset (*instance, description, 48000.0, 512));

        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
}
}

BENCHMARK_CAPTURE (choosePresetOn, gain, Effect::gain)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (choosePresetOn, programs, PresetEffect::programs)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (choosePresetOn, stillPrograms100, PresetEffect::stillPrograms)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (choosePresetOn, classes, PresetEffect::classes)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (choosePresetOn, probe, PresetEffect::probe)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (choosePresetOn, throws, PresetEffect::throws)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (choosePresetOn, latching, PresetEffect::latching)->Unit (benchmark::kMillisecond);
