// VarloProcessor: the roll job. On the pool thread it chooses an effect for
// one slot, from the catalogue when that is well enough filled, else by
// opening shuffled bundles until a weighted pick is good enough, and posts the
// choice (or the failure) back to the message thread.

#include "processor/VarloProcessor.h"
#include "processor/ProcessorJob.h"
#include "processor/Settings.h"
#include "processor/VarloLog.h"
#include "catalogue/BundleOpening.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/PluginCache.h"
#include "catalogue/PluginFilters.h"
#include "catalogue/ScanFolders.h"
#include "roll/PluginKinds.h"
#include "roll/RollSearchDraws.h"
#include "roll/VendorPresetFinders.h"
#include "roll/VstPresetIndex.h"
#include "roll/WeightedPick.h"

namespace
{
// At most this many bundles are opened by one search without a plug-in filter.
constexpr int maxSearchAttempts = 48;

// Every folder a search looked for, those that do not exist included: the
// walk's own list leaves those out, and a message naming no folder at all
// would not tell the user where to put effects.
juce::String foldersLookedIn()
{
    const auto folders = varlo::catalogue::getScanFoldersAsSet();
    return folders.getNumPaths() > 0 ? folders.toString() : juce::String ("no folder (none is set to be searched)");
}

class RollJob final : public ProcessorJob
{
public:
    RollJob (VarloProcessor& owner, int slot, int slotGeneration)
        : ProcessorJob ("Varlo roll", owner, StopOn::destructionOnly), slotId (slot), generation (slotGeneration) {}

    JobStatus runJob() override
    {
        if (auto* owner = processor.get(); owner != nullptr && ! shouldStop())
            owner->runRollJob (*this, slotId, generation);

        return jobHasFinished;
    }

private:
    const int slotId, generation;
};

void appendTrace (const juce::String& traceFile, const juce::String& line)
{
    if (traceFile.isNotEmpty())
        juce::File (traceFile).appendText (line + "\n", false, false, "\r\n");
}

// The plug-in's names come from outside and the trace is read line by line:
// their control characters go in blanked.
juce::String typeTraceLine (const juce::PluginDescription& d)
{
    return "name=" + withControlsBlanked (d.name) + "|manufacturer=" + withControlsBlanked (d.manufacturerName)
           + "|category=" + withControlsBlanked (d.category)
           + "|instrument=" + juce::String (d.isInstrument ? 1 : 0)
           + "|inputs=" + juce::String (d.numInputChannels) + "|outputs=" + juce::String (d.numOutputChannels);
}

struct RollFilters
{
    juce::String plugin, bundle;

    static RollFilters read()
    {
        RollFilters f;
        f.plugin = varlo::settings::text ("VARLO_PLUGIN_FILTER").trim();
        f.bundle = varlo::settings::text ("VARLO_BUNDLE_FILTER", f.plugin).trim();
        return f;
    }
};

juce::CriticalSection steeringLock;
std::optional<varlo::roll::SearchDraws> steering;

// One generator serves the shuffle and every roulette of a search.
varlo::roll::SearchDraws searchDraws (const void* owner)
{
    {
        const juce::ScopedLock sl (steeringLock);

        if (steering)
            return *steering;
    }

    auto random = std::make_shared<juce::Random> (varlo::roll::makeSeededRandom (owner));
    return { [random] (int count) { return random->nextInt (count); },
             [random] { return random->nextDouble(); } };
}

// The search's acceptance threshold: 0.6 at the first bundle, falling in
// equal steps to 0 at the last one the search may open.
double acceptanceThreshold (int attempt, int attempts)
{
    return (1.0 - (double) attempt / (double) juce::jmax (attempts - 1, 1)) * 0.6;
}
}

void varlo::roll::steerRollSearches (std::optional<SearchDraws> draws)
{
    const juce::ScopedLock sl (steeringLock);
    steering = std::move (draws);
}

void VarloProcessor::queueRollJob (int slotId, int generation)
{
    pool.addJob (new RollJob (*this, slotId, generation), true);
}

void VarloProcessor::postRollResult (int slotId, int generation, std::optional<juce::PluginDescription> chosen,
                                     const juce::String& failure)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VarloProcessor> (this), slotId, generation,
                                      chosen = std::move (chosen), failure]
    {
        auto* p = weak.get();

        if (p == nullptr)
            return;

        if (chosen)
        {
            p->loadAfterSpin (slotId, *chosen, generation);
            return;
        }

        // A failure from an older roll must not mark a slot that a newer
        // roll or a pick has filled since.
        if (p->isSlotCurrent (slotId, generation))
            p->setSlotState (slotId, slotError, failure);
    });
}

void VarloProcessor::runRollJob (const ProcessorJob& job, int slotId, int generation)
{
    const auto current = [&] { return ! job.shouldStop() && isSlotCurrent (slotId, generation); };

    if (! current())
        return;

    auto* format = dynamic_cast<juce::VST3PluginFormat*> (formatManager.getFormat (0));

    if (format == nullptr)
        return;

    // Built here, off the message thread, so the install finds it ready.
    getVstPresetIndex();

    const auto context = getChainContext (slotId);
    const auto history = varlo::roll::getRollHistory();
    const auto bundleCount = varlo::catalogue::findBundles (*format).size();
    const auto uncatalogued = varlo::catalogue::countUncataloguedBundles (*format);

    if (const auto filters = RollFilters::read(); filters.bundle.isEmpty())
    {
        auto random = varlo::roll::makeSeededRandom (this);

        if (const auto pick = varlo::roll::pickFromCache (random, filters.plugin, context, bundleCount, uncatalogued))
        {
            varloLog ("scan: chose " + inQuotes (pick->name) + " from the cache - no enumeration needed");
            findVendorPresets (*pick);
            postRollResult (slotId, generation, *pick, {});
            return;
        }
    }

    auto bundles = varlo::catalogue::findBundles (*format);

    if (bundles.isEmpty())
    {
        postRollResult (slotId, generation, std::nullopt, "No VST3 plug-ins found in " + foldersLookedIn() + ".");
        return;
    }

    const auto draws = searchDraws (this);

    for (int n = bundles.size() - 1; n >= 1; --n)
        bundles.getReference (n).swapWith (bundles.getReference (draws.nextIndex (n + 1)));

    const auto filters = RollFilters::read();
    const auto traceFile = varlo::settings::text ("VARLO_SCAN_TRACE_FILE").trim();

    if (filters.bundle.isNotEmpty())
    {
        juce::StringArray matching;

        for (const auto& path : bundles)
            if (path.containsIgnoreCase (filters.bundle))
                matching.add (path);

        if (! matching.isEmpty())
            bundles = matching;
    }

    std::optional<juce::PluginDescription> accepted, best;
    double bestWeight = -1.0;

    const auto attempts = filters.plugin.isNotEmpty() ? bundles.size() : juce::jmin (bundles.size(), maxSearchAttempts);
    const auto shouldStop = job.stopTest ([&] { return ! current(); });

    for (int attempt = 0; attempt < attempts && ! accepted; ++attempt)
    {
        if (! current())
            return;

        const auto& path = bundles[attempt];
        const auto counter = "[" + juce::String (attempt + 1) + "/" + juce::String (attempts) + "] ";
        varloLog ("scan: enumerating " + counter + path);

        bool fromCache = false;
        const auto types = varlo::catalogue::getBundleTypes (path, fromCache, shouldStop, 0);

        varloLog ("scan: enumerated  " + counter + juce::String (types.size()) + " type(s)" + (fromCache ? " (cached)" : ""));

        for (const auto& type : types)
            appendTrace (traceFile, typeTraceLine (type));

        juce::Array<juce::PluginDescription> eligible;

        for (const auto& type : types)
            if (varlo::catalogue::isRollCandidate (type, filters.plugin))
                eligible.add (type);

        if (eligible.isEmpty())
            continue;

        std::vector<double> weights;

        for (const auto& type : eligible)
            weights.push_back (varlo::roll::rollWeight (type, history, context));

        // Every weight is above 0, so the roulette always draws.
        const auto k = varlo::roll::weightedIndexFor (weights, draws.nextUniform());
        const auto w = weights[(size_t) k];

        if (w >= acceptanceThreshold (attempt, attempts))
            accepted = eligible[k];
        else if (! best || w > bestWeight)
        {
            best = eligible[k];
            bestWeight = w;
        }
    }

    // The slot moved on while the last bundle was opened or weighed: there
    // is no one to choose for, so nothing is selected, traced or saved.
    if (! current())
        return;

    if (! accepted)
        accepted = best;

    if (! accepted)
    {
        postRollResult (slotId, generation, std::nullopt, "The roll came up empty - no eligible audio effect was found.");
        return;
    }

    varloLog ("scan: selected " + inQuotes (accepted->name) + " | " + escapeForLog (accepted->manufacturerName) + " | "
              + escapeForLog (accepted->category) + " | " + escapeForLog (accepted->fileOrIdentifier));

    appendTrace (traceFile, "SELECTED name=" + withControlsBlanked (accepted->name)
                                + "|category=" + withControlsBlanked (accepted->category) + "|family="
                                + varlo::roll::getKindName (varlo::roll::kindOf (*accepted)));

    findVendorPresets (*accepted);

    varlo::catalogue::savePluginCache();

    postRollResult (slotId, generation, *accepted, {});
}
