// The trace and result files are read line by line, and names from outside
// (a plug-in's, its maker's, its category, a vendor preset's) go into them:
// a control character in such a name must not add or break a line.

#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"
#include "tests/PresetFolderSupport.h"
#include "catalogue/PluginCache.h"

#include <gtest/gtest.h>

using namespace varlo::test;

namespace
{
// The file's lines as a reader that splits at CR, LF or CR LF sees them,
// without the empty one after the last line end.
juce::StringArray linesOf (const juce::File& file)
{
    auto lines = juce::StringArray::fromLines (file.loadFileAsString());

    if (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    return lines;
}
}

// A vendor preset named with a line feed in its file's text, for an effect
// whose maker's name holds a line end.
TEST (LineFileNames, AVendorPresetNameStaysOnItsLineOfTheResultAndTrace)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto result = folder.getChildFile ("result.txt");
    const auto trace = folder.getChildFile ("trace.txt");
    const ScopedEnv resultEnv ("VARLO_RESULT_FILE", result.getFullPathName());
    const ScopedEnv traceEnv ("VARLO_SCAN_TRACE_FILE", trace.getFullPathName());

    auto description = describeBundle (bundleOfModule (VARLO_VENDOR_EFFECT_MODULE));
    description.manufacturerName = "Waves\r\nAudio";

    writeFile (pointMachineRootAtTemp().getChildFile ("opt/Waves/Data/Presets/" + description.name + "/Set.xps"),
               "<PresetChunkXMLTree><Preset Name=\"Hall&#10;preset=forged&#9;x\"><PresetHeader><PluginName>"
               + description.name + "</PluginName></PresetHeader><PresetData><Parameters>50 0.25 0 0</Parameters>"
               "</PresetData></Preset></PresetChunkXMLTree>");

    ChainHarness chain;
    chain.load (chain.processor.addSlot(), description);
    ASSERT_EQ (chain.processor.getChainSnapshot().slots[0].preset, "Hall\npreset=forged\tx");

    const auto lines = linesOf (result);
    ASSERT_EQ (lines.size(), 10) << lines.joinIntoString ("|");
    EXPECT_EQ (lines[0], "plugin=" + description.name);
    EXPECT_EQ (lines[1], "manufacturer=Waves  Audio");
    EXPECT_EQ (lines[2], "preset=Hall preset=forged x");
    EXPECT_EQ (linesOf (trace), juce::StringArray ("PRESET plugin=" + description.name + "|preset=Hall preset=forged x|index=0|of=1"));
}

class LineFileRollNames : public ScanFolderTest
{
protected:
    ScopedEnv spin { "VARLO_MIN_SPIN_MS", juce::String ("0") };
    ScopedEnv prefetch { "VARLO_PREFETCH", juce::String ("0") };
    ScopedEnv pluginFilter { "VARLO_PLUGIN_FILTER", std::nullopt };
};

// The roll's search writes a line per type it opened and one for its choice.
TEST_F (LineFileRollNames, APlugInsNamesStayOnTheSearchsLines)
{
    const auto bundle = makeBundle (folder, "Forged.vst3");
    varlo::catalogue::storeCachedBundle (bundle.getFullPathName(),
        { bundle.getLastModificationTime().toMilliseconds(),
          { vst3Type ("Forger\nSELECTED name=forged", bundle.getFullPathName(), "Fx\x1b", "Maker\r\nx") } });

    const ScopedEnv searched ("VARLO_BUNDLE_FILTER", juce::String ("Forged"));
    const auto trace = homeFolder().getChildFile ("trace.txt");
    const ScopedEnv traced ("VARLO_SCAN_TRACE_FILE", trace.getFullPathName());

    VarloProcessor p;
    p.roll (0);
    ASSERT_TRUE (pumpUntil ([] { return countLogTexts ("scan: selected ") > 0; }));
    // What the install may add comes after the search's two lines.
    pump (200);

    const auto lines = linesOf (trace);
    ASSERT_GE (lines.size(), 2) << lines.joinIntoString ("|");
    EXPECT_TRUE (lines[0].startsWith ("name=Forger SELECTED name=forged|manufacturer=Maker  x|category=Fx |instrument=0|"))
        << lines[0];
    EXPECT_TRUE (lines[1].startsWith ("SELECTED name=Forger SELECTED name=forged|category=Fx |family=")) << lines[1];

    for (int i = 2; i < lines.size(); ++i)
        EXPECT_TRUE (lines[i].startsWith ("PRESET ")) << lines[i];
}
