// The kind of an effect from its name and category, and the kinds' names.

#include "roll/PluginKinds.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::roll;

namespace
{
// Table tests for classifyPluginKind and kindOf, which must agree on the same name and category,
// and for getKindName. The category is split at '|' into tokens, which are trimmed and compared
// ignoring case. All effect tokens are tried in order before any utility token. Only then is the
// name searched for keywords, ignoring case and matching inside words, where the earliest keyword
// row wins over a longer match. Anything left unmatched is kindOther.
struct KindCase
{
    const char* label;
    juce::String name;
    juce::String category;
    PluginKind expected;
};

// Name keywords never yield eq or mastering, so those kinds come only from category tokens.
const std::vector<KindCase> kindCases {
    // The category decides before the name.
    { "effect token after a utility token", "Echo Meter", "Fx|Analyzer|Delay", kindDelay },
    { "utility token in the second pass", "Shimmer Verb", "Fx|Tools", kindTools },
    { "mastering whatever the name says", "Shimmer Verb", "Fx|Mastering", kindMastering },
    { "effect token before a utility token", "Loudness Meter", "Fx|Dynamics|Mastering", kindDynamics },
    { "first of two utility tokens", "Reverb", "Fx|Tools|Analyser", kindTools },
    { "first of two effect tokens", "Thing", "Fx|Reverb|Delay", kindReverb },
    { "tokens are trimmed", "Thing", "Fx| Distortion ", kindDistortion },
    { "tokens ignore case", "Thing", "FX|UP-DOWNMIX", kindSpatial },
    { "two-word token", "Thing", "Fx|Channel Strip", kindDynamics },
    { "network is a tool", "Thing", "Network", kindTools },
    { "restoration by category", "Hall", "Fx|Restoration", kindRestoration },
    { "stereo category over the name", "Ensemble", "Fx|Stereo", kindSpatial },
    { "eq token", "Pro EQ", "Fx|EQ", kindEq },

    // Only the name.
    { "exotic only by name", "Granular Cloud", "Fx", kindExotic },
    { "name ignores case", "BIG REVERB", "Fx", kindReverb },
    { "restoration keyword inside a word", "DeEsser", "", kindRestoration },
    { "spatial by name", "Mid/Side EQ", "Fx", kindSpatial },

    // Two keywords: the earlier row wins, not the longer one.
    { "crush before bitcrush", "Bitcrusher", "Fx", kindDistortion },
    { "echo before tape", "Tape Echo", "", kindDelay },
    { "true peak before limit", "True Peak Limiter", "Fx", kindAnalysis },
    { "spring before delay", "Spring Delay", "Fx", kindReverb },
    { "delay before stereo", "Stereo Delay", "Fx", kindDelay },

    // Matches that must not happen.
    { "pitch is not the pitch shift token", "Tape Deck", "Fx|Pitch", kindDistortion },
    { "token only containing a category word", "Thing", "Fx|Reverberation|Delay Line", kindOther },
    { "no eq keyword in names", "Pro EQ", "Fx", kindOther },
    { "no mastering keyword in names", "Mastering Suite", "Fx", kindOther },
    { "empty tokens match nothing", "Thing", "|Fx||", kindOther },
    { "nothing at all", "", "", kindOther },
};
}

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P (Kinds, ComeFromTheCategoryThenTheName)
{
    const auto& c = GetParam();
    EXPECT_EQ (classifyPluginKind (c.name, c.category), c.expected);

    // A description holding just the name and category must give the same kind as the direct call.
    juce::PluginDescription d;
    d.name = c.name;
    d.category = c.category;
    EXPECT_EQ (kindOf (d), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, Kinds, ::testing::ValuesIn (kindCases),
                          [] (const auto& info) { return varlo::test::testName (info.param.label); });

TEST (KindNames, AreTheLowerCaseWordsAndOtherOutsideTheKinds)
{
    const juce::StringArray names { "reverb", "delay", "modulation", "distortion", "pitch", "filter", "exotic",
                                    "spatial", "dynamics", "eq", "other", "mastering", "tools", "restoration",
                                    "analysis" };

    // The kinds are indices 0 to 14, and index 10 is itself "other". Values outside that range,
    // such as -1 and 15, also give "other".
    for (int kind = 0; kind < names.size(); ++kind)
        EXPECT_EQ (getKindName (kind), names[kind]) << kind;

    EXPECT_EQ (getKindName (-1), "other");
    EXPECT_EQ (getKindName (15), "other");
}
