// What the editor does on every tick: the state of a full chain of 16 slots
// turned into its JSON text, and the push of a 2,000-entry catalogue list
// (sent only when the page asked and the list changed). Part of the
// varlo_bench program, run by hand.

#include "editor/PageBridge.h"

#include <benchmark/benchmark.h>

namespace
{
// Sixteen slots with varied fields: slots 5, 10 and 15 are rolling, every third slot has no tag,
// and every even slot has no preset. The JSON therefore carries both empty and filled strings.
PageBridge::StateInputs sixteenSlots()
{
    PageBridge::StateInputs in;
    in.cap = { 1900, 1020 };
    in.maxSlots = 16;
    in.chain.chainVersion = 1234;
    in.chain.expandedSlotId = 3;

    for (int i = 1; i <= 16; ++i)
    {
        SlotView v;
        v.id = i;
        v.state = i % 5 == 0 ? slotRolling : slotReady;
        v.name = "Effect number " + juce::String (i);
        v.maker = "Maker " + juce::String (i % 7);
        v.tag = i % 3 == 0 ? juce::String() : juce::String ("Fx|Reverb");
        v.preset = i % 2 == 0 ? juce::String() : juce::String ("Factory preset " + juce::String (i));
        v.trimDb = -3.7f + (float) i * 0.37f;
        v.installSerial = 1000 + i;
        v.lowHz = 180.0f + (float) i;
        v.highHz = 2100.0f + (float) i;
        in.chain.slots.push_back (v);
    }

    in.match = { true, 3, -2.5f, -14.2f, -14.1f, false };
    in.list = { 7, 2000, 0, false };
    in.scan.standard = { "/usr/lib/vst3", "/usr/local/lib/vst3", "/home/user/.vst3" };
    in.scan.extra = { "/home/user/plugins" };
    in.presetVersion = 3;
    in.presetCount = 12;
    return in;
}

// Times building the state and turning it into JSON on each iteration; DoNotOptimize keeps the
// result from being discarded.
void BM_StateJsonOf16Slots (benchmark::State& state)
{
    const auto in = sixteenSlots();

    for (auto _ : state)
    {
        auto json = PageBridge::toJson (PageBridge::buildState (in));
        benchmark::DoNotOptimize (json);
    }
}

// Measures the same work plus wrapping the JSON into the poll script.
void BM_PollScriptOf16Slots (benchmark::State& state)
{
    const auto in = sixteenSlots();

    for (auto _ : state)
    {
        auto script = PageBridge::buildPollScript (PageBridge::toJson (PageBridge::buildState (in)), true);
        benchmark::DoNotOptimize (script);
    }
}

// The 2,000 descriptions are built once, outside the timed loop. They use 37 distinct makers, and
// every fourth one has an empty category.
void BM_PluginListPushOf2000 (benchmark::State& state)
{
    juce::Array<juce::PluginDescription> list;

    for (int i = 0; i < 2000; ++i)
    {
        juce::PluginDescription d;
        d.name = "Effect " + juce::String (i);
        d.manufacturerName = "Maker " + juce::String (i % 37);
        d.category = i % 4 == 0 ? juce::String() : juce::String ("Fx|Delay");
        list.add (d);
    }

    for (auto _ : state)
    {
        auto script = PageBridge::pluginListScript (7, list);
        benchmark::DoNotOptimize (script);
    }
}
}

// All three benchmarks report in microseconds.
BENCHMARK (BM_StateJsonOf16Slots)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PollScriptOf16Slots)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PluginListPushOf2000)->Unit (benchmark::kMicrosecond);
