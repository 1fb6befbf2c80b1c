#include "catalogue/BundleOpening.h"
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
// one bundle at a time, so the single in-flight file is enough. Should the bundle take the process down inside the
// framework's call, the in-flight file stays behind and names it at the next
// start.
void openHere (const juce::String& path, Shared& shared)
{
    const auto inflight = getInflightFile();
    inflight.getParentDirectory().createDirectory();
    files::replaceWithText (inflight, path);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);

    inflight.deleteFile();

    // The bundle came back, whatever it held.
    clearStrike (path);

    varloLog ("scan: loaded " + platform::fileNameOf (path) + " -> " + typeCount (found.size()));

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

bool wantsToStop (const StopPredicate& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

// The types, or nothing when the bundle was not opened for this caller: it
// gave up waiting, or the message thread takes no more work.
std::optional<Types> openInProcess (const juce::String& path, const StopPredicate& shouldStop)
{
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
        if (wantsToStop (shouldStop))
            return std::nullopt;

    return shared->types;
}

std::optional<Types> open (const juce::String& path, int helperIndex, bool& helperFailed,
                           const StopPredicate& shouldStop)
{
    helperFailed = false;

    if (helperIndex < 0 || helperIndex >= scan::helperCount())
        return openInProcess (path, shouldStop);

    auto result = scan::scanBundle (helperIndex, path, getScanTimeoutMs(), shouldStop);

    switch (result.status)
    {
        case scan::ScanStatus::opened:
            varloLog ("scan: opened " + platform::fileNameOf (path) + " -> " + typeCount (result.types.size()));
            clearStrike (path);
            return std::move (result.types);

        case scan::ScanStatus::helperFailed:
            recordHelperStrike (path);
            helperFailed = true;
            return Types();

        case scan::ScanStatus::noHelper:
            break;
    }

    // A caller that gave up while its helper was being started gets nothing.
    if (wantsToStop (shouldStop))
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
    const auto key = cacheKey (bundlePath);
    const auto modTime = juce::File (bundlePath).getLastModificationTime().toMilliseconds();

    {
        const juce::ScopedLock sl (pluginCacheLock);
        loadPluginCache();

        // Nothing else is asked of a current entry, not even quarantine.
        if (const auto entry = pluginCache.find (key); entry != pluginCache.end() && entry->second.modTime == modTime)
        {
            fromCache = true;
            return entry->second.types;
        }
    }

    fromCache = false;

    if (isQuarantined (bundlePath))
        return {};

    // Opened without pluginCacheLock: two callers that miss on the same
    // bundle both open it, and the later store wins.
    bool helperFailed = false;
    const auto types = open (bundlePath, helperIndex, helperFailed, shouldStop);

    // Neither a failure nor an answer the caller no longer wants is kept, so
    // the bundle is tried again later.
    if (! types.has_value() || helperFailed || wantsToStop (shouldStop))
        return types.value_or (Types());

    const juce::ScopedLock sl (pluginCacheLock);
    pluginCache[key] = { modTime, *types };
    pluginCacheDirty = true;
    return *types;
}
}
