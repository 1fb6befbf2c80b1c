#pragma once

#include "catalogue/BundleOpening.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Background cataloguing: batches of walked bundles that the catalogue cache
// does not know yet (or that changed on disk) are opened, one worker per
// helper connection, and the sorted list of listable effects is rebuilt from
// the cache. Shared by the catalogue job and the prefetch job.
namespace varlo::catalogue
{
    // What the workers of one batch share.
    struct CatalogueWork
    {
        std::atomic<int> nextIndex { 0 };
        juce::StringArray paths;
        StopPredicate shouldStop;
        std::atomic<int> done { 0 };
    };

    // Opens up to `maxBundles` uncatalogued bundles on as many threads as
    // there are helper connections (the calling thread is the first) and
    // saves the cache. Returns how many bundles the workers handled, whatever
    // their outcome.
    int catalogueBundles (juce::AudioPluginFormat& format, int maxBundles, const StopPredicate& shouldStop);

    // Takes bundles from the work until none is left or the caller gives up;
    // worker `helperIndex` uses that helper connection.
    void catalogueWorker (CatalogueWork& work, int helperIndex);

    // The listable effects of the cached bundles inside the current scan
    // folders, sorted by maker and then name, ignoring case.
    juce::Array<juce::PluginDescription> buildPluginList();

    // For tests that steer what happens while a list is built: called on the
    // building thread at the end of every buildPluginList. Empty by default.
    void setListBuiltHook (std::function<void()>);

    // Bundles per batch: `perHelper` for each helper connection, 1 without
    // helpers. Builds the helper pool on first use (see scan::helperCount).
    int helperBatchSize (int perHelper, const StopPredicate& shouldStop = {});

    // The pause before the next batch, from the batch's own time and whether
    // there are helpers (asked with the caller's stop test).
    int pacingDelayMs (double elapsedMs, bool forCatalogue, const StopPredicate& shouldStop = {});

    // Sleeps for `milliseconds` in short slices, returning early (false) once
    // the caller wants to stop.
    bool pauseUnlessStopped (int milliseconds, const StopPredicate& shouldStop);
}
