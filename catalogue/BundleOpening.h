#pragma once

#include "catalogue/StopPredicate.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The one road to the plug-in types inside a VST3 bundle: from the catalogue
// cache while the bundle is unchanged on disk, else by opening it, through a
// helper process when one can be used, or in the host's own process on the
// message thread. Free functions; none throws.
namespace varlo::catalogue
{
    // Opens the bundle in this process on the message thread. A caller on
    // another thread posts the work there and waits, asking `shouldStop`
    // every 100 ms; when it gives up it gets an empty list, and the posted
    // work still runs later and its answer is dropped.
    juce::Array<juce::PluginDescription> findAllTypesOnMessageThread (const juce::String& bundlePath,
                                                                      const StopPredicate& shouldStop);

    // The time-out of one helper request in ms (VARLO_SCAN_TIMEOUT_MS, read
    // anew at each call), 5000 to 600000.
    int getScanTimeoutMs();

    // Opens the bundle through helper connection `helperIndex`, or in process
    // when there is no such connection or no helper can be used. A helper
    // that fails on the bundle by itself costs the bundle a strike, sets
    // `helperFailed` and gives an empty list. A request the host ends (the
    // caller is going, or the helpers are killed) gives an empty list and
    // costs nothing; a caller that is going has nothing opened in process.
    juce::Array<juce::PluginDescription> openBundle (const juce::String& bundlePath, int helperIndex,
                                                     bool& helperFailed, const StopPredicate& shouldStop);

    // The types of the bundle: from the catalogue cache while its entry has
    // the bundle's current modification time (`fromCache` true), else opened
    // and stored in the cache. A quarantined bundle is not opened and gives
    // an empty list; nothing is stored after a helper failure or when the
    // caller wants to stop.
    juce::Array<juce::PluginDescription> getBundleTypes (const juce::String& bundlePath, bool& fromCache,
                                                         const StopPredicate& shouldStop, int helperIndex);
}
