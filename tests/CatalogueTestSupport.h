#pragma once

#include "tests/ChildRun.h"
#include "tests/TestSupport.h"
#include "processor/VarloProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <sys/types.h>

namespace varlo::test
{
// The texts of the log records written so far, without time and thread tag.
juce::StringArray logTexts();

// Makes an empty bundle folder `name` in `folder` (creating both), with the
// given modification time when one is given.
juce::File makeBundle (const juce::File& folder, const juce::String& name,
                       std::optional<juce::Time> modified = std::nullopt);

// Copies a test bundle (given by its module, Name.vst3/Contents/<machine>-linux/Name.so)
// into a folder of the test's HOME.
juce::File installBundle (const char* module, const juce::String& folderName);
// A copy of a test effect's bundle as "name.vst3" in `folder`, its module
// renamed with it, so the walk and the catalogue see a bundle of its own.
juce::File copyBundle (Effect, const juce::File& folder, const juce::String& name);

// Makes `folder` (created) the only scan folder, without the standard ones.
void useOnlyFolder (const juce::File& folder);

// The sandboxed home folder.
juce::File homeFolder();

// How many log texts written so far start with `prefix`.
int countLogTexts (const juce::String& prefix);

// Waits for one more "list: catalogue complete - " line than there was when
// it was made, with the processor's catalogue job ended.
class CatalogueCompletion
{
public:
    CatalogueCompletion();
    bool wait (VarloProcessor&, int timeoutMs = 20000) const;

private:
    int start;
};

// A test whose process has a sandbox of its own and the folder "effects" in
// it as its only scan folder.
class ScanFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File sandbox, folder;
};

// A VST3 description as opening a bundle would give it.
juce::PluginDescription vst3Type (const juce::String& name, const juce::String& bundlePath,
                                  const juce::String& category = "Fx",
                                  const juce::String& maker = "Maker");

// The file's bytes as text, a byte-order mark kept ("" when there is no file).
juce::String bytesOf (const juce::File&);

// The log texts of a host that died while it opened a bundle in its own
// process: the first strike, and the quarantine naming the quarantine file.
juce::String hostDeathStrikeText (const juce::String& bundlePath);
juce::String hostDeathQuarantineText (const juce::String& bundlePath, const juce::String& quarantineFile);

// One run of the stand-in host (varlo_bundle_opener) with the given
// arguments, without core dumps, sharing this process's HOME. A child still
// running when the object goes is killed and reaped.
class OpenerRun : public ChildRun
{
public:
    explicit OpenerRun (const juce::StringArray& arguments);
};

// The line a process logs when it first asks for a helper and finds none
// beside its executable.
extern const juce::String noHelperText;
}
