// Closing a project while a bundle is being opened: a processor destroyed on
// the message thread while its catalogue job, roll job or prefetch waits for
// a real helper stuck inside the hanging test bundle, as the last processor
// and as one of two. Only its going ends the helper; a job that merely no
// longer wants the answer leaves the helper to the bundle.

#include "catalogue/PluginCache.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScannerPool.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"
#include "tests/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace varlo::test;
using namespace varlo::catalogue;
using Inspector = VarloProcessorInspector;

namespace
{
enum class Job { catalogue, roll, prefetch };

const juce::String hostEnded = "scan: the host ended the helper opening VarloTestHang.vst3 - no strike";

// A processor with the hanging bundle as the only one in its scan folder,
// whose job of the given kind has sent it to a helper, which is stuck in it.
class WaitingProcessor
{
public:
    explicit WaitingProcessor (Job job)
    {
        auto& p = harness->processor;

        switch (job)
        {
            case Job::catalogue:    p.requestPluginList(); break;
            case Job::roll:         p.roll (0); break;
            case Job::prefetch:     harness->add (Effect::gain); break;     // an install schedules the prefetch
        }
    }

    VarloProcessor& processor() { return harness->processor; }

    // Destroys the processor here, on the message thread; gives the time it took in ms.
    double close()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        harness.reset();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

private:
    std::unique_ptr<ChainHarness> harness = std::make_unique<ChainHarness>();
};

// Only the host can end a request here; prefetching only where a row asks for it.
class HangingBundle : public HelperPool
{
protected:
    void SetUp() override
    {
        useOnlyFolder (homeFolder().getChildFile ("plugins"));
        hang = installBundle (VARLOTESTHANG_MODULE, "plugins");
    }

    static bool helperIsStuck() { return aHelperIsInside ("VarloTestHang.so"); }

    ScopedEnv timeout { "VARLO_SCAN_TIMEOUT_MS", juce::String ("600000") };
    ScopedEnv spin { "VARLO_MIN_SPIN_MS", juce::String ("0") };
    ScopedEnv prefetch { "VARLO_PREFETCH", juce::String ("0") };
    ScopedEnv prefetchDelay { "VARLO_PREFETCH_DELAY_MS", juce::String ("250") };
    ScopedEnv pluginFilter { "VARLO_PLUGIN_FILTER", std::nullopt };
    ScopedEnv bundleFilter { "VARLO_BUNDLE_FILTER", std::nullopt };
    juce::File hang;
};

struct CloseCase
{
    const char* label;
    bool lastProcessor;
    Job job;
};

class ClosingWhileAHelperHangs : public HangingBundle, public ::testing::WithParamInterface<CloseCase> {};
}

TEST_P (ClosingWhileAHelperHangs, EndsTheHelperAtOnceWithoutAStrikeAndTheOtherProcessorWorksOn)
{
    const auto& c = GetParam();
    const ScopedEnv prefetchOn ("VARLO_PREFETCH", juce::String (c.job == Job::prefetch ? "1" : "0"));

    auto other = c.lastProcessor ? nullptr : std::make_unique<VarloProcessor>();
    WaitingProcessor waiting (c.job);

    ASSERT_TRUE (pumpUntil (helperIsStuck, 30000));

    // Well under a second; the bound is far above it, and far below the
    // request's time-out and the pool's own waits.
    EXPECT_LT (waiting.close(), 3000.0);

    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 5000)) << "the helper inside the bundle is ended";
    EXPECT_TRUE (logContains (hostEnded));
    EXPECT_FALSE (getStrikesFile().exists());
    EXPECT_FALSE (isQuarantined (hang.getFullPathName()));
    EXPECT_EQ (findCachedBundle (hang.getFullPathName()), std::nullopt) << "nothing is known of the bundle";

    if (other == nullptr)
        return;

    // The other one catalogues through a fresh helper.
    ASSERT_TRUE (hang.deleteRecursively());
    installLoadingCopy (bundleOf (Effect::gain), "HelperGain");

    const CatalogueCompletion done;
    other->rescan();
    ASSERT_TRUE (done.wait (*other, 60000));
    EXPECT_EQ (other->getListStatus().count, 1);
    EXPECT_EQ (other->getListStatus().remaining, 0);
    EXPECT_TRUE (logContains ("scan: opened HelperGain.vst3 -> 1 type(s)"));
}

INSTANTIATE_TEST_SUITE_P (Table, ClosingWhileAHelperHangs,
                          ::testing::Values (CloseCase { "the last processor, its catalogue job", true, Job::catalogue },
                                             CloseCase { "the last processor, its roll", true, Job::roll },
                                             CloseCase { "the last processor, its prefetch", true, Job::prefetch },
                                             CloseCase { "one of two, its catalogue job", false, Job::catalogue },
                                             CloseCase { "one of two, its roll", false, Job::roll },
                                             CloseCase { "one of two, its prefetch", false, Job::prefetch }),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
enum class Unwanted { slotRemoved, hostPlays };

struct UnwantedCase
{
    const char* label;
    Job job;
    Unwanted cause;
};

class AJobNoLongerWanted : public HangingBundle, public ::testing::WithParamInterface<UnwantedCase> {};

TEST_P (AJobNoLongerWanted, LeavesItsHelperInsideTheBundleUntilTheProcessorGoes)
{
    const auto& c = GetParam();
    const ScopedEnv prefetchOn ("VARLO_PREFETCH", juce::String (c.job == Job::prefetch ? "1" : "0"));

    WaitingProcessor waiting (c.job);
    auto& p = waiting.processor();

    ASSERT_TRUE (pumpUntil (helperIsStuck, 30000));
    const auto helper = helperProcesses();

    if (c.cause == Unwanted::slotRemoved)
        p.removeSlot (p.getChainSnapshot().slots.back().id);
    else
        Inspector::hostPlaying (p) = true;

    // Many times over the request's asking of its stop test.
    pump (1000);
    EXPECT_EQ (helperProcesses(), helper);
    EXPECT_TRUE (helperIsStuck());
    EXPECT_FALSE (logContains (hostEnded));

    EXPECT_LT (waiting.close(), 3000.0);
    EXPECT_TRUE (logContains (hostEnded));
    EXPECT_FALSE (getStrikesFile().exists());
}

INSTANTIATE_TEST_SUITE_P (Table, AJobNoLongerWanted,
                          ::testing::Values (UnwantedCase { "a roll whose slot was removed", Job::roll, Unwanted::slotRemoved },
                                             UnwantedCase { "a prefetch while the host plays", Job::prefetch, Unwanted::hostPlays }),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
// Two processors share the helpers: one's roll waits for the connection on
// which the other's catalogue job waits for the bundle.
TEST_F (HangingBundle, AJobWaitingForAConnectionBusyWithAnotherProcessorsBundleDoesNotHoldUpClosing)
{
    WaitingProcessor busy (Job::catalogue);
    ASSERT_TRUE (pumpUntil (helperIsStuck, 30000));
    const auto helper = helperProcesses();

    WaitingProcessor waiting (Job::roll);
    ASSERT_TRUE (pumpUntil ([] { return logContains ("scan: enumerating [1/1] "); }, 30000));
    pump (200);

    EXPECT_LT (waiting.close(), 3000.0);
    EXPECT_EQ (helperProcesses(), helper) << "the other processor's request goes on";
    EXPECT_TRUE (helperIsStuck());

    EXPECT_LT (busy.close(), 3000.0);
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 5000));
    EXPECT_FALSE (getStrikesFile().exists());
}

//==============================================================================
// A host makes and closes instances at any moment: up to three processors at
// once, each closed after a random short while, whether its job is still
// starting a helper, checking it, or waiting inside the bundle.
TEST_F (HangingBundle, ProcessorsClosedAtShortRandomIntervalsNeverHoldUpClosing)
{
    const ScopedEnv prefetchOn ("VARLO_PREFETCH", juce::String ("1"));
    const auto seed = (unsigned int) juce::Time::currentTimeMillis();
    std::mt19937 random (seed);
    const auto between = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    SCOPED_TRACE ("random seed " + std::to_string (seed));

    std::vector<std::unique_ptr<WaitingProcessor>> open;

    for (int round = 0; round < 16; ++round)
    {
        if (open.size() < 3)
            open.push_back (std::make_unique<WaitingProcessor> ((Job) between (0, 2)));

        pump (between (0, 400));

        if (open.size() == 3 || between (0, 1) == 0)
        {
            const auto index = (size_t) between (0, (int) open.size() - 1);
            EXPECT_LT (open[index]->close(), 3000.0) << "round " << round;
            open.erase (open.begin() + (std::ptrdiff_t) index);
        }
    }

    for (auto& p : open)
        EXPECT_LT (p->close(), 3000.0);

    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 5000)) << "no helper outlives the processors";
    EXPECT_FALSE (getStrikesFile().exists());
    EXPECT_FALSE (isQuarantined (hang.getFullPathName()));
}
