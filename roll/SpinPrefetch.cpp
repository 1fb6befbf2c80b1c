// VarloProcessor: the pacing around a roll. The spin holds a rolled effect
// until a minimum time after the roll was asked for; the prefetch picks the
// next roll from the catalogue in the background after an install, and keeps
// cataloguing while nothing else wants the pool.

#include "processor/VarloProcessor.h"
#include "processor/ProcessorJob.h"
#include "processor/Settings.h"
#include "processor/VarloLog.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/CatalogueJob.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "catalogue/ScannerPool.h"
#include "roll/VendorPresetFinders.h"
#include "roll/WeightedPick.h"

#include <limits>

namespace
{
// Follow-on batches of one prefetch job, at most.
constexpr int maxFollowOnBatches = 4000;

int prefetchBatchSize (const varlo::catalogue::StopPredicate& shouldStop)
{
    const auto wanted = varlo::settings::readInt ("VARLO_PREFETCH_BATCH", "0", std::numeric_limits<int>::min(), 64);
    return wanted <= 0 ? varlo::catalogue::helperBatchSize (2, shouldStop) : wanted;
}

// Loads the rolled effect once the spin is over. The framework's timers may
// fire a few milliseconds early (a new timer's first countdown also loses the
// time the timer thread had already waited), so the hold is re-armed until
// the counter has really reached the end of the spin.
void holdSpin (juce::WeakReference<VarloProcessor> weak, int slotId, juce::PluginDescription description,
               int generation, juce::uint32 due)
{
    const auto left = (juce::int32) (due - juce::Time::getMillisecondCounter());

    juce::Timer::callAfterDelay (juce::jmax (1, (int) left),
        [weak = std::move (weak), slotId, description = std::move (description), generation, due]
        {
            auto* p = weak.get();

            if (p == nullptr)
                return;

            if ((juce::int32) (due - juce::Time::getMillisecondCounter()) > 0)
                holdSpin (p, slotId, description, generation, due);
            else
                p->loadIntoSlot (slotId, description, {}, false, generation);
        });
}

class PrefetchJob final : public ProcessorJob
{
public:
    PrefetchJob (VarloProcessor& owner, int rollsWhenQueued)
        : ProcessorJob ("Varlo prefetch", owner), rolls (rollsWhenQueued) {}

    JobStatus runJob() override
    {
        if (auto* owner = processor.get(); owner != nullptr && ! shouldStop())
            owner->runPrefetchJob (*this, rolls);

        return jobHasFinished;
    }

private:
    const int rolls;
};
}

void VarloProcessor::loadAfterSpin (int slotId, const juce::PluginDescription& description, int generation)
{
    {
        const juce::ScopedLock sl (chainLock);
        const auto* slot = findSlot (slotId);

        if (slot == nullptr || slot->generation != generation)
            return;
    }

    const auto spin = varlo::settings::readInt ("VARLO_MIN_SPIN_MS", "1500", 0, 10000);

    // Unsigned, so a wrap of the counter between the roll and now does no
    // harm; signed 64-bit for the rest, so a search longer than the spin
    // loads at once.
    const juce::uint32 elapsed = juce::Time::getMillisecondCounter() - rollStartMs.load();
    const auto remaining = (juce::int64) spin - (juce::int64) elapsed;

    if (remaining <= 0)
    {
        loadIntoSlot (slotId, description, {}, false, generation);
        return;
    }

    varloLog ("roll: holding the spin for " + juce::String (remaining) + "ms before loading");

    holdSpin (juce::WeakReference<VarloProcessor> (this), slotId, description, generation,
              juce::Time::getMillisecondCounter() + (juce::uint32) remaining);
}

void VarloProcessor::schedulePrefetch()
{
    if (! varlo::settings::readSwitch ("VARLO_PREFETCH", "1"))
        return;

    const auto delay = varlo::settings::readInt ("VARLO_PREFETCH_DELAY_MS", "3000", 250, 120000);

    juce::Timer::callAfterDelay (delay,
        [weak = juce::WeakReference<VarloProcessor> (this), generation = jobGeneration.load()]
        {
            if (auto* p = weak.get(); p != nullptr && p->jobGeneration.load() == generation)
                p->startPrefetch();
        });
}

void VarloProcessor::startPrefetch()
{
    {
        const juce::ScopedLock sl (prefetchLock);

        if (prefetchedValid)
            return;
    }

    if (isRolling())
        return;

    if (hostPlaying.load())
    {
        schedulePrefetch();
        return;
    }

    // Counted now, not when the job starts: a roll asked for while this job
    // waits behind other work is queued behind it and must be seen.
    pool.addJob (new PrefetchJob (*this, rollsRequested.load()), true);
}

std::optional<juce::PluginDescription> VarloProcessor::takePrefetchedPick()
{
    std::optional<juce::PluginDescription> pick;
    {
        const juce::ScopedLock sl (prefetchLock);

        if (! prefetchedValid)
            return std::nullopt;

        pick = std::move (prefetched);
        prefetched = {};
        prefetchedValid = false;
    }

    // The pick waited while the folders or the quarantine may have changed.
    const auto folders = varlo::catalogue::getScanFolderFiles();

    if (! varlo::catalogue::isInsideScanFolders (folders, pick->fileOrIdentifier)
        || varlo::catalogue::isQuarantined (pick->fileOrIdentifier))
    {
        varloLog ("roll: dropped the prefetched " + inQuotes (pick->name) + " - its bundle is no longer available");
        return std::nullopt;
    }

    return pick;
}

void VarloProcessor::runPrefetchJob (const ProcessorJob& job, int rollsWhenQueued)
{
    auto* format = dynamic_cast<juce::VST3PluginFormat*> (formatManager.getFormat (0));

    if (format == nullptr)
        return;

    // Prefetching stands aside while the host plays or a slot is rolled: a
    // roll queued behind this job must not wait for the whole catalogue. A
    // helper busy for it is left to its bundle unless the processor is going.
    const auto shouldStop = job.stopTest ([this, &job, rollsWhenQueued]
    {
        return job.shouldStop() || hostPlaying.load() || rollsRequested.load() != rollsWhenQueued;
    });
    const auto batch = prefetchBatchSize (shouldStop);

    varlo::catalogue::catalogueBundles (*format, batch, shouldStop);

    if (shouldStop())
        return;

    auto random = varlo::roll::makeSeededRandom (this);
    const auto uncatalogued = varlo::catalogue::countUncataloguedBundles (*format);
    const auto bundleCount = varlo::catalogue::findBundles (*format).size();
    const auto context = getChainContext (0);

    if (const auto pick = varlo::roll::pickFromCache (random, {}, context, bundleCount, uncatalogued))
    {
        findVendorPresets (*pick);

        if (! job.shouldStop())
        {
            {
                const juce::ScopedLock sl (prefetchLock);
                prefetched = *pick;
                prefetchedValid = true;
            }

            varloLog ("prefetch: next roll is ready - " + inQuotes (pick->name));
        }
    }

    bool handledAny = false;

    for (int counted = 0; counted < maxFollowOnBatches; ++counted)
    {
        if (shouldStop())
            return;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto handled = varlo::catalogue::catalogueBundles (*format, batch, shouldStop);

        if (handled == 0)
        {
            if (shouldStop())
                return;

            if (handledAny)
                varloLog ("cache: catalogue complete - every bundle is known");

            return;
        }

        handledAny = true;
        const auto pause = varlo::catalogue::pacingDelayMs (juce::Time::getMillisecondCounterHiRes() - start, false, shouldStop);

        if (pause > 0 && ! varlo::catalogue::pauseUnlessStopped (pause, shouldStop))
            return;
    }
}
