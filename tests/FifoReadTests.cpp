// A FIFO under the name of a file the system reads (a preset in a VST3 preset
// folder, a per-user file) is not a file to read: opening one for reading
// waits for a writer, for ever, while the reader holds its lock. Each reader
// must pass it over at once. A watchdog lets a blocked reader go, so that a
// reader that waits fails its test instead of hanging it.

#include "tests/PresetFolderSupport.h"
#include "tests/Watchdog.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "processor/Platform.h"
#include "processor/VarloProcessor.h"
#include "roll/RollHistory.h"
#include "roll/VstPresetIndex.h"

#include <gtest/gtest.h>

using namespace varlo::test;

namespace
{
// Reads must not wait at all; the bound only tells waiting from slowness on
// a busy machine.
constexpr int readBoundMs = 10000;

juce::File appData()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File userPresets()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/presets");
}

struct FifoCase
{
    const char* label;
    std::function<juce::File()> fifo;      // where the FIFO is made
    std::function<void()> layOut;          // what else the reader finds
    std::function<juce::String()> read;    // what the reader made of it all
    juce::String expected;
};

class FifoUnderAReadFile : public ::testing::TestWithParam<FifoCase> {};

TEST_P (FifoUnderAReadFile, IsPassedOverWithoutWaiting)
{
    const auto& c = GetParam();
    pointMachineRootAtTemp();
    const auto fifo = c.fifo();
    ASSERT_TRUE (makeFifo (fifo)) << fifo.getFullPathName();

    if (c.layOut != nullptr)
        c.layOut();

    juce::String result;
    EXPECT_TRUE (finishesWithin (readBoundMs, [&] { result = c.read(); }, [&] { releaseFifoReader (fifo); }))
        << "the reader waited on the FIFO";
    EXPECT_EQ (result, c.expected);
}

INSTANTIATE_TEST_SUITE_P (Readers, FifoUnderAReadFile, ::testing::Values (
    FifoCase { "vstPresetIndex",
               [] { return userPresets().getChildFile ("Maker/Plate/Trap.vstpreset"); },
               []
               {
                   juce::MemoryOutputStream header;
                   header << "VST3";
                   header.writeInt (1);
                   header << "0123456789ABCDEF0123456789ABCDEF";
                   writeFile (userPresets().getChildFile ("Maker/Plate/Hall.vstpreset"), header.getMemoryBlock());
               },
               []
               {
                   juce::StringArray names;

                   for (const auto& entry : getVstPresetIndex())
                       names.add (entry.file.getFileName());

                   return names.joinIntoString (",");
               },
               "Hall.vstpreset" },
    FifoCase { "pluginCache",
               [] { return varlo::catalogue::getPluginCacheFile(); }, {},
               [] { return juce::String ((int) varlo::catalogue::getCachedTypes().size()); }, "0" },
    FifoCase { "siblingPluginCache",
               [] { return appData().getChildFile ("Ostrel Sibling/plugin-cache.xml"); }, {},
               [] { return juce::String ((int) varlo::catalogue::getCachedTypes().size()); }, "0" },
    FifoCase { "rollHistory",
               [] { return varlo::roll::getRollHistoryFile(); }, {},
               [] { return juce::String (varlo::roll::getRollHistory().plugins.size()); }, "0" },
    FifoCase { "scanPaths",
               [] { return varlo::catalogue::getScanPathsFile(); }, {},
               []
               {
                   const auto settings = varlo::catalogue::getScanPathSettings();
                   return juce::String (settings.folders.size()) + (settings.useStandard ? " standard" : "");
               },
               "0 standard" },
    FifoCase { "quarantineList",
               [] { return varlo::catalogue::getQuarantineFile(); }, {},
               [] { return juce::String ((int) varlo::catalogue::isQuarantined ("/vst3/Any.vst3")); }, "0" },
    FifoCase { "strikes",
               [] { return varlo::catalogue::getStrikesFile(); }, {},
               []
               {
                   varlo::catalogue::recordHelperStrike ("/vst3/Any.vst3");
                   return juce::String ((int) varlo::catalogue::isQuarantined ("/vst3/Any.vst3"));
               },
               "0" },
    FifoCase { "inflight",
               [] { return varlo::catalogue::getInflightFile(); }, {},
               [] { return juce::String ((int) varlo::catalogue::isQuarantined ("/vst3/Any.vst3")); }, "0" }),
    [] (const auto& info) { return std::string (info.param.label); });
}

// A chain preset is read on the message thread: a FIFO among the presets
// would freeze the host's window.
TEST (FifoUnderAReadFile, AChainPresetIsNotRead)
{
    VarloProcessor p;
    const auto fifo = VarloProcessor::getPresetFile ("Trap");
    ASSERT_TRUE (makeFifo (fifo));

    auto loaded = true;
    EXPECT_TRUE (finishesWithin (readBoundMs, [&] { loaded = p.loadPreset ("Trap"); }, [&] { releaseFifoReader (fifo); }));
    EXPECT_FALSE (loaded);
}

// The one read every reader goes through, on each kind of name it may meet.
TEST (RegularFileRead, ReadsRegularFilesOnly)
{
    const auto folder = tempFile ("kinds");
    const auto regular = folder.getChildFile ("regular.txt");
    writeFile (regular, juce::String ("0123456789"));
    const auto fifo = folder.getChildFile ("fifo.txt");
    ASSERT_TRUE (makeFifo (fifo));
    link (folder.getChildFile ("linked.txt"), regular);

    juce::MemoryBlock bytes;
    EXPECT_TRUE (varlo::platform::readRegularFile (regular, bytes, 10));
    EXPECT_EQ (bytes.toString(), "0123456789");
    EXPECT_FALSE (varlo::platform::readRegularFile (regular, bytes, 9)) << "larger than allowed";
    EXPECT_TRUE (varlo::platform::readRegularFile (folder.getChildFile ("linked.txt"), bytes, 10));
    EXPECT_TRUE (varlo::platform::readRegularFileStart (regular, bytes, 4));
    EXPECT_EQ (bytes.toString(), "0123");

    auto read = true;
    EXPECT_TRUE (finishesWithin (readBoundMs, [&] { read = varlo::platform::readRegularFile (fifo, bytes); },
                                 [&] { releaseFifoReader (fifo); }));
    EXPECT_FALSE (read);

    for (const auto& other : { folder, folder.getChildFile ("missing.txt"), juce::File ("/dev/null") })
        EXPECT_FALSE (varlo::platform::readRegularFile (other, bytes)) << other.getFullPathName();
}
