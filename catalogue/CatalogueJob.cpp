/*
 * Opens batches of uncatalogued bundles on worker threads that pull indices from one shared
 * CatalogueWork, with the calling thread as worker 0 and each extra thread bound to its own helper
 * connection, and saves the cache when anything was handled. The sorted effect list is built only
 * from the cache, so it reflects whatever the workers stored.
 */
#include "catalogue/CatalogueJob.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/PluginCache.h"
#include "catalogue/PluginFilters.h"
#include "catalogue/ScanFolders.h"
#include "catalogue/ScannerPool.h"
#include "processor/VarloLog.h"

#include <thread>

namespace varlo::catalogue
{
namespace
{
juce::CriticalSection hookLock;
std::function<void()> listBuiltHook;

void runListBuiltHook()
{
    // Copied under the lock and run outside it, so a hook that blocks or sets a new hook never
    // holds hookLock.
    std::function<void()> hook;
    {
        const juce::ScopedLock sl (hookLock);
        hook = listBuiltHook;
    }

    if (hook != nullptr)
        hook();
}
}

int catalogueBundles (juce::AudioPluginFormat& format, int maxBundles, const StopPredicate& shouldStop)
{
    const auto walked = findBundles (format);

    if (walked.isEmpty())
        return 0;

    CatalogueWork work;
    // A `maxBundles` of zero or less still takes one bundle.
    work.paths = chooseUncataloguedBundles (walked, juce::jmax (1, maxBundles));
    work.shouldStop = shouldStop;

    // One thread per helper, capped by the bundle count: 3 bundles and 4 helpers give 3 threads,
    // and no helpers give 1.
    const auto threads = work.paths.isEmpty() ? 1 : juce::jlimit (1, work.paths.size(), scan::helperCount (shouldStop));

    std::vector<std::thread> extra;

    for (int i = 1; i < threads; ++i)
        extra.emplace_back ([&work, i] { catalogueWorker (work, i); });

    catalogueWorker (work, 0);

    for (auto& t : extra)
        t.join();

    const auto done = work.done.load();

    if (done > 0)
    {
        savePluginCache();
        varloLog ("cache: catalogued " + juce::String (done) + " new bundle(s) in the background");
    }

    return done;
}

void catalogueWorker (CatalogueWork& work, int helperIndex)
{
    // The atomic post-increment hands each index to exactly one worker.
    for (int index = work.nextIndex++; index < work.paths.size(); index = work.nextIndex++)
    {
        if (work.shouldStop())
            return;

        bool fromCache = false;
        getBundleTypes (work.paths[index], fromCache, work.shouldStop, helperIndex);
        // Counted whatever the outcome, an empty or failed open included.
        ++work.done;
    }
}

juce::Array<juce::PluginDescription> buildPluginList()
{
    const auto folders = getScanFolderFiles();
    juce::Array<juce::PluginDescription> list;

    // In the cache's key order, so the same cache always gives the same list.
    for (const auto& cached : getCachedTypes())
        if (isInsideScanFolders (folders, cached.bundlePath) && isListable (cached.description))
            list.add (cached.description);

    // Stable, so types with equal maker and name keep the cache's key order.
    std::stable_sort (list.begin(), list.end(), [] (const auto& a, const auto& b)
    {
        if (const auto byMaker = a.manufacturerName.compareIgnoreCase (b.manufacturerName); byMaker != 0)
            return byMaker < 0;

        return a.name.compareIgnoreCase (b.name) < 0;
    });

    runListBuiltHook();
    return list;
}

void setListBuiltHook (std::function<void()> hook)
{
    const juce::ScopedLock sl (hookLock);
    listBuiltHook = std::move (hook);
}

int helperBatchSize (int perHelper, const StopPredicate& shouldStop)
{
    const auto helpers = scan::helperCount (shouldStop);
    // For example, 2 helpers at 4 each give 8.
    return helpers <= 0 ? 1 : juce::jmax (1, helpers * perHelper);
}

int pacingDelayMs (double elapsedMs, bool forCatalogue, const StopPredicate& shouldStop)
{
    const auto e = (int) elapsedMs;

    if (scan::helperCount (shouldStop) > 0)
        return forCatalogue ? 0 : juce::jlimit (0, 500, e / 8);

    // For example, 3000 ms elapsed without helpers pauses 1500 ms when cataloguing and 3000 ms
    // otherwise; with helpers, the non-catalogue pause is 375 ms.
    return forCatalogue ? juce::jlimit (50, 2000, e / 2)
                        : juce::jlimit (250, 4000, e);
}

bool pauseUnlessStopped (int milliseconds, const StopPredicate& shouldStop)
{
    constexpr int slice = 20;
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (shouldStop())
            return false;

        // Unsigned subtraction keeps this right across a wrap of the millisecond counter.
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

        if (elapsed >= milliseconds)
            return true;

        juce::Thread::sleep (juce::jmin (slice, milliseconds - elapsed));
    }
}
}
