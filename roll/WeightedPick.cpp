/*
 * Picks a plug-in type to roll, at random from the cached catalogue, weighted against recent picks
 * and the current chain. pickFromCache gathers the rollable cached types and gives up while too
 * few are known for the catalogue's progress. It then weighs each type with one Weigher built from
 * the roll history and chain context, caps outsized weights, and draws an index by the cumulative
 * walk in indexAt. A weight starts from the plug-in's kind and is multiplied down for a plug-in,
 * maker or family seen recently, and for a kind or maker already in the chain.
 */
#include "roll/WeightedPick.h"
#include "catalogue/PluginCache.h"
#include "catalogue/PluginFilters.h"
#include "catalogue/ScanFolders.h"
#include "processor/VarloLog.h"

#include <unordered_map>

namespace varlo::roll
{
namespace
{
// Single-precision constants, widened as they are used.
double baseWeight (PluginKind kind)
{
    switch (kind)
    {
        // Kinds at 1.0 are rolled most readily; the others are scaled down, as far as 0.1 for
        // analysis.
        case kindReverb: case kindDelay: case kindModulation: case kindDistortion:
        case kindPitch: case kindFilter: case kindExotic:
            return 1.0f;
        case kindSpatial:       return 0.75f;
        case kindMastering:     return 0.3f;
        case kindTools:
        case kindRestoration:   return 0.25f;
        case kindAnalysis:      return 0.1f;
        case kindDynamics: case kindEq: case kindOther:
        // default gives any kind not listed the same 0.55 as dynamics, eq and other.
        default:                return 0.55f;
    }
}

double pluginRecency (int position, int entries)
{
    // Position 0 is the newest entry. With 40 entries, position 0 gives 0.03 and position 39 gives
    // 39/40 × 0.45 + 0.03 ≈ 0.47, so older picks are penalised less. jmax keeps an empty history
    // from dividing by zero.
    return ((double) position / (double) juce::jmax (1, entries)) * 0.45 + 0.03;
}

double makerRecency (int position)
{
    // Factors for the newest maker, the one before it, and any older one; later positions weigh
    // less against a pick.
    return position == 0 ? 0.5 : (position == 1 ? 0.7 : 0.85);
}

double familyRecency (int position)
{
    return position == 0 ? 0.55 : (position == 1 ? 0.75 : 0.9);
}

double sumOf (const std::vector<double>& weights)
{
    double sum = 0.0;

    for (auto w : weights)
        sum += w;

    return sum;
}

// Walks the weights down from uniform × sum; sum is above 0.
int indexAt (const std::vector<double>& weights, double sum, double uniform)
{
    // For example, weights {1, 2, 1} with sum 4 and uniform 0.6 give x = 2.4, then 1.4, then -0.6
    // at index 1.
    auto x = uniform * sum;

    for (size_t i = 0; i < weights.size(); ++i)
    {
        x -= weights[i];

        if (x <= 0.0)
            return (int) i;
    }

    // Rounding can leave x a little above 0 after the last weight when uniform is near 1; the last
    // index is then the pick.
    return (int) weights.size() - 1;
}

// Weighs candidates against one history and one context. The plug-in keys are
// looked up by hash: a pick weighs thousands of candidates against up to 40
// keys that mostly share a long folder path.
class Weigher
{
public:
    Weigher (const RollHistory& h, const ChainContext& c)
        : history (h), context (c)
    {
        // The newest of equal entries counts, as a search from the front finds it.
        for (int i = history.plugins.size(); --i >= 0;)
            pluginPositions[history.plugins[i]] = i;
    }

    double weigh (const juce::PluginDescription& candidate) const
    {
        const auto kind = kindOf (candidate);
        const auto maker = makerKeyOf (candidate);
        auto weight = baseWeight (kind);

        // The empty check skips building the candidate's key when the history holds no plug-ins.
        if (! pluginPositions.empty())
            if (const auto r = pluginPositions.find (pluginKeyOf (candidate)); r != pluginPositions.end())
                weight *= pluginRecency (r->second, history.plugins.size());

        if (maker.isNotEmpty())
            if (const auto m = history.makers.indexOf (maker); m >= 0)
                weight *= makerRecency (m);

        if (const auto f = history.families.indexOf (getKindName (kind)); f >= 0)
            weight *= familyRecency (f);

        // A kind already in the chain cuts the weight hardest, to 0.12 of itself.
        if (context.kinds.contains (kind))
            weight *= 0.12;

        if (maker.isNotEmpty() && context.makers.contains (maker))
            weight *= 0.6;

        // The floor keeps every weight above 0, so the sum indexAt gets is positive whenever there
        // is a candidate.
        return juce::jmax (1.0e-6, weight);
    }

private:
    const RollHistory& history;
    const ChainContext& context;
    std::unordered_map<juce::String, int> pluginPositions;
};

int requiredCandidates (int bundleCount, int uncataloguedBundleCount)
{
    // For example, 20 bundles with 6 uncatalogued exceed jmax (2, 5) = 5, so 48 candidates are
    // required; with 5 or fewer uncatalogued, 12 suffice.
    const auto stillFilling = bundleCount > 0 && uncataloguedBundleCount > juce::jmax (2, bundleCount / 4);
    return stillFilling ? 48 : 12;
}

// Every cached type that may be rolled, from bundles inside the current scan
// folders, in the catalogue's order.
std::vector<juce::PluginDescription> cachedRollCandidates (const juce::String& nameFilter)
{
    const auto folders = catalogue::getScanFolderFiles();
    std::vector<juce::PluginDescription> candidates;

    // The types of one bundle come together, so the folder test and the
    // bundle's half of the candidate test run once per bundle.
    std::optional<juce::String> lastBundle, lastFile;
    // The optionals start empty, so the first entry always differs and runs both tests. Types of a
    // bundle that are not adjacent still come out right; they are only tested again.
    bool lastInside = false, lastFileOk = false;

    for (const auto& cached : catalogue::getCachedTypes())
    {
        if (lastBundle != cached.bundlePath)
        {
            lastBundle = cached.bundlePath;
            lastInside = catalogue::isInsideScanFolders (folders, cached.bundlePath);
        }

        if (! lastInside)
            continue;

        const auto& d = cached.description;

        if (lastFile != d.fileOrIdentifier)
        {
            lastFile = d.fileOrIdentifier;
            lastFileOk = catalogue::isRollCandidateBundle (d.fileOrIdentifier);
        }

        if (lastFileOk && catalogue::isRollCandidateType (d, nameFilter))
            candidates.push_back (d);
    }

    return candidates;
}
}

double rollWeight (const juce::PluginDescription& candidate, const RollHistory& history, const ChainContext& context)
{
    return Weigher (history, context).weigh (candidate);
}

int weightedIndexFor (const std::vector<double>& weights, double uniform)
{
    // An empty list gives -1, which pickFromCache rejects; weights summing to 0 or less give index
    // 0.
    if (weights.empty())
        return -1;

    const auto sum = sumOf (weights);
    // Takes the uniform value from the caller, so the same weights and value always give the same
    // index.
    return sum > 0.0 ? indexAt (weights, sum, uniform) : 0;
}

int pickWeightedIndex (const std::vector<double>& weights, juce::Random& random)
{
    if (weights.empty())
        return -1;

    const auto sum = sumOf (weights);
    return sum > 0.0 ? indexAt (weights, sum, random.nextDouble()) : 0;
}

void capWeights (std::vector<double>& weights)
{
    // Capping lowers the sum and so the next cap, which is therefore recomputed for up to four
    // passes. For example, {10, 1, 1, 1} has sum 13 and cap 9.75 in the first pass, then sum 12.75
    // and cap 9.5625.
    for (int pass = 0; pass < 4; ++pass)
    {
        const auto sum = sumOf (weights);

        // Also covers an empty list, before size() would divide by zero.
        if (sum <= 0.0)
            return;

        const auto cap = 3.0 * sum / (double) weights.size();
        bool changed = false;

        for (auto& w : weights)
        {
            if (w > cap)
            {
                w = cap;
                changed = true;
            }
        }

        if (! changed)
            return;
    }
}

std::optional<juce::PluginDescription> pickFromCache (juce::Random& random, const juce::String& nameFilter,
                                                      const ChainContext& context, int bundleCount,
                                                      int uncataloguedBundleCount)
{
    const auto candidates = cachedRollCandidates (nameFilter);

    // With too few candidates for the catalogue's progress, no pick is made and the counts are
    // logged.
    if ((int) candidates.size() < requiredCandidates (bundleCount, uncataloguedBundleCount))
    {
        varloLog ("roll: not using the cache yet - " + juce::String ((int) candidates.size()) + " plug-in(s) known, "
                  + juce::String (uncataloguedBundleCount) + " of " + juce::String (bundleCount)
                  + " bundle(s) still uncatalogued");
        return std::nullopt;
    }

    const auto history = getRollHistory();
    std::vector<double> weights;
    weights.reserve (candidates.size());

    // One Weigher serves every candidate, so the history's key map is built once per pick.
    const Weigher weigher (history, context);

    for (const auto& candidate : candidates)
        weights.push_back (weigher.weigh (candidate));

    capWeights (weights);

    const auto index = pickWeightedIndex (weights, random);

    if (! juce::isPositiveAndBelow (index, (int) candidates.size()))
        return std::nullopt;

    return candidates[(size_t) index];
}

juce::Random makeSeededRandom (const void* owner)
{
    // Mixing the owner's address into the tick count gives owners seeded at the same tick
    // different sequences.
    return juce::Random ((juce::int64) (juce::pointer_sized_int) owner ^ juce::Time::getHighResolutionTicks());
}
}
