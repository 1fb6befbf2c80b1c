#pragma once

#include "roll/RollHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// The weighted random choice of a roll: every candidate is weighed by its
// kind, by how lately the same effect, maker and kind were rolled, and by the
// kinds and makers already in the chain; a roulette over the weights chooses.
namespace varlo::roll
{
    // What the other ready slots of a chain hold (VarloProcessor::getChainContext).
    struct ChainContext
    {
        juce::StringArray makers;   // maker keys, each once, in chain order of first appearance
        juce::Array<int> kinds;     // one PluginKind per ready slot, in chain order
    };

    // The weight of one candidate, in [1e-6, 1].
    double rollWeight (const juce::PluginDescription& candidate, const RollHistory&, const ChainContext&);

    // The index that a uniform number in [0, 1) chooses from the weights: the
    // first index at which the running sum reaches uniform × total, the last
    // index when rounding carries past the end, 0 when the total is not above
    // 0, and -1 for no weights.
    int weightedIndexFor (const std::vector<double>& weights, double uniform);

    // The roulette: one draw of `random` (none for an empty list or a total
    // not above 0), then weightedIndexFor.
    int pickWeightedIndex (const std::vector<double>& weights, juce::Random& random);

    // Lowers the weights above three times the mean to that cap, in passes
    // (at most four) until a pass changes nothing; so one candidate never
    // crowds out all the others.
    void capWeights (std::vector<double>& weights);

    // A weighted pick among every catalogued roll candidate inside the
    // current scan folders, without opening a bundle. Declines (logging why,
    // drawing nothing) while the catalogue holds fewer candidates than a
    // pick needs: 48 while more than max (2, bundleCount / 4) of the walked
    // bundles are uncatalogued, else 12. Reads the catalogue through its own
    // copy and never holds the catalogue's lock and the history's together.
    std::optional<juce::PluginDescription> pickFromCache (juce::Random& random, const juce::String& nameFilter,
                                                          const ChainContext& context, int bundleCount,
                                                          int uncataloguedBundleCount);

    // A generator for one piece of work that starts a random choice: seeded
    // with the owner's address mixed with the high-resolution clock. Each
    // thread seeds its own; none is shared.
    juce::Random makeSeededRandom (const void* owner);
}
