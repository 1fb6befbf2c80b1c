// The catalogue cache: the reader on small files, the load with its seed from
// the maker's other products, the save, and the count of what still needs
// opening, on real bundle folders under the test's HOME.

#include "catalogue/BundleWalk.h"
#include "catalogue/PluginCache.h"
#include "catalogue/ScanFolders.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"
#include "tests/Watchdog.h"

#include <gtest/gtest.h>

#include <map>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// Exercises the plug-in catalogue cache from both its file side and its memory side. Tests write
// cache XML into files and call readPluginCacheFile, loadPluginCache, seedPluginCache,
// savePluginCache or countUncataloguedBundles. They then check the returned counts, the entries
// that findCachedBundle finds, the log lines and the dirty flag. The string helpers build the XML
// by hand so that broken variants can be spliced in. readBack parses a saved file on its own, so a
// save is checked without going through the cache that wrote it.
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File appData()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

// Returns milliseconds, the unit the modTime attribute is written in. An entry counts as current
// only when its time equals this value, so timeOf minus 1000 stands for a changed bundle.
juce::int64 timeOf (const juce::File& f)
{
    return f.getLastModificationTime().toMilliseconds();
}

// vst3Type builds the description and the format is overridden afterwards. The XML is written on
// one line without a header so that it can sit inside a BUNDLE element.
juce::String pluginXml (const juce::String& name, const juce::String& bundlePath, const juce::String& format = "VST3")
{
    auto d = vst3Type (name, bundlePath);
    d.pluginFormatName = format;
    return d.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// The path is inserted without XML escaping, so this works only for paths with no quote, ampersand
// or angle bracket, which holds for the fixture's paths.
juce::String bundleXml (const juce::File& bundle, juce::int64 modTime, const juce::StringArray& plugins = {})
{
    return "<BUNDLE path=\"" + bundle.getFullPathName() + "\" modTime=\"" + juce::String (modTime) + "\">"
           + plugins.joinIntoString ("") + "</BUNDLE>";
}

// The CR LF after the declaration matches what a save writes. The root parameter lets tests try
// other root names against the reader's rule for them.
juce::String cacheXml (const juce::String& body, const juce::String& root = "VARLOPLUGINCACHE")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + root + " version=\"1\">" + body + "</" + root + ">";
}

// Returns the sentinel "<no entry>" when the path has no entry and an empty array for an entry
// with no types, so the tables can tell the two apart.
juce::StringArray namesOf (const juce::File& bundle)
{
    const auto cached = findCachedBundle (bundle.getFullPathName());

    if (! cached.has_value())
        return { "<no entry>" };

    juce::StringArray names;
    for (const auto& d : cached->types)
        names.add (d.name);

    return names;
}

// What a saved cache file holds, read back without the process's cache: per
// bundle path, its types.
std::map<juce::String, juce::Array<juce::PluginDescription>> readBack (const juce::File& file)
{
    // Entries that share a path merge under one key, and types that fail loadFromXml are dropped.
    // A file that does not parse gives an empty map.
    std::map<juce::String, juce::Array<juce::PluginDescription>> bundles;
    const auto root = juce::parseXML (file);

    if (root != nullptr)
        for (const auto* bundle : root->getChildWithTagNameIterator ("BUNDLE"))
        {
            auto& types = bundles[bundle->getStringAttribute ("path")];

            for (const auto* plugin : bundle->getChildWithTagNameIterator ("PLUGIN"))
            {
                juce::PluginDescription d;
                if (d.loadFromXml (*plugin))
                    types.add (d);
            }
        }

    return bundles;
}

juce::StringArray namesIn (const std::map<juce::String, juce::Array<juce::PluginDescription>>& bundles, const juce::File& bundle)
{
    juce::StringArray names;
    // at throws std::out_of_range for a path the file lacks, which fails the test with an
    // exception rather than an assertion.
    for (const auto& d : bundles.at (bundle.getFullPathName()))
        names.add (d.name);
    return names;
}

// Two bundles whose times the cache entries below must match.
struct Fixture
{
    // Alpha is two hours old and Beta one hour old, so their times differ. Gone is never created,
    // so any entry for it is stale.
    juce::File a = makeBundle (home().getChildFile ("plugins"), "Alpha.vst3",
                               juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));
    juce::File b = makeBundle (home().getChildFile ("plugins"), "Beta.vst3",
                               juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    juce::File gone = home().getChildFile ("plugins/Gone.vst3");
};

//==============================================================================
struct ReadCase
{
    const char* label;
    std::function<juce::String (const Fixture&)> text;
    bool vst3Only;
    // These are the expected counts from readPluginCacheFile: bundles taken, plug-in types taken,
    // and entries dropped as stale.
    int bundles, plugins, stale;
    juce::StringArray namesA, namesB;       // "<no entry>" when the bundle has none
};

const juce::StringArray none { "<no entry>" };

// A bundle listed twice keeps only its first entry, and a lower-case bundle tag is still accepted.
// The root must end in upper-case PLUGINCACHE exactly. Deep nesting, even when it follows a stray
// quote, makes the reader refuse the whole file with nothing counted. With vst3Only set, other
// formats are dropped, but their bundle stays as an empty entry.
const std::vector<ReadCase> readCases {
    { "valid entries", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("A1", f.a.getFullPathName()), pluginXml ("A2", f.a.getFullPathName()) })
                         + bundleXml (f.b, timeOf (f.b), { pluginXml ("B1", f.b.getFullPathName()) })); },
      false, 2, 3, 0, { "A1", "A2" }, { "B1" } },
    { "deleted bundle is stale", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.gone, 0, { pluginXml ("G", f.gone.getFullPathName()) })
                         + bundleXml (f.a, timeOf (f.a), { pluginXml ("A1", f.a.getFullPathName()) })); },
      false, 1, 1, 1, { "A1" }, none },
    { "changed bundle is stale", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a) - 1000, { pluginXml ("A1", f.a.getFullPathName()) })); },
      false, 0, 0, 1, none, none },
    { "no plug-ins is an empty entry", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a))); },
      false, 1, 0, 0, {}, none },
    { "first of two entries for a path", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("First", f.a.getFullPathName()) })
                         + bundleXml (f.a, timeOf (f.a), { pluginXml ("Second", f.a.getFullPathName()), pluginXml ("Third", f.a.getFullPathName()) })); },
      false, 1, 1, 0, { "First" }, none },
    { "missing path is stale", [] (const Fixture& f)
      { return cacheXml ("<BUNDLE modTime=\"0\"/>" + bundleXml (f.b, timeOf (f.b))); },
      false, 1, 0, 1, none, {} },
    { "missing time is stale", [] (const Fixture& f)
      { return cacheXml ("<BUNDLE path=\"" + f.a.getFullPathName() + "\"/>"); },
      false, 0, 0, 1, none, none },
    { "bundle tag in lower case", [] (const Fixture& f)
      { return cacheXml ("<bundle path=\"" + f.a.getFullPathName() + "\" modTime=\"" + juce::String (timeOf (f.a)) + "\"/>"); },
      false, 1, 0, 0, {}, none },
    { "other elements ignored", [] (const Fixture& f)
      { return cacheXml ("<NOTE/>" + bundleXml (f.a, timeOf (f.a), { "<OTHER/>", pluginXml ("A1", f.a.getFullPathName()) })); },
      false, 1, 1, 0, { "A1" }, none },
    { "any root ending in PLUGINCACHE", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a)), "OTHERPLUGINCACHE"); },
      false, 1, 0, 0, {}, none },
    { "root with a longer ending", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a)), "PLUGINCACHEX"); },
      false, 0, 0, 0, none, none },
    { "root ending in lower case", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a)), "otherplugincache"); },
      false, 0, 0, 0, none, none },
    { "not XML", [] (const Fixture&) { return juce::String ("not <xml"); },
      false, 0, 0, 0, none, none },
    // Another product's cache is outside text: the XML guard reads it first.
    { "nested deeper than the stack", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a)) + juce::String::repeatedString ("<X>", 200000)); },
      false, 0, 0, 0, none, none },
    { "a quote hiding deep nesting", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a)) + "<X\"" + juce::String::repeatedString ("<X>", 200000)); },
      false, 0, 0, 0, none, none },
    { "only VST3 kept when asked", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("AU", f.a.getFullPathName(), "AudioUnit"), pluginXml ("V", f.a.getFullPathName()) })
                         + bundleXml (f.b, timeOf (f.b), { pluginXml ("Lv2", f.b.getFullPathName(), "LV2") })); },
      true, 2, 1, 0, { "V" }, {} },
    { "every format kept otherwise", [] (const Fixture& f)
      { return cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("AU", f.a.getFullPathName(), "AudioUnit"), pluginXml ("V", f.a.getFullPathName()) })); },
      false, 1, 2, 0, { "AU", "V" }, none },
};
}

class CacheReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P (CacheReader, TakesWhatStillMatchesTheBundles)
{
    const auto& c = GetParam();
    const Fixture f;
    const auto file = home().getChildFile ("cache.xml");
    // The text is written with no line-ending conversion and no header bytes, so malformed text
    // reaches the reader byte for byte.
    file.replaceWithText (c.text (f), false, false, nullptr);

    const auto counts = readPluginCacheFile (file, c.vst3Only);

    EXPECT_EQ (counts.bundles, c.bundles);
    EXPECT_EQ (counts.plugins, c.plugins);
    EXPECT_EQ (counts.stale, c.stale);
    EXPECT_EQ (namesOf (f.a), c.namesA);
    EXPECT_EQ (namesOf (f.b), c.namesB);
    // Entries read from the file already match the disk, so a read alone never leaves work for a
    // save.
    EXPECT_FALSE (isPluginCacheDirty());
}

// Test names come from the labels through testName.
INSTANTIATE_TEST_SUITE_P (Table, CacheReader, ::testing::ValuesIn (readCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (CacheReader, AnEntryAlreadyInMemoryStaysAndIsNotCounted)
{
    const Fixture f;
    const auto file = home().getChildFile ("cache.xml");
    file.replaceWithText (cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("From file", f.a.getFullPathName()) })));

    // An entry already in memory is kept over the file's entry for the same path. The file's entry
    // is counted neither as loaded nor as stale.
    storeCachedBundle (f.a.getFullPathName(), { timeOf (f.a), { vst3Type ("In memory", f.a.getFullPathName()) } });

    const auto counts = readPluginCacheFile (file, false);
    EXPECT_EQ (counts.bundles, 0);
    EXPECT_EQ (counts.stale, 0);
    EXPECT_EQ (namesOf (f.a), juce::StringArray ("In memory"));
}

// A processing instruction among the elements made the framework's parser
// loop for ever, with the cache lock held that every install takes.
TEST (CacheReader, AnInstructionAmongElementsIsRefusedWithoutHanging)
{
    const Fixture f;
    const auto file = home().getChildFile ("cache.xml");
    // The instruction and a stray character come before the first bundle, and the whole file is
    // refused.
    file.replaceWithText (cacheXml (bundleXml (f.a, timeOf (f.a))).replace ("<BUNDLE", "<?x?>9<BUNDLE"));

    // These -1 values remain only if the read never returned.
    CacheReadCounts counts { -1, -1, -1 };
    // finishesWithin runs the read under the watchdog with a limit of 10000, so a looping parser
    // fails this test instead of stalling the run.
    ASSERT_TRUE (finishesWithin (10000, [&] { counts = readPluginCacheFile (file, false); }));
    EXPECT_EQ (counts.bundles, 0);
    EXPECT_EQ (namesOf (f.a), none);
}

//==============================================================================
TEST (CacheLoad, LoadsOnceAndLogsTheCountsEvenWithoutAFile)
{
    loadPluginCache();
    // The second call does nothing, which is why the log holds a single line.
    loadPluginCache();

    // Even with no cache file, the load logs its counts, all zero.
    EXPECT_EQ (logTexts(), juce::StringArray ("cache: loaded 0 bundle(s), 0 plug-in(s), dropped 0 stale"));
    EXPECT_TRUE (getCachedTypes().empty());
    EXPECT_FALSE (isPluginCacheDirty());
}

TEST (CacheLoad, StaleEntriesAreDroppedWithoutMakingTheCacheDirty)
{
    const Fixture f;
    userFolder().createDirectory();
    // The entry for gone carries the time 12345, which no file on disk matches, so it is dropped.
    getPluginCacheFile().replaceWithText (cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("A1", f.a.getFullPathName()), pluginXml ("A2", f.a.getFullPathName()) })
                                                    + bundleXml (f.gone, 12345)));
    const auto before = bytesOf (getPluginCacheFile());

    loadPluginCache();
    // A save writes only when the cache is dirty, and dropping stale entries does not set the
    // flag, so the file's bytes stay the same.
    savePluginCache();

    EXPECT_EQ (logTexts(), juce::StringArray ("cache: loaded 1 bundle(s), 2 plug-in(s), dropped 1 stale"));
    EXPECT_FALSE (isPluginCacheDirty());
    EXPECT_EQ (bytesOf (getPluginCacheFile()), before) << "a load alone writes nothing";
}

TEST (CacheLoad, SeedsFromTheOtherProductsFoldersAndSavesTheMergedCache)
{
    const Fixture f;
    const auto c = makeBundle (home().getChildFile ("plugins"), "Gamma.vst3");
    const auto d = makeBundle (home().getChildFile ("plugins"), "Delta.vst3");

    userFolder().createDirectory();
    getPluginCacheFile().replaceWithText (cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("Own A", f.a.getFullPathName()) })));

    const auto writeCache = [] (const juce::String& folderName, const juce::String& text)
    {
        const auto folder = appData().getChildFile (folderName);
        folder.createDirectory();
        folder.getChildFile ("plugin-cache.xml").replaceWithText (text);
    };

    // Only folders whose names match the seed pattern are read, so the third folder's bundle d is
    // never seeded. In the first folder, a is skipped because it is already catalogued, b gives
    // its one VST3 type, and gone is stale. Each matching folder therefore seeds one bundle with
    // one plug-in.
    writeCache ("Ostrel Other", cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("Their A", f.a.getFullPathName()) })
                                          + bundleXml (f.b, timeOf (f.b), { pluginXml ("B AU", f.b.getFullPathName(), "AudioUnit"),
                                                                             pluginXml ("B", f.b.getFullPathName()) })
                                          + bundleXml (f.gone, 1),
                                          "OTHERPLUGINCACHE"));
    writeCache ("ostrel lower", cacheXml (bundleXml (c, timeOf (c), { pluginXml ("C", c.getFullPathName()) })));
    writeCache ("Other Maker", cacheXml (bundleXml (d, timeOf (d), { pluginXml ("D", d.getFullPathName()) })));

    loadPluginCache();

    EXPECT_EQ (namesOf (f.a), juce::StringArray ("Own A")) << "the own entry is never replaced by a seed";
    EXPECT_EQ (namesOf (f.b), juce::StringArray ("B")) << "only VST3 types are seeded";
    EXPECT_EQ (namesOf (d), none);

    // The framework matches the folder pattern ignoring case, here too.
    EXPECT_EQ (namesOf (c), juce::StringArray ("C"));

    auto log = logTexts();
    ASSERT_EQ (log.size(), 3);
    EXPECT_EQ (log[0], "cache: loaded 1 bundle(s), 1 plug-in(s), dropped 0 stale");

    // The seed folders come in the order the folder lists them.
    log.remove (0);
    // The seed lines are sorted before they are compared, so the check does not depend on which
    // folder is read first.
    log.sort (false);
    EXPECT_EQ (log, juce::StringArray (
        "cache: seeded 1 bundle(s), 1 plug-in(s) from Ostrel Other - already catalogued on this machine, so Varlo does not catalogue them again",
        "cache: seeded 1 bundle(s), 1 plug-in(s) from ostrel lower - already catalogued on this machine, so Varlo does not catalogue them again"));
    // Seeded entries are not yet in the own file, so the cache stays dirty until the save.
    EXPECT_TRUE (isPluginCacheDirty());

    savePluginCache();
    EXPECT_FALSE (isPluginCacheDirty());

    const auto saved = readBack (getPluginCacheFile());
    // Three paths are saved: a from the own file, and b and c from the seeds.
    EXPECT_EQ (saved.size(), 3u);
    EXPECT_EQ (namesIn (saved, f.a), juce::StringArray ("Own A"));
    EXPECT_EQ (namesIn (saved, f.b), juce::StringArray ("B"));
}

TEST (CacheLoad, TheSeedSkipsTheOwnFolder)
{
    const Fixture f;
    userFolder().createDirectory();
    getPluginCacheFile().replaceWithText (cacheXml (bundleXml (f.a, timeOf (f.a), { pluginXml ("Own A", f.a.getFullPathName()) })));

    // The own folder holds the own cache file, which the seed skips. With no other folders
    // present, nothing is seeded and nothing is logged.
    const auto counts = seedPluginCache();

    EXPECT_EQ (counts.bundles, 0);
    EXPECT_TRUE (logTexts().isEmpty());
}

//==============================================================================
TEST (CacheSave, WritesNothingUntilDirty)
{
    loadPluginCache();
    savePluginCache();
    // Nothing is dirty after a plain load, so no file is created.
    EXPECT_FALSE (getPluginCacheFile().exists());

    const Fixture f;
    // Even an entry with no types makes the cache dirty, so this save writes the file.
    storeCachedBundle (f.a.getFullPathName(), { timeOf (f.a), {} });
    savePluginCache();
    EXPECT_TRUE (getPluginCacheFile().existsAsFile());
}

TEST (CacheSave, WritesEveryEntryInByteOrderWithCrLfAndReadsBack)
{
    const auto folder = home().getChildFile ("plugins");
    const auto upper = makeBundle (folder, "Zed.vst3", juce::Time::getCurrentTime() - juce::RelativeTime::hours (3));
    const auto lower = makeBundle (folder, "alpha.vst3", juce::Time::getCurrentTime() - juce::RelativeTime::hours (4));
    // Mid is stored with no types, to show that an empty entry survives the round trip.
    const auto empty = makeBundle (folder, "Mid.vst3");

    auto typeOfLower = vst3Type ("Alpha Verb", lower.getFullPathName(), "Fx|Reverb", "Alpha Co");
    typeOfLower.lastFileModTime = lower.getLastModificationTime();

    storeCachedBundle (lower.getFullPathName(), { timeOf (lower), { typeOfLower } });
    storeCachedBundle (upper.getFullPathName(), { timeOf (upper), { vst3Type ("Zed", upper.getFullPathName()) } });
    storeCachedBundle (empty.getFullPathName(), { timeOf (empty), {} });
    EXPECT_TRUE (isPluginCacheDirty());

    savePluginCache();
    EXPECT_FALSE (isPluginCacheDirty());

    const auto text = bytesOf (getPluginCacheFile());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // The first line feed must come right after the first carriage return.
    EXPECT_EQ (text.indexOf ("\n"), text.indexOf ("\r\n") + 1);
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
    EXPECT_TRUE (text.contains ("<VARLOPLUGINCACHE version=\"1\">"));

    // Byte order: upper-case "Mid" and "Zed" come before lower-case "alpha".
    const auto at = [&text] (const juce::File& bundle)
    {
        return text.indexOf ("<BUNDLE path=\"" + bundle.getFullPathName() + "\" modTime=\"" + juce::String (timeOf (bundle)) + "\"");
    };

    EXPECT_GE (at (empty), 0);
    EXPECT_GT (at (upper), at (empty));
    // Paths are compared by byte value. 'M' (0x4D) and 'Z' (0x5A) sort before 'a' (0x61), so the
    // order is Mid, Zed, alpha.
    EXPECT_GT (at (lower), at (upper));

    const auto saved = readBack (getPluginCacheFile());
    EXPECT_EQ (saved.size(), 3u);
    const auto& back = saved.at (lower.getFullPathName());
    ASSERT_EQ (back.size(), 1);
    // Besides the duplicate check, category and maker are compared one by one.
    EXPECT_TRUE (back[0].isDuplicateOf (typeOfLower));
    EXPECT_EQ (back[0].category, "Fx|Reverb");
    EXPECT_EQ (back[0].manufacturerName, "Alpha Co");
    EXPECT_TRUE (saved.at (empty.getFullPathName()).isEmpty());
}

TEST (CacheSave, AFailedWriteIsLoggedAndTriedAgainAtTheNextSave)
{
    // A folder with something in it where the file should be.
    getPluginCacheFile().getChildFile ("keep").create();

    const auto bundle = makeBundle (home().getChildFile ("plugins"), "Alpha.vst3");
    storeCachedBundle (bundle.getFullPathName(), { timeOf (bundle), {} });

    // The write fails because a non-empty folder sits at the file's path. The cache stays dirty,
    // so the next save tries again and logs the failure again.
    savePluginCache();
    EXPECT_TRUE (isPluginCacheDirty());
    savePluginCache();

    const auto line = "cache: FAILED to write " + getPluginCacheFile().getFullPathName();
    // The leading load line shows that a save made before any load loads the cache first.
    EXPECT_EQ (logTexts(), juce::StringArray ("cache: loaded 0 bundle(s), 0 plug-in(s), dropped 0 stale", line, line));

    getPluginCacheFile().deleteRecursively();
    // With the folder gone, the retried write succeeds and clears the flag.
    savePluginCache();
    EXPECT_FALSE (isPluginCacheDirty());
    EXPECT_TRUE (getPluginCacheFile().existsAsFile());
}

//==============================================================================
TEST (Uncatalogued, CountsBundlesWithoutAnEntryForTheirExactPathAndTime)
{
    const Fixture f;
    const auto folder = home().getChildFile ("plugins");
    const auto c = makeBundle (folder, "Gamma.vst3");
    ScanPathSettings { { folder.getFullPathName() }, false }.save();

    const auto store = [] (const juce::String& path, juce::int64 modTime) { storeCachedBundle (path, { modTime, {} }); };

    store (f.a.getFullPathName(), timeOf (f.a));
    // This time is one second off Beta's, so Beta counts as uncatalogued.
    store (f.b.getFullPathName(), timeOf (f.b) - 1000);
    // Gamma is stored under a differently cased path. The match is exact, so Gamma still counts as
    // uncatalogued.
    store (folder.getChildFile ("GAMMA.vst3").getFullPathName(), timeOf (c));

    juce::VST3PluginFormat format;
    // The count is two, Beta and Gamma. Alpha matches, and gone does not exist on disk, so it is
    // not counted.
    EXPECT_EQ (countUncataloguedBundles (format), 2);

    store (f.b.getFullPathName(), timeOf (f.b));
    store (c.getFullPathName(), timeOf (c));

    EXPECT_EQ (countUncataloguedBundles (format), 0);
}
