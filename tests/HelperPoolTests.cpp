// The helper pool with real VarloScanner processes (this program has one
// beside it) on real bundles: copies of the test effects that must really be
// loaded to be described, and bundles that crash or hang when opened. The
// requests come from other threads while this thread runs the message loop,
// as the catalogue's workers ask while the host's message thread runs.

#include "catalogue/BundleOpening.h"
#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScannerPool.h"
#include "processor/VarloProcessor.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace varlo::test;
using namespace varlo::catalogue;
namespace scan = varlo::scan;

namespace
{
using Types = juce::Array<juce::PluginDescription>;

const juce::String cacheLoaded = "cache: loaded 0 bundle(s), 0 plug-in(s), dropped 0 stale";

juce::String poolLine()
{
    return "scan: opening bundles in " + juce::String (scan::connectionCountFor (juce::SystemStats::getNumCpus()))
         + " helper process(es) - " + scan::getHelperExecutable();
}

juce::String openedLine (const juce::File& bundle)
{
    return "scan: opened " + bundle.getFileName() + " -> 1 type(s)";
}

juce::String helperStrikeText (const juce::String& p)
{
    return "scan: opening \"" + p + "\" killed the scanner. Noted, not blocked - a DAW quitting mid-scan looks the same"
           " from here. Once more and it is quarantined.";
}

juce::String helperQuarantineText (const juce::String& p)
{
    return "scan: QUARANTINED \"" + p + "\" - the second time opening it killed the scanner. It will not be enumerated"
           " again. Delete its line from " + getQuarantineFile().getFullPathName() + " to retry it.";
}

// The descriptions as text, without the time each was made.
juce::StringArray described (Types types)
{
    juce::StringArray texts;

    for (auto& t : types)
    {
        t.lastInfoUpdateTime = {};
        texts.add (t.createXml()->toString());
    }

    return texts;
}

juce::StringArray describedHere (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    Types types;
    for (const auto* t : found)
        types.add (*t);

    return described (types);
}

Types typesFromAWorker (const juce::File& bundle, int helperIndex = 0)
{
    return offMessageThread ([&]
    {
        bool fromCache = true;
        return getBundleTypes (bundle.getFullPathName(), fromCache, {}, helperIndex);
    });
}

bool waitUntil (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 30000;

    // Once true is enough: a condition on a process can turn back (a zombie
    // seen here may be collected by the pool's own threads a moment later).
    for (;;)
    {
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (5);
    }
}
}

TEST_F (HelperPool, EveryConnectionDescribesAGoodBundleAsAnOpenInThisProcessDoes)
{
    EXPECT_EQ (scan::getHelperExecutable(),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("VarloScanner").getFullPathName());

    const auto n = scan::helperCount();
    ASSERT_EQ (n, scan::connectionCountFor (juce::SystemStats::getNumCpus()));

    const juce::File bundles[] { installLoadingCopy (bundleOf (Effect::gain), "HelperGain"),
                                 installLoadingCopy (bundleOf (Effect::mono), "HelperMono") };

    // All connections at once, each starting its own helper.
    std::vector<Types> results ((size_t) n);
    std::vector<int> failures ((size_t) n, 0);

    offMessageThread ([&]
    {
        std::vector<std::thread> workers;

        for (int i = 0; i < n; ++i)
            workers.emplace_back ([&, i]
            {
                bool failed = true;
                results[(size_t) i] = openBundle (bundles[i % 2].getFullPathName(), i, failed, {});
                failures[(size_t) i] = failed ? 1 : 0;
            });

        for (auto& w : workers)
            w.join();

        return true;
    });

    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (failures[(size_t) i], 0);
        EXPECT_EQ (described (results[(size_t) i]), describedHere (bundles[i % 2]));
        EXPECT_EQ (results[(size_t) i].size(), 1);
    }

    const auto log = logTexts();
    EXPECT_EQ (log[0], poolLine());
    EXPECT_EQ (log.size(), n + 1);
    EXPECT_EQ (helperProcesses().size(), (size_t) n) << "each connection keeps its helper";
}

//==============================================================================
struct CrashCase
{
    const char* label;
    bool crashSetting;      // a good bundle that the helper is told to die on
};

class HelperCrash : public HelperPool, public ::testing::WithParamInterface<CrashCase> {};

TEST_P (HelperCrash, CostsAStrikeAndAHelperAndTheSecondQuarantines)
{
    const auto bad = GetParam().crashSetting ? installLoadingCopy (bundleOf (Effect::gain), "HelperGain")
                                             : installBundle (VARLOTESTCRASH_MODULE, "plugins");
    const auto good = installLoadingCopy (bundleOf (Effect::mono), "HelperMono");
    const auto path = bad.getFullPathName();

    // The time-out is far away: the crash itself ends the request.
    const ScopedEnv timeout ("VARLO_SCAN_TIMEOUT_MS", "600000");
    const ScopedEnv crashOn ("VARLO_SCANNER_CRASH_ON", GetParam().crashSetting ? std::optional<juce::String> ("helpergain")
                                                                                : std::nullopt);

    EXPECT_TRUE (typesFromAWorker (bad).isEmpty());
    EXPECT_EQ (bytesOf (getStrikesFile()), path);
    EXPECT_FALSE (isQuarantined (path));

    // A fresh helper takes the next bundle.
    EXPECT_EQ (described (typesFromAWorker (good)), describedHere (good));

    EXPECT_TRUE (typesFromAWorker (bad).isEmpty());
    EXPECT_TRUE (isQuarantined (path));
    EXPECT_EQ (bytesOf (getQuarantineFile()), path);
    EXPECT_EQ (bytesOf (getStrikesFile()), "");

    EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, poolLine(), helperStrikeText (path), openedLine (good),
                                              helperQuarantineText (path)));
}

INSTANTIATE_TEST_SUITE_P (Table, HelperCrash,
                          ::testing::Values (CrashCase { "a bundle that crashes when opened", false },
                                             CrashCase { "a good bundle the helper is told to die on", true }),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
TEST_F (HelperPool, AHangingBundleTimesOutWithAStrikeAndItsHelperEnded)
{
    const auto hang = installBundle (VARLOTESTHANG_MODULE, "plugins");
    const auto good = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");

    {
        const ScopedEnv timeout ("VARLO_SCAN_TIMEOUT_MS", "1");     // the shortest there is
        const auto seconds = juce::String (getScanTimeoutMs() / 1000);

        // Asked on the message thread, which then does not run the loop, so the
        // ended helper stays uncollected and shows how it ended.
        bool fromCache = true;
        EXPECT_TRUE (getBundleTypes (hang.getFullPathName(), fromCache, {}, 0).isEmpty());

        EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, poolLine(),
                                                  "scan: the helper did not answer for VarloTestHang.vst3 within " + seconds + "s - killing it",
                                                  "scan: helper killed; the next bundle starts a fresh one",
                                                  helperStrikeText (hang.getFullPathName())));
        EXPECT_EQ (bytesOf (getStrikesFile()), hang.getFullPathName());

        // Its message thread never came back, so the host ended it.
        const auto helpers = helperProcesses();
        ASSERT_EQ (helpers.size(), 1u);
        ASSERT_TRUE (waitUntil ([&] { return hasEnded (helpers[0]); }));
        EXPECT_EQ (endingSignalOf (helpers[0]), SIGKILL);

        EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 30000)) << "collected";
    }

    // A good bundle still opens in a fresh helper. It gets the usual time-out:
    // a new helper loading a sanitized effect on a busy machine can take
    // longer than the shortest.
    EXPECT_EQ (described (typesFromAWorker (good)), describedHere (good));
}

TEST_F (HelperPool, ARequestThatCannotBeSentIsOpenedInThisProcessWithoutAStrike)
{
    const auto first = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");
    const auto second = installLoadingCopy (bundleOf (Effect::mono), "HelperMono");

    bool failed = true;
    EXPECT_EQ (offMessageThread ([&] { return openBundle (first.getFullPathName(), 0, failed, {}); }).size(), 1);

    // The helper dies between requests; the message loop is not run, so the
    // pool has not heard of it when the next request goes out.
    const auto helpers = helperProcesses();
    ASSERT_EQ (helpers.size(), 1u);
    ::kill (helpers[0], SIGKILL);
    // Ended whole (its pipe closed with its last thread), or already collected.
    ASSERT_TRUE (waitUntil ([&] { return hasEnded (helpers[0]) || isGone (helpers[0]); }));

    const auto types = openBundle (second.getFullPathName(), 0, failed, {});

    EXPECT_FALSE (failed);
    EXPECT_EQ (described (types), describedHere (second));
    EXPECT_EQ (logTexts(), juce::StringArray (poolLine(), openedLine (first),
                                              "scan: loaded HelperMono.vst3 -> 1 type(s)"));
    EXPECT_FALSE (getStrikesFile().exists());
}

TEST_F (HelperPool, TheLastProcessorGoingEndsAWaitingRequestAndItsHelperWithoutAStrike)
{
    const ScopedEnv timeout ("VARLO_SCAN_TIMEOUT_MS", "600000");
    const auto hang = installBundle (VARLOTESTHANG_MODULE, "plugins");

    auto processor = std::make_unique<VarloProcessor>();

    std::atomic<bool> done { false };
    Types types;

    std::thread request ([&]
    {
        bool fromCache = true;
        types = getBundleTypes (hang.getFullPathName(), fromCache, {}, 0);
        done = true;
    });

    const auto stuck = pumpUntil ([] { return aHelperIsInside ("VarloTestHang.so"); }, 30000);

    if (stuck)
        processor.reset();

    const auto ended = pumpUntil ([&] { return done.load(); }, 30000);

    if (! ended)
        scan::killHelpers();

    request.join();
    ASSERT_TRUE (stuck);
    ASSERT_TRUE (ended);

    // Ended by the host, not by the bundle: nothing is held against it.
    EXPECT_TRUE (types.isEmpty());
    EXPECT_TRUE (logContains ("scan: the host ended the helper opening VarloTestHang.vst3 - no strike"));
    EXPECT_FALSE (logContains (helperStrikeText (hang.getFullPathName())));
    EXPECT_FALSE (getStrikesFile().exists());
    EXPECT_FALSE (isQuarantined (hang.getFullPathName()));
    EXPECT_EQ (findCachedBundle (hang.getFullPathName()), std::nullopt);
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 30000));
}

TEST_F (HelperPool, ACallerThatGivesUpWhileItsHelperStartsGetsNothingAndNothingIsOpened)
{
    const auto bundle = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");
    scan::helperCount();

    // This thread is the message thread and does not run the loop until the
    // caller has given up, so the helper's start cannot have happened.
    std::atomic<bool> done { false };
    Types types;
    bool failed = true;

    std::thread caller ([&]
    {
        types = openBundle (bundle.getFullPathName(), 0, failed, [] { return true; });
        done = true;
    });

    const auto gaveUp = waitUntil ([&] { return done.load(); });
    caller.join();
    ASSERT_TRUE (gaveUp);

    EXPECT_TRUE (types.isEmpty());
    EXPECT_FALSE (failed);

    // What was posted for it comes to nothing: no helper, no open here.
    pump (500);
    EXPECT_TRUE (helperProcesses().empty());
    EXPECT_EQ (logTexts(), juce::StringArray (poolLine()));
    EXPECT_FALSE (getStrikesFile().exists());
}

//==============================================================================
// A helper that cannot run: one that is not the helper at all (started bare
// it exits with status 0, not 1), and one that stops being able to run after
// the pool found it. Run in a copy of this program in a folder of its own,
// with its own VarloScanner, as the real one beside this program is shared
// with the other tests.
class HelperLaunch : public ::testing::TestWithParam<bool> {};

TEST_P (HelperLaunch, AHelperThatCannotRunIsLeftAloneAndTheBundleOpensHereWithoutAStrike)
{
    const auto runsAtFirst = GetParam();
    const auto copy = copyOfThisProgram ([runsAtFirst] (const juce::File& helper)
    {
        return runsAtFirst ? juce::File (VARLO_SCANNER).copyFileTo (helper)
                           : helper.replaceWithText ("#!/bin/sh\nexit 0\n");
    });
    ASSERT_TRUE (copy.existsAsFile());

    const auto helper = copy.getSiblingFile ("VarloScanner");

    const auto childLog = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("child.log");
    const ScopedEnv log ("VARLO_LOG_FILE", childLog.getFullPathName());

    ChildRun child ({ copy.getFullPathName(), "--gtest_filter=HelperPool.DISABLED_WithAHelperThatCannotRun",
                      "--gtest_also_run_disabled_tests" });

    ASSERT_TRUE (child.waitForEnd (120000));
    EXPECT_TRUE (child.exitedWith (0));

    const auto startFailure = "scan: could not start the helper at " + helper.getFullPathName()
                            + " - falling back to opening bundles in this process";
    EXPECT_EQ (childLog.loadFileAsString().contains (startFailure), runsAtFirst);
    EXPECT_EQ (childLog.loadFileAsString().contains (noHelperText), ! runsAtFirst);
}

INSTANTIATE_TEST_SUITE_P (Table, HelperLaunch, ::testing::Bool(),
                          [] (const auto& info) { return info.param ? "StopsRunningOnceFound" : "NotTheHelper"; });

// The copy's side: the helper beside it either never passed as one, or is
// made unrunnable here once the pool is built.
TEST_F (HelperPool, DISABLED_WithAHelperThatCannotRun)
{
    const auto bundle = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");
    const auto helper = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("VarloScanner");
    const auto opened = "scan: loaded HelperGain.vst3 -> 1 type(s)";

    if (scan::helperCount() == 0)
    {
        EXPECT_EQ (described (typesFromAWorker (bundle)), describedHere (bundle));
        EXPECT_EQ (logTexts(), juce::StringArray (noHelperText, cacheLoaded, opened));
    }
    else
    {
        ASSERT_EQ (scan::helperCount(), scan::connectionCountFor (juce::SystemStats::getNumCpus()));
        ASSERT_TRUE (helper.setExecutePermission (false));

        EXPECT_EQ (described (typesFromAWorker (bundle)), describedHere (bundle));
        EXPECT_EQ (logTexts(), juce::StringArray (poolLine(), cacheLoaded,
                                                  "scan: could not start the helper at " + helper.getFullPathName()
                                                      + " - falling back to opening bundles in this process",
                                                  opened));
    }

    EXPECT_FALSE (getStrikesFile().exists());
    EXPECT_TRUE (helperProcesses().empty());
}

TEST_F (HelperPool, AHelperStartAskedForBeforeTheHelpersAreKilledDoesNotHappen)
{
    const auto bundle = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");
    scan::helperCount();

    std::atomic<bool> done { false }, waiting { false };
    Types types;
    bool failed = true;

    // Its stop test is first asked once it has waited for the message thread.
    std::thread caller ([&]
    {
        types = openBundle (bundle.getFullPathName(), 0, failed, [&] { waiting = true; return false; });
        done = true;
    });

    // The start is asked of this thread, the message thread, which kills the
    // helpers before it gets to it, as the last processor going does.
    ASSERT_TRUE (waitUntil ([&] { return waiting.load(); }));
    scan::killHelpers();

    const auto answered = pumpUntil ([&] { return done.load(); }, 30000);
    caller.join();
    ASSERT_TRUE (answered);

    // Opened here instead, and no helper outlives the kill.
    EXPECT_FALSE (failed);
    EXPECT_EQ (described (types), describedHere (bundle));
    EXPECT_TRUE (helperProcesses().empty());
    EXPECT_EQ (logTexts(), juce::StringArray (poolLine(), "scan: loaded HelperGain.vst3 -> 1 type(s)"));
}
