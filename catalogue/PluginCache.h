#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string>
#include <vector>

// The catalogue cache: per VST3 bundle, the plug-in types that opening it
// gave, so a bundle is opened again only when it changes on disk. Kept in
// "plugin-cache.xml" in the per-user folder, read once per process and written
// only when something changed.
namespace varlo::catalogue
{
    struct CachedBundle
    {
        juce::int64 modTime = 0;                        // the bundle's time when it was opened, ms since 1970
        juce::Array<juce::PluginDescription> types;     // may be empty: a bundle that gave nothing
    };

    struct CacheReadCounts
    {
        int bundles = 0;    // entries added
        int plugins = 0;    // types added
        int stale = 0;      // entries dropped
    };

    // The map itself, keyed by the bundle path's exact UTF-8 bytes, and its
    // two flags (read in this process, holding something the file does not)
    // are kept inside and reached only through the functions below, each of
    // which takes the cache's lock for itself. The lock may be held while the
    // quarantine's is taken, never the other way round.

    juce::File getPluginCacheFile();

    // The map's key for a bundle: its path as UTF-8, byte for byte.
    std::string cacheKey (const juce::String& bundlePath);

    // Adds the file's entries that still match their bundles on disk; with
    // `vst3Only`, only VST3 descriptions are kept. Entries already in the
    // map stay.
    CacheReadCounts readPluginCacheFile (const juce::File&, bool vst3Only);

    // Once per process: reads the own file, then seeds. Every function below
    // that reads or changes the map runs it first.
    void loadPluginCache();

    // Adds the VST3 entries that the maker's other products have catalogued.
    CacheReadCounts seedPluginCache();

    // Writes the file when the map is dirty; a failed write is logged and
    // the map stays dirty.
    void savePluginCache();

    // Whether the map holds something the file does not.
    bool isPluginCacheDirty();

    // Empties the cache in memory and counts the file as read, so that what
    // is stored next is all the cache holds. For tests, which fill a cache by
    // hand within one process; the file is left as it is.
    void clearPluginCache();

    // The bundle's entry (exact path), if there is one.
    std::optional<CachedBundle> findCachedBundle (const juce::String& bundlePath);

    // Inserts or replaces the bundle's entry and marks the map dirty.
    void storeCachedBundle (const juce::String& bundlePath, const CachedBundle&);

    // One cached plug-in type with the path of the bundle it came from.
    struct CachedType
    {
        juce::String bundlePath;
        juce::PluginDescription description;
    };

    // A copy of every cached type, so callers that only read the catalogue
    // never hold the cache's lock.
    std::vector<CachedType> getCachedTypes();

    // The walked bundles that have no entry, or whose entry's time differs
    // from the bundle's.
    int countUncataloguedBundles (juce::AudioPluginFormat& format);

    // In walk order, at most `maxBundles` of the walked bundles that have no
    // current entry and are not quarantined. Takes pluginCacheLock itself.
    juce::StringArray chooseUncataloguedBundles (const juce::StringArray& walked, int maxBundles);
}
