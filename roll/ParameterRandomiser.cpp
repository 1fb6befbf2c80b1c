/*
 * Decides which of an effect's parameters may be randomised, then tries random settings on them.
 * Names and identifiers are reduced to lower-case letters and digits and matched against keyword
 * lists, with exclusion words checked before words about the sound. pickRandomParameters uses that
 * class to choose the parameters. randomiseParameters writes drawn values, asks the TrialSession
 * whether the effect changed, and runs the audio probe. It keeps the first plausible setting and
 * undoes everything when none is found.
 */
#include "roll/ParameterRandomiser.h"
#include "roll/AudioProbe.h"

namespace
{
constexpr int maxCharacterParameters = 12;
constexpr int minPickedParameters = 4;
constexpr int maxTries = 3;

// For example, "Out Gain (dB)" becomes "outgaindb"; characters outside a–z and 0–9 are dropped.
juce::String reduced (const juce::String& text)
{
    juce::String out;

    for (auto c : text.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += juce::String::charToString (c);

    return out;
}

bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        if (text.contains (word))
            return true;

    return false;
}

bool equalsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        if (text == word)
            return true;

    return false;
}

// Expects reduced text, so word boundaries are gone and matching is by substring or whole-text
// equality.
bool isExcludedText (const juce::String& text)
{
    if (containsAny (text, { "volume", "makeup", "trim", "compensat", "ceiling" }))
        return true;

    if (equalsAny (text, { "output", "out", "master" }))
        return true;

    // "gain" or "level" is excluded when alone or combined with an output-like word, such as
    // "outputgain" or "autolevel"; "drivegain" passes here and is later classed as character.
    if (containsAny (text, { "gain", "level" })
        && (equalsAny (text, { "gain", "level" })
            || containsAny (text, { "output", "master", "main", "global", "auto" })))
        return true;

    if (containsAny (text, { "bypass", "polarity", "invert", "mute", "solo", "listen", "audition", "delta",
                             "monitor", "external", "keyinput", "sidechainsource", "oversampl", "quality",
                             "latency", "analyz", "analys", "metering", "display", "zoom", "window", "theme",
                             "skin", "tooltip", "scroll", "undo", "preset", "program", "randomi", "guisize",
                             "guiscale", "uiscale" }))
        return true;

    // These match only whole texts: "scale" is excluded, but "scalemode" is not.
    return equalsAny (text, { "gui", "meter", "view", "scale" });
}

// Discrete and boolean parameters draw over their whole range.
float drawValue (const juce::AudioProcessorParameter& parameter, juce::Random& random)
{
    if (parameter.isDiscrete() || parameter.isBoolean())
        return random.nextFloat();

    // For continuous parameters, a quarter of draws span 0 to 1, and the rest fall in 0.3 to 0.8,
    // away from the extremes.
    const auto u = random.nextDouble();
    return u >= 0.75 ? random.nextFloat() : (float) (0.3 + 0.5 * random.nextDouble());
}
}

bool isCharacterText (const juce::String& text)
{
    // "gain" and "level" match anywhere, because output-level uses were already excluded; "q"
    // matches only as the whole text; every other word is a substring test.
    return text.contains ("gain") || text.contains ("level") || text == "q"
        || containsAny (text, { "drive", "dist", "satur", "crunch", "fuzz", "tone", "colour", "color",
                                "character", "warm", "texture", "grit", "bite", "crush", "bit", "noise", "freq",
                                "cutoff", "reson", "emphasis", "band", "slope", "tilt", "mix", "blend", "wet",
                                "dry", "amount", "depth", "intensity", "strength", "time", "decay", "size",
                                "room", "hall", "plate", "predelay", "diffus", "damp", "width", "spread",
                                "feedback", "regen", "repeat", "echo", "rate", "speed", "lfo", "mod", "wave",
                                "shape", "phase", "sync", "thresh", "ratio", "attack", "release", "knee", "comp",
                                "type", "mode", "algorithm", "model", "style", "curve", "voice", "pitch",
                                "detune", "formant", "harmonic", "octave", "semitone", "punch", "focus",
                                "presence", "air" });
}

ParameterClass parameterClass (const juce::String& name, const juce::String& parameterId)
{
    // Both texts are checked, and an exclusion found in either wins over a character word found in
    // either. Empty texts are skipped.
    const juce::StringArray texts { reduced (name), reduced (parameterId) };

    for (const auto& text : texts)
        if (text.isNotEmpty() && isExcludedText (text))
            return parameterExcluded;

    for (const auto& text : texts)
        if (text.isNotEmpty() && isCharacterText (text))
            return parameterCharacter;

    return parameterOther;
}

ParameterClass parameterClassOf (juce::AudioProcessorParameter& parameter,
                                 const juce::AudioProcessorParameter* bypassParameter)
{
    if (&parameter == bypassParameter || ! parameter.isAutomatable() || parameter.isMetaParameter())
        return parameterExcluded;

    juce::String id;

    // Only hosted parameters expose an identifier; others are classed by name alone.
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        id = hosted->getParameterID();

    // The name is asked for at up to 128 characters.
    return parameterClass (parameter.getName (128), id);
}

juce::Array<juce::AudioProcessorParameter*> pickRandomParameters (juce::AudioPluginInstance& instance)
{
    const auto* bypass = instance.getBypassParameter();
    juce::Array<juce::AudioProcessorParameter*> pick, others;

    for (auto* parameter : instance.getParameters())
    {
        if (parameter == nullptr)
            continue;

        switch (parameterClassOf (*parameter, bypass))
        {
            case parameterCharacter: pick.add (parameter); break;
            case parameterOther:     others.add (parameter); break;
            case parameterExcluded:  break;
        }
    }

    // Keeps the first 12 character parameters in the instance's order.
    pick.removeRange (maxCharacterParameters, pick.size());

    // Tops up with other parameters to reach 4 picks: 2 character parameters plus 5 others yields
    // the first 2 of the others, 4 in all.
    for (auto* parameter : others)
        if (pick.size() < minPickedParameters)
            pick.add (parameter);

    return pick;
}

PresetChoice randomiseParameters (TrialSession& session, juce::Random& random)
{
    auto& instance = session.getInstance();
    // No parameters to pick means nothing found and nothing touched.
    const auto params = pickRandomParameters (instance);

    if (params.isEmpty())
        return {};

    // The probe's length, against which the effect's latency is judged.
    const auto probeSamples = probeSampleCount (session.getBlockSize());

    for (int attempt = 0; attempt < maxTries; ++attempt)
    {
        // Every attempt starts from the snapshot, so the values of a rejected attempt do not pile
        // up.
        session.undo();
        PluginSnapshot::WrittenValues written;

        try
        {
            for (auto* parameter : params)
            {
                const auto value = juce::jlimit (0.0f, 1.0f, drawValue (*parameter, random));
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (value);
                parameter->endChangeGesture();
                // Recording the written indices lets changed() discount the host's read-back of
                // these very values.
                written.emplace_back (parameter->getParameterIndex(), value);
            }

            // Values that reach nothing are not worth another draw.
            if (! session.changed (written))
                break;
        }
        catch (...)
        {
            // A throw while writing or while checking the change ends all tries.
            break;
        }

        // The probe prepares and releases the instance itself, so the session drops its own
        // preparation first; the next settle prepares it again.
        session.releaseInstance();
        const auto result = probeAudio (instance, session.getSampleRate(), session.getBlockSize());

        // Success is reported with the label "Randomised".
        if (result.isPlausible (instance.getLatencySamples(), probeSamples))
            return { true, "Randomised", 0, 1 };
    }

    // Reached after all tries fail or a break, so the snapshot is written back.
    session.undo();
    return {};
}
