// The weight of a roll candidate, the roulette over the weights, the cap on
// the weights, the pick from the catalogue cache and the chain's context.

#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "roll/RollHistory.h"
#include "roll/WeightedPick.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace varlo::test;
using namespace varlo::roll;
using namespace varlo::catalogue;

namespace
{
// Every type comes as a VST3 bundle at "/p/<name>.vst3"; the weight rows take "/p/hall.vst3|hall"
// as Hall's key, so the key compared is the lower-cased path and name, while the upper-cased row
// shows a history entry is matched as written.
juce::PluginDescription effect (const juce::String& name, const juce::String& category, const juce::String& maker)
{
    return vst3Type (name, "/p/" + name + ".vst3", category, maker);
}

// Ten plug-in keys; `newest` at the front when given.
juce::StringArray tenKeys (const juce::String& newest = {}, int position = 0)
{
    // Filler keys never match a candidate, so only the key set at `position` moves the plug-in
    // factor; position 0 is the newest entry.
    juce::StringArray keys;

    for (int i = 0; i < 10; ++i)
        keys.add ("/p/other " + juce::String (i) + ".vst3|other " + juce::String (i));

    if (newest.isNotEmpty())
        keys.set (position, newest);

    return keys;
}

// Widening a float literal keeps its float rounding: 0.55f lies about 1.2e-8 from the double 0.55,
// far beyond the few units in the last place EXPECT_DOUBLE_EQ allows, so these must match the
// weights as the code derives them.
const double mid = 0.55f;    // the base weights as the single-precision constants give them
const double low = 0.3f;
const double least = 0.1f;

// One row of the weight table: the candidate, the roll history (plug-in keys, makers, kinds,
// newest first), the other slots' makers and kinds, and the product the factors should give.
struct WeightCase
{
    const char* label;
    juce::PluginDescription candidate;
    RollHistory history;
    ChainContext context;
    double expected;
};

const auto hall = effect ("Hall", "Fx|Reverb", "Acme");
const auto hallKey = juce::String ("/p/hall.vst3|hall");

// Each history list scales the weight by where the candidate stands in it: a plug-in key at
// position p of ten gives p/10 × 0.45 + 0.03, so newest 0.03 and oldest 0.435; maker 0.5, 0.7,
// 0.85; kind 0.55, 0.75, 0.9. A kind already in the chain gives 0.12 and a maker 0.6, so the
// everything row is 1 × 0.03 × 0.5 × 0.55 × 0.12 × 0.6 = 0.000594.
const std::vector<WeightCase> weightCases {
    { "effect kind", hall, {}, {}, 1.0 },
    { "delay", effect ("Echo", "Fx|Delay", "Acme"), {}, {}, 1.0 },
    { "exotic", effect ("Glitch", "Fx", "Acme"), {}, {}, 1.0 },
    { "spatial", effect ("Wide", "Fx|Stereo", "Acme"), {}, {}, 0.75 },
    { "dynamics", effect ("Comp", "Fx|Dynamics", "Acme"), {}, {}, mid },
    { "eq", effect ("Pro EQ", "Fx|EQ", "Acme"), {}, {}, mid },
    { "other", effect ("Thing", "Fx", "Acme"), {}, {}, mid },
    { "mastering", effect ("Master", "Fx|Mastering", "Acme"), {}, {}, low },
    { "tools", effect ("Gain", "Fx|Tools", "Acme"), {}, {}, 0.25 },
    { "restoration", effect ("Fix", "Fx|Restoration", "Acme"), {}, {}, 0.25 },
    { "analysis", effect ("Scope", "Fx|Analyzer", "Acme"), {}, {}, least },

    { "newest of ten plug-ins", hall, { tenKeys (hallKey, 0), {}, {} }, {}, 0.03 },
    { "oldest of ten plug-ins", hall, { tenKeys (hallKey, 9), {}, {} }, {}, (9.0 / 10.0) * 0.45 + 0.03 },
    { "third of ten plug-ins", hall, { tenKeys (hallKey, 2), {}, {} }, {}, (2.0 / 10.0) * 0.45 + 0.03 },
    { "only plug-in", hall, { { hallKey }, {}, {} }, {}, 0.03 },
    { "plug-in key differs in case", hall, { { "/P/HALL.VST3|HALL" }, {}, {} }, {}, 1.0 },

    { "newest maker", hall, { {}, { "acme", "b", "c" }, {} }, {}, 0.5 },
    { "second maker", hall, { {}, { "b", "acme", "c" }, {} }, {}, 0.7 },
    { "third maker", hall, { {}, { "b", "c", "acme" }, {} }, {}, 0.85 },
    { "maker trimmed and lower-cased", effect ("Hall", "Fx|Reverb", "  ACME "), { {}, { "acme" }, {} }, {}, 0.5 },
    { "blank maker skips both maker factors", effect ("Hall", "Fx|Reverb", "  "), { {}, { "" }, {} },
      { { "" }, {} }, 1.0 },

    { "newest kind", hall, { {}, {}, { "reverb", "delay", "eq" } }, {}, 0.55 },
    { "second kind", hall, { {}, {}, { "delay", "reverb", "eq" } }, {}, 0.75 },
    { "third kind", hall, { {}, {}, { "delay", "eq", "reverb" } }, {}, 0.9 },

    { "kind in the chain", hall, {}, { {}, { kindDelay, kindReverb } }, 0.12 },
    { "kind twice in the chain counts once", hall, {}, { {}, { kindReverb, kindReverb } }, 0.12 },
    { "maker in the chain", hall, {}, { { "other", "acme" }, {} }, 0.6 },
    { "neither in the chain", hall, {}, { { "other" }, { kindDelay } }, 1.0 },

    { "everything at once", hall, { tenKeys (hallKey, 0), { "acme" }, { "reverb" } },
      { { "acme" }, { kindReverb } }, 1.0 * 0.03 * 0.5 * 0.55 * 0.12 * 0.6 },
    { "utility kind, older entries", effect ("Scope", "Fx|Analyzer", "Acme"),
      { tenKeys ("/p/scope.vst3|scope", 4), { "b", "acme" }, { "delay", "eq", "analysis" } },
      { { "acme" }, { kindAnalysis } }, least * ((4.0 / 10.0) * 0.45 + 0.03) * 0.7 * 0.9 * 0.12 * 0.6 },
};
}

class RollWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P (RollWeights, MultiplyTheFactorsThatApply)
{
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ (rollWeight (c.candidate, c.history, c.context), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, RollWeights, ::testing::ValuesIn (weightCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
namespace
{
// A draw row: the weights, the uniform number handed in, and the index expected, −1 meaning none.
struct DrawCase
{
    const char* label;
    std::vector<double> weights;
    double uniform;
    int expected;
};

// The number is scaled by the total and the weights are walked in order: {1, 0, 1} with 0.6 gives
// 1.2, past the first weight's 1, and the zero-width second is passed over to index 2; {1, 1, 0}
// just under 1 gives just under 2 and stops at index 1. An empty list gives −1 and a total of zero
// or less gives 0 whatever the number.
const std::vector<DrawCase> drawCases {
    { "no weights", {}, 0.5, -1 },
    { "all zero", { 0.0, 0.0, 0.0 }, 0.9, 0 },
    { "negative total", { -1.0, 0.5 }, 0.9, 0 },
    { "lowest draw", { 1.0, 1.0, 1.0 }, 0.0, 0 },
    { "highest draw", { 1.0, 1.0, 1.0 }, std::nextafter (1.0, 0.0), 2 },
    { "on a boundary takes the lower", { 1.0, 1.0, 1.0 }, 0.5, 1 },
    { "just past a boundary", { 1.0, 1.0, 2.0 }, 0.5 + 1.0e-9, 2 },
    { "middle", { 1.0, 2.0, 1.0 }, 0.5, 1 },
    { "zero weight is passed over", { 1.0, 0.0, 1.0 }, 0.6, 2 },
    { "zero weight at the end", { 1.0, 1.0, 0.0 }, std::nextafter (1.0, 0.0), 1 },
    { "single weight", { 0.2 }, 0.7, 0 },
    // 0.1 + 0.2 + 0.3 sums to a little more than the three taken away one by one.
    { "rounding carries past the end", { 0.1, 0.2, 0.3 }, 1.0, 2 },
};
}

class WeightedDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P (WeightedDraw, TurnsOneUniformNumberIntoAnIndex)
{
    const auto& c = GetParam();
    EXPECT_EQ (weightedIndexFor (c.weights, c.uniform), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, WeightedDraw, ::testing::ValuesIn (drawCases),
                          [] (const auto& info) { return testName (info.param.label); });

namespace
{
// Whether `random` was advanced by exactly `draws` doubles since `start`.
bool advancedBy (juce::Random start, juce::Random& random, int draws)
{
    // `start` is a copy taken by value, so stepping it here leaves the caller's generator alone.
    for (int i = 0; i < draws; ++i)
        start.nextDouble();

    // Equal generator states give the same next int; copying `random` keeps the generator under
    // test where it was.
    return start.nextInt() == juce::Random (random).nextInt();
}

// A generator whose first double lies in [from, to).
juce::Random randomFirstDrawing (double from, double to)
{
    // Tries seeds from 1 upward until the first double falls in the range, then hands back a fresh
    // generator with that seed so its first draw is the one found; the range must be non-empty or
    // the loop does not end.
    for (juce::int64 seed = 1;; ++seed)
        if (const auto u = juce::Random (seed).nextDouble(); u >= from && u < to)
            return juce::Random (seed);
}
}

TEST (WeightedDraw, DrawsOnceAndOnlyWhenThereIsSomethingToWeigh)
{
    juce::Random random (7);
    const auto start = random;

    // Neither the empty list nor the all-zero one takes a number from the generator, as the
    // unmoved state checked below shows.
    EXPECT_EQ (pickWeightedIndex ({}, random), -1);
    EXPECT_EQ (pickWeightedIndex ({ 0.0, 0.0 }, random), 0);
    EXPECT_TRUE (advancedBy (start, random, 0));

    // Steering the first draw into [0.6, 0.7) puts it at 1.2 to 1.4 of a total of 2, inside the
    // third weight, as in the table row.
    auto steered = randomFirstDrawing (0.6, 0.7);
    const auto before = steered;
    EXPECT_EQ (pickWeightedIndex ({ 1.0, 0.0, 1.0 }, steered), 2);
    EXPECT_TRUE (advancedBy (before, steered, 1));
}

TEST (WeightedDraw, ManySeededDrawsFollowTheWeights)
{
    const std::vector<double> weights { 0.1, 0.2, 0.3, 0.4 };
    std::vector<int> counts (weights.size(), 0);
    // A fixed seed makes the counts the same on every run, so the bound cannot fail by chance from
    // one run to the next.
    juce::Random random (12345);
    constexpr int draws = 100000;

    for (int i = 0; i < draws; ++i)
        ++counts[(size_t) pickWeightedIndex (weights, random)];

    // Six standard deviations of the largest share: a wrong weighting is far outside.
    for (size_t i = 0; i < weights.size(); ++i)
        EXPECT_NEAR ((double) counts[i] / draws, weights[i], 0.01) << "index " << i;
}

//==============================================================================
namespace
{
// A cap row: the weights before capWeights and what they must be after it, compared exactly.
struct CapCase
{
    const char* label;
    std::vector<double> weights;
    std::vector<double> expected;
};

// Each pass caps every weight at three times the current mean, four passes in all: {100, 1, 1, 1}
// has mean 25.75 and goes to 77.25, then 60.1875, 47.390625 and 37.79296875; {10, 1 × 5} goes 7.5,
// 6.25, 5.625, 5.3125.
const std::vector<CapCase> capCases {
    { "four passes", { 100.0, 1.0, 1.0, 1.0 }, { 37.79296875, 1.0, 1.0, 1.0 } },
    { "equal weights stay", { 0.5, 0.5, 0.5 }, { 0.5, 0.5, 0.5 } },
    { "a capped weight is capped again", { 10.0, 1.0, 1.0, 1.0, 1.0, 1.0 }, { 5.3125, 1.0, 1.0, 1.0, 1.0, 1.0 } },
    { "zero total", { 0.0, 0.0 }, { 0.0, 0.0 } },
    { "nothing to cap", {}, {} },
};
}

class CapPasses : public ::testing::TestWithParam<CapCase> {};

TEST_P (CapPasses, HoldEveryWeightToThreeTimesTheMean)
{
    auto weights = GetParam().weights;
    capWeights (weights);
    EXPECT_EQ (weights, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Table, CapPasses, ::testing::ValuesIn (capCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
namespace
{
// The one folder the Catalogue saves as a scan folder; types added here lie inside the scan
// folders.
juce::File scanned()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("scanned");
}

// A folder left out of the scan settings, for types that must not be picked.
juce::File elsewhere()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("elsewhere");
}

// The catalogue cache of this process, without a file: every type in its own
// bundle, named after the type.
struct Catalogue
{
    // Sets the scan folders to `scanned` alone and empties the cache, so each test starts from an
    // empty catalogue; the destructor empties it again for the next one.
    Catalogue()
    {
        scanned().createDirectory();
        elsewhere().createDirectory();
        ScanPathSettings { { scanned().getFullPathName() }, false }.save();
        clearPluginCache();
    }

    ~Catalogue() { clearPluginCache(); }

    // Each type gets its own bundle `<name>.vst3` in `folder`, and its fileOrIdentifier is set to
    // that bundle so the cached entry and the type agree.
    void add (juce::PluginDescription d, const juce::File& folder)
    {
        const auto bundle = folder.getChildFile (d.name + ".vst3").getFullPathName();
        d.fileOrIdentifier = bundle;
        addToBundle (bundle, d);
    }

    static void addToBundle (const juce::String& bundle, const juce::PluginDescription& d)
    {
        // Starting from the bundle already cached, when there is one, appends the type instead of
        // replacing the bundle's list.
        auto entry = findCachedBundle (bundle).value_or (CachedBundle {});
        entry.types.add (d);
        storeCachedBundle (bundle, entry);
    }

    void add (const juce::PluginDescription& d) { add (d, scanned()); }

    // `count` delays named "Good 00", "Good 01" and so on.
    void addGood (int count)
    {
        // Padding to two digits keeps the names in counting order up to 99, so "Good 10" sorts
        // after "Good 09".
        for (int i = 0; i < count; ++i)
            add (effect ("Good " + juce::String (i).paddedLeft ('0', 2), "Fx|Delay", "Maker"));
    }
};

// The one log line a declining pick must write: candidates found, uncatalogued bundles and bundles
// walked.
juce::String declineLine (int known, int uncatalogued, int bundles)
{
    return "roll: not using the cache yet - " + juce::String (known) + " plug-in(s) known, "
           + juce::String (uncatalogued) + " of " + juce::String (bundles) + " bundle(s) still uncatalogued";
}

// A need row: bundles walked, how many are uncatalogued, how many good candidates the cache holds,
// and whether a pick is expected.
struct NeedCase
{
    const char* label;
    int bundles;
    int uncatalogued;
    int candidates;
    bool picks;
};

// The rows pin the need: 12 candidates, but 48 while more than two bundles and more than a quarter
// of those walked are uncatalogued. 3 of 11 is above a quarter and needs 48; 3 of 12 is exactly a
// quarter and needs 12; 2 of 4 is half but not more than two; with no bundles walked 12 suffice.
const std::vector<NeedCase> needCases {
    { "12 of a full catalogue", 20, 0, 12, true },
    { "11 of a full catalogue", 20, 0, 11, false },
    { "nothing catalogued", 20, 0, 0, false },
    { "no bundles walked needs 12", 0, 500, 12, true },
    { "no bundles walked and 11", 0, 500, 11, false },
    { "11 bundles, 3 uncatalogued needs 48", 11, 3, 47, false },
    { "11 bundles, 3 uncatalogued and 48", 11, 3, 48, true },
    { "12 bundles, 3 uncatalogued needs 12", 12, 3, 12, true },
    { "100 bundles, 26 uncatalogued needs 48", 100, 26, 47, false },
    { "100 bundles, 26 uncatalogued and 48", 100, 26, 48, true },
    { "100 bundles, 25 uncatalogued needs 12", 100, 25, 12, true },
    { "at most 2 uncatalogued is not filling", 4, 2, 12, true },
};
}

class CachePickNeeds : public ::testing::TestWithParam<NeedCase> {};

TEST_P (CachePickNeeds, EnoughCandidatesForHowFullTheCatalogueIs)
{
    const auto& c = GetParam();
    Catalogue catalogue;
    catalogue.addGood (c.candidates);

    juce::Random random (99);
    const auto start = random;
    // pickFromCache takes the generator, a name filter, the chain context, and the counts of
    // bundles walked and still uncatalogued.
    const auto picked = pickFromCache (random, {}, {}, c.bundles, c.uncatalogued);

    EXPECT_EQ (picked.has_value(), c.picks);
    // A pick uses exactly one double and a decline none, so declining leaves the generator where
    // it was.
    EXPECT_TRUE (advancedBy (start, random, c.picks ? 1 : 0));

    if (c.picks)
    {
        EXPECT_TRUE (picked->name.startsWith ("Good "));
    }
    else
    {
        // The line carries how many candidates the pick counted, so each declining row also checks
        // that count.
        EXPECT_EQ (logTexts(), juce::StringArray (declineLine (c.candidates, c.uncatalogued, c.bundles)));
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CachePickNeeds, ::testing::ValuesIn (needCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
// Eleven good candidates and one more type: the pick declines when that type
// is not a candidate, so each row shows one thing a roll never brings.
namespace
{
// A row adds one type to eleven good ones; `counts` says whether it makes the twelfth candidate
// and so lets the pick go ahead.
struct NeverCase
{
    const char* label;
    std::function<void (Catalogue&)> addOne;
    juce::String nameFilter;
    bool counts;
};

// Sets only the instrument flag and leaves the Fx category, so the row shows the flag alone keeps
// a type out.
juce::PluginDescription flagged (juce::PluginDescription d)
{
    d.isInstrument = true;
    return d;
}

// With no bundles walked twelve candidates are needed; "good" passes the eleven good ones but not
// Hall, and "GOOD" passes Goodbye too, so matching ignores case.
const std::vector<NeverCase> neverCases {
    { "a good one counts", [] (Catalogue& c) { c.add (effect ("Hall", "Fx|Reverb", "Acme")); }, {}, true },
    { "own bundle", [] (Catalogue& c) { c.add (effect ("Varlo", "Fx", "Ostrel")); }, {}, false },
    { "own name in another bundle", [] (Catalogue& c)
      { auto d = effect ("Zantoff", "Fx", "Ostrel");
        // The type keeps its own name but lives in a bundle named otherwise, inside the scan
        // folder, and still does not count.
        d.fileOrIdentifier = scanned().getChildFile ("Other.vst3").getFullPathName();
        Catalogue::addToBundle (d.fileOrIdentifier, d); }, {}, false },
    { "instrument flag", [] (Catalogue& c) { c.add (flagged (effect ("Keys", "Fx", "Acme"))); }, {}, false },
    { "instrument category", [] (Catalogue& c) { c.add (effect ("Pad", "Instrument|Synth", "Acme")); }, {}, false },
    { "quarantined bundle", [] (Catalogue& c)
      { getQuarantineFile().getParentDirectory().createDirectory();
        // The quarantine file holds the path Catalogue::add gives Crashy's bundle.
        getQuarantineFile().replaceWithText (scanned().getChildFile ("Crashy.vst3").getFullPathName() + "\n");
        c.add (effect ("Crashy", "Fx", "Acme")); }, {}, false },
    { "blacklisted bundle", [] (Catalogue& c) { c.add (effect ("WaveShell1", "Fx", "Waves")); }, {}, false },
    { "listed but never rolled", [] (Catalogue& c) { c.add (effect ("Nx Ocean", "Fx", "Waves Audio")); }, {}, false },
    { "outside the scan folders", [] (Catalogue& c) { c.add (effect ("Away", "Fx", "Acme"), elsewhere()); }, {}, false },
    { "name filter refuses", [] (Catalogue& c) { c.add (effect ("Hall", "Fx|Reverb", "Acme")); }, "good", false },
    { "name filter accepts ignoring case", [] (Catalogue& c) { c.add (effect ("Goodbye", "Fx|Reverb", "Acme")); },
      "GOOD", true },
};
}

class CachePickNever : public ::testing::TestWithParam<NeverCase> {};

TEST_P (CachePickNever, TakesOnlyRollCandidatesInsideTheScanFolders)
{
    const auto& c = GetParam();
    Catalogue catalogue;
    catalogue.addGood (11);
    c.addOne (catalogue);

    juce::Random random (5);
    const auto picked = pickFromCache (random, c.nameFilter, {}, 0, 0);

    EXPECT_EQ (picked.has_value(), c.counts);

    if (! c.counts)
    {
        // The 11 in the line shows the extra type was left out of the count rather than the pick
        // declining for another reason.
        EXPECT_EQ (logTexts(), juce::StringArray (declineLine (11, 0, 0)));
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CachePickNever, ::testing::ValuesIn (neverCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (CachePick, NeverBringsWhatIsNotACandidate)
{
    Catalogue catalogue;
    // Twelve good ones are just enough to pick, and each of the four other types is one a roll
    // must never bring; 500 seeded draws find none of them.
    catalogue.addGood (12);
    catalogue.add (effect ("Varlo", "Fx", "Ostrel"));
    catalogue.add (effect ("Pad", "Instrument|Synth", "Acme"));
    catalogue.add (effect ("Nx Ocean", "Fx", "Waves Audio"));
    catalogue.add (effect ("Away", "Fx|Reverb", "Acme"), elsewhere());

    juce::Random random (11);

    for (int i = 0; i < 500; ++i)
    {
        const auto picked = pickFromCache (random, {}, {}, 0, 0);
        ASSERT_TRUE (picked.has_value());
        ASSERT_TRUE (picked->name.startsWith ("Good ")) << picked->name;
    }
}

//==============================================================================
// One reverb (weight 1) among eleven analysers (weight 0.1 each). Uncapped the
// reverb would take nearly half the draws; capped at three times the mean in
// four passes it takes about a quarter. A draw steered just below and just
// above its capped share shows the cap and the number of passes: three or
// five passes would move the share by more than the margin.
TEST (CachePick, CapsTheWeightsInFourPassesBeforeTheDraw)
{
    // Named to come first, so a draw below its share picks it and one just above picks the next
    // type, "Scope 0".
    Catalogue catalogue;
    catalogue.add (effect ("A Hall", "Fx|Reverb", "Acme"));

    for (int i = 0; i < 11; ++i)
        catalogue.add (effect ("Scope " + juce::String (i), "Fx|Analyzer", "Acme"));

    // Taken from a float literal like the analyser constant, so the share is computed from the
    // same weights the pick uses.
    const double scope = 0.1f;
    std::vector<double> weights (12, scope);
    weights[0] = 1.0;
    capWeights (weights);
    // Capping 1 among eleven 0.1s: the mean 0.175 caps it to 0.525, then about 0.406, 0.377 and
    // 0.369, a share of 0.369 / 1.469 ≈ 0.2513.
    const auto share = weights[0] / std::accumulate (weights.begin(), weights.end(), 0.0);
    ASSERT_NEAR (share, 0.2513, 0.0001);

    auto below = randomFirstDrawing (share - 0.0005, share - 0.0001);
    auto above = randomFirstDrawing (share + 0.0001, share + 0.0005);

    EXPECT_EQ (pickFromCache (below, {}, {}, 0, 0)->name, "A Hall");
    EXPECT_EQ (pickFromCache (above, {}, {}, 0, 0)->name, "Scope 0");
}

// Eleven delays and, last in the catalogue's order, a reverb, all of weight 1
// until the chain or the history weighs the reverb down: a draw near the end
// takes it only while nothing does.
TEST (CachePick, WeighsWithTheChainAndTheHistory)
{
    Catalogue catalogue;
    catalogue.addGood (11);
    catalogue.add (effect ("Zed Hall", "Fx|Reverb", "Acme"));

    // Unweighed, the reverb is one of twelve weights of 1, the last twelfth of the draws from
    // about 0.917, so 0.990 to 0.993 lands on it.
    auto unweighed = randomFirstDrawing (0.990, 0.993);
    EXPECT_EQ (pickFromCache (unweighed, {}, {}, 0, 0)->name, "Zed Hall");

    // In the chain: 0.12 × 0.6 of its weight, the last 0.65 % of the draws.
    const ChainContext chain { { "acme" }, { kindReverb } };
    // The same range now falls before the reverb's share, on the delay ordered just before it.
    auto inChain = randomFirstDrawing (0.990, 0.993);
    EXPECT_EQ (pickFromCache (inChain, {}, chain, 0, 0)->name, "Good 10");

    // Recorded as the newest plug-in, maker and kind: 0.03 × 0.5 × 0.55 of it.
    auto recorded = effect ("Zed Hall", "Fx|Reverb", "Acme");
    // The bundle path Catalogue::add gave it, so the recorded key is the cached type's key.
    recorded.fileOrIdentifier = scanned().getChildFile ("Zed Hall.vst3").getFullPathName();
    recordRoll (recorded, 0);
    // 0.03 × 0.5 × 0.55 is 0.00825, a share near 0.00075 that starts past 0.999.
    auto afterRoll = randomFirstDrawing (0.990, 0.993);
    EXPECT_EQ (pickFromCache (afterRoll, {}, {}, 0, 0)->name, "Good 10");
}

//==============================================================================
TEST (ChainContexts, ListTheKindsAndMakersOfTheOtherReadySlots)
{
    VarloProcessor processor;

    const auto addSlot = [&processor] (int state, const juce::String& name, const juce::String& category,
                                       const juce::String& maker)
    {
        auto& slot = VarloProcessorInspector::addSlotWith (processor, nullptr);
        slot.state = state;
        slot.description = effect (name, category, maker);
        return slot.id;
    };

    const auto first = addSlot (slotReady, "Hall", "Fx|Reverb", " Acme ");
    addSlot (slotReady, "Echo", "Fx|Delay", "ACME");
    addSlot (slotRolling, "Rolling", "Fx|Distortion", "Rolling Co");
    addSlot (slotLoading, "Loading", "Fx|Distortion", "Loading Co");
    addSlot (slotError, "Broken", "Fx|Distortion", "Broken Co");
    addSlot (slotEmpty, "Empty", "Fx|Distortion", "Empty Co");
    addSlot (slotReady, "Nameless", "Fx|EQ", "  ");
    addSlot (slotReady, "Plate", "Fx|Reverb", "Other");

    // Id 0 matches no slot here, so every ready slot is listed; the rolling, loading, error and
    // empty slots add nothing.
    const auto all = processor.getChainContext (0);
    // Kinds keep slot order and repeats: the two reverbs appear twice.
    EXPECT_EQ (all.kinds, juce::Array<int> ({ kindReverb, kindDelay, kindEq, kindReverb }));
    // Makers are trimmed and lower-cased, " Acme " and "ACME" give one "acme", and the blank one
    // is left out.
    EXPECT_EQ (all.makers, juce::StringArray ({ "acme", "other" }));

    // Passing the first slot's id leaves that slot out: its reverb goes, but "acme" stays through
    // the delay.
    const auto others = processor.getChainContext (first);
    EXPECT_EQ (others.kinds, juce::Array<int> ({ kindDelay, kindEq, kindReverb }));
    EXPECT_EQ (others.makers, juce::StringArray ({ "acme", "other" }));
}
