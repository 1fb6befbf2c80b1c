#pragma once

#include "tests/ChildRun.h"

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
