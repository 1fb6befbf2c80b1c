// Which parameters the randomiser may touch, which it picks, and what a
// random setting leaves behind.

#include "tests/FakeInstance.h"
#include "tests/PresetTestSupport.h"
#include "roll/ParameterRandomiser.h"

#include <gtest/gtest.h>

using namespace varlo::test;

namespace
{
// Tests for the parameter randomiser, covering three things: how `parameterClass` sorts a name and
// identifier into excluded, character or other; which parameters `pickRandomParameters` takes from
// an instance; and what `randomiseParameters` leaves behind after a trial session. `classCases`
// builds a table that feeds the parameterised `Classification` suite. The pick tests add 0–1 float
// parameters through `addFloat` and compare the result by name through `namesOf`.
struct ClassCase
{
    const char* name;
    const char* id;
    ParameterClass expected;
};

// Every case from `add` has an empty identifier, so those rows test the name alone; the rows
// pushed at the end pair a name with an identifier.
std::vector<ClassCase> classCases()
{
    std::vector<ClassCase> cases;
    // The lambda captures `cases` by reference, so each call appends to the vector that is
    // returned.
    const auto add = [&] (std::initializer_list<const char*> names, ParameterClass expected)
    {
        for (const auto* n : names)
            cases.push_back ({ n, "", expected });
    };

    // Level words, output names, gain with a place or alone.
    add ({ "Volume", "Makeup", "Trim", "Compensation", "Ceiling" }, parameterExcluded);
    add ({ "Output", "Out", "Master" }, parameterExcluded);
    // "Input Gain" and "Drive Level" sit in the character list below, so the word that goes with
    // "Gain" or "Level" decides the class.
    add ({ "Gain", "Level", "Output Gain", "Master Level", "Main Gain", "Global Gain", "Auto Gain",
           "Dry/Wet Output Gain" }, parameterExcluded);
    // Routing, monitoring, oversampling, latency, metering, display, programs.
    add ({ "Bypass", "Polarity", "Invert", "Mute", "Solo", "Listen", "Audition", "Delta", "Monitor",
           "External", "Key Input", "Sidechain Source", "Oversampling", "Quality", "Latency", "Analyzer",
           "Analysis", "Metering", "Display", "Zoom", "Window", "Theme", "Skin", "Tooltip", "Scroll", "Undo",
           "Preset", "Program", "Randomize", "GUI Size", "GUI Scale", "UI Scale" }, parameterExcluded);
    // These words are excluded on their own, while "Meter Style" further down is expected to be a
    // character parameter.
    add ({ "GUI", "Meter", "View", "Scale" }, parameterExcluded);
    // Words of the sound.
    add ({ "Drive", "Distortion", "Saturation", "Crunch", "Fuzz", "Tone", "Colour", "Color", "Character", "Warmth",
           "Texture", "Grit", "Bite", "Crush", "Bits", "Noise", "Frequency", "Cutoff", "Resonance", "Emphasis",
           "Band", "Slope", "Tilt", "Mix", "Blend", "Wet", "Dry", "Amount", "Depth", "Intensity", "Strength",
           "Time", "Decay", "Size", "Room", "Hall", "Plate", "Predelay", "Diffusion", "Damping", "Width", "Spread",
           "Feedback", "Regen", "Repeats", "Echo", "Rate", "Speed", "LFO", "Mod", "Wave", "Shape", "Phase", "Sync",
           "Threshold", "Ratio", "Attack", "Release", "Knee", "Comp", "Type", "Mode", "Algorithm", "Model", "Style",
           "Curve", "Voice", "Pitch", "Detune", "Formant", "Harmonics", "Octave", "Semitone", "Punch", "Focus",
           "Presence", "Air", "Q", "Input Gain", "Drive Level" }, parameterCharacter);
    // Neither.
    add ({ "Foo", "Outer Ring", "Freeze" }, parameterOther);

    // Identifiers count too, after the name.
    cases.push_back ({ "Foo", "bypass_all", parameterExcluded });
    // "Drive" alone is a character name, yet the identifier "out" makes the parameter excluded.
    cases.push_back ({ "Drive", "out", parameterExcluded });
    // An identifier can also raise an unknown name such as "Foo" to character.
    cases.push_back ({ "Foo", "cutoff", parameterCharacter });
    cases.push_back ({ "", "drive", parameterCharacter });
    cases.push_back ({ "Meter Style", "", parameterCharacter });
    // With both strings empty, no word matches and the result is other.
    cases.push_back ({ "", "", parameterOther });
    return cases;
}

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P (Classification, FromNameAndIdentifier)
{
    const auto& c = GetParam();
    EXPECT_EQ (parameterClass (c.name, c.id), c.expected) << c.name << " / " << c.id;
}

// The case index starts each name because names repeat across rows, e.g. "Foo" with different
// identifiers.
INSTANTIATE_TEST_SUITE_P (Words, Classification, ::testing::ValuesIn (classCases()),
                          [] (const auto& info)
                          {
                              return testName (juce::String (info.index) + "_" + info.param.name + "_" + info.param.id);
                          });

// The identifier is the name without spaces, e.g. "Output Gain" becomes "OutputGain", at version
// 1. Every parameter starts at 0, which later tests rely on to tell whether a value was changed.
juce::AudioParameterFloat* addFloat (juce::AudioProcessor& p, const juce::String& name,
                                     juce::AudioParameterFloatAttributes attributes = {})
{
    auto* parameter = new juce::AudioParameterFloat (juce::ParameterID { name.removeCharacters (" "), 1 }, name,
                                                     juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f, attributes);
    p.addParameter (parameter);
    return parameter;
}

// Names are read with a maximum length of 128 characters, so tests compare the pick as an ordered
// list of names.
juce::StringArray namesOf (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    juce::StringArray names;
    for (auto* p : parameters)
        names.add (p->getName (128));
    return names;
}
}

TEST (RandomParameters, AtMostTwelveCharacterParametersAndNoOthers)
{
    FakeInstance instance (2, 2);
    juce::StringArray expected;

    // "Other" and "Drive" parameters are interleaved, yet only the first twelve Drives are
    // expected, in the order they were added, and no Others appear.
    for (int i = 1; i <= 20; ++i)
    {
        addFloat (instance, "Other " + juce::String (i));
        addFloat (instance, "Drive " + juce::String (i));

        if (i <= 12)
            expected.add ("Drive " + juce::String (i));
    }

    EXPECT_EQ (namesOf (pickRandomParameters (instance)), expected);
}

// "Output" is excluded, "Hidden" is not automatable and "Linked" is meta, so none is expected.
// Drive and Mix come first, then First and Second make four, so "Other 3" to "Other 10" stay out.
TEST (RandomParameters, OthersFillThePickUpToFour)
{
    FakeInstance instance (2, 2);
    addFloat (instance, "Output");
    addFloat (instance, "First");
    addFloat (instance, "Drive");
    addFloat (instance, "Hidden", juce::AudioParameterFloatAttributes().withAutomatable (false));
    addFloat (instance, "Linked", juce::AudioParameterFloatAttributes().withMeta (true));
    addFloat (instance, "Second");
    addFloat (instance, "Mix");

    for (int i = 3; i <= 10; ++i)
        addFloat (instance, "Other " + juce::String (i));

    EXPECT_EQ (namesOf (pickRandomParameters (instance)), juce::StringArray ({ "Drive", "Mix", "First", "Second" }));
}

TEST (RandomParameters, AnEffectWithOnlyExcludedParametersIsLeftAlone)
{
    FakeInstance instance (2, 2);
    addFloat (instance, "Output Gain");
    addFloat (instance, "Bypass");
    // The session runs at 48 kHz with 512-sample blocks, the same settings as the later tests.
    TrialSession session (instance, 48000.0, 512);
    juce::Random random (1);

    const auto choice = randomiseParameters (session, random);

    EXPECT_FALSE (choice.found);
    // Index 0 is "Output Gain", which must keep the default 0 from `addFloat`.
    EXPECT_EQ (instance.getParameters()[0]->getValue(), 0.0f);
}

TEST (RandomParameters, TheHostedBypassParameterIsExcluded)
{
    // The framework's VST3 host shows the gain effect's bypass as a parameter of its own.
    auto instance = createInstance (Effect::gain);
    auto* bypass = instance->getBypassParameter();
    // `ASSERT_NE` stops the test here, so the next lines never dereference a null bypass.
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (parameterClassOf (*bypass, bypass), parameterExcluded);
    EXPECT_FALSE (pickRandomParameters (*instance).contains (bypass));
}

// Values latched only by the effect's processing are seen once a block has
// run, and stay in its state.
TEST (RandomParameters, ALatchingEffectKeepsItsRandomValues)
{
    auto instance = createInstance (PresetEffect::latching);
    juce::Random random (7);
    PresetChoice choice;

    {
        TrialSession session (*instance, 48000.0, 512);
        choice = randomiseParameters (session, random);
    }

    EXPECT_TRUE (choice.found);
    EXPECT_EQ (choice.name, "Randomised");
    const auto drive = valueOf (*instance, "Drive");
    EXPECT_GT (drive, 0.0f);

    runOneBlock (*instance);
    const auto xml = juce::parseXML (stateText (*instance));
    ASSERT_NE (xml, nullptr);
    // The tolerance of 1e-4 allows for the saved XML attribute differing slightly from the float
    // read back.
    EXPECT_NEAR (xml->getDoubleAttribute ("drive"), drive, 1.0e-4);
}

// Every seed's settings are silent, explode or fail the probe on this effect.
TEST (RandomParameters, SettingsThatFailTheProbeAreUndone)
{
    for (const auto seed : { 1, 2, 3, 4, 5 })
    {
        // Each seed gets a fresh instance, so no seed's settings can carry into the next.
        auto instance = createInstance (PresetEffect::probe);
        // The whole saved state is taken first, so the check covers every value and not only
        // Drive.
        const auto before = stateText (*instance);
        juce::Random random (seed);
        PresetChoice choice;

        {
            TrialSession session (*instance, 48000.0, 512);
            choice = randomiseParameters (session, random);
        }

        EXPECT_FALSE (choice.found) << seed;
        EXPECT_EQ (valueOf (*instance, "Drive"), 0.0f) << seed;
        EXPECT_EQ (stateText (*instance), before) << seed;
    }
}
