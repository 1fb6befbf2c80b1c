// Opening bundles: the catalogue cache's answer, the quarantine check, the
// in-process open on the message thread with its in-flight file, callers on
// other threads that wait or give up, and the helper time-out setting. The
// bundles are the project's own test effects (described from their
// moduleinfo.json) and empty bundle folders that the framework cannot load.

#include "catalogue/BundleOpening.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScannerPool.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// The expected first log line, from a cache that loads with nothing in it.
const juce::String cacheLoaded = "cache: loaded 0 bundle(s), 0 plug-in(s), dropped 0 stale";

juce::String loadedLine (const juce::String& fileName, int count)
{
    return "scan: loaded " + fileName + " -> " + juce::String (count) + " type(s)";
}

// Modification time in milliseconds. Cache entries carry this value, and the table cases treat an
// entry whose time differs from the bundle's as no longer current.
juce::int64 timeOf (const juce::File& bundle)
{
    return bundle.getLastModificationTime().toMilliseconds();
}

// Type names only, in the order returned, so comparisons don't depend on the other description
// fields.
juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray names;

    for (const auto& d : types)
        names.add (d.name);

    return names;
}

// A comparable snapshot of one cache entry: its modification time and type names.
struct Entry
{
    juce::int64 modTime = 0;
    juce::StringArray names;

    bool operator== (const Entry&) const = default;
};

// googletest finds this so that a failed comparison of Entry values prints their fields.
void PrintTo (const Entry& e, std::ostream* os)
{
    *os << "{ " << e.modTime << ", " << e.names.joinIntoString (", ") << " }";
}

// Returns nullopt when the cache holds nothing for the bundle's full path.
std::optional<Entry> entryOf (const juce::File& bundle)
{
    const auto cached = findCachedBundle (bundle.getFullPathName());

    if (! cached.has_value())
        return std::nullopt;

    return Entry { cached->modTime, namesOf (cached->types) };
}

// The cache as saved at start, with one entry put in by hand.
void putEntry (const juce::File& bundle, juce::int64 modTime, const juce::String& typeName)
{
    // Saving right after storing leaves the cache clean, so a dirty cache later in the test comes
    // only from the call under test.
    storeCachedBundle (bundle.getFullPathName(), { modTime, { vst3Type (typeName, bundle.getFullPathName()) } });
    savePluginCache();
}

// Waits without pumping the message loop.
bool waitFor (const std::atomic<bool>& flag, int timeoutMs = 10000)
{
    // Polls every 5 ms and returns the flag's last value, so false means the time ran out.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! flag && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    return flag;
}

//==============================================================================
enum class Bundle { gain, unloadable };
enum class Before { none, current, older };    // the cache entry before the call, typed "Cached"
enum class After { none, asBefore, opened };   // the entry after it

// The inputs come first: the bundle, the entry before the call, whether the quarantine and strikes
// files hold the path, and the stop test's answer. Then come the expected fromCache, type names,
// entry after the call and whether an in-process open happened.
struct TypesCase
{
    const char* label;
    Bundle bundle;
    Before before;
    bool quarantined, struck, stopAfterAnswer;

    bool fromCache;
    juce::StringArray names;
    After after;
    bool opened;        // opened in process: one "scan: loaded" line and the strike cleared
};

// Traced: a current entry is answered from the cache even when the bundle is quarantined, so the
// cache is checked first. A quarantined bundle with an older entry returns nothing and keeps that
// entry. A stop request after the open still returns the types but stores nothing.
const std::vector<TypesCase> typesCases {
    { "an unchanged bundle is answered from the cache", Bundle::gain, Before::current, false, true, false,
      true, { "Cached" }, After::asBefore, false },
    { "a quarantined bundle with a current entry is still answered", Bundle::gain, Before::current, true, false, false,
      true, { "Cached" }, After::asBefore, false },
    { "a bundle without an entry is opened and stored", Bundle::gain, Before::none, false, true, false,
      false, { "VarloTestGain" }, After::opened, true },
    { "a changed bundle is opened again and its entry replaced", Bundle::gain, Before::older, false, false, false,
      false, { "VarloTestGain" }, After::opened, true },
    { "a quarantined bundle is neither opened nor stored", Bundle::gain, Before::older, true, false, false,
      false, {}, After::asBefore, false },
    { "a bundle that cannot be loaded is stored empty", Bundle::unloadable, Before::none, false, true, false,
      false, {}, After::opened, true },
    { "a stop request after the answer keeps it out of the cache", Bundle::gain, Before::none, false, true, true,
      false, { "VarloTestGain" }, After::none, true },
};
}

class BundleTypes : public ::testing::TestWithParam<TypesCase> {};

TEST_P (BundleTypes, CacheQuarantineAndOpen)
{
    const auto& c = GetParam();

    // The unloadable bundle is an empty folder named Empty.vst3 under the sandbox home.
    const auto bundle = c.bundle == Bundle::gain
                          ? bundleOf (Effect::gain)
                          : makeBundle (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("plugins"),
                                        "Empty.vst3");
    const auto path = bundle.getFullPathName();
    const auto now = timeOf (bundle);

    // The quarantine and strikes files are written into this folder, so it must exist first.
    userFolder().createDirectory();

    if (c.quarantined)
        getQuarantineFile().replaceWithText (path, false, false, nullptr);

    if (c.struck)
        getStrikesFile().replaceWithText (path, false, false, nullptr);

    // An older entry is five seconds behind the bundle's own time, so it no longer matches the
    // bundle.
    const std::optional<Entry> before = c.before == Before::none ? std::nullopt
                                                                 : std::optional<Entry> ({ c.before == Before::current ? now : now - 5000,
                                                                                           { "Cached" } });
    if (before)
        putEntry (bundle, before->modTime, "Cached");
    else
        loadPluginCache();

    // Starts at the opposite of the expected value, so the check below proves that the call wrote
    // it.
    bool fromCache = ! c.fromCache;
    const auto types = getBundleTypes (path, fromCache, [&] { return c.stopAfterAnswer; }, 0);

    EXPECT_EQ (fromCache, c.fromCache);
    EXPECT_EQ (namesOf (types), c.names);

    // An opened bundle is stored with its current modification time and the returned names; for
    // the unloadable bundle that is an entry with no names.
    const auto expectedAfter = c.after == After::none     ? std::nullopt
                             : c.after == After::asBefore ? before
                                                          : std::optional<Entry> ({ now, c.names });
    EXPECT_EQ (entryOf (bundle), expectedAfter);
    // Only a newly stored entry marks the cache dirty. Answers from the cache, quarantine refusals
    // and stopped opens leave it as saved.
    EXPECT_EQ (isPluginCacheDirty(), c.after == After::opened);

    auto log = juce::StringArray (cacheLoaded);
    // An in-process open logs the no-helper line, then the loaded line with the type count, which
    // is 0 for the empty bundle.
    if (c.opened)
        log.addArray ({ noHelperText, loadedLine (bundle.getFileName(), c.names.size()) });
    EXPECT_EQ (logTexts(), log);

    // An in-process open clears the bundle's strike; without an open, a strike written beforehand
    // stays.
    EXPECT_EQ (bytesOf (getStrikesFile()), c.struck ? (c.opened ? "" : path) : "");
    // The in-flight file must not remain after the call, whether or not an open happened.
    EXPECT_FALSE (getInflightFile().exists());
}

INSTANTIATE_TEST_SUITE_P (Table, BundleTypes, ::testing::ValuesIn (typesCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
TEST (ScanTimeout, ReadAtEveryCallAndClamped)
{
    // Unset gives 60000, and values are clamped to 5000..600000. Leading spaces, a plus sign and
    // trailing text such as "ms" are accepted. Text without a number gives the floor, and
    // 4294967296, one past the 32-bit range, gives the ceiling rather than a wrapped small value.
    const struct { std::optional<juce::String> value; int ms; } cases[] {
        { std::nullopt, 60000 },
        { "90000", 90000 },
        { "4000", 5000 },
        { "5000", 5000 },
        { "600000", 600000 },
        { "700000", 600000 },
        { "  90000ms", 90000 },
        { "+90000", 90000 },
        { "-90000", 5000 },
        { "ms", 5000 },
        { "", 5000 },
        { "4294967296", 600000 },
        { "99999999999999999999999", 600000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.value_or ("(unset)"));
        // Sets or unsets the variable for this iteration only, so each case shows that every call
        // reads it again.
        const ScopedEnv env ("VARLO_SCAN_TIMEOUT_MS", c.value);
        EXPECT_EQ (getScanTimeoutMs(), c.ms);
    }
}

//==============================================================================
TEST (OpenBundle, WithoutAHelperConnectionEveryIndexOpensInProcess)
{
    // No helper processes are connected in these tests, so every open runs in this process.
    ASSERT_EQ (varlo::scan::helperCount(), 0);

    const auto path = bundleOf (Effect::gain).getFullPathName();

    for (const int index : { -1, 0, 1 })
    {
        SCOPED_TRACE (index);
        // Starts true so the check below proves that openBundle clears it.
        bool helperFailed = true;
        EXPECT_EQ (namesOf (openBundle (path, index, helperFailed, {})), juce::StringArray ("VarloTestGain"));
        EXPECT_FALSE (helperFailed);
    }

    const auto opened = loadedLine ("VarloTestGain.vst3", 1);
    // The no-helper line is logged once for the three opens, then one loaded line per open.
    EXPECT_EQ (logTexts(), juce::StringArray (noHelperText, opened, opened, opened));

    // Storing is the cache's caller's business.
    EXPECT_EQ (entryOf (bundleOf (Effect::gain)), std::nullopt);
}

TEST (InProcessOpen, OnTheMessageThreadRunsAtOnceWithoutAskingTheStopTest)
{
    int asked = 0;
    // Called on the message thread itself, the open runs directly and never consults the stop
    // test.
    const auto types = findAllTypesOnMessageThread (bundleOf (Effect::latency).getFullPathName(),
                                                    [&] { ++asked; return true; });

    EXPECT_EQ (namesOf (types), juce::StringArray ("VarloTestLatency"));
    EXPECT_EQ (asked, 0);
    EXPECT_FALSE (getInflightFile().exists());
    // Lines written on the message thread carry the "[msg ] " tag.
    EXPECT_TRUE (logContains ("[msg ] " + loadedLine ("VarloTestLatency.vst3", 1)));
}

TEST (InProcessOpen, CallersOnOtherThreadsWaitWhileTheMessageThreadOpens)
{
    struct Caller
    {
        Caller (const juce::File& b) : bundle (b) {}

        juce::File bundle;
        juce::Array<juce::PluginDescription> types;
        bool fromCache = true;
        std::atomic<bool> done { false };
    };

    Caller callers[] { bundleOf (Effect::gain), bundleOf (Effect::mono) };
    std::vector<std::thread> threads;

    // Each thread gets a reference to its own caller and passes its index as the last argument.
    // Both wait until this thread, pumped below, has run their opens.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back ([&c = callers[i], i]
        {
            c.types = getBundleTypes (c.bundle.getFullPathName(), c.fromCache, [] { return false; }, i);
            c.done = true;
        });

    // This thread is the message thread, so it must pump for the posted opens to run; the threads
    // are joined only after pumping stops.
    const auto allDone = pumpUntil ([&] { return callers[0].done && callers[1].done; });

    for (auto& t : threads)
        t.join();

    ASSERT_TRUE (allDone);

    EXPECT_EQ (namesOf (callers[0].types), juce::StringArray ("VarloTestGain"));
    EXPECT_EQ (namesOf (callers[1].types), juce::StringArray ("VarloTestMono"));

    for (const auto& c : callers)
    {
        EXPECT_FALSE (c.fromCache);
        EXPECT_EQ (entryOf (c.bundle), std::optional<Entry> ({ timeOf (c.bundle), namesOf (c.types) }));
        EXPECT_TRUE (logContains ("[msg ] " + loadedLine (c.bundle.getFileName(), 1)));
    }

    // Both entries were stored but not saved, so the cache is left dirty.
    EXPECT_TRUE (isPluginCacheDirty());
    EXPECT_FALSE (getInflightFile().exists());
}

TEST (InProcessOpen, ACallerThatGivesUpGetsNothingAndTheOpenStillRunsLater)
{
    const auto bundle = bundleOf (Effect::gain);
    const auto path = bundle.getFullPathName();

    userFolder().createDirectory();
    // A strike written beforehand shows when the open really runs: it is still there after the
    // caller gives up and is cleared only after pumping.
    getStrikesFile().replaceWithText (path, false, false, nullptr);

    std::atomic<int> asked { 0 };
    std::atomic<bool> done { false };
    juce::Array<juce::PluginDescription> types;
    bool fromCache = true;

    // This thread is the message thread and does not pump while the caller
    // waits, so the open cannot happen before the caller has given up.
    std::thread caller ([&]
    {
        // The stop test always answers true, so the caller gives up after asking at least once and
        // returns empty types.
        types = getBundleTypes (path, fromCache, [&] { ++asked; return true; }, 0);
        done = true;
    });

    const auto gaveUp = waitFor (done);
    caller.join();
    ASSERT_TRUE (gaveUp);

    EXPECT_TRUE (types.isEmpty());
    EXPECT_FALSE (fromCache);
    EXPECT_GE (asked.load(), 1);
    EXPECT_EQ (entryOf (bundle), std::nullopt);
    EXPECT_FALSE (getInflightFile().exists());
    // No loaded line yet: the open was posted but hasn't run.
    EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, noHelperText));

    // The posted open runs to the end once the message thread gets to it; its
    // answer is dropped.
    ASSERT_TRUE (pumpUntil ([] { return logContains (loadedLine ("VarloTestGain.vst3", 1)); }));
    EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, noHelperText, loadedLine ("VarloTestGain.vst3", 1)));
    EXPECT_EQ (bytesOf (getStrikesFile()), "");
    EXPECT_FALSE (getInflightFile().exists());
    EXPECT_EQ (entryOf (bundle), std::nullopt);
    // The late answer is dropped: nothing is stored and the cache stays clean.
    EXPECT_FALSE (isPluginCacheDirty());
}

// Once the message loop has been told to quit, nothing posted to it runs. A
// caller without a stop test must not wait for ever, and the bundle it could
// not open must not be stored as holding nothing. Run in a process of its own,
// as the quit cannot be taken back.
TEST (InProcessOpenDeathTest, AfterTheMessageLoopQuitsACallerIsNotLeftWaiting)
{
    // The threadsafe style runs the death test by starting the test program again, so the child
    // doesn't inherit this process's threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const auto bundle = bundleOf (Effect::gain);

    // Exit code 1 means the caller didn't return within ten seconds. Code 2 means it returned but
    // something was opened, stored, logged or left behind, and 0 means it returned empty and
    // touched nothing.
    EXPECT_EXIT (
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();

            std::atomic<bool> done { false };
            juce::Array<juce::PluginDescription> types;
            bool fromCache = true;

            std::thread caller ([&]
            {
                // An empty stop test leaves the caller no way to give up on its own.
                types = getBundleTypes (bundle.getFullPathName(), fromCache, {}, 0);
                done = true;
            });

            // This process's own sandbox goes with it, as the exit skips main's cleanup.
            const auto leave = [] (int code)
            {
                juce::File::getSpecialLocation (juce::File::userHomeDirectory).getParentDirectory().deleteRecursively();
                ::_exit (code);
            };

            if (! waitFor (done))
                leave (1);

            caller.join();

            const auto sound = types.isEmpty() && ! fromCache && ! entryOf (bundle).has_value()
                               && ! getInflightFile().exists() && ! logContains ("scan: loaded");
            leave (sound ? 0 : 2);
        },
        ::testing::ExitedWithCode (0), "");
}

//==============================================================================
namespace
{
// One starting state of the in-flight file, and the outcome expected from the first open in a
// process.
struct InflightCase
{
    const char* label;
    std::optional<juce::String> leftOver;   // the in-flight file when the process starts
    bool blocked;                           // a folder stands where the in-flight file goes
    juce::String prefix;                    // put before the test effect's path
    juce::StringArray names;
    std::function<juce::StringArray (const juce::String& path)> log;
    // The expected content of the strikes file after the open.
    juce::String strikes;
};

// A path as a process that died mid-open would have left it in the in-flight file.
const juce::String died = "/plugins/Died.vst3";

// Traced: a leftover path earns that bundle a strike before the first open, which then goes ahead.
// A folder where the file goes makes the write fail, but the bundle is still opened and logged. A
// path with a line break is refused, logged with the break written as \n, and returns no types.
const std::vector<InflightCase> inflightCases {
    { "a host death left over is settled before the first open", died, false, "",
      { "VarloTestGain" },
      [] (const juce::String&) { return juce::StringArray (hostDeathStrikeText (died), loadedLine ("VarloTestGain.vst3", 1)); },
      died },
    { "an in-flight file that cannot be written is reported", {}, true, "",
      { "VarloTestGain" },
      [] (const juce::String& path)
      {
          return juce::StringArray ("scan: FAILED to write " + getInflightFile().getFullPathName() + " - \"" + path
                                        + "\" is opened without it, so a crash now costs the bundle no strike",
                                    loadedLine ("VarloTestGain.vst3", 1));
      },
      "" },
    { "a path with a line break is not opened", {}, false, "/home/evil\n",
      {},
      [] (const juce::String& path)
      { return juce::StringArray ("scan: refusing a bundle with a control character in its path: " + path.replace ("\n", "\\n")); },
      "" },
};
}

class InflightFile : public ::testing::TestWithParam<InflightCase> {};

TEST_P (InflightFile, IsSettledWrittenOrRefusedBeforeTheOpen)
{
    const auto& c = GetParam();
    const auto path = c.prefix + bundleOf (Effect::gain).getFullPathName();

    userFolder().createDirectory();

    if (c.leftOver)
        getInflightFile().replaceWithText (*c.leftOver, false, false, nullptr);

    if (c.blocked)
        getInflightFile().getChildFile ("keep").create();

    // The first catalogue call of this process.
    const auto types = findAllTypesOnMessageThread (path, {});

    EXPECT_EQ (namesOf (types), c.names);
    EXPECT_EQ (logTexts(), c.log (path));
    EXPECT_EQ (bytesOf (getStrikesFile()), c.strikes);
    // Checks for a file only: in the blocked case the folder is still there.
    EXPECT_EQ (getInflightFile().existsAsFile(), false);
}

INSTANTIATE_TEST_SUITE_P (Table, InflightFile, ::testing::ValuesIn (inflightCases),
                          [] (const auto& info) { return testName (info.param.label); });
