/*
 * Works out an effect's PluginKind from its category string and name, using two constant tables.
 * Category tokens, split on "|", are compared exactly with categoryRows. A first pass takes only
 * effect kinds (reverb through eq); a second pass takes any match. Only when no token matches is
 * the lower-cased name searched for nameRows keywords, in table order. kindNames gives each kind's
 * display name, indexed by the enum value.
 */
#include "roll/PluginKinds.h"

namespace varlo::roll
{
namespace
{
// One table entry: the text to match and the kind it gives.
struct KindRow
{
    const char* text;
    PluginKind kind;
};

// Whole category tokens, compared exactly after lower-casing and trimming.
constexpr KindRow categoryRows[] {
    { "delay", kindDelay },
    { "reverb", kindReverb },
    { "modulation", kindModulation },
    { "distortion", kindDistortion },
    { "pitch shift", kindPitch },
    { "filter", kindFilter },
    { "eq", kindEq },
    { "dynamics", kindDynamics },
    { "channel strip", kindDynamics },
    { "spatial", kindSpatial },
    { "stereo", kindSpatial },
    { "up-downmix", kindSpatial },
    { "surround", kindSpatial },
    { "ambisonics", kindSpatial },
    { "mastering", kindMastering },
    { "restoration", kindRestoration },
    { "analyzer", kindAnalysis },
    { "analyser", kindAnalysis },
    { "tools", kindTools },
    { "network", kindTools },
};

// Keywords looked for anywhere in the lower-cased name; the first row that
// matches decides, so the order matters more than how specific a word is.
constexpr KindRow nameRows[] {
    { "de-ess", kindRestoration }, { "deess", kindRestoration }, { "de-noise", kindRestoration },
    { "denoise", kindRestoration }, { "de-click", kindRestoration }, { "declick", kindRestoration },
    { "de-hum", kindRestoration }, { "dehum", kindRestoration }, { "declip", kindRestoration },
    { "repair", kindRestoration }, { "restor", kindRestoration },

    { "analyz", kindAnalysis }, { "analys", kindAnalysis }, { "spectrum", kindAnalysis },
    { "oscillosc", kindAnalysis }, { "loudness", kindAnalysis }, { "lufs", kindAnalysis },
    { "true peak", kindAnalysis }, { "correlat", kindAnalysis }, { "meter", kindAnalysis },
    { "tuner", kindAnalysis },

    { "dither", kindTools }, { "utility", kindTools },

    { "reverb", kindReverb }, { "verb", kindReverb }, { "shimmer", kindReverb }, { "plate", kindReverb },
    { "spring", kindReverb }, { "chamber", kindReverb }, { "diffus", kindReverb },

    { "delay", kindDelay }, { "echo", kindDelay },

    { "chorus", kindModulation }, { "flanger", kindModulation }, { "phaser", kindModulation },
    { "tremolo", kindModulation }, { "vibrato", kindModulation }, { "ensemble", kindModulation },
    { "rotary", kindModulation },

    { "distort", kindDistortion }, { "drive", kindDistortion }, { "fuzz", kindDistortion },
    { "saturat", kindDistortion }, { "crush", kindDistortion }, { "tape", kindDistortion },
    { "preamp", kindDistortion }, { "console", kindDistortion },

    { "pitch", kindPitch }, { "harmon", kindPitch }, { "formant", kindPitch }, { "octav", kindPitch },

    { "filter", kindFilter }, { "wah", kindFilter }, { "resonat", kindFilter },

    { "granul", kindExotic }, { "glitch", kindExotic }, { "stutter", kindExotic }, { "freeze", kindExotic },
    { "mangle", kindExotic }, { "warble", kindExotic }, { "smear", kindExotic }, { "bitcrush", kindExotic },

    { "compress", kindDynamics }, { "limit", kindDynamics }, { "transient", kindDynamics },
    { "expander", kindDynamics },

    { "equali", kindEq },

    { "stereo", kindSpatial }, { "widen", kindSpatial }, { "mid-side", kindSpatial }, { "mid/side", kindSpatial },
};

// Indexed by PluginKind value, so the order must follow the enum: entry 10 is "other" and entry 14
// is "analysis".
constexpr const char* kindNames[numPluginKinds] {
    "reverb", "delay", "modulation", "distortion", "pitch", "filter", "exotic", "spatial",
    "dynamics", "eq", "other", "mastering", "tools", "restoration", "analysis"
};

// Relies on the effect kinds holding the contiguous values 0 to 9; other (10) and the utility
// kinds (11 to 14) fail.
bool isEffectKind (PluginKind kind)
{
    return kind >= kindReverb && kind <= kindEq;
}

const KindRow* categoryRowFor (const juce::String& token)
{
    for (const auto& row : categoryRows)
        if (token == row.text)
            return &row;

    return nullptr;
}
}

juce::String getKindName (int kind)
{
    // Values such as −1 or 15 fall back to "other".
    return juce::isPositiveAndBelow (kind, numPluginKinds) ? kindNames[kind] : kindNames[kindOther];
}

PluginKind classifyPluginKind (const juce::String& name, const juce::String& category)
{
    juce::StringArray tokens;
    // For example, "Fx|Mastering|Reverb" gives "fx", "mastering" and "reverb". The first pass
    // returns reverb even though mastering stands earlier, and "fx" matches no row.
    tokens.addTokens (category.toLowerCase(), "|", {});
    tokens.trim();

    for (const auto& token : tokens)
        if (const auto* row = categoryRowFor (token); row != nullptr && isEffectKind (row->kind))
            return row->kind;

    // The second pass lets utility kinds decide: "Fx|Tools" gives tools.
    for (const auto& token : tokens)
        if (const auto* row = categoryRowFor (token))
            return row->kind;

    const auto lowerName = name.toLowerCase();

    // Table order decides: "Spring Drive" gives reverb, because the reverb rows come before the
    // distortion rows, and "Tape Delay" gives delay for the same reason.
    for (const auto& row : nameRows)
        if (lowerName.contains (row.text))
            return row.kind;

    // No token and no keyword matched.
    return kindOther;
}

// Uses only the description's name and category; nothing is cached.
PluginKind kindOf (const juce::PluginDescription& d)
{
    return classifyPluginKind (d.name, d.category);
}
}
