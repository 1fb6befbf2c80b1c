#include "catalogue/PluginCache.h"
#include "processor/StoredFile.h"
#include "catalogue/BundleWalk.h"
#include "catalogue/Quarantine.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"
#include "processor/XmlGuard.h"

#include <map>

namespace varlo::catalogue
{
namespace
{
// The process-wide cache. Only the functions of this file touch it, each
// under pluginCacheLock (a recursive lock, so they may call one another).
juce::CriticalSection pluginCacheLock;
std::map<std::string, CachedBundle> pluginCache;
bool pluginCacheLoaded = false;
bool pluginCacheDirty = false;
}

std::string cacheKey (const juce::String& bundlePath)
{
    return bundlePath.toStdString();
}

namespace
{
// Whether the bundle is still there and unchanged since `modTime`.
bool isCurrent (const juce::String& path, juce::int64 modTime)
{
    if (! platform::isAbsolutePath (path))
        return false;

    const juce::File bundle (path);
    return bundle.exists() && bundle.getLastModificationTime().toMilliseconds() == modTime;
}

void addCounts (CacheReadCounts& total, const CacheReadCounts& more)
{
    total.bundles += more.bundles;
    total.plugins += more.plugins;
    total.stale += more.stale;
}
}

juce::File getPluginCacheFile()
{
    return platform::userFolder().getChildFile ("plugin-cache.xml");
}

CacheReadCounts readPluginCacheFile (const juce::File& file, bool vst3Only)
{
    const juce::ScopedLock sl (pluginCacheLock);
    CacheReadCounts counts;

    if (! file.existsAsFile())
        return counts;

    // Through the XML guard: a cache of another product, or one damaged on
    // disk, is outside text like any other, and the cache lock is held here.
    const auto root = xml::parseFile (file);

    // Any root ending so is taken, which lets the other products' caches in.
    if (root == nullptr || ! root->getTagName().endsWith ("PLUGINCACHE"))
        return counts;

    for (const auto* element : root->getChildWithTagNameIterator ("BUNDLE"))
    {
        const auto path = element->getStringAttribute ("path");
        const auto modTime = element->getStringAttribute ("modTime").getLargeIntValue();

        if (path.isEmpty() || ! isCurrent (path, modTime))
        {
            ++counts.stale;
            continue;
        }

        const auto key = cacheKey (path);

        if (pluginCache.count (key) != 0)
            continue;

        CachedBundle bundle;
        bundle.modTime = modTime;

        for (const auto* pluginXml : element->getChildWithTagNameIterator ("PLUGIN"))
        {
            juce::PluginDescription d;

            if (d.loadFromXml (*pluginXml) && (! vst3Only || d.pluginFormatName == "VST3"))
                bundle.types.add (d);
        }

        ++counts.bundles;
        counts.plugins += bundle.types.size();
        pluginCache.emplace (key, std::move (bundle));
    }

    return counts;
}

void loadPluginCache()
{
    const juce::ScopedLock sl (pluginCacheLock);

    if (pluginCacheLoaded)
        return;

    pluginCacheLoaded = true;

    const auto own = readPluginCacheFile (getPluginCacheFile(), false);

    varloLog ("cache: loaded " + juce::String (own.bundles) + " bundle(s), " + juce::String (own.plugins)
              + " plug-in(s), dropped " + juce::String (own.stale) + " stale");

    // Stale entries dropped here stay in the file until a save for another
    // reason; only a seed that added something makes the cache dirty.
    if (seedPluginCache().bundles > 0)
        pluginCacheDirty = true;
}

CacheReadCounts seedPluginCache()
{
    const juce::ScopedLock sl (pluginCacheLock);
    const auto ownFolder = getPluginCacheFile().getParentDirectory();
    const auto appData = ownFolder.getParentDirectory();

    CacheReadCounts total;

    for (const auto& folder : appData.findChildFiles (juce::File::findDirectories, false, "Ostrel *"))
    {
        if (folder == ownFolder)
            continue;

        const auto counts = readPluginCacheFile (folder.getChildFile ("plugin-cache.xml"), true);

        if (counts.bundles > 0)
            varloLog ("cache: seeded " + juce::String (counts.bundles) + " bundle(s), " + juce::String (counts.plugins)
                      + " plug-in(s) from " + folder.getFileName()
                      + " - already catalogued on this machine, so Varlo does not catalogue them again");

        addCounts (total, counts);
    }

    return total;
}

void savePluginCache()
{
    const juce::ScopedLock sl (pluginCacheLock);

    if (! pluginCacheDirty)
        return;

    juce::XmlElement root ("VARLOPLUGINCACHE");
    root.setAttribute ("version", "1");

    for (const auto& [path, bundle] : pluginCache)
    {
        auto* element = root.createNewChildElement ("BUNDLE");
        element->setAttribute ("path", juce::String::fromUTF8 (path.c_str()));
        element->setAttribute ("modTime", juce::String (bundle.modTime));

        for (const auto& d : bundle.types)
            element->addChildElement (d.createXml().release());
    }

    const auto file = getPluginCacheFile();
    file.getParentDirectory().createDirectory();

    if (files::replaceWithXml (file, root))
        pluginCacheDirty = false;
    else
        varloLog ("cache: FAILED to write " + file.getFullPathName());
}

bool isPluginCacheDirty()
{
    const juce::ScopedLock sl (pluginCacheLock);
    return pluginCacheDirty;
}

std::optional<CachedBundle> findCachedBundle (const juce::String& bundlePath)
{
    const juce::ScopedLock sl (pluginCacheLock);
    loadPluginCache();

    if (const auto entry = pluginCache.find (cacheKey (bundlePath)); entry != pluginCache.end())
        return entry->second;

    return std::nullopt;
}

void clearPluginCache()
{
    const juce::ScopedLock sl (pluginCacheLock);
    pluginCache.clear();
    pluginCacheLoaded = true;
    pluginCacheDirty = false;
}

void storeCachedBundle (const juce::String& bundlePath, const CachedBundle& bundle)
{
    const juce::ScopedLock sl (pluginCacheLock);
    loadPluginCache();
    pluginCache[cacheKey (bundlePath)] = bundle;
    pluginCacheDirty = true;
}

std::vector<CachedType> getCachedTypes()
{
    std::vector<CachedType> result;

    const juce::ScopedLock sl (pluginCacheLock);
    loadPluginCache();

    for (const auto& [path, bundle] : pluginCache)
    {
        const auto bundlePath = juce::String::fromUTF8 (path.c_str());

        for (const auto& d : bundle.types)
            result.push_back ({ bundlePath, d });
    }

    return result;
}

namespace
{
// With pluginCacheLock held: the bundle has no entry, or one from before it
// changed on disk. A bundle quarantined after the walk never gets an entry,
// so it counts as nothing left to do: choosing it again and again would keep
// the catalogue job queueing itself without end. An entry counts as current
// by the same time test as getBundleTypes makes, so a bundle deleted after the
// walk is opened once, stored empty, and is then done as well.
bool needsCataloguing (const juce::String& path)
{
    const auto entry = pluginCache.find (cacheKey (path));
    const auto modTime = juce::File (path).getLastModificationTime().toMilliseconds();
    return (entry == pluginCache.end() || entry->second.modTime != modTime) && ! isQuarantined (path);
}
}

juce::StringArray chooseUncataloguedBundles (const juce::StringArray& walked, int maxBundles)
{
    juce::StringArray chosen;

    const juce::ScopedLock sl (pluginCacheLock);
    loadPluginCache();

    for (const auto& path : walked)
    {
        if (needsCataloguing (path))
            chosen.add (path);

        if (chosen.size() >= maxBundles)
            break;
    }

    return chosen;
}

int countUncataloguedBundles (juce::AudioPluginFormat& format)
{
    const auto bundles = findBundles (format);
    int count = 0;

    const juce::ScopedLock sl (pluginCacheLock);
    loadPluginCache();

    for (const auto& path : bundles)
        if (needsCataloguing (path))
            ++count;

    return count;
}
}
