#include "catalogue/BundleOpening.h"
#include "catalogue/LinePaths.h"
#include "processor/StoredFile.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScannerPool.h"
#include "processor/Platform.h"
#include "processor/Settings.h"
#include "processor/VarloLog.h"

#include <memory>
#include <optional>

namespace varlo::catalogue
{
namespace
{
using Types = juce::Array<juce::PluginDescription>;

// Shared by a waiting caller and the work it posts to the message thread;
// whichever lets go last frees it, so the work may outlive the wait.
struct Shared
{
    juce::WaitableEvent done;   // automatic reset
    Types types;
};

juce::String typeCount (int count)
{
    return juce::String (count) + " type(s)";
}

// Runs on the message thread (or on the caller's, in a process without one),
// one bundle at a time, so one in-flight file for the process is enough; other
// processes keep their own. Should the bundle take the process down inside the
// framework's call, the in-flight file stays behind and names it at the next
// start.
void openHere (const juce::String& path, Shared& shared)
{
    // A file left over by an earlier host death is turned into its strike
    // before this open's file takes its place.
    loadQuarantine();

    const auto inflight = getInflightFile();
    inflight.getParentDirectory().createDirectory();
    const auto guarded = files::replaceWithText (inflight, path);

    if (! guarded)
        varloLog ("scan: FAILED to write " + inflight.getFullPathName() + " - " + inQuotes (path)
                  + " is opened without it, so a crash now costs the bundle no strike");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);

    if (guarded)
        inflight.deleteFile();

    // The bundle came back, whatever it held.
    clearStrike (path);

    varloLog ("scan: loaded " + escapeForLog (platform::fileNameOf (path)) + " -> " + typeCount (found.size()));

    for (const auto* type : found)
        shared.types.add (*type);

    shared.done.signal();
}

class OpenMessage final : public juce::CallbackMessage
{
public:
    OpenMessage (const juce::String& p, std::shared_ptr<Shared> s)
        : path (p), shared (std::move (s))
    {
    }

    void messageCallback() override
    {
        openHere (path, *shared);
    }

private:
    const juce::String path;
    const std::shared_ptr<Shared> shared;
};

// The types, or nothing when the bundle was not opened for this caller: it
// gave up waiting, the message thread takes no more work, or the path cannot
// be recorded as the bundle being opened.
std::optional<Types> openInProcess (const juce::String& path, const StopPredicate& shouldStop)
{
    // Its in-flight file would read back as other paths.
    if (! isFitForLineFile (path, "a bundle"))
        return std::nullopt;

    auto shared = std::make_shared<Shared>();
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        openHere (path, *shared);
        return shared->types;
    }

    // Posting fails once the message loop has been told to quit; the work
    // would never run, so waiting for it would never end.
    if (! (new OpenMessage (path, shared))->post())
        return std::nullopt;

    while (! shared->done.wait (100))
        if (shouldStop())
            return std::nullopt;

    return shared->types;
}

std::optional<Types> open (const juce::String& path, int helperIndex, bool& helperFailed,
                           const StopPredicate& shouldStop)
{
    helperFailed = false;

    const auto helpers = scan::helperCount (shouldStop);

    // A caller that is going gets nothing, not even a bundle opened here.
    if (shouldStop.isGoing())
        return std::nullopt;

    if (helperIndex < 0 || helperIndex >= helpers)
        return openInProcess (path, shouldStop);

    auto result = scan::scanBundle (helperIndex, path, getScanTimeoutMs(), shouldStop);

    switch (result.status)
    {
        case scan::ScanStatus::opened:
            varloLog ("scan: opened " + escapeForLog (platform::fileNameOf (path)) + " -> " + typeCount (result.types.size()));
            clearStrike (path);
            return std::move (result.types);

        case scan::ScanStatus::helperFailed:
            recordHelperStrike (path);
            helperFailed = true;
            return Types();

        case scan::ScanStatus::abandoned:
            varloLog ("scan: the host ended the helper opening " + escapeForLog (platform::fileNameOf (path))
                      + " - no strike");
            return std::nullopt;

        case scan::ScanStatus::noHelper:
            break;
    }

    // A caller that gave up while its helper was being started gets nothing.
    if (shouldStop())
        return std::nullopt;

    // No helper could take it: opened here instead, without a strike.
    return openInProcess (path, shouldStop);
}
}

juce::Array<juce::PluginDescription> findAllTypesOnMessageThread (const juce::String& bundlePath,
                                                                  const StopPredicate& shouldStop)
{
    return openInProcess (bundlePath, shouldStop).value_or (Types());
}

int getScanTimeoutMs()
{
    return settings::readInt ("VARLO_SCAN_TIMEOUT_MS", "60000", 5000, 600000);
}

juce::Array<juce::PluginDescription> openBundle (const juce::String& bundlePath, int helperIndex,
                                                 bool& helperFailed, const StopPredicate& shouldStop)
{
    return open (bundlePath, helperIndex, helperFailed, shouldStop).value_or (Types());
}

juce::Array<juce::PluginDescription> getBundleTypes (const juce::String& bundlePath, bool& fromCache,
                                                     const StopPredicate& shouldStop, int helperIndex)
{
    const auto modTime = juce::File (bundlePath).getLastModificationTime().toMilliseconds();

    // Nothing else is asked of a current entry, not even quarantine.
    if (const auto entry = findCachedBundle (bundlePath); entry.has_value() && entry->modTime == modTime)
    {
        fromCache = true;
        return entry->types;
    }

    fromCache = false;

    if (isQuarantined (bundlePath))
        return {};

    // Opened without the cache's lock: two callers that miss on the same
    // bundle both open it, and the later store wins.
    bool helperFailed = false;
    const auto types = open (bundlePath, helperIndex, helperFailed, shouldStop);

    // Neither a failure nor an answer the caller no longer wants is kept, so
    // the bundle is tried again later.
    if (! types.has_value() || helperFailed || shouldStop())
        return types.value_or (Types());

    storeCachedBundle (bundlePath, { modTime, *types });
    return *types;
}
}
