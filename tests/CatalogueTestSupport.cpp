/*
 * Shared helpers for the catalogue tests: they read the log without its prefixes, build bundle
 * folders under the test's home (empty ones, or copies of real test bundles under new names), and
 * save a single scan folder. CatalogueCompletion counts the "catalogue complete" lines when it is
 * built and later waits for that count to grow while the list is not scanning, so it must be built
 * before the request it waits on. ScanFolderTest's SetUp and TearDown put each test in a fresh
 * sandbox with "effects" as its only folder; the rest give descriptions and expected log texts.
 */
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"
#include "catalogue/ScanFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varlo::test
{
// Keeps what follows the first "] " in each line, which strips the bracketed prefix; a line with
// no "] " becomes an empty string.
juce::StringArray logTexts()
{
    juce::StringArray texts;

    for (const auto& line : logLines())
        texts.add (line.fromFirstOccurrenceOf ("] ", false, false));

    return texts;
}

// Makes only the bundle's folder, with no contents, which is enough for the walk; createDirectory
// also makes missing parents, so nested folders need no setup. The modification time is set only
// when one is given; otherwise the folder keeps its creation time.
juce::File makeBundle (const juce::File& folder, const juce::String& name, std::optional<juce::Time> modified)
{
    const auto bundle = folder.getChildFile (name);
    bundle.createDirectory();

    if (modified)
        bundle.setLastModificationTime (*modified);

    return bundle;
}

juce::File installBundle (const char* module, const juce::String& folderName)
{
    // Climbs three levels from the module file to the folder that holds it as a bundle, and copies
    // that whole folder under its own name.
    const auto source = juce::File (module).getParentDirectory().getParentDirectory().getParentDirectory();
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (folderName);
    const auto target = folder.getChildFile (source.getFileName());
    folder.createDirectory();
    source.copyDirectoryTo (target);
    return target;
}

juce::File copyBundle (Effect effect, const juce::File& folder, const juce::String& name)
{
    const auto source = bundleOf (effect);
    const auto target = folder.getChildFile (name + ".vst3");
    EXPECT_TRUE (source.copyDirectoryTo (target));

    const auto modules = target.getChildFile ("Contents").getChildFile ("x86_64-linux");
    // Renames the module inside the copy to the new name, so each copy carries its own module file
    // as well as its own bundle folder.
    EXPECT_TRUE (modules.getChildFile (source.getFileNameWithoutExtension() + ".so")
                     .moveFileTo (modules.getChildFile (name + ".so")));
    return target;
}

void useOnlyFolder (const juce::File& folder)
{
    folder.createDirectory();
    catalogue::ScanPathSettings settings;
    settings.folders.add (folder.getFullPathName());
    settings.useStandard = false;
    // Turning off the standard folders leaves this folder as the only place walked.
    settings.save();
}

juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

int countLogTexts (const juce::String& prefix)
{
    int n = 0;

    for (const auto& text : logTexts())
        if (text.startsWith (prefix))
            ++n;

    return n;
}

// Counts the completion lines already present, so wait looks only at completions that come after
// construction.
CatalogueCompletion::CatalogueCompletion() : start (countLogTexts ("list: catalogue complete - ")) {}

bool CatalogueCompletion::wait (VarloProcessor& p, int timeoutMs) const
{
    // Both conditions are needed: a completion line can be written while the job is still marked
    // as scanning.
    return pumpUntil ([&] { return countLogTexts ("list: catalogue complete - ") > start && ! p.getListStatus().scanning; },
                      timeoutMs);
}

void ScanFolderTest::SetUp()
{
    // Each test gets a fresh sandbox that TearDown deletes, so bundles, settings and the cache do
    // not carry over between tests.
    sandbox = makeProcessSandbox();
    folder = homeFolder().getChildFile ("effects");
    useOnlyFolder (folder);
}

void ScanFolderTest::TearDown()
{
    sandbox.deleteRecursively();
}

juce::PluginDescription vst3Type (const juce::String& name, const juce::String& bundlePath,
                                  const juce::String& category, const juce::String& maker)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.category = category;
    d.manufacturerName = maker;
    d.version = "1.0.0";
    d.fileOrIdentifier = bundlePath;
    // The id comes from the name's hash, so two descriptions made with the same name share an id.
    d.uniqueId = name.hashCode();
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}

namespace
{
juce::MemoryBlock rawBytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
}

juce::String bytesOf (const juce::File& file)
{
    // Not loadFileAsString, which drops a byte-order mark: a mark the writer
    // should not have written stays in the text and fails the comparison.
    const auto block = rawBytesOf (file);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
}

juce::String hostDeathStrikeText (const juce::String& p)
{
    return "scan: \"" + p + "\" was being catalogued when this host last died. Noted, not blocked - a force-quit looks"
           " the same from here. If it happens again with the same bundle, that bundle is quarantined.";
}

juce::String hostDeathQuarantineText (const juce::String& p, const juce::String& quarantineFile)
{
    return "scan: QUARANTINED \"" + p + "\" - the second time cataloguing it did not return, so it takes this host down"
           " with it. It will not be enumerated again. Delete its line from " + quarantineFile + " to retry it.";
}

OpenerRun::OpenerRun (const juce::StringArray& arguments)
    : ChildRun ([&]
      {
          // The opener's path comes first, followed by the caller's arguments.
          juce::StringArray all (VARLO_BUNDLE_OPENER);
          all.addArray (arguments);
          return all;
      }())
{
}

const juce::String noHelperText = "scan: no helper process found next to the plug-in - bundles will be opened in this process,"
                                  " which is slower and holds the interface while it happens";
}
