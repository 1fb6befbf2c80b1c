// The vendor preset finders: preset folders laid out on disk by each case,
// the candidates found for a plug-in, and the per-plug-in cache.

#include "tests/PresetFolderSupport.h"
#include "tests/Watchdog.h"
#include "processor/JsonGuard.h"
#include "processor/XmlGuard.h"
#include "roll/PresetFiles.h"
#include "roll/VendorPresetFinders.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varlo::test;

namespace
{
// machineData and programFiles lie under the temporary folder; userData is this process's per-user
// application data folder.
juce::File machineData()  { return tempFile ("machine/usr/share"); }
juce::File userData()     { return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory); }
juce::File programFiles() { return tempFile ("machine/opt"); }

// NKS files of a product live in Arturia/<product>/Third Party/Native Instruments/presets.
juce::File nksFolder (const juce::String& product)
{
    return machineData().getChildFile ("Arturia").getChildFile (product)
                        .getChildFile ("Third Party/Native Instruments/presets");
}

// One Waves preset element.
juce::String wavesPreset (const juce::String& nameAttribute, const juce::String& pluginName)
{
    // nameAttribute carries its leading space, or is empty for a preset without a name.
    return "<Preset" + nameAttribute + "><PresetHeader><PluginName>" + pluginName
         + "</PluginName></PresetHeader><PresetData><Parameters>0.5</Parameters></PresetData></Preset>";
}

juce::String nested (const juce::String& open, const juce::String& close, int depth)
{
    // All opens, then all closes, so depth is the nesting level: nested ("<a>", "</a>", 2) is
    // "<a><a></a></a>".
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}

// Far more levels than the stack has room for, if the parser ever saw them.
const juce::String deepElements = juce::String::repeatedString ("<b>", 200000);
// The same depth for the JSON reader, as arrays.
const juce::String deepArrays = juce::String::repeatedString ("[", 200000);

juce::File wavesFile()
{
    return programFiles().getChildFile ("Waves/Data/Presets/H-Reverb/H-Reverb.xps");
}

juce::File goodhertzFile()
{
    return machineData().getChildFile ("Goodhertz/MM3X/PBPresets.json");
}

// Only the path text of fileOrIdentifier is used here; no bundle exists at it.
juce::PluginDescription plugin (const juce::String& maker, const juce::String& name, const juce::String& file = "/p/x.vst3")
{
    juce::PluginDescription d;
    d.manufacturerName = maker;
    d.name = name;
    d.fileOrIdentifier = file;
    return d;
}

// A candidate as one line: source, name, index, the file's name and the
// values as JSON.
juce::StringArray describe (const std::vector<PresetCandidate>& candidates)
{
    juce::StringArray lines;

    // As the expectations show, the source number is 0 for NKS, 1 for .vpreset, 2 for .xps and 3
    // for Goodhertz. Values are printed on one line, and only when present.
    for (const auto& c : candidates)
        lines.add (juce::String ((int) c.source) + " " + c.name + " " + juce::String (c.index) + " "
                   + c.file.getFileName() + (c.values.isVoid() ? juce::String() : " " + juce::JSON::toString (c.values, true)));

    return lines;
}

// Entries are numbered across sections: Wide 0, Listed 1, Bare 2, Narrow 3, Default 4, the unnamed
// one 5, Last 6. Only Wide, Narrow and Last are expected, since an array, missing values, a
// missing name and the name Default all drop an entry while keeping its number.
const juce::String goodhertzJson = R"({"MM3X": {"sections": [
    {"presets": [{"name": "Wide", "values": {"a": "1"}}, {"name": "Listed", "values": [1]}, {"name": "Bare"},
                 {"name": "Narrow", "values": {"b": "2"}}]},
    {"title": "no presets here"},
    {"presets": [{"name": "Default", "values": {"c": "0"}}, {"values": {"d": "0"}}, {"name": "Last", "values": {"e": "3"}}]}
]}})";

struct FinderCase
{
    const char* label;
    std::function<void()> layOut;
    juce::PluginDescription description;
    // The expected lines are compared in order, so a change in search order fails the case.
    juce::StringArray expected;   // in the finder's order
};

class VendorPresetFinder : public ::testing::TestWithParam<FinderCase> {};

TEST_P (VendorPresetFinder, FindsTheCandidatesOfThePlugIn)
{
    const auto& c = GetParam();
    // The machine root is pointed at the temporary folder before each layout, so files from one
    // case land in that case's fresh root.
    pointMachineRootAtTemp();
    c.layOut();

    EXPECT_EQ (describe (findVendorPresets (c.description)), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Layouts, VendorPresetFinder, ::testing::Values (
    FinderCase { "arturiaInTheMatchingProductFolderOnly",
                 [] { writeFile (nksFolder ("Pigments x64").getChildFile ("Bank/Warm.nksf"), "x");
                      // "Init" and "Default Patch" are left out by the expectation, while Warm is
                      // found one folder down in Bank.
                      writeFile (nksFolder ("Pigments x64").getChildFile ("Init.nksf"), "x");
                      writeFile (nksFolder ("Pigments x64").getChildFile ("Default Patch.nksf"), "x");
                      // Only .nksf files count.
                      writeFile (nksFolder ("Pigments x64").getChildFile ("Notes.txt"), "x");
                      // The Analog Lab folder belongs to another product, so Cold is not found for
                      // Pigments.
                      writeFile (nksFolder ("Analog Lab").getChildFile ("Cold.nksf"), "x"); },
                 plugin ("Arturia", "Pigments"), { "0 Warm 0 Warm.nksf" } },
    FinderCase { "arturiaByItsBundlePath",
                 [] { writeFile (nksFolder ("Pigments").getChildFile ("Warm.nksf"), "x"); },
                 plugin ("Someone", "Pigments", "/vst3/Arturia/Pigments.vst3"), { "0 Warm 0 Warm.nksf" } },
    FinderCase { "valhallaForEveryoneThenForTheUser",
                 [] { writeFile (machineData().getChildFile ("Valhalla DSP, LLC/ValhallaRoom/Big.vpreset"), "x");
                      // Subfolders are searched, and the machine-wide Big is listed before the
                      // user's Small.
                      writeFile (userData().getChildFile ("Valhalla DSP, LLC/ValhallaRoom/Deep/Small.vpreset"), "x");
                      // An Init preset is left out here too.
                      writeFile (userData().getChildFile ("Valhalla DSP, LLC/ValhallaRoom/Init.vpreset"), "x");
                      // Another product's folder, not searched for ValhallaRoom.
                      writeFile (userData().getChildFile ("Valhalla DSP, LLC/ValhallaPlate/Other.vpreset"), "x"); },
                 plugin ("Someone", "ValhallaRoom"), { "1 Big 0 Big.vpreset", "1 Small 0 Small.vpreset" } },
    FinderCase { "wavesPresetsOfThePlugInInOrder",
                 [] { writeFile (programFiles().getChildFile ("Waves/Data/Presets/H-Reverb/H-Reverb.xps"),
                                 "<PresetChunkXMLTree>" + wavesPreset (" Name=\"Hall\"", "H-Reverb Stereo")
                                 + "<Other/>" + wavesPreset (" Name=\"Default\"", "H-Reverb")
                                 + wavesPreset (" Name=\"Room\"", "H-Reverb") + wavesPreset (" Name=\"Alien\"", "H-Delay")
                                 + "</PresetChunkXMLTree>");
                      // Setup Libraries are searched as well, one folder deeper. A preset without
                      // a Name attribute takes the file's name, "One".
                      writeFile (programFiles().getChildFile ("Waves/Data/Setup Libraries/H-Reverb/Lib/One.xps"),
                                 wavesPreset ("", "H-Reverb"));
                      // Presets lacking a header or a plug-in name are skipped without stopping
                      // the search of the other files.
                      writeFile (programFiles().getChildFile ("Waves/Data/Setup Libraries/H-Reverb/Broken.xps"),
                                 "<PresetChunkXMLTree><Preset Name=\"NoHeader\"/><Preset Name=\"NoName\"><PresetHeader/></Preset>"
                                 "</PresetChunkXMLTree>"); },
                 plugin ("Waves", "H-Reverb"), { "2 Hall 0 H-Reverb.xps", "2 Room 2 H-Reverb.xps", "2 One 0 One.xps" } },
    FinderCase { "wavesFilesOfNoSizeTooLargeOrTooDeep",
                 [] { const auto folder = programFiles().getChildFile ("Waves/Data/Presets/H-Reverb");
                      // An empty file yields nothing.
                      writeFile (folder.getChildFile ("Empty.xps"), juce::String());
                      const auto large = folder.getChildFile ("Large.xps");
                      writeFile (large, wavesPreset ("", "H-Reverb"));
                      // One byte over 8 MiB; the expectation shows the file is refused on size.
                      std::filesystem::resize_file (large.getFullPathName().toStdString(), 8 * 1024 * 1024 + 1);
                      // A million nested elements; the expectation shows the file is refused
                      // without overflowing the stack.
                      writeFile (folder.getChildFile ("Deep.xps"), nested ("<a>", "</a>", 1000000)); },
                 plugin ("Waves", "H-Reverb"), {} },
    FinderCase { "goodhertzEntriesNumberedAcrossSections",
                 [] { writeFile (machineData().getChildFile ("Goodhertz/MM3X/PBPresets.json"), goodhertzJson); },
                 plugin ("Someone", "Ghz MidSide Matrix 3"),
                 { "3 Wide 0 PBPresets.json {\"a\": \"1\"}", "3 Narrow 3 PBPresets.json {\"b\": \"2\"}",
                   "3 Last 6 PBPresets.json {\"e\": \"3\"}" } },
    FinderCase { "goodhertzFileMalformed",
                 [] { writeFile (machineData().getChildFile ("Goodhertz/MM3X/PBPresets.json"), goodhertzJson.dropLastCharacters (2)); },
                 plugin ("Goodhertz", "MidSide Matrix"), {} },
    FinderCase { "goodhertzFileNestedTooDeep",
                 [] { writeFile (machineData().getChildFile ("Goodhertz/MM3X/PBPresets.json"), nested ("[", "]", 2000000)); },
                 plugin ("Goodhertz", "MidSide Matrix"), {} },
    FinderCase { "goodhertzFileTooLarge",
                 [] { const auto file = machineData().getChildFile ("Goodhertz/MM3X/PBPresets.json");
                      // Valid presets followed by 8 MiB of spaces, refused on size although the
                      // JSON itself is valid.
                      writeFile (file, goodhertzJson + juce::String::repeatedString (" ", 8 * 1024 * 1024)); },
                 plugin ("Goodhertz", "MidSide Matrix"), {} },
    // Shapes that hid deep nesting from an earlier check: the parser reads on
    // where that check had stopped counting.
    FinderCase { "wavesFileWithAStrayQuoteInATag",
                 [] { writeFile (wavesFile(), "<PresetChunkXMLTree><a\"" + deepElements); },
                 plugin ("Waves", "H-Reverb"), {} },
    FinderCase { "wavesFileWithADeclarationTwoElementsDeep",
                 [] { writeFile (wavesFile(), "<PresetChunkXMLTree><P><![x" + deepElements); },
                 plugin ("Waves", "H-Reverb"), {} },
    FinderCase { "wavesFileWithAnUndeclaredEntityReadingIntoAComment",
                 [] { writeFile (wavesFile(), "<PresetChunkXMLTree>&x<!--;" + deepElements + "-->"); },
                 plugin ("Waves", "H-Reverb"), {} },
    FinderCase { "wavesFileWithADocumentTypeSubset",
                 [] { writeFile (wavesFile(), "<!DOCTYPE PresetChunkXMLTree [<!ENTITY n \"Hall\">]><PresetChunkXMLTree>"
                                              + wavesPreset (" Name=\"&n;\"", "H-Reverb") + "</PresetChunkXMLTree>"); },
                 plugin ("Waves", "H-Reverb"), {} },
    // Other programs' files may name their document type.
    FinderCase { "wavesFileWithABareDocumentType",
                 [] { writeFile (wavesFile(), "<?xml version=\"1.0\"?>\r\n<!DOCTYPE PresetChunkXMLTree>\r\n<PresetChunkXMLTree>"
                                              + wavesPreset (" Name=\"Hall\"", "H-Reverb") + "</PresetChunkXMLTree>"); },
                 plugin ("Waves", "H-Reverb"), { "2 Hall 0 H-Reverb.xps" } },
    FinderCase { "goodhertzFileWithASingleQuotedString",
                 [] { writeFile (goodhertzFile(), "['\"', " + deepArrays); },
                 plugin ("Goodhertz", "MidSide Matrix"), {} },
    FinderCase { "goodhertzFileWithAQuoteTakenForADigit",
                 [] { writeFile (goodhertzFile(), "[-'1, " + deepArrays); },
                 plugin ("Goodhertz", "MidSide Matrix"), {} },
    FinderCase { "goodhertzFileWithSingleQuotesAndEscapes",
                 [] { writeFile (goodhertzFile(), R"({"MM3X": {"sections": [{"presets": [{"name": 'It\'s "[wide"', "values": {"a": '1'}}]}]}})"); },
                 plugin ("Goodhertz", "MidSide Matrix"), { "3 It's \"[wide\" 0 PBPresets.json {\"a\": \"1\"}" } },
    FinderCase { "anotherMakerFindsNothing",
                 [] { writeFile (machineData().getChildFile ("Valhalla DSP, LLC/Room/Big.vpreset"), "x"); },
                 plugin ("Other", "Room"), {} }),
    [] (const auto& info) { return std::string (info.param.label); });
}

// A plug-in is searched once per process; what was found, nothing included,
// is kept.
TEST (VendorPresets, APlugInIsSearchedOncePerProcess)
{
    pointMachineRootAtTemp();
    const auto room = plugin ("Valhalla DSP", "ValhallaRoom", "/p/Room.vst3");
    const auto plate = plugin ("Valhalla DSP", "ValhallaPlate", "/p/Plate.vst3");
    writeFile (machineData().getChildFile ("Valhalla DSP, LLC/ValhallaRoom/Big.vpreset"), "x");

    // The first search fills the per-plug-in results: one preset for Room and none for Plate.
    ASSERT_EQ (findVendorPresets (room).size(), 1u);
    ASSERT_TRUE (findVendorPresets (plate).empty());

    // Files added after the first search must not show up for either plug-in.
    writeFile (machineData().getChildFile ("Valhalla DSP, LLC/ValhallaRoom/Small.vpreset"), "x");
    writeFile (machineData().getChildFile ("Valhalla DSP, LLC/ValhallaPlate/Big.vpreset"), "x");

    // Both the found preset and the empty result come back as first found, because each plug-in's
    // path was searched once already.
    EXPECT_EQ (findVendorPresets (room).size(), 1u);
    EXPECT_TRUE (findVendorPresets (plate).empty());
}

TEST (VendorPresets, GoodhertzCodesByNameKey)
{
    // The matrix name must map to MM3X rather than MS3X. A name matching no key gives an empty
    // code.
    struct { const char* name; const char* code; } cases[] = {
        { "Ghz MidSide Matrix 3", "MM3X" },   // the matrix row comes before the plain mid-side row
        { "Mid/Side", "MS3X" },
        { "Vulf Compressor (Stereo)", "VC3X" },
        { "Compressor", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getGoodhertzCode (c.name), c.code) << c.name;
}

// A processing instruction followed by text made the framework's parser loop
// for ever on the thread that read the file.
TEST (VendorPresets, AnInstructionAmongElementsIsRefusedWithoutHanging)
{
    pointMachineRootAtTemp();
    writeFile (wavesFile(), "<PresetChunkXMLTree><?x?>y" + wavesPreset (" Name=\"Hall\"", "H-Reverb") + "</PresetChunkXMLTree>");

    std::vector<PresetCandidate> found;
    // finishesWithin fails the test after 10 seconds rather than hanging. The whole file is
    // refused, so even the valid Hall preset is not found.
    ASSERT_TRUE (finishesWithin (10000, [&] { found = findVendorPresets (plugin ("Waves", "H-Reverb")); }));
    EXPECT_TRUE (found.empty());
}

// The nesting the readers allow, read as the parsers read it.
TEST (VendorPresets, NestingLimits)
{
    pointMachineRootAtTemp();
    const auto waves = [] (int depth)
    {
        // The root is level 1 and the a elements add depth - 1 levels, so the deepest nesting is
        // exactly depth. The Preset subtree is shallower than that.
        writeFile (wavesFile(), "<PresetChunkXMLTree>" + wavesPreset (" Name=\"Hall\"", "H-Reverb")
                                    + nested ("<a>", "</a>", depth - 1) + "</PresetChunkXMLTree>");
        std::vector<PresetCandidate> found;
        // Read through addWavesPresets directly because findVendorPresets keeps its first result
        // per plug-in, and the second call would return it unread.
        addWavesPresets (wavesFile(), plugin ("Waves", "H-Reverb"), found);
        return found.size();
    };

    EXPECT_EQ (waves (varlo::xml::maxDepth), 1u);
    EXPECT_EQ (waves (varlo::xml::maxDepth + 1), 0u);

    const auto json = [] (int depth)
    {
        // The presets are four levels down.
        writeFile (goodhertzFile(), R"({"MM3X": {"sections": [{"presets": [{"name": "Wide", "values": {"a": "1"}}]}]}, "x": )"
                                        + nested ("[", "]", depth - 1) + "}");
        return varlo::roll::readPresetJson (goodhertzFile()).isObject();
    };

    EXPECT_TRUE (json (varlo::json::maxDepth));
    EXPECT_FALSE (json (varlo::json::maxDepth + 1));
}

// What the JSON guard lets through reads as the framework reads it; text the
// framework refuses is refused as well.
TEST (VendorPresets, TheJsonGuardTakesWhatTheFrameworkTakes)
{
    // The framework accepts single quotes, a trailing comma, trailing text and escaped surrogate
    // pairs. The guard's result must serialise to the same text as the framework's.
    for (const juce::String text : { R"({"a": -1.5e3, "b": [true, false, null], "c": 'it\'s', "d": "\u00e9\n\"", "e": [1, ], "f": {}})",
                                     "[ 12345678901234, -  7, 0.5E-2 ]",
                                     "\n [[[[\"x\"]]], {\"k\": {\"l\": []}}] trailing text",
                                     "[\"\\ud83d\\ude00\", '\\/']" })
    {
        juce::var framework;
        ASSERT_TRUE (juce::JSON::parse (text, framework).wasOk()) << text;
        EXPECT_EQ (juce::JSON::toString (varlo::json::parse (text)), juce::JSON::toString (framework)) << text;
    }

    // An empty text, a bare number, a missing comma, a single-quoted key, an unclosed string, a
    // missing colon, a misspelled literal and a short escape. The framework fails or gives void on
    // each, and the guard must return void.
    for (const juce::String text : { "", "1", "[1 2]", "{'a': 1}", "[\"open", "[1, {\"a\" 1}]", "[tru]", "[\"\\u12\"]" })
    {
        juce::var framework;
        EXPECT_TRUE (juce::JSON::parse (text, framework).failed() || framework.isVoid()) << text;
        EXPECT_TRUE (varlo::json::parse (text).isVoid()) << text;
    }
}
