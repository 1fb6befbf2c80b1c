// A stand-in host for the tests: asks for one VST3 bundle's types the way the
// host's background jobs do, from a worker thread while the main thread is the
// message thread where the bundle is opened, so that a bundle which crashes or
// hangs takes this process down and not the test. The per-user folder follows
// HOME.
//
// Usage: varlo_bundle_opener <bundle path>
//        varlo_bundle_opener --helper-failures <path prefix> <count>
//            two helper failures for each of <count> bundles, as a host whose
//            helpers keep failing does, beside other such hosts
// Exit codes: 0 answered (opened, from the cache, or quarantined and left
// alone), 2 bad arguments.

#include "catalogue/BundleOpening.h"
#include "catalogue/Quarantine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

namespace
{
int failHelpers (const juce::String& prefix, int count)
{
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i)
            varlo::catalogue::recordHelperStrike (prefix + juce::String (i) + ".vst3");

    return 0;
}
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    if (argc == 4 && juce::String (argv[1]) == "--helper-failures")
        return failHelpers (juce::String::fromUTF8 (argv[2]), juce::String (argv[3]).getIntValue());

    if (argc != 2)
        return 2;

    const auto path = juce::String::fromUTF8 (argv[1]);
    auto* mm = juce::MessageManager::getInstance();

    std::thread job ([path, mm]
    {
        bool fromCache = false;
        varlo::catalogue::getBundleTypes (path, fromCache, {}, 0);
        mm->stopDispatchLoop();
    });

    mm->runDispatchLoop();
    job.join();
    return 0;
}
