// A stand-in host for the tests: opens one VST3 bundle in its own process the
// way the host does (quarantine test, in-flight file around the open, strike
// cleared afterwards), so that a bundle which crashes or hangs takes this
// process down and not the test. The per-user folder follows HOME.
//
// Usage: varlo_bundle_opener <bundle path>
// Exit codes: 0 opened, 2 bad arguments, 3 quarantined (not opened).

#include "catalogue/Quarantine.h"
#include "processor/Platform.h"

#include <juce_audio_processors/juce_audio_processors.h>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto path = juce::String::fromUTF8 (argv[1]);

    if (varlo::catalogue::isQuarantined (path))
        return 3;

    varlo::platform::userFolder().createDirectory();
    const auto inflight = varlo::catalogue::getInflightFile();
    inflight.replaceWithText (path, false, false, nullptr);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);

    inflight.deleteFile();
    varlo::catalogue::clearStrike (path);
    return 0;
}
