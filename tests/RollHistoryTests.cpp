// The process-wide roll history: its file, its caps, what it does with files
// it cannot read, and the installs that record into it.

#include "roll/RollHistory.h"
#include "roll/WeightedPick.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"
#include "tests/TestSupport.h"
#include "tests/Watchdog.h"

#include <gtest/gtest.h>

using namespace varlo::test;
using namespace varlo::roll;

namespace
{
// Builds a VST3 description whose path is "/p/<trimmed name>.vst3". The tests expect its key to be
// path and name, lowercased and joined by a bar; for example, "Old Hall" is expected as "/p/old
// hall.vst3|old hall".
juce::PluginDescription effect (const juce::String& name, const juce::String& category = "Fx",
                                const juce::String& maker = "Maker")
{
    return vst3Type (name, "/p/" + name.trim() + ".vst3", category, maker);
}

// Plants raw text in the history file, bypassing recordRoll, so a test can give the reader any
// content. The folder is made first because it need not exist yet.
void writeHistoryFile (const juce::String& text)
{
    getRollHistoryFile().getParentDirectory().createDirectory();
    getRollHistoryFile().replaceWithText (text, false, false, nullptr);
}

// Wraps a body in the XML declaration and a root element with version "1". Passing another root
// name gives a file of another kind, or the same name in other letter case.
juce::String historyXml (const juce::String& body, const juce::String& root = "VARLOROLLHISTORY")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " version=\"1\">" + body + "</" + root + ">";
}

// For example, numbered ("k", 3) gives k0, k1, k2.
juce::StringArray numbered (const juce::String& prefix, int count)
{
    juce::StringArray list;

    for (int i = 0; i < count; ++i)
        list.add (prefix + juce::String (i));

    return list;
}
}

//==============================================================================
TEST (RollHistoryFile, ARoundTripGivesBackTheSameLists)
{
    // Each list comes back newest first and lowercased. The maker " Other Co " comes back trimmed,
    // and the empty maker of Crusher adds no maker. Tape Echo, whose category names no kind, is
    // still expected as a delay.
    recordRoll (effect ("Old Hall", "Fx|Reverb", "Acme"), 100);
    recordRoll (effect ("Tape Echo", "Fx", " Other Co "), 100);
    recordRoll (effect ("Crusher", "Fx|Distortion", ""), 100);
    const auto written = getRollHistory();

    EXPECT_EQ (written.plugins, juce::StringArray ({ "/p/crusher.vst3|crusher", "/p/tape echo.vst3|tape echo",
                                                     "/p/old hall.vst3|old hall" }));
    EXPECT_EQ (written.makers, juce::StringArray ({ "other co", "acme" }));
    EXPECT_EQ (written.families, juce::StringArray ({ "distortion", "delay", "reverb" }));

    // After resetRollHistory, the next getRollHistory reads what the file holds, as another
    // process would.
    resetRollHistory();
    const auto read = getRollHistory();
    EXPECT_EQ (read.plugins, written.plugins);
    EXPECT_EQ (read.makers, written.makers);
    EXPECT_EQ (read.families, written.families);
}

TEST (RollHistoryFile, HoldsExactlyTheseBytes)
{
    // The expected bytes fix CRLF line ends, a blank line after the declaration, a two-space
    // indent, and entries joined by CRLF inside one element. They also fix the escaping of &, <
    // and >, newest-first order, and no maker for the empty one.
    recordRoll (vst3Type ("Hall & Room <1>", "/p/Hall.vst3", "Fx|Reverb", "Acme"), 0);
    recordRoll (vst3Type ("Echo", "/p/Echo.vst3", "Fx|Delay", ""), 0);

    EXPECT_EQ (getRollHistoryFile().loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<VARLOROLLHISTORY version=\"1\">\r\n"
               "  <PLUGINS>/p/echo.vst3|echo\r\n/p/hall.vst3|hall &amp; room &lt;1&gt;</PLUGINS>\r\n"
               "  <MAKERS>acme</MAKERS>\r\n"
               "  <FAMILIES>delay\r\nreverb</FAMILIES>\r\n"
               "</VARLOROLLHISTORY>\r\n");
}

TEST (RollHistoryFile, AnEmptyListIsAnEmptyElement)
{
    // A maker of one blank adds nothing, yet MAKERS is still written as an empty element rather
    // than left out.
    recordRoll (vst3Type ("Echo", "/p/Echo.vst3", "Fx|Delay", " "), 0);

    EXPECT_TRUE (getRollHistoryFile().loadFileAsString().contains ("\r\n  <MAKERS></MAKERS>\r\n"));
}

TEST (RollHistoryFile, AMissingFileGivesAnEmptyHistoryAndTheFirstRollWritesIt)
{
    // Reading with no file on disk gives empty lists. It creates no folder, sets nothing aside and
    // logs nothing.
    const auto history = getRollHistory();
    EXPECT_TRUE (history.plugins.isEmpty());
    EXPECT_TRUE (history.makers.isEmpty());
    EXPECT_TRUE (history.families.isEmpty());
    EXPECT_FALSE (userFolder().exists());

    recordRoll (effect ("Echo"), 0);
    EXPECT_TRUE (getRollHistoryFile().existsAsFile());
    EXPECT_FALSE (getUnreadableRollHistoryFile().exists());
    EXPECT_TRUE (logLines().isEmpty());
}

//==============================================================================
namespace
{
// One file text and the three lists that reading it must give.
struct ReadCase
{
    const char* label;
    juce::String text;
    juce::StringArray plugins, makers, families;
};

// Each row covers one rule of reading. Entries are trimmed, blank lines are dropped, and CR, LF
// and CRLF all end a line. Tag names match in any case, and only the first of two like children is
// read. A missing child gives an empty list. Case and duplicates are kept, and no cap is applied
// on reading. The version attribute is ignored.
const std::vector<ReadCase> readCases {
    { "blanks, blank lines and every line end",
      historyXml ("<PLUGINS>\r\n  a|x  \r\n\r\n \t \nb|y\rc|z\n</PLUGINS><MAKERS> m </MAKERS><FAMILIES>delay</FAMILIES>"),
      { "a|x", "b|y", "c|z" }, { "m" }, { "delay" } },
    { "tags in any case", historyXml ("<plugins>a|x</plugins><Makers>m</Makers><families>eq</families>", "VarloRollHistory"),
      { "a|x" }, { "m" }, { "eq" } },
    { "the first of two children counts", historyXml ("<PLUGINS>a|x</PLUGINS><PLUGINS>b|y</PLUGINS>"),
      { "a|x" }, {}, {} },
    { "a missing child leaves its list empty", historyXml ("<FAMILIES>reverb\ndelay</FAMILIES>"),
      {}, {}, { "reverb", "delay" } },
    { "entries stay as they are", historyXml ("<PLUGINS>A|X\na|x\na|x</PLUGINS><MAKERS>1\n2\n3\n4\n5</MAKERS>"),
      { "A|X", "a|x", "a|x" }, { "1", "2", "3", "4", "5" }, {} },
    { "the version is not looked at", "<VARLOROLLHISTORY version=\"7\"><MAKERS>m</MAKERS></VARLOROLLHISTORY>",
      {}, { "m" }, {} },
};
}

class RollHistoryReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P (RollHistoryReader, TakesTheTrimmedLinesOfEachList)
{
    const auto& c = GetParam();
    // Written straight to the file, so only the reader decides what comes back.
    writeHistoryFile (c.text);

    const auto history = getRollHistory();
    EXPECT_EQ (history.plugins, c.plugins);
    EXPECT_EQ (history.makers, c.makers);
    EXPECT_EQ (history.families, c.families);
}

INSTANTIATE_TEST_SUITE_P (Table, RollHistoryReader, ::testing::ValuesIn (readCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
// A history file that exists but cannot be read is moved aside before the
// first write, so the history it may still hold is not lost.
namespace
{
struct UnreadableCase
{
    const char* label;
    juce::String text;
};

// Each text must be rejected: it is not XML, has the root of another file, is empty, or is cut off
// after 60 characters.
const std::vector<UnreadableCase> unreadableCases {
    { "not XML", "this is not <xml" },
    { "another root", historyXml ("<PLUGINS>a|x</PLUGINS>", "VARLOPLUGINCACHE") },
    { "an empty file", "" },
    { "cut short", historyXml ("<PLUGINS>a|x</PLUGINS>").substring (0, 60) },
};
}

class UnreadableRollHistory : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P (UnreadableRollHistory, IsKeptAsideOnceAndANewHistoryWritten)
{
    const auto& c = GetParam();
    writeHistoryFile (c.text);
    // Kept so the copy set aside later can be compared with it byte for byte.
    const auto original = getRollHistoryFile().loadFileAsString();

    // An older file set aside before is replaced.
    getUnreadableRollHistoryFile().replaceWithText ("older");

    // Reading an unreadable file gives an empty history and leaves the file where it is; only a
    // write moves it aside.
    EXPECT_TRUE (getRollHistory().plugins.isEmpty());
    EXPECT_EQ (getRollHistoryFile().loadFileAsString(), original) << "reading leaves the file alone";

    // Two writes, yet one move aside: the second must not overwrite the kept copy with the new
    // history.
    recordRoll (effect ("Echo"), 0);
    recordRoll (effect ("Hall"), 0);

    // The earlier "older" copy has been replaced by the unreadable original.
    EXPECT_EQ (getUnreadableRollHistoryFile().loadFileAsString(), original);

    resetRollHistory();
    EXPECT_EQ (getRollHistory().plugins, juce::StringArray ({ "/p/hall.vst3|hall", "/p/echo.vst3|echo" }));

    // Exactly one log line over both rolls, naming both paths.
    EXPECT_EQ (logTexts(), juce::StringArray ("roll: could not read " + getRollHistoryFile().getFullPathName()
                                              + " - kept it as " + getUnreadableRollHistoryFile().getFullPathName()
                                              + " and started a new history"));
}

INSTANTIATE_TEST_SUITE_P (Table, UnreadableRollHistory, ::testing::ValuesIn (unreadableCases),
                          [] (const auto& info) { return testName (info.param.label); });

// A processing instruction among the elements made the framework's parser
// loop for ever, with the history lock held; such a file is unreadable like
// any other and is set aside by the first roll.
TEST (RollHistoryFile, AnInstructionAmongElementsIsUnreadableWithoutHanging)
{
    // A processing instruction after the root's opening tag, then a stray 9 and no closing tag.
    writeHistoryFile ("<VARLOROLLHISTORY version=\"1\"><?x?>9");
    const auto original = getRollHistoryFile().loadFileAsString();

    juce::StringArray plugins { "not read" };
    // finishesWithin turns a hang into a failure. plugins starts non-empty, so a read that never
    // assigns it is caught too.
    ASSERT_TRUE (finishesWithin (10000, [&] { plugins = getRollHistory().plugins; }));
    EXPECT_TRUE (plugins.isEmpty());

    recordRoll (effect ("Echo"), 0);
    EXPECT_EQ (getUnreadableRollHistoryFile().loadFileAsString(), original);
}

TEST (RollHistoryFile, AFileThatCannotBeWrittenCostsALineAndKeepsTheRollInMemory)
{
    // A folder where the file should be: nothing can replace it.
    getRollHistoryFile().getChildFile ("keep").create();

    // Every failed write logs its own line, so two rolls give two lines. The rolls still reach the
    // in-memory history, and the folder in the file's place is not set aside as unreadable.
    recordRoll (effect ("Echo"), 0);
    recordRoll (effect ("Hall"), 0);

    const auto line = "roll: could not write " + getRollHistoryFile().getFullPathName();
    EXPECT_EQ (logTexts(), juce::StringArray (line, line));
    EXPECT_EQ (getRollHistory().plugins, juce::StringArray ({ "/p/hall.vst3|hall", "/p/echo.vst3|echo" }));
    EXPECT_FALSE (getUnreadableRollHistoryFile().exists());
}

//==============================================================================
namespace
{
// How many candidates a roll is told of, and how many plug-ins the history must then keep.
struct CapCase
{
    const char* label;
    int candidates;
    int cap;
};

// The cap is a quarter of the candidates, held between 4 and 40. So 19 gives 4, 20 gives 5, 100
// gives 25, 163 gives 40 (40.75 cut down), and 1000 gives 40. Zero and negative counts give the
// floor of 4.
const std::vector<CapCase> capCases {
    { "none known", 0, 4 },
    { "a negative count", -8, 4 },
    { "19 candidates", 19, 4 },
    { "20 candidates", 20, 5 },
    { "100 candidates", 100, 25 },
    { "163 candidates", 163, 40 },
    { "1000 candidates", 1000, 40 },
};
}

class RollHistoryCap : public ::testing::TestWithParam<CapCase> {};

TEST_P (RollHistoryCap, KeepsAQuarterOfTheCandidatesBetween4And40)
{
    const auto& c = GetParam();

    // Fifty different plug-ins, more than any cap, so the oldest are cut. With a cap of 25, fx 49
    // down to fx 25 remain.
    for (int i = 0; i < 50; ++i)
        recordRoll (effect ("Fx " + juce::String (i)), c.candidates);

    const auto history = getRollHistory();
    ASSERT_EQ (history.plugins.size(), c.cap);
    EXPECT_EQ (history.plugins[0], "/p/fx 49.vst3|fx 49");
    EXPECT_EQ (history.plugins[c.cap - 1], "/p/fx " + juce::String (50 - c.cap) + ".vst3|fx " + juce::String (50 - c.cap));
}

INSTANTIATE_TEST_SUITE_P (Table, RollHistoryCap, ::testing::ValuesIn (capCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (RollHistoryCap, MakersAndKindsKeepThreeNewestFirstAndARepeatMovesToTheFront)
{
    // Plug-ins are capped at 4 here, because 0 candidates gives the floor; makers and families are
    // capped at 3. D's arrival drops A and reverb. The repeated Echo then moves b and delay to the
    // front instead of adding second copies.
    recordRoll (effect ("Hall", "Fx|Reverb", "A"), 0);
    recordRoll (effect ("Echo", "Fx|Delay", "B"), 0);
    recordRoll (effect ("Drive", "Fx|Distortion", "C"), 0);
    recordRoll (effect ("Phaser", "Fx|Modulation", "D"), 0);
    recordRoll (effect ("Echo", "Fx|Delay", "B"), 0);

    const auto history = getRollHistory();
    EXPECT_EQ (history.plugins, juce::StringArray ({ "/p/echo.vst3|echo", "/p/phaser.vst3|phaser",
                                                     "/p/drive.vst3|drive", "/p/hall.vst3|hall" }));
    EXPECT_EQ (history.makers, juce::StringArray ({ "b", "d", "c" }));
    EXPECT_EQ (history.families, juce::StringArray ({ "delay", "modulation", "distortion" }));
}

TEST (RollHistoryCap, ABlankMakerLeavesTheMakersAlone)
{
    recordRoll (effect ("Hall", "Fx|Reverb", "Acme"), 0);
    // A maker of only blanks counts as blank: it is not pushed, but the plug-in and its family are
    // still recorded.
    recordRoll (effect ("Echo", "Fx|Delay", "  \t "), 0);

    const auto history = getRollHistory();
    EXPECT_EQ (history.makers, juce::StringArray ("acme"));
    EXPECT_EQ (history.plugins.size(), 2);
    EXPECT_EQ (history.families, juce::StringArray ({ "delay", "reverb" }));
}

TEST (RollHistoryCap, AFallingCandidateCountCutsTheOldestPlugins)
{
    // A cap of 40 keeps fx 44 down to fx 5. The next roll, told of 40 candidates, has a cap of 10,
    // which keeps Last and fx 44 down to fx 36.
    for (int i = 0; i < 45; ++i)
        recordRoll (effect ("Fx " + juce::String (i)), 160);

    ASSERT_EQ (getRollHistory().plugins.size(), 40);

    recordRoll (effect ("Last"), 40);
    const auto plugins = getRollHistory().plugins;
    ASSERT_EQ (plugins.size(), 10);
    EXPECT_EQ (plugins[0], "/p/last.vst3|last");
    EXPECT_EQ (plugins[9], "/p/fx 36.vst3|fx 36");
}

TEST (RollHistoryCap, ALongerFileLoadsWholeAndTheNextRollCutsIt)
{
    // The cap is applied on recording, not on reading, so all 60 plug-ins and 5 makers load.
    writeHistoryFile (historyXml ("<PLUGINS>" + numbered ("k", 60).joinIntoString ("\n") + "</PLUGINS>"
                                  + "<MAKERS>" + numbered ("m", 5).joinIntoString ("\n") + "</MAKERS>"));

    EXPECT_EQ (getRollHistory().plugins, numbered ("k", 60));
    EXPECT_EQ (getRollHistory().makers.size(), 5);

    // With 100 candidates, the cap of 25 keeps Echo and k0 to k23. The makers are cut to three,
    // with new at the front.
    recordRoll (effect ("Echo", "Fx", "New"), 100);
    const auto history = getRollHistory();
    EXPECT_EQ (history.plugins.size(), 25);
    EXPECT_EQ (history.plugins[24], "k23");
    EXPECT_EQ (history.makers, juce::StringArray ({ "new", "m0", "m1" }));
}

TEST (RollHistoryCap, APushComparesExactly)
{
    // The lowercased new key and the upper-case entry read from the file differ, so both stay;
    // neither the push nor the reader folds case.
    writeHistoryFile (historyXml ("<PLUGINS>/P/ECHO.VST3|ECHO</PLUGINS>"));
    recordRoll (effect ("Echo"), 0);

    EXPECT_EQ (getRollHistory().plugins, juce::StringArray ({ "/p/echo.vst3|echo", "/P/ECHO.VST3|ECHO" }));
}

//==============================================================================
// A plug-in key is compared the same way when it is recorded, when it is
// weighed and after the file has been read back: a name with blanks at either
// end is one plug-in, whose recency counts before and after the file.
namespace
{
struct KeyCase
{
    const char* label;
    juce::String path;
    juce::String name;
    juce::String key;
};

// The key is trimmed as a whole, so only blanks before the path and after the name go; a blank
// starting the name stays. CR and LF each become a space, so "Two\r\nLines" gives two spaces.
const std::vector<KeyCase> keyCases {
    { "blank after the name", "/p/Spaced.vst3", "Spaced Out ", "/p/spaced.vst3|spaced out" },
    { "blanks before the path", "  /p/Spaced.vst3", "Spaced", "/p/spaced.vst3|spaced" },
    { "tab after the name", "/p/Spaced.vst3", "Spaced\t", "/p/spaced.vst3|spaced" },
    { "blank before the name stays inside", "/p/Spaced.vst3", " Spaced", "/p/spaced.vst3| spaced" },
    { "line break inside the name", "/p/Two.vst3", "Two\r\nLines", "/p/two.vst3|two  lines" },
};

double freshWeight (const juce::PluginDescription& d)
{
    // Weighs against the history as it is now, read back from the file after a reset.
    return rollWeight (d, getRollHistory(), {});
}
}

class RollHistoryKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P (RollHistoryKey, WeighsTheSameBeforeAndAfterTheFileAndStaysOneEntry)
{
    const auto& c = GetParam();
    const auto d = vst3Type (c.name, c.path, "Fx|Reverb", "Acme");
    EXPECT_EQ (pluginKeyOf (d), c.key);

    recordRoll (d, 0);
    const auto before = freshWeight (d);
    // The weight just after recording, which must come back unchanged once the file has been
    // reread.
    EXPECT_DOUBLE_EQ (before, 1.0 * 0.03 * 0.5 * 0.55);

    resetRollHistory();
    EXPECT_EQ (getRollHistory().plugins, juce::StringArray (c.key));
    EXPECT_DOUBLE_EQ (freshWeight (d), before);

    // A second roll of the same plug-in leaves one entry, not two.
    recordRoll (d, 0);
    EXPECT_EQ (getRollHistory().plugins, juce::StringArray (c.key));
}

INSTANTIATE_TEST_SUITE_P (Table, RollHistoryKey, ::testing::ValuesIn (keyCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (RollHistoryKey, AKeyWrittenWithABlankAtItsEndStillMatches)
{
    // As a file written before keys were trimmed holds it.
    writeHistoryFile (historyXml ("<PLUGINS>/p/spaced.vst3|spaced out \r\n/p/other.vst3|other</PLUGINS>"));
    const auto d = vst3Type ("Spaced Out ", "/p/Spaced.vst3", "Fx|Reverb", "Acme");

    // The blank stored at the end of the file's entry is trimmed on reading, so the entry matches
    // the key of the described plug-in.
    EXPECT_DOUBLE_EQ (freshWeight (d), 1.0 * 0.03);

    // The roll moves that entry to the front as one trimmed key instead of adding a second.
    recordRoll (d, 0);
    EXPECT_EQ (getRollHistory().plugins, juce::StringArray ({ "/p/spaced.vst3|spaced out", "/p/other.vst3|other" }));
}

//==============================================================================
TEST (RollHistoryInstalls, TwoProcessorsRecordIntoOneHistoryAndARestoreRecordsNothing)
{
    allowTestEffects();
    ChainHarness first;
    ChainHarness second;

    first.add (Effect::gain);
    second.add (Effect::latency);
    // Two processors record into the one shared history in install order (gain, latency, mono),
    // which reads back newest first.
    const auto monoId = first.add (Effect::mono);

    const auto key = [] (Effect e) { return pluginKeyOf (describe (e)); };
    const juce::StringArray expected { key (Effect::mono), key (Effect::latency), key (Effect::gain) };
    EXPECT_EQ (getRollHistory().plugins, expected);

    // What another process reads from the file.
    resetRollHistory();
    EXPECT_EQ (getRollHistory().plugins, expected);

    // A chain restored from a saved state brings gain back without recording
    // it again (which would put it at the front).
    first.processor.removeSlot (monoId);
    juce::MemoryBlock saved;
    // With mono removed, the saved state holds only gain.
    first.processor.getStateInformation (saved);
    const auto fileBefore = getRollHistoryFile().loadFileAsString();

    ChainHarness restored;
    restored.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // Waits until the restored slot is ready; the pump that follows gives any late recording time
    // to show.
    ASSERT_TRUE (pumpUntil ([&] {
        const auto slots = restored.processor.getChainSnapshot().slots;
        return slots.size() == 1 && slots[0].state == slotReady;
    }));
    pump (50);

    EXPECT_EQ (getRollHistory().plugins, expected);
    // The file is unchanged byte for byte, so the restore wrote nothing.
    EXPECT_EQ (getRollHistoryFile().loadFileAsString(), fileBefore);
}
