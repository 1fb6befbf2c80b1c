// What the host believes of a helper, which runs plug-ins and may be broken
// or hostile: its replies, the process id it gives, and how it behaves when
// started bare for the check before first use. Each case runs a copy of this
// program in a folder of its own with the misbehaving stand-in
// (varlo_hostile_helper) beside it as its VarloScanner.

#include "catalogue/BundleOpening.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScannerPool.h"
#include "processor/VarloProcessor.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace varlo::test;
using namespace varlo::catalogue;
namespace scan = varlo::scan;

namespace
{
struct HostileCase
{
    const char* mode;       // VARLO_HOSTILE_HELPER
    const char* test;       // the copy's test, without its DISABLED_ mark
};

class HostileHelper : public ::testing::TestWithParam<HostileCase> {};

juce::StringArray openThrough (int helperIndex, const juce::File& bundle, bool& failed,
                               const StopPredicate& shouldStop = {})
{
    juce::StringArray names;

    for (const auto& type : offMessageThread ([&] { return openBundle (bundle.getFullPathName(), helperIndex, failed, shouldStop); }))
        names.add (type.name);

    return names;
}
}

TEST_P (HostileHelper, TheHostSurvivesItAndEndsNoProcessItDidNotStart)
{
    const auto program = copyOfThisProgram ([] (const juce::File& helper)
    {
        return juce::File (VARLO_HOSTILE_HELPER).copyFileTo (helper);
    });
    ASSERT_TRUE (program.existsAsFile());

    const ScopedEnv mode ("VARLO_HOSTILE_HELPER", juce::String (GetParam().mode));
    const auto errors = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("child-errors.txt");

    ChildRun child ({ program.getFullPathName(), "--gtest_filter=HostileHelperRun.DISABLED_" + juce::String (GetParam().test),
                      "--gtest_also_run_disabled_tests" }, errors);

    ASSERT_TRUE (child.waitForEnd (120000));
    EXPECT_TRUE (child.exitedWith (0)) << errors.loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P (Table, HostileHelper,
                          ::testing::Values (HostileCase { "nested", "AReplyNestingTooDeepIsRefused" },
                                             HostileCase { "large", "AReplyAboveTheSizeLimitIsRefused" },
                                             HostileCase { "pid", "AnIdOfAnotherChildIsNotEnded" },
                                             HostileCase { "pid", "TheIdOfTheHostsParentIsNotEnded" },
                                             HostileCase { "sibling", "TheIdOfAnotherConnectionsHelperIsNotEnded" },
                                             HostileCase { "bare-hang", "TheCheckEndsAndCollectsAHelperThatDoesNotExit" },
                                             HostileCase { "bare-hang", "ClosingDoesNotWaitForTheCheck" },
                                             HostileCase { "bare-hang", "CallersArrivingTogetherShareOneCheck" }),
                          [] (const auto& info) { return juce::String (info.param.test).toStdString(); });

//==============================================================================
// The copy's side, in a process of its own with the stand-in as its helper.
using HostileHelperRun = HelperPool;

TEST_F (HostileHelperRun, DISABLED_AReplyNestingTooDeepIsRefused)
{
    const auto bundle = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");

    bool failed = false;
    EXPECT_EQ (openThrough (0, bundle, failed), juce::StringArray());
    EXPECT_TRUE (failed);
    EXPECT_TRUE (logContains ("scan: refused the helper's reply for HelperGain.vst3 - not XML that is safe to parse; killing it"));
    EXPECT_EQ (bytesOf (getStrikesFile()), bundle.getFullPathName()) << "the helper failed on the bundle";
}

TEST_F (HostileHelperRun, DISABLED_AReplyAboveTheSizeLimitIsRefused)
{
    const auto bundle = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");

    bool failed = false;
    EXPECT_EQ (openThrough (0, bundle, failed), juce::StringArray()) << "a well-formed reply naming one type";
    EXPECT_TRUE (failed);
    EXPECT_TRUE (logContains ("scan: refused the helper's reply for HelperGain.vst3 - "));
    EXPECT_TRUE (logContains (" bytes, above the limit of 16777216; killing it"));
}

namespace
{
// A request on connection `helperIndex` that the stand-in never answers,
// ended by its time-out; gives the log line that says the id was not believed.
void timeOutARequest (int helperIndex, int reportedId)
{
    const ScopedEnv timeout ("VARLO_SCAN_TIMEOUT_MS", juce::String ("5000"));     // the shortest there is
    const auto bundle = installLoadingCopy (bundleOf (Effect::gain), "HangHere");

    bool failed = false;
    EXPECT_EQ (openThrough (helperIndex, bundle, failed), juce::StringArray());
    EXPECT_TRUE (failed);
    EXPECT_TRUE (logContains ("scan: the helper did not answer for HangHere.vst3 within 5s - killing it"));
    EXPECT_TRUE (logContains ("scan: a helper gave its process as " + juce::String (reportedId)
                              + ", which is not a helper this process started - it will not be ended by that id"));
}
}

TEST_F (HostileHelperRun, DISABLED_AnIdOfAnotherChildIsNotEnded)
{
    ChildRun other ({ "/bin/sleep", "60" });
    ASSERT_TRUE (other.started());
    const ScopedEnv reported ("VARLO_HOSTILE_PID", juce::String (other.processId()));

    timeOutARequest (0, other.processId());
    pump (200);
    EXPECT_TRUE (other.isRunning());
}

TEST_F (HostileHelperRun, DISABLED_TheIdOfTheHostsParentIsNotEnded)
{
    // The test that started this copy: were it killed, its run would fail.
    const ScopedEnv reported ("VARLO_HOSTILE_PID", juce::String ((int) ::getppid()));
    timeOutARequest (0, (int) ::getppid());
}

TEST_F (HostileHelperRun, DISABLED_TheIdOfAnotherConnectionsHelperIsNotEnded)
{
    scan::setConnectionCountForTests (2);
    const auto bundle = installLoadingCopy (bundleOf (Effect::mono), "HelperMono");

    // Connection 0's helper, the only one yet, gives its own id.
    bool failed = true;
    EXPECT_EQ (openThrough (0, bundle, failed), juce::StringArray());
    EXPECT_FALSE (failed);
    const auto first = helperProcesses();
    ASSERT_EQ (first.size(), 1u);

    // Connection 1's gives connection 0's helper's id, then never answers.
    timeOutARequest (1, first[0]);

    pump (200);
    EXPECT_FALSE (isNoLongerRunning (first[0]));
    EXPECT_EQ (openThrough (0, bundle, failed), juce::StringArray()) << "answered by the same helper";
    EXPECT_FALSE (failed);
    EXPECT_TRUE (pumpUntil ([&] { return helperProcesses() == first; }, 10000)) << "connection 1's helper gone, 0's kept";
}

TEST_F (HostileHelperRun, DISABLED_TheCheckEndsAndCollectsAHelperThatDoesNotExit)
{
    EXPECT_EQ (scan::getHelperExecutable(), juce::String());
    EXPECT_TRUE (helperProcesses().empty()) << "ended and collected, not left as a zombie";
    EXPECT_EQ (scan::helperCount(), 0);
}

TEST_F (HostileHelperRun, DISABLED_ClosingDoesNotWaitForTheCheck)
{
    useOnlyFolder (homeFolder().getChildFile ("plugins"));
    installLoadingCopy (bundleOf (Effect::gain), "HelperGain");

    auto processor = std::make_unique<VarloProcessor>();
    processor->requestPluginList();
    ASSERT_TRUE (pumpUntil ([] { return helperProcesses().size() == 1; }, 30000)) << "the helper is started bare";

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);

    EXPECT_TRUE (helperProcesses().empty()) << "ended and collected";
    EXPECT_FALSE (logContains ("scan: opening bundles in ")) << "the pool is left to be built later";
    EXPECT_FALSE (getStrikesFile().exists());
}

// The catalogue, a roll and a prefetch, of one processor or several, all ask
// for the helpers at first use: one bare helper answers them all.
TEST_F (HostileHelperRun, DISABLED_CallersArrivingTogetherShareOneCheck)
{
    std::atomic<bool> going { false };
    const StopPredicate shouldStop { [&] { return going.load(); }, [&] { return going.load(); } };
    std::vector<std::thread> callers;

    for (int i = 0; i < 3; ++i)
        callers.emplace_back ([&] { scan::helperCount (shouldStop); });

    ASSERT_TRUE (pumpUntil ([] { return ! helperProcesses().empty(); }, 10000)) << "the helper is started bare";
    pump (500);
    EXPECT_EQ (helperProcesses().size(), 1u);

    going = true;

    for (auto& t : callers)
        t.join();

    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 5000)) << "ended and collected";
}
