/*
 * Tests VarloProcessor from construction to destruction. The areas covered are settings read from
 * the environment and clamped, which bus layouts are accepted, the session header and log records
 * written on each construction, the live processor count, prepare and release, the preset list
 * read at start, and how pool jobs are made to stop. The table-driven suites are gtest
 * value-parameterised tests whose row labels become test names through testName. Inner state is
 * read through VarloProcessorInspector, here called I.
 */
#include "processor/ProcessorJob.h"
#include "processor/VarloLog.h"
#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace varlo::test;
using I = VarloProcessorInspector;

//==============================================================================
namespace
{
// One row: the environment variables in place while the processor is built, and the checks run on
// the result.
struct SettingsCase
{
    const char* label;
    std::vector<std::pair<const char*, const char*>> environment;
    std::function<void (VarloProcessor&)> check;
};

// Settings are read during construction, so a row's environment must be set before the processor
// exists. The slot rows pin the parsing and clamping. 0 rises to 1 and 40 falls to 16. Text
// without a number and an empty value give 1, while leading blanks, a plus sign and trailing words
// are accepted. 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits, so expecting 16
// shows the value is clamped, not wrapped.
const std::vector<SettingsCase> settingsCases {
    { "defaults", {}, [] (VarloProcessor& p)
      {
          // Matching turns off only for a value that trims to exactly 0: " 0 " switches it off,
          // while 00 and false leave it on.
          EXPECT_TRUE (I::matchEnabled (p).load());
          // The slot count defaults to 8 within the range 1 to 16 that the rows show.
          EXPECT_EQ (I::maxSlots (p), 8);
          EXPECT_DOUBLE_EQ (I::matchWindowSeconds (p), 1.5);
          EXPECT_DOUBLE_EQ (I::matchFadeMs (p), 300.0);
          // Gains are linear, gain = 10^(dB/20): 0.001 is -60 dB, 0.0631 about -24 dB and 15.85
          // about +24 dB. A floor of -10 dB would be 0.316, yet the row expects 0.1, which is -20
          // dB; a floor of -110 dB is taken as exactly zero.
          EXPECT_NEAR (I::floorGain (p), 0.001f, 1.0e-7f);
          EXPECT_NEAR (I::minGain (p), 0.0631f, 1.0e-4f);
          EXPECT_NEAR (I::maxGain (p), 15.85f, 1.0e-2f);
          EXPECT_EQ (I::settleMs (p), 3000);
          // The cap is never below the settle time: a row with settle 5000 and cap 2000 expects
          // both at 5000, and a settle of 10 rises to 200.
          EXPECT_EQ (I::settleCapMs (p), 12000);
          EXPECT_TRUE (I::arrivalMatch (p));
          EXPECT_DOUBLE_EQ (I::arrivalFadeMs (p), 200.0);
          EXPECT_DOUBLE_EQ (I::arrivalHoldCapSeconds (p), 10.0);
      } },
    { "slots 0 gives 1", { { "VARLO_MAX_SLOTS", "0" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 1); } },
    { "slots 40 gives 16", { { "VARLO_MAX_SLOTS", "40" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 16); } },
    { "slots without a number gives 1", { { "VARLO_MAX_SLOTS", "many" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 1); } },
    { "slots set but empty gives 1", { { "VARLO_MAX_SLOTS", "" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 1); } },
    { "slots with leading blanks", { { "VARLO_MAX_SLOTS", "  12 slots" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 12); } },
    { "slots with a plus sign", { { "VARLO_MAX_SLOTS", "+3" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 3); } },
    { "slots too many digits clamp to the top", { { "VARLO_MAX_SLOTS", "4294967297" } }, [] (VarloProcessor& p) { EXPECT_EQ (I::maxSlots (p), 16); } },
    { "window 50 ms gives 0.1 s", { { "VARLO_MATCH_WINDOW_MS", "50" } },
      [] (VarloProcessor& p) { EXPECT_DOUBLE_EQ (I::matchWindowSeconds (p), 0.1); } },
    { "window that is not a number gives the shortest", { { "VARLO_MATCH_WINDOW_MS", "nan" } },
      [] (VarloProcessor& p) { EXPECT_DOUBLE_EQ (I::matchWindowSeconds (p), 0.1); } },
    { "hold cap 500000 ms gives 120 s", { { "VARLO_ARRIVAL_HOLD_CAP_MS", "500000" } },
      [] (VarloProcessor& p) { EXPECT_DOUBLE_EQ (I::arrivalHoldCapSeconds (p), 120.0); } },
    { "settle cap raised to the settle time", { { "VARLO_MATCH_SETTLE_MS", "5000" }, { "VARLO_MATCH_SETTLE_CAP_MS", "2000" } },
      [] (VarloProcessor& p) { EXPECT_EQ (I::settleMs (p), 5000); EXPECT_EQ (I::settleCapMs (p), 5000); } },
    { "settle below its range", { { "VARLO_MATCH_SETTLE_MS", "10" } },
      [] (VarloProcessor& p) { EXPECT_EQ (I::settleMs (p), 200); } },
    { "floor -110 dB gives exactly 0", { { "VARLO_MATCH_FLOOR_DB", "-110" } },
      [] (VarloProcessor& p) { EXPECT_EQ (I::floorGain (p), 0.0f); } },
    { "floor -10 dB gives -20 dB", { { "VARLO_MATCH_FLOOR_DB", "-10" } },
      [] (VarloProcessor& p) { EXPECT_NEAR (I::floorGain (p), 0.1f, 1.0e-6f); } },
    { "lowest trim below its range", { { "VARLO_MATCH_MIN_DB", "-100" } },
      [] (VarloProcessor& p) { EXPECT_NEAR (I::minGain (p), 0.001f, 1.0e-7f); } },
    { "highest trim above its range", { { "VARLO_MATCH_MAX_DB", "100" } },
      [] (VarloProcessor& p) { EXPECT_NEAR (I::maxGain (p), 1000.0f, 1.0e-2f); } },
    { "fades clamped", { { "VARLO_MATCH_FADE_MS", "9999" }, { "VARLO_ARRIVAL_FADE_MS", "-5" } },
      [] (VarloProcessor& p) { EXPECT_DOUBLE_EQ (I::matchFadeMs (p), 5000.0); EXPECT_DOUBLE_EQ (I::arrivalFadeMs (p), 0.0); } },
    { "match 0 with blanks is off", { { "VARLO_MATCH", " 0 " } },
      [] (VarloProcessor& p) { EXPECT_FALSE (I::matchEnabled (p).load()); } },
    { "match 00 stays on", { { "VARLO_MATCH", "00" } },
      [] (VarloProcessor& p) { EXPECT_TRUE (I::matchEnabled (p).load()); } },
    { "match false stays on", { { "VARLO_MATCH", "false" } },
      [] (VarloProcessor& p) { EXPECT_TRUE (I::matchEnabled (p).load()); } },
    { "arrival 0 is off", { { "VARLO_ARRIVAL_MATCH", "0" } },
      [] (VarloProcessor& p) { EXPECT_FALSE (I::arrivalMatch (p)); } },
};
}

class ProcessorSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P (ProcessorSettings, AreParsedAndClamped)
{
    // Each ScopedEnv lives until the test returns, past the construction. Holding them by
    // unique_ptr means the vector's growth never moves or copies one.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : GetParam().environment)
        env.push_back (std::make_unique<ScopedEnv> (name, juce::String (value)));

    VarloProcessor p;
    GetParam().check (p);
}

// testName turns each row's label into the test's name.
INSTANTIATE_TEST_SUITE_P (Table, ProcessorSettings, ::testing::ValuesIn (settingsCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
class BusLayouts : public ::testing::TestWithParam<std::tuple<juce::AudioChannelSet, juce::AudioChannelSet, bool>> {};

TEST_P (BusLayouts, OnlyMonoOrStereoWithInputEqualToOutput)
{
    // Each row is an input set, an output set and whether the layout is accepted. Only mono to
    // mono and stereo to stereo pass; differing sets, 5.1 and a disabled side are refused.
    const auto [in, out, accepted] = GetParam();
    VarloProcessor p;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);

    // Test names here are only row indices, so the failure message spells out the pair.
    EXPECT_EQ (p.isBusesLayoutSupported (layout), accepted)
        << in.getDescription() << " -> " << out.getDescription();
}

INSTANTIATE_TEST_SUITE_P (Table, BusLayouts, ::testing::Values (
    std::tuple { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
    std::tuple { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    std::tuple { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    std::tuple { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
    std::tuple { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    std::tuple { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    std::tuple { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false }),
    [] (const auto& info) { return std::to_string (info.index); });

// A layout with no input bus at all, not even a disabled one, is refused as well.
TEST (BusLayouts, AMissingInputBusIsRefused)
{
    VarloProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (layout));
}

//==============================================================================
namespace
{
// The version the built Varlo.vst3 declares in its module description.
juce::String declaredPluginVersion()
{
    // VARLO_PLUGIN_MODULE names a file three levels inside the bundle, and three parent steps
    // reach the bundle folder that holds Contents/Resources/moduleinfo.json.
    const auto bundle = juce::File (VARLO_PLUGIN_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
    const auto text = bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString().toStdString();

    std::smatch m;
    // Takes the first quoted value after a "Version" key and gives an empty string when the
    // pattern is absent.
    return std::regex_search (text, m, std::regex (R"x("Version"\s*:\s*"([^"]+)")x")) ? juce::String (m[1].str()) : juce::String();
}
}

TEST (SessionHeader, FirstStartOnAFreshMachineWritesTheHeaderAndThreeRecords)
{
    // The per-user folder must be absent, so that everything checked below was written by this one
    // construction.
    ASSERT_FALSE (userFolder().exists());

    VarloProcessor p;

    const auto headerFile = userFolder().getChildFile ("last-session.txt");
    ASSERT_TRUE (headerFile.existsAsFile());

    const auto bytes = headerFile.loadFileAsString();
    // Counts CR characters by how much shorter the text gets without them: eight lines, each
    // ending in CR LF, give 8.
    EXPECT_EQ (bytes.length() - bytes.removeCharacters ("\r").length(), 8) << "eight CR LF line ends";
    EXPECT_FALSE (bytes.startsWith ("\xef\xbb\xbf"));

    const auto lines = readLines (headerFile);
    ASSERT_EQ (lines.size(), 8);
    // The start time and the build time use different layouts: day, month name, year and a 12-hour
    // clock for the first, month name, day, year and a 24-hour clock for the build line.
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), std::regex (R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2}(am|pm))"))) << lines[0];
    EXPECT_TRUE (std::regex_match (lines[1].toStdString(), std::regex (R"(build:      [A-Z][a-z]{2} \d{1,2} \d{4} \d{2}:\d{2}:\d{2})"))) << lines[1];
    // Each label is padded to twelve characters before its value: "wrapper:" is 8 plus 4 blanks,
    // "host:" is 5 plus 7, and "logWritable:" fills all twelve, so it has none.
    EXPECT_EQ (lines[2], "wrapper:    " + juce::String (juce::AudioProcessor::getWrapperTypeDescription (p.wrapperType)));
    EXPECT_EQ (lines[3], "host:       " + juce::String (juce::PluginHostType().getHostDescription()));
    EXPECT_EQ (lines[4], "exe:        " + juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName());
    EXPECT_EQ (lines[5], "logEnabled: yes");
    EXPECT_EQ (lines[6], "logFile:    " + getLogFile().getFullPathName());
    EXPECT_EQ (lines[7], "logWritable:yes");

    const auto log = logLines();
    // One construction writes three log records: session start with version and wrapper, host with
    // executable, and the log file path. Only the ends are compared, since each record begins with
    // a prefix closed by "] ".
    ASSERT_EQ (log.size(), 3);
    EXPECT_TRUE (log[0].endsWith ("] ==== session start: Varlo v" + declaredPluginVersion() + " ("
                                  + juce::String (juce::AudioProcessor::getWrapperTypeDescription (p.wrapperType)) + ") ===="))
        << log[0];
    EXPECT_TRUE (log[1].endsWith ("] host: " + juce::String (juce::PluginHostType().getHostDescription()) + " | exe: "
                                  + juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName()));
    EXPECT_TRUE (log[2].endsWith ("] log file: " + getLogFile().getFullPathName()));
}

TEST (SessionHeader, EveryConstructionRewritesTheHeaderAndLogsAgain)
{
    {
        VarloProcessor first;
    }

    const auto headerFile = userFolder().getChildFile ("last-session.txt");
    headerFile.replaceWithText ("stale");

    VarloProcessor second;
    EXPECT_EQ (readLines (headerFile).size(), 8);
    // The header is rewritten, not appended: the stale text is back to eight lines. The log keeps
    // growing, three records per construction, so two constructions give six.
    EXPECT_EQ (logLines().size(), 6);
}

TEST (SessionHeader, LogSwitchedOffIsReportedAndNothingIsLogged)
{
    // With VARLO_LOG set to 0 the header is still written but reports logging off, and no log file
    // is created.
    const ScopedEnv env ("VARLO_LOG", juce::String ("0"));
    VarloProcessor p;

    EXPECT_EQ (readLines (userFolder().getChildFile ("last-session.txt"))[5], "logEnabled: no");
    EXPECT_FALSE (getLogFile().exists());
}

//==============================================================================
TEST (ProcessorLifecycle, ProcessorCountFollowsConstructionAndDestruction)
{
    // The count is shared by every instance, so the test first checks that none is left alive from
    // elsewhere.
    EXPECT_EQ (VarloProcessor::getProcessorCount(), 0);
    auto first = std::make_unique<VarloProcessor>();
    auto second = std::make_unique<VarloProcessor>();
    EXPECT_EQ (VarloProcessor::getProcessorCount(), 2);
    first.reset();
    EXPECT_EQ (VarloProcessor::getProcessorCount(), 1);
    second.reset();
    EXPECT_EQ (VarloProcessor::getProcessorCount(), 0);
}

TEST (ProcessorLifecycle, PrepareStoresSaneRateAndBlockSizeAndReleaseGivesBuffersBack)
{
    VarloProcessor p;

    // A rate of 0 is replaced by 44100 and a block size of 0 by 1, so preparation never stores
    // zero.
    p.prepareToPlay (0.0, 0);
    EXPECT_EQ (I::sampleRate (p), 44100.0);
    EXPECT_EQ (I::blockSize (p), 1);
    EXPECT_TRUE (I::prepared (p));
    EXPECT_EQ (I::matchRequest (p).load(), 7);

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (I::sampleRate (p), 48000.0);
    // Scratch is sized to the block and two channels; release shrinks it to zero channels and zero
    // samples and clears the prepared flag.
    EXPECT_EQ (I::scratch (p).getNumSamples(), 256);
    EXPECT_EQ (I::scratch (p).getNumChannels(), 2);

    p.releaseResources();
    EXPECT_FALSE (I::prepared (p));
    EXPECT_EQ (I::scratch (p).getNumChannels(), 0);
    EXPECT_EQ (I::scratch (p).getNumSamples(), 0);
}

TEST (ProcessorLifecycle, ThePresetListIsReadAtConstruction)
{
    const auto folder = VarloProcessor::getPresetsFolder();
    folder.createDirectory();
    // Only files ending in .varlochain are listed; notes.txt is left out. Names come back sorted
    // without regard to case, Alpha before beta, and the list version reads 1 after this first
    // read.
    for (auto name : { "beta", "Alpha", "gamma" })
        folder.getChildFile (juce::String (name) + ".varlochain").replaceWithText ("<VARLO_STATE/>");
    folder.getChildFile ("notes.txt").replaceWithText ("not a preset");

    VarloProcessor p;
    EXPECT_EQ (I::presetNames (p), juce::StringArray ({ "Alpha", "beta", "gamma" }));
    EXPECT_EQ (I::presetListVersion (p), 1);
}

namespace
{
// Runs until it is asked to stop, doing its turn's work (if any) between the
// checks. The state is shared: a job that ignores the request outlives the
// test that started it.
struct WaitingJob : ProcessorJob
{
    using Work = std::function<void (VarloProcessor&)>;

    WaitingJob (VarloProcessor& p, std::shared_ptr<std::atomic<int>> stateToSet, Work workToDo = {})
        : ProcessorJob ("waiting", p), state (std::move (stateToSet)), work (std::move (workToDo)) {}

    // State goes to 1 on entry and to 2 on return, so a test can tell that the job started and
    // that it actually left runJob rather than being abandoned.
    JobStatus runJob() override
    {
        *state = 1;

        while (! shouldStop())
        {
            // When the owner is null or no work was given, the loop sleeps 1 ms between stop
            // checks instead of spinning.
            if (auto* owner = processor.get(); owner != nullptr && work)
                work (*owner);
            else
                juce::Thread::sleep (1);
        }

        *state = 2;
        return jobHasFinished;
    }

    // Shared with the test, so either side can read it whichever of the two ends first.
    std::shared_ptr<std::atomic<int>> state;
    Work work;
};

// A row: how the test asks the job to stop, and the work the job does between its checks.
struct StopCase
{
    const char* label;
    std::function<void (std::unique_ptr<VarloProcessor>&)> askToStop;
    WaitingJob::Work work = {};
};
}

class PoolJobStop : public ::testing::TestWithParam<StopCase> {};

// The pool waits up to 10 s for a job that does not stop; a job that listens
// ends at once, far inside the bound here.
TEST_P (PoolJobStop, TheRunningJobEndsPromptly)
{
    auto state = std::make_shared<std::atomic<int>> (0);
    auto p = std::make_unique<VarloProcessor>();
    p->addSlot();
    // The true flag makes the pool delete the job once it finishes.
    I::pool (*p).addJob (new WaitingJob (*p, state, GetParam().work), true);

    // Waits until runJob has begun, so the stop is put to a running job rather than one still
    // queued.
    ASSERT_TRUE (pumpUntil ([&state] { return state->load() != 0; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    GetParam().askToStop (p);
    const auto waitedMs = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_EQ (state->load(), 2);
    // Five seconds lies well under the pool's ten-second wait, so a job that ignored the request
    // would fail here rather than pass late.
    EXPECT_LT (waitedMs, 5000.0) << "the job ignored the stop request";
}

// The rows cover destroying the processor, removeAllJobs with interruption and a 10000 ms wait,
// and destroying it while the job keeps calling getChainSnapshot.
INSTANTIATE_TEST_SUITE_P (Table, PoolJobStop, ::testing::Values (
    StopCase { "destroying the processor", [] (auto& p) { p.reset(); } },
    StopCase { "interrupting the pool", [] (auto& p) { I::pool (*p).removeAllJobs (true, 10000); } },
    // The job waits for the message thread to read a snapshot while the
    // message thread, destroying the processor, waits for the job.
    StopCase { "destroying the processor while the job reads snapshots", [] (auto& p) { p.reset(); },
               [] (VarloProcessor& p) { p.getChainSnapshot(); } }),
    [] (const auto& info) { return testName (info.param.label); });

TEST (ProcessorLifecycle, AJobIsStaleOnceTheChainChanges)
{
    VarloProcessor p;
    WaitingJob job (p, std::make_shared<std::atomic<int>> (0));
    EXPECT_FALSE (job.shouldStop());

    // The job was never given to a pool, yet shouldStop turns true, so a chain change alone makes
    // an existing job stale.
    p.chainChanged (false);
    EXPECT_TRUE (job.shouldStop());
}
