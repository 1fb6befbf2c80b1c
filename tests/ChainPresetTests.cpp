// Chain presets: the chain as a ".varlochain" file in the presets folder.

#include "processor/VarloLog.h"
#include "tests/SavedChainXml.h"

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
// Lists every file directly inside the presets folder, not its subfolders, by file name alone and
// sorted case-sensitively. The table test compares the whole list, so one stray or missing file
// fails it.
juce::StringArray presetFiles()
{
    juce::StringArray names;
    for (const auto& f : VarloProcessor::getPresetsFolder().findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
}

struct PresetNameCase
{
    juce::String name;
    // What savePreset must make of `name`: the one file the presets folder then holds.
    juce::String fileName; // empty: nothing is saved
};

class PresetNames : public ::testing::TestWithParam<PresetNameCase> {};

TEST_P (PresetNames, AreMadeLegalAndStayInThePresetsFolder)
{
    const auto& c = GetParam();
    VarloProcessor p;
    // Counted before the save, so a refused name can be shown to have logged nothing.
    const auto lines = logLines().size();

    const auto saved = p.savePreset (c.name);

    if (c.fileName.isEmpty())
    {
        EXPECT_TRUE (saved.isEmpty());
        // A refused name must not even create the folder; this check relies on the folder being
        // absent before the save.
        EXPECT_FALSE (VarloProcessor::getPresetsFolder().exists());
        EXPECT_EQ (logLines().size(), lines);
        EXPECT_FALSE (p.loadPreset (c.name));
        EXPECT_FALSE (p.deletePreset (c.name));
        return;
    }

    // Exactly one file, so the save wrote the legal name and nothing beside it.
    EXPECT_EQ (presetFiles(), juce::StringArray (c.fileName));
    // savePreset hands back the legal name without the extension; for "a/b:c" that is "abc", which
    // the list then shows.
    EXPECT_EQ (saved + ".varlochain", c.fileName);
    EXPECT_TRUE (p.getPresetNames().contains (saved));
    // Even the raw name, "../../escape" among them, resolves to a file directly inside the presets
    // folder.
    EXPECT_EQ (VarloProcessor::getPresetFile (c.name).getParentDirectory(), VarloProcessor::getPresetsFolder());
}

// Worked cases: "/" and ":" are dropped ("a/b:c" gives "abc"), dots stay (".." gives
// "...varlochain"), outer spaces are trimmed, 300 characters are cut to 128, and "~/x" loses its
// slash. Names that are all spaces or all illegal characters come out empty, and nothing is saved
// for them. Test names are the case indices.
INSTANTIATE_TEST_SUITE_P (Table, PresetNames, ::testing::Values (
    PresetNameCase { "Night Drive", "Night Drive.varlochain" },
    PresetNameCase { "a/b:c", "abc.varlochain" },
    PresetNameCase { "..", "...varlochain" },
    PresetNameCase { "../../escape", "....escape.varlochain" },
    PresetNameCase { "  padded  ", "padded.varlochain" },
    PresetNameCase { juce::String::repeatedString ("x", 300), juce::String::repeatedString ("x", 128) + ".varlochain" },
    PresetNameCase { "~x", "~x.varlochain" },
    PresetNameCase { "~/x", "~x.varlochain" },
    PresetNameCase { "   ", {} },
    PresetNameCase { "/:*?", {} }),
    [] (const auto& info) { return std::to_string (info.index); });

TEST (ChainPresets, SaveListLoadAndDelete)
{
    allowTestEffects();
    ChainHarness chain;
    chain.addGain (5.0f);
    chain.run (silence());
    // Taken after the run, so only the three saves below count: each one, the overwrite of "beta"
    // included, raises the version by one.
    const auto version = chain.processor.getPresetListVersion();

    EXPECT_EQ (chain.processor.savePreset ("beta"), "beta");
    EXPECT_EQ (chain.processor.savePreset ("Alpha"), "Alpha");
    // Saving again under an existing name overwrites the file and still hands back the name; the
    // list below holds no duplicate.
    EXPECT_EQ (chain.processor.savePreset ("beta"), "beta");
    EXPECT_EQ (chain.processor.getPresetNames(), juce::StringArray ({ "Alpha", "beta" }));
    EXPECT_EQ (chain.processor.getPresetListVersion(), version + 3);
    EXPECT_TRUE (logContains ("] preset: saved Alpha\r\n"));

    // The raw bytes: reading as text would hide a byte-order mark.
    const auto text = fileBytes (VarloProcessor::getPresetFile ("beta"));
    // rfind from position 0 matches only at the very start, so any byte before the declaration
    // fails the check. The declaration must also end in CRLF.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << text;
    EXPECT_NE (text.find ("<VARLO_STATE version=\"1\">"), std::string::npos);

    // Loaded into another processor, through the restore.
    VarloProcessor other;
    EXPECT_TRUE (other.loadPreset ("beta"));
    const auto log = getLogFile().loadFileAsString();
    // Compares the latest occurrence of each line: the last restore line must come before the last
    // "loading beta" line in the log.
    EXPECT_LT (log.lastIndexOf ("] state: 1 slot(s) to restore"), log.lastIndexOf ("] preset: loading beta"));
    // The restore runs asynchronously, so pump until the one slot has reached the ready state.
    ASSERT_TRUE (pumpUntil ([&] { return other.getNumSlots() == 1 && other.getChainSnapshot().slots[0].state == slotReady; }));
    EXPECT_EQ (other.getChainSnapshot().slots[0].name, "VarloTestGain");

    EXPECT_TRUE (chain.processor.deletePreset ("beta"));
    EXPECT_EQ (chain.processor.getPresetNames(), juce::StringArray ("Alpha"));
    EXPECT_TRUE (logContains ("] preset: deleted beta\r\n"));
    // Once the file is gone, both deleting and loading under that name return false.
    EXPECT_FALSE (chain.processor.deletePreset ("beta"));
    EXPECT_FALSE (chain.processor.loadPreset ("beta"));
}

// A file with another root element and one that is not XML are both refused as "unreadable"
// without logging "loading". After pumping, the chain still holds its original slot.
TEST (ChainPresets, AFileThatIsNotAChainIsNotLoaded)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    VarloProcessor::getPresetsFolder().createDirectory();
    VarloProcessor::getPresetFile ("other").replaceWithText ("<SOMETHING_ELSE/>");
    VarloProcessor::getPresetFile ("broken").replaceWithText ("not xml <");

    EXPECT_FALSE (p.loadPreset ("other"));
    EXPECT_FALSE (p.loadPreset ("broken"));
    EXPECT_TRUE (logContains ("] preset: unreadable other\r\n"));
    EXPECT_TRUE (logContains ("] preset: unreadable broken\r\n"));
    EXPECT_FALSE (logContains ("preset: loading"));

    pump (50);
    EXPECT_EQ (p.getChainSnapshot().slots[0].id, a);
}

TEST (ChainPresets, AFolderThatCannotBeMadeIsReported)
{
    VarloProcessor p;
    // Only the parent is made, so that a plain file can take the presets folder's place and make
    // createDirectory fail.
    VarloProcessor::getPresetsFolder().getParentDirectory().createDirectory();
    VarloProcessor::getPresetsFolder().replaceWithText ("a file where the folder should be");

    EXPECT_TRUE (p.savePreset ("x").isEmpty());
    EXPECT_TRUE (logContains ("] preset: cannot create " + VarloProcessor::getPresetsFolder().getFullPathName() + "\r\n"));
}

TEST (ChainPresets, AFileThatCannotBeWrittenIsReported)
{
    VarloProcessor p;
    // A folder where the file should be, not empty, so nothing can replace it.
    VarloProcessor::getPresetFile ("x").getChildFile ("inside").create();

    EXPECT_TRUE (p.savePreset ("x").isEmpty());
    EXPECT_TRUE (logContains ("] preset: cannot write " + VarloProcessor::getPresetFile ("x").getFullPathName() + "\r\n"));
}

// A three-effect chain is saved and then loaded over itself. The test waits until the third slot
// has a new id and is ready, then pumps another three seconds to show the chain stays at three
// slots.
TEST (ChainPresets, APresetLoadedOverALoadedChainKeepsTheHostRunning)
{
    allowTestEffects();
    ChainHarness chain;
    chain.add (Effect::gain);
    chain.add (Effect::mono);
    const auto last = chain.add (Effect::latency);
    ASSERT_EQ (chain.processor.savePreset ("three"), "three");

    EXPECT_TRUE (chain.processor.loadPreset ("three"));
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto slots = chain.processor.getChainSnapshot().slots;
        // Restored slots get ids above `last`, which tells the loaded chain apart from the one
        // that was already there.
        return slots.size() == 3 && slots[2].id > last && slots[2].state == slotReady;
    }));
    pump (3000);

    EXPECT_EQ (chain.processor.getNumSlots(), 3);
}

TEST (ChainPresets, ANameStartingWithATildeNeverReachesAFileOutsideThePresetsFolder)
{
    allowTestEffects();

    // The framework reads "~x..." as a home path, which it cannot find, and
    // leaves relative to the working folder: put a chain there.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("work");
    ASSERT_TRUE (work.createDirectory());
    work.setAsCurrentWorkingDirectory();

    {
        ChainHarness chain;
        chain.add (Effect::gain);
        ASSERT_EQ (chain.processor.savePreset ("outside"), "outside");
    }

    const auto outside = work.getChildFile ("~x.varlochain");
    // A real chain is placed where a tilde name would resolve outside the folder, so a load that
    // escaped the folder would succeed and be seen.
    ASSERT_TRUE (VarloProcessor::getPresetFile ("outside").copyFileTo (outside));

    VarloProcessor p;
    // No "~x" preset exists inside the folder, so load and delete both refuse, and the copy
    // outside stays untouched.
    EXPECT_FALSE (p.loadPreset ("~x"));
    EXPECT_FALSE (p.deletePreset ("~x"));
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_FALSE (logContains ("preset: loading ~x"));

    // Saved under that name, the chain lies in the presets folder.
    EXPECT_EQ (p.savePreset ("~x"), "~x");
    // The "./" prefix keeps "~" from being read as the home folder when the path is checked.
    EXPECT_TRUE (VarloProcessor::getPresetsFolder().getChildFile ("./~x.varlochain").existsAsFile());
    EXPECT_TRUE (p.deletePreset ("~x"));
    EXPECT_TRUE (outside.existsAsFile());

    previous.setAsCurrentWorkingDirectory();
}

TEST (ChainPresets, AChainAboveTheOldTextBoundIsSavedAndLoadedBack)
{
    juce::MemoryBlock saved;
    {
        ChainHarness original;
        makeLargeChain (original);
        ASSERT_EQ (original.processor.savePreset ("large"), "large");
        saved = stateOf (original.processor);
    }

    // 64 * 1024 * 1024 is 67,108,864 bytes; the saved file must be larger than that.
    ASSERT_GT (VarloProcessor::getPresetFile ("large").getSize(), (juce::int64) 64 * 1024 * 1024);

    VarloProcessor loaded;
    ASSERT_TRUE (loaded.loadPreset ("large"));
    ASSERT_TRUE (pumpUntil ([&] { return allReady (loaded, 2); }, largeChainDeadlineMs));

    // The state saved from the loaded processor must match, byte for byte, the state of the chain
    // that was saved as the preset.
    EXPECT_TRUE (stateOf (loaded) == saved) << "the loaded chain saves what was saved as the preset";
}

TEST (ChainPresets, AChainThatCannotBeReadBackIsNotSavedAndSaysWhy)
{
    // A state the host gave that cannot be read is what save hands back
    // until the chain changes; it is no chain to keep as a preset.
    VarloProcessor p;
    // The SLOT element is never closed, so the block is not well-formed XML. savePreset must
    // refuse it, leave no folder behind and log the reason.
    const auto block = stateBlockOf ("<VARLO_STATE><SLOT></VARLO_STATE>");
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_TRUE (p.savePreset ("refused").isEmpty());
    EXPECT_FALSE (VarloProcessor::getPresetsFolder().exists());
    EXPECT_TRUE (logContains ("] preset: cannot save refused - the chain's state cannot be read back: "
                              "it is not well-formed XML"));
}
