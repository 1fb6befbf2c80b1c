// Preset choice on the project's own test effects, hosted as real VST3
// bundles: which program or setting each path chooses and what the effect
// holds afterwards.

#include "tests/ChainHarness.h"
#include "tests/FakeInstance.h"
#include "tests/PresetTestSupport.h"
#include "roll/PluginSnapshot.h"
#include "roll/PresetChoice.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varlo::test;

namespace
{
// An attribute of the effect's own saved state; NaN when it is not there.
double stateValue (juce::AudioPluginInstance& instance, const juce::String& attribute)
{
    if (auto xml = juce::parseXML (stateText (instance)))
        if (xml->hasAttribute (attribute))
            return xml->getDoubleAttribute (attribute);

    return std::numeric_limits<double>::quiet_NaN();
}

struct PathCase
{
    const char* label;
    PresetEffect effect;
    const char* name;
    int index;
    int count;
    juce::StringArray moved;      // parameters that leave their start (0)
    juce::StringArray untouched;  // parameters that stay at their start
    int colour;                   // the colour in the state after one block; -1: no state to read
};

class ChoosePresetPath : public ::testing::TestWithParam<PathCase> {};

TEST_P (ChoosePresetPath, ChoosesNamesAndKeepsTheChoiceThroughTheFirstBlock)
{
    const auto& c = GetParam();
    auto instance = createInstance (c.effect);
    ASSERT_NE (instance, nullptr);

    const auto choice = choosePreset (*instance, describe (c.effect), 48000.0, 512);

    EXPECT_TRUE (choice.found);
    EXPECT_EQ (choice.name, c.name);
    EXPECT_EQ (choice.index, c.index);
    EXPECT_EQ (choice.count, c.count);

    // What the slot will hear: the chosen values survive the first block.
    runOneBlock (*instance);

    for (const auto& name : c.moved)
    {
        const auto value = valueOf (*instance, name);
        EXPECT_GT (value, 0.0f) << name;
        EXPECT_NEAR (stateValue (*instance, name.removeCharacters (" ").toLowerCase()), value, 1.0e-4) << name;
    }

    for (const auto& name : c.untouched)
        EXPECT_EQ (valueOf (*instance, name), 0.0f) << name;

    if (c.colour >= 0)
    {
        EXPECT_EQ (stateValue (*instance, "colour"), c.colour);
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, ChoosePresetPath, ::testing::Values (
    // Programs 1, 2 and 4 are tried in some order (Init Gamma is default-like);
    // only Beta changes the effect.
    PathCase { "onlyTheThirdProgramChanges", PresetEffect::programs, "Beta", 2, 5, {}, { "Tone" }, 2 },
    // A program change alone proves nothing: the randomiser takes over.
    PathCase { "programsThatChangeNothing", PresetEffect::stillPrograms, "Randomised", 0, 1,
               { "Drive" }, { "Output" }, 0 },
    PathCase { "characterLevelAndRouting", PresetEffect::classes, "Randomised", 0, 1,
               { "Drive", "Mix", "Frequency", "Q" }, { "Output Gain", "Volume", "Sidechain Source", "Oversampling" }, 0 },
    // Every setting goes silent, explodes or fails in the probe.
    PathCase { "probeRejectsEverySetting", PresetEffect::probe, "Default state", 0, 1, {}, { "Drive" }, 0 },
    // State reads and writes throw once it is prepared, and so does one
    // program: nothing is left changed.
    PathCase { "throwsFromItsStateCalls", PresetEffect::throws, "Default", 0, 3, {}, { "Drive" }, -1 },
    // The program reaches the state only through processing.
    PathCase { "latchesInItsProcessing", PresetEffect::latching, "Beta", 2, 3, {}, { "Drive" }, 2 }),
    [] (const auto& info) { return std::string (info.param.label); });

// The install of a fresh load names the slot after what was chosen.
TEST (ChoosePreset, AFreshInstallShowsTheChosenProgram)
{
    ChainHarness chain;
    const auto id = chain.processor.addSlot();
    chain.load (id, describe (PresetEffect::programs));

    EXPECT_EQ (chain.slot (id).preset, "Beta");
    EXPECT_EQ (chain.processor.getChainSnapshot().slots[0].preset, "Beta");
    EXPECT_TRUE (logContains ("] install: preset \"Beta\" (3/5)\r\n"));
}

// A choice that ends with nothing taken leaves the effect byte for byte and
// value for value as it found it.
TEST (ChoosePreset, NothingTakenLeavesTheEffectAsItWas)
{
    auto instance = createInstance (PresetEffect::probe);
    const auto before = captureSnapshot (*instance);

    const auto choice = choosePreset (*instance, describe (PresetEffect::probe), 48000.0, 512);
    ASSERT_EQ (choice.name, "Default state");

    const auto after = captureSnapshot (*instance);
    EXPECT_EQ (after.stateBytes, before.stateBytes);
    EXPECT_EQ (after.presetBytes, before.presetBytes);
    EXPECT_EQ (after.parameterValues, before.parameterValues);
}

// An effect whose state cannot be read is judged by what it does with the
// values, and a rejected trial's values are put back although the state
// write did nothing.
TEST (ChoosePreset, AnUndoPutsBackParametersTheStateWriteLeftAlone)
{
    auto instance = createInstance (PresetEffect::throws);
    instance->prepareToPlay (48000.0, 512);
    instance->releaseResources();
    const auto before = parameterValuesOf (*instance);

    TrialSession session (*instance, 48000.0, 512);
    instance->getParameters()[0]->setValueNotifyingHost (0.6f);
    session.undo();

    EXPECT_EQ (parameterValuesOf (*instance), before);
}

TEST (ChoosePreset, AnEffectWithNothingToTryIsNamedByProgramZero)
{
    FakeInstance instance (2, 2);
    const auto choice = choosePreset (instance, {}, 44100.0, 1);

    EXPECT_TRUE (choice.found);
    EXPECT_EQ (choice.name, "Default state");
    EXPECT_EQ (choice.index, 0);
    EXPECT_EQ (choice.count, 1);
}

// The effect's own preset bytes with "Tone" at the given value.
juce::MemoryBlock presetWithTone (float tone)
{
    auto source = createInstance (PresetEffect::programs);
    source->getParameters()[0]->setValue (tone);
    runOneBlock (*source);

    juce::MemoryBlock bytes;
    withVst3View (*source, [&] (const auto& view) { bytes = view.getPreset(); });
    return bytes;
}

juce::File writePresetFile (const juce::MemoryBlock& bytes, const juce::String& name)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

// Values an earlier trial wrote are not sent over a preset file at the
// first block.
TEST (PresetFile, AnAppliedFileIsWhatTheEffectHoldsAfterTheFirstBlock)
{
    const auto file = writePresetFile (presetWithTone (0.7f), "Warm.vstpreset");
    auto instance = createInstance (PresetEffect::programs);

    instance->getParameters()[0]->setValue (0.3f);
    ASSERT_TRUE (applyPresetFile (*instance, file));

    EXPECT_NEAR (valueOf (*instance, "Tone"), 0.7f, 1.0e-4f);
    runOneBlock (*instance);
    EXPECT_NEAR (stateValue (*instance, "tone"), 0.7, 1.0e-4);
}

TEST (PresetFile, AFileLargerThanASanePresetIsNotRead)
{
    const auto bytes = presetWithTone (0.7f);
    const auto small = writePresetFile (bytes, "Small.vstpreset");
    const auto large = writePresetFile (bytes, "Large.vstpreset");
    std::filesystem::resize_file (large.getFullPathName().toStdString(), (std::uintmax_t) maxPresetFileBytes + 1);

    auto instance = createInstance (PresetEffect::programs);
    EXPECT_FALSE (applyPresetFile (*instance, large));
    EXPECT_EQ (valueOf (*instance, "Tone"), 0.0f);

    EXPECT_TRUE (applyPresetFile (*instance, small));
    EXPECT_NEAR (valueOf (*instance, "Tone"), 0.7f, 1.0e-4f);
}

TEST (PresetFile, WithoutTheVst3ViewNothingIsApplied)
{
    const auto file = writePresetFile (presetWithTone (0.7f), "Any.vstpreset");
    FakeInstance instance (2, 2);
    EXPECT_FALSE (applyPresetFile (instance, file));
}

// The preset file stage of the choice: files from the VST3 preset folders
// (under the sandboxed HOME), made from the test effects' own preset bytes.
enum class FileBytes
{
    own,             // the effect's own preset with its first parameter at 0.7
    ownLowerCase,    // the same with the class identifier in lower case
    foreign          // another effect's preset, which this one refuses
};

struct PresetFileSpec
{
    const char* folder;   // the folder that holds the file, named or not like the effect
    const char* name;
    FileBytes bytes;
};

struct FileStageCase
{
    const char* label;
    PresetEffect effect;
    std::vector<PresetFileSpec> files;
    juce::StringArray names;   // the choice is named by one of these
    int index;                 // -1: any position below count
    int count;
};

juce::MemoryBlock presetBytesOf (PresetEffect effect, FileBytes kind)
{
    auto source = createInstance (kind == FileBytes::foreign ? PresetEffect::programs : effect);
    source->getParameters()[0]->setValue (0.7f);
    runOneBlock (*source);

    juce::MemoryBlock bytes;
    withVst3View (*source, [&] (const auto& view) { bytes = view.getPreset(); });

    if (kind == FileBytes::ownLowerCase && bytes.getSize() >= 40)
        for (size_t i = 8; i < 40; ++i)
            bytes[i] = (char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) bytes[i]);

    return bytes;
}

class ChooseVstPresetFile : public ::testing::TestWithParam<FileStageCase> {};

TEST_P (ChooseVstPresetFile, TriesTheFilesOfItsStageAndReportsThePositionAndCount)
{
    const auto& c = GetParam();
    const auto presets = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/presets/Maker");

    for (const auto& file : c.files)
    {
        const auto bytes = presetBytesOf (c.effect, file.bytes);
        ASSERT_GE (bytes.getSize(), 40u) << file.name;
        ASSERT_TRUE (presets.getChildFile (file.folder).createDirectory());
        ASSERT_TRUE (presets.getChildFile (file.folder).getChildFile (juce::String (file.name) + ".vstpreset")
                         .replaceWithData (bytes.getData(), bytes.getSize()));
    }

    auto instance = createInstance (c.effect);
    const auto choice = choosePreset (*instance, describe (c.effect), 48000.0, 512);

    EXPECT_TRUE (choice.found);
    EXPECT_TRUE (c.names.contains (choice.name)) << choice.name;
    EXPECT_EQ (choice.count, c.count);

    if (c.index >= 0)
        EXPECT_EQ (choice.index, c.index);
    else
        EXPECT_TRUE (juce::isPositiveAndBelow (choice.index, choice.count)) << choice.index;
}

INSTANTIATE_TEST_SUITE_P (Stages, ChooseVstPresetFile, ::testing::Values (
    // A class identifier in other letter case is the effect's; with a class
    // match the file in the folder named like the effect is not a trial.
    FileStageCase { "classMatchedIgnoringCase", PresetEffect::classes,
                    { { "Elsewhere", "Warm", FileBytes::ownLowerCase }, { "VarloTestClasses", "Stranger", FileBytes::foreign } },
                    { "Warm" }, 0, 1 },
    // No program trial and no class to match (the effect's own preset bytes
    // name none): the files in the folder named like the effect, and only those.
    FileStageCase { "folderFilesWhenThereIsNothingElse", PresetEffect::blank,
                    { { "VarloTestBlank", "Bright", FileBytes::own }, { "Elsewhere", "Stray", FileBytes::own } },
                    { "Bright" }, 0, 1 },
    // A program trial, even one that does not take, keeps the folder's files out.
    FileStageCase { "aProgramTrialKeepsTheFolderFilesOut", PresetEffect::blankPrograms,
                    { { "VarloTestBlankPrograms", "Bright", FileBytes::own } },
                    { "Randomised" }, 0, 1 },
    // Programs and files are one shuffled list: the count is its length, the
    // index the file's place in it.
    FileStageCase { "programsAndFilesAreOneList", PresetEffect::stillPrograms,
                    { { "Elsewhere", "Warm", FileBytes::own } },
                    { "Warm" }, -1, 100 },
    // Every trial takes: the first one tried is chosen, at place 0.
    FileStageCase { "theFirstTrialTriedIsChosen", PresetEffect::classes,
                    { { "One", "Warm", FileBytes::own }, { "Two", "Hot", FileBytes::own }, { "Three", "Cold", FileBytes::own } },
                    { "Warm", "Hot", "Cold" }, 0, 3 }),
    [] (const auto& info) { return std::string (info.param.label); });

// Judging a trial: the effect's bytes decide; parameter values count only
// without bytes, and then not the values the trial wrote itself.
struct JudgeCase
{
    const char* label;
    const char* stateBefore;
    const char* stateAfter;
    std::vector<float> valuesBefore;
    std::vector<float> valuesAfter;
    PluginSnapshot::WrittenValues written;
    bool differs;
};

class SnapshotJudgement : public ::testing::TestWithParam<JudgeCase> {};

TEST_P (SnapshotJudgement, DecidesWhetherTheEffectMoved)
{
    const auto& c = GetParam();
    const auto bytes = [] (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); };

    PluginSnapshot before { bytes (c.stateBefore), {}, c.valuesBefore };
    PluginSnapshot after { bytes (c.stateAfter), {}, c.valuesAfter };
    EXPECT_EQ (before.differsFrom (after, c.written), c.differs);
}

INSTANTIATE_TEST_SUITE_P (Cases, SnapshotJudgement, ::testing::Values (
    JudgeCase { "sameBytes", "abc", "abc", { 0.0f }, { 0.0f }, {}, false },
    JudgeCase { "otherBytes", "abc", "abd", { 0.0f }, { 0.0f }, {}, true },
    JudgeCase { "longerBytes", "abc", "abcd", { 0.0f }, { 0.0f }, {}, true },
    JudgeCase { "sameBytesMovedCache", "abc", "abc", { 0.0f, 0.0f }, { 0.5f, 1.0f }, {}, false },
    JudgeCase { "noBytesMovedValue", "", "", { 0.0f }, { 0.5f }, {}, true },
    JudgeCase { "bytesOnOneSideOnly", "abc", "", { 0.0f }, { 0.5f }, {}, true },
    JudgeCase { "noBytesWithinTolerance", "", "", { 0.0f }, { 0.00005f }, {}, false },
    JudgeCase { "noBytesOnlyWrittenMoved", "", "", { 0.0f, 0.2f }, { 0.5f, 0.2f }, { { 0, 0.5f } }, false },
    JudgeCase { "noBytesEffectChangedWritten", "", "", { 0.0f }, { 0.4f }, { { 0, 0.5f } }, true },
    JudgeCase { "noBytesOtherLength", "", "", { 0.0f }, { 0.0f, 0.0f }, {}, true }),
    [] (const auto& info) { return std::string (info.param.label); });
}

TEST (PresetNames, DisplayNamesOfPrograms)
{
    FakeInstance single (2, 2);
    EXPECT_EQ (getProgramDisplayName (single, 0), "Default state");

    auto instance = createInstance (PresetEffect::programs);
    EXPECT_EQ (getProgramDisplayName (*instance, 3), "Init Gamma");
}

TEST (PresetNames, DefaultLikeNames)
{
    for (const auto* name : { "", "  ", "Default", " default state ", "INIT", "Initial", "Initialize", "initialise",
                              "Init Bass", "Default A" })
        EXPECT_TRUE (isDefaultLikeName (name)) << name;

    for (const auto* name : { "Initiative", "Defaults", "Init2", "Warm Init", "Beta" })
        EXPECT_FALSE (isDefaultLikeName (name)) << name;
}

TEST (PresetNames, KeysAndMatches)
{
    EXPECT_EQ (nameKey ("Space Echo (x64) VST3"), "spaceecho");
    EXPECT_EQ (nameKey ("x64, Stereo-Lite"), "x64");
    EXPECT_EQ (nameKey ("--"), "");

    struct { const char* a; const char* b; bool match; } cases[] = {
        { "Space Echo", "Tape Space Echo", true },
        { "Space Echo (x64) VST3", "space_echo", true },
        { "Echo", "Echo Deluxe", false },
        { "Echo", "echo", true },
        { "Plate", "Plates", false },      // five characters match only when equal
        { "--", "--", false },
        { "Reverb", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (namesMatch (c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST (PresetNames, MatchingFoldersAreDirectSubFoldersByName)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("presets");
    root.getChildFile ("Space Echo").createDirectory();
    root.getChildFile ("Tape Space Echo x64").createDirectory();
    root.getChildFile ("Chorus").createDirectory();
    root.getChildFile ("Chorus").getChildFile ("Space Echo").createDirectory();
    root.getChildFile ("Space Echo.txt").create();

    auto found = findMatchingFolders (root, "Space Echo VST3");
    found.sort();
    ASSERT_EQ (found.size(), 2);
    EXPECT_EQ (found[0].getFileName(), "Space Echo");
    EXPECT_EQ (found[1].getFileName(), "Tape Space Echo x64");

    EXPECT_TRUE (findMatchingFolders (root.getChildFile ("missing"), "Space Echo").isEmpty());
}
