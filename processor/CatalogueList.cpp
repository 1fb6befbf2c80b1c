// VarloProcessor: the catalogue list the page shows, and the background job
// that fills the catalogue cache batch by batch on the pool thread.

#include "processor/VarloProcessor.h"
#include "processor/ProcessorJob.h"
#include "processor/VarloLog.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/CatalogueJob.h"
#include "catalogue/PluginCache.h"
#include "catalogue/ScannerPool.h"

namespace
{
// One batch of cataloguing. It gives up only when the pool asks it to or the
// processor goes: a chain change must not stop it, or the list would be
// reported complete with bundles left.
class CatalogueJob final : public ProcessorJob
{
public:
    explicit CatalogueJob (VarloProcessor& owner)
        : ProcessorJob ("Varlo catalogue", owner, StopOn::destructionOnly) {}

    JobStatus runJob() override
    {
        if (auto* owner = processor.get(); owner != nullptr && ! shouldExit())
            owner->runCatalogueJob (*this);

        return jobHasFinished;
    }
};
}

void VarloProcessor::requestPluginList()
{
    catalogueRequested = true;
    ++catalogueRequests;
    publishPluginList();

    if (! catalogueRunning.exchange (true))
        startCatalogueJob();
}

void VarloProcessor::rescan()
{
    varlo::catalogue::clearWalkedBundles();
    varloLog ("scan: re-walking the folders on request");
    requestPluginList();
}

ListStatus VarloProcessor::getListStatus() const
{
    ListStatus status;
    status.version = pluginListVersion.load();
    status.remaining = uncataloguedCount.load();
    status.scanning = catalogueRunning.load();

    const juce::ScopedLock sl (listLock);
    status.count = pluginList.size();
    return status;
}

juce::Array<juce::PluginDescription> VarloProcessor::getPluginList() const
{
    const juce::ScopedLock sl (listLock);
    return pluginList;
}

void VarloProcessor::publishPluginList()
{
    // Numbered before the cache is read, and built without the lock: the
    // message thread and the pool thread may both publish, and a list whose
    // build began later may be shown first. An older one must not replace it.
    const auto build = ++listBuilds;
    auto fresh = varlo::catalogue::buildPluginList();

    const juce::ScopedLock sl (listLock);

    if (build < shownListBuild)
        return;

    shownListBuild = build;

    if (fresh.size() == pluginList.size()
        && std::equal (fresh.begin(), fresh.end(), pluginList.begin(),
                       [] (const auto& a, const auto& b) { return a.isDuplicateOf (b); }))
        return;

    pluginList.swapWith (fresh);
    ++pluginListVersion;
}

void VarloProcessor::startCatalogueJob()
{
    pool.addJob (new CatalogueJob (*this), true);
}

void VarloProcessor::runCatalogueJob (const ProcessorJob& job)
{
    if (! catalogueRequested.load())
    {
        catalogueRunning = false;
        return;
    }

    auto* format = dynamic_cast<juce::VST3PluginFormat*> (formatManager.getFormat (0));

    if (format == nullptr)
    {
        catalogueRunning = false;
        return;
    }

    // Requests for the list before this point are served by this batch's walk.
    const auto requestsAtStart = catalogueRequests.load();
    const auto shouldStop = job.stopTest();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    const auto handled = varlo::catalogue::catalogueBundles (*format, varlo::catalogue::helperBatchSize (2, shouldStop),
                                                             shouldStop);

    if (handled > 0 && varlo::scan::helperCount (shouldStop) == 0)
    {
        const auto pause = varlo::catalogue::pacingDelayMs (juce::Time::getMillisecondCounterHiRes() - start, true, shouldStop);
        varlo::catalogue::pauseUnlessStopped (pause, shouldStop);
    }

    // Destruction waits for this job, so the processor is still whole here;
    // it only must not queue more work.
    if (job.shouldStop())
    {
        catalogueRunning = false;
        return;
    }

    publishPluginList();
    uncataloguedCount = varlo::catalogue::countUncataloguedBundles (*format);

    if (handled > 0)
    {
        startCatalogueJob();
        return;
    }

    catalogueRunning = false;

    // A request, rescan or folder change since this batch walked started no
    // job, as this one was still running: there may be more to do. Looked at
    // only once the flag is clear, so that a request after this point starts
    // its own job and one before it is seen here.
    if (catalogueRequests.load() != requestsAtStart)
    {
        if (! catalogueRunning.exchange (true))
            startCatalogueJob();

        return;
    }

    varloLog ("list: catalogue complete - " + juce::String (getListStatus().count) + " plug-in(s)");
}
