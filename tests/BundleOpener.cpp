// A stand-in host for the tests: asks for one VST3 bundle's types the way the
// host's background jobs do, from a worker thread while the main thread is the
// message thread where the bundle is opened, so that a bundle which crashes or
// hangs takes this process down and not the test. The per-user folder follows
// HOME.
//
// Usage: varlo_bundle_opener <bundle path>
// Exit codes: 0 answered (opened, from the cache, or quarantined and left
// alone), 2 bad arguments.

#include "catalogue/BundleOpening.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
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
