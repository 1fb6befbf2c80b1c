// One weighted pick from a catalogue of 2,000 cached effects (500 bundles of
// four) with a full roll history and a chain of four effects. Part of the
// varlo_bench program, run by hand.

#include "catalogue/PluginCache.h"
#include "catalogue/ScanFolders.h"
#include "roll/RollHistory.h"
#include "roll/WeightedPick.h"

#include <benchmark/benchmark.h>

namespace
{
// Fills the in-memory plug-in catalogue with generated effect descriptions, records a roll history
// against it, and then times repeated calls to pickFromCache with a fixed chain context.
// fillCatalogue saves the scan-folder settings and clears the cache before it stores bundles, so
// the catalogue holds only the generated entries. pickFromFullCache must call it before it reads
// getCachedTypes. The category list is cycled by index, so the ten category strings are spread
// evenly over the catalogue.
const char* const categories[] { "Fx|Reverb", "Fx|Delay", "Fx|Dynamics", "Fx|EQ", "Fx|Modulation",
                                 "Fx|Distortion", "Fx|Tools", "Fx|Analyzer", "Fx", "Fx|Stereo" };

// Each index gives a distinct uniqueId and name. The category repeats every 10 indices and the
// maker every 37, so index 45 yields category "Fx|Distortion" and maker "Maker 8".
juce::PluginDescription cachedEffect (const juce::String& bundle, int index)
{
    juce::PluginDescription d;
    d.name = "Effect " + juce::String (index);
    d.descriptiveName = d.name;
    d.pluginFormatName = "VST3";
    d.category = categories[index % 10];
    d.manufacturerName = "Maker " + juce::String (index % 37);
    d.version = "1.0.0";
    d.fileOrIdentifier = bundle;
    d.uniqueId = index;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

void fillCatalogue (int bundles, int typesPerBundle)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("vst3");
    folder.createDirectory();
    varlo::catalogue::ScanPathSettings { { folder.getFullPathName() }, false }.save();

    varlo::catalogue::clearPluginCache();

    for (int b = 0; b < bundles; ++b)
    {
        // Bundles are spread over 20 vendor subfolders. With four types each, bundle 123 holds
        // indices 492 to 495 and sits under "Vendor 3".
        const auto bundle = folder.getChildFile ("Vendor " + juce::String (b % 20))
                                  .getChildFile ("Bundle " + juce::String (b) + ".vst3").getFullPathName();
        varlo::catalogue::CachedBundle entry;

        for (int t = 0; t < typesPerBundle; ++t)
            entry.types.add (cachedEffect (bundle, b * typesPerBundle + t));

        varlo::catalogue::storeCachedBundle (bundle, entry);
    }
}

void pickFromFullCache (benchmark::State& state)
{
    constexpr int bundles = 500;
    fillCatalogue (bundles, 4);

    // A full history: 40 plug-ins (the cap from 160 candidates on), 3 makers, 3 kinds.
    for (int i = 0; i < 45; ++i)
    {
        // Steps of 40 give indices 0 to 1760, which stay within the 2,000 cached types.
        const auto bundle = varlo::catalogue::getCachedTypes()[(size_t) i * 40].description;
        varlo::roll::recordRoll (bundle, 2000);
    }

    const varlo::roll::ChainContext context { { "maker 1", "maker 2" },
                                              { varlo::roll::kindReverb, varlo::roll::kindDelay,
                                                varlo::roll::kindDynamics, varlo::roll::kindEq } };
    auto random = varlo::roll::makeSeededRandom (&state);

    for (auto _ : state)
    {
        auto picked = varlo::roll::pickFromCache (random, {}, context, bundles, 0);
        benchmark::DoNotOptimize (picked);
    }
}
}

BENCHMARK (pickFromFullCache)->Unit (benchmark::kMicrosecond);
