// The index of ".vstpreset" files in the VST3 preset folders: what is indexed,
// that it is built once per process, and that a link cycle in a preset
// folder does not hang the walk. Each test runs in its own process, so each
// builds the index afresh over the folders it laid out.

#include "tests/PresetFolderSupport.h"
#include "processor/Platform.h"
#include "roll/VstPresetIndex.h"

#include <gtest/gtest.h>

using namespace varlo::test;

namespace
{
const juce::String classA = "0123456789ABCDEF0123456789ABCDEF";
const juce::String classB = "FEDCBA9876543210FEDCBA9876543210";

// A preset file: the magic, a version, the class ID, then `extra` bytes.
void writePreset (const juce::File& file, const juce::String& magic, const juce::String& classId, int extra = 16)
{
    juce::MemoryOutputStream out;
    out.write (magic.toRawUTF8(), (size_t) magic.length());
    out.writeInt (1);
    out.write (classId.toRawUTF8(), (size_t) classId.length());

    for (int i = 0; i < extra; ++i)
        out.writeByte (0);

    writeFile (file, out.getMemoryBlock());
}

juce::File userPresets()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/presets");
}

// Index entries as "folder/file class" lines, in index order.
juce::StringArray describeIndex()
{
    juce::StringArray lines;

    for (const auto& entry : getVstPresetIndex())
        lines.add (entry.folderName + "/" + entry.file.getFileName() + " " + entry.classId);

    return lines;
}
}

TEST (VstPresetIndex, IndexesTheFilesThatNameAClassInEveryPresetFolder)
{
    const auto machine = pointMachineRootAtTemp();
    const auto user = userPresets();
    const auto shared = machine.getChildFile ("usr/share/vst3/presets");
    const auto local = machine.getChildFile ("usr/local/share/vst3/presets");

    struct FileCase { juce::File file; const char* magic; juce::String classId; int extra; bool indexed; };

    const FileCase cases[] = {
        { user.getChildFile ("Maker/Space Echo/Warm.vstpreset"), "VST3", classA, 16, true },
        { user.getChildFile ("Maker/Space Echo/Exact.vstpreset"), "VST3", classB, 0, true },       // exactly 40 bytes
        { user.getChildFile ("Maker/Space Echo/Short.vstpreset"), "VST3", classA.dropLastCharacters (1), 0, false },
        { user.getChildFile ("Maker/Space Echo/Old.vstpreset"), "VST2", classA, 16, false },
        { user.getChildFile ("Maker/Space Echo/Default.vstpreset"), "VST3", classA, 16, false },
        { user.getChildFile ("Maker/Space Echo/Init Bass.vstpreset"), "VST3", classA, 16, false },
        { user.getChildFile ("Maker/Space Echo/Notes.txt"), "VST3", classA, 16, false },
        { user.getChildFile ("Maker/Space Echo/Loud.VSTPRESET"), "VST3", classA, 16, true },
        { shared.getChildFile ("Other/Plate/Hall.vstpreset"), "VST3", classB, 16, true },
        { local.getChildFile ("Third/Room.vstpreset"), "VST3", classA, 16, true },
    };

    juce::StringArray expected;

    for (const auto& c : cases)
    {
        writePreset (c.file, c.magic, c.classId, c.extra);

        if (c.indexed)
            expected.add (c.file.getParentDirectory().getFileName() + "/" + c.file.getFileName() + " " + c.classId);
    }

    auto found = describeIndex();
    found.sort (false);
    expected.sort (false);
    EXPECT_EQ (found, expected);
}

// The folders for everyone may be one folder under two names: its files are
// indexed once.
TEST (VstPresetIndex, TwoFoldersThatAreOneAreWalkedOnce)
{
    const auto machine = pointMachineRootAtTemp();
    const auto shared = machine.getChildFile ("usr/share/vst3/presets");
    writePreset (shared.getChildFile ("Plate/Hall.vstpreset"), "VST3", classA);
    link (machine.getChildFile ("usr/local/share/vst3/presets"), shared);

    EXPECT_EQ (describeIndex(), juce::StringArray { "Plate/Hall.vstpreset " + classA });
}

// The index as another process builds it over the same folders: this test
// program run as a child for the one test below that writes it out.
juce::StringArray indexOfNextProcess (const juce::File& machineRoot)
{
    const auto out = tempFile ("next-process.txt");
    const ScopedEnv root ("VARLO_TEST_INDEX_ROOT", machineRoot.getFullPathName());
    const ScopedEnv file ("VARLO_TEST_INDEX_OUT", out.getFullPathName());

    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    EXPECT_TRUE (child.start (juce::StringArray { self, "--gtest_filter=VstPresetIndex.WrittenOutForAnotherProcess" }, 0));
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u);

    return readLines (out);
}

TEST (VstPresetIndex, IsBuiltOnceAndKeptForTheProcess)
{
    const auto machine = pointMachineRootAtTemp();
    const auto presets = machine.getChildFile ("usr/share/vst3/presets/Plate");
    writePreset (presets.getChildFile ("Hall.vstpreset"), "VST3", classA);
    ASSERT_EQ (describeIndex(), juce::StringArray { "Plate/Hall.vstpreset " + classA });

    writePreset (presets.getChildFile ("Room.vstpreset"), "VST3", classA);

    EXPECT_EQ (describeIndex(), juce::StringArray { "Plate/Hall.vstpreset " + classA });

    auto next = indexOfNextProcess (machine);
    next.sort (false);
    EXPECT_EQ (next, (juce::StringArray { "Plate/Hall.vstpreset " + classA, "Plate/Room.vstpreset " + classA }));
}

// Run only as the child of the test above.
TEST (VstPresetIndex, WrittenOutForAnotherProcess)
{
    const auto root = juce::SystemStats::getEnvironmentVariable ("VARLO_TEST_INDEX_ROOT", {});
    const auto out = juce::SystemStats::getEnvironmentVariable ("VARLO_TEST_INDEX_OUT", {});

    if (root.isEmpty() || out.isEmpty())
        GTEST_SKIP() << "runs as the child of IsBuiltOnceAndKeptForTheProcess";

    varlo::platform::setMachineRoot (juce::File (root));
    writeFile (juce::File (out), describeIndex().joinIntoString ("\n"));
}

// A cycle entered through a link from outside it: the preset folder links to
// a folder elsewhere that links back to itself twice, so a walk that followed
// the links round would never end.
TEST (VstPresetIndex, ALinkCycleEnteredFromOutsideIsWalkedOnce)
{
    pointMachineRootAtTemp();
    const auto outside = tempFile ("elsewhere/loop");
    writePreset (outside.getChildFile ("Deep.vstpreset"), "VST3", classA);
    link (outside.getChildFile ("again"), outside);
    link (outside.getChildFile ("more"), outside);
    link (userPresets().getChildFile ("Linked"), outside);

    EXPECT_EQ (describeIndex(), juce::StringArray { "Linked/Deep.vstpreset " + classA });
}

TEST (VstPresetIndex, ClassIdOfFileAndBytes)
{
    const auto file = tempFile ("one.vstpreset");
    writePreset (file, "VST3", classA, 0);
    EXPECT_EQ (readPresetClassId (file), classA);

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_EQ (presetClassId (bytes), classA);

    bytes.setSize (39);
    EXPECT_EQ (presetClassId (bytes), "");
    EXPECT_EQ (readPresetClassId (file.getSiblingFile ("missing.vstpreset")), "");
}
