// Strikes and quarantine as one state machine: each row starts a process with
// the given files in the per-user folder, runs the steps and compares the
// files, the log and the quarantine test.

#include "catalogue/Quarantine.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// echo and echoLower differ only in case, and the rows expect them to be struck as two separate
// bundles.
const juce::String echo = "/plugins/Echo.vst3";
const juce::String echoLower = "/plugins/echo.vst3";
const juce::String other = "/plugins/Other.vst3";
const juce::String third = "/plugins/Third.vst3";

// A folder named with a line break holding a tree whose tail reads as the
// path of an innocent bundle.
const juce::String brokenLine = "/home/evil\n" + echo;
// In the expected refusal the line break appears as backslash and n, so the log record stays on
// one line.
const juce::String refusedBrokenLine = "scan: refusing a bundle with a control character in its path: /home/evil\\n" + echo;

juce::String q (const juce::String& path) { return "\"" + path + "\""; }

juce::String hostFirst (const juce::String& p)      { return hostDeathStrikeText (p); }
// The host-death texts come from the code under test; only the helper-failure texts are spelled
// out here. {Q} is swapped for the quarantine file's path when the log is compared.
juce::String hostQuarantine (const juce::String& p) { return hostDeathQuarantineText (p, "{Q}"); }

juce::String helperFirst (const juce::String& p)
{
    return "scan: opening " + q (p) + " killed the scanner. Noted, not blocked - a DAW quitting mid-scan looks the same"
           " from here. Once more and it is quarantined.";
}

juce::String helperQuarantine (const juce::String& p)
{
    return "scan: QUARANTINED " + q (p) + " - the second time opening it killed the scanner. It will not be enumerated"
           " again. Delete its line from {Q} to retry it.";
}

// otherProcess: another process quarantines the path meanwhile (its line
// appears in the file).
enum class Op { helperFailed, opened, test, otherProcess };

struct Step
{
    Op op;
    juce::String path;
};

// Rows are aggregate-initialised in field order: label, the starting strike, quarantine and
// in-flight files, the two block flags, the steps, then the expected strike file, quarantine file,
// quarantined set and log.
struct StrikeCase
{
    const char* label;

    // The per-user files when the process starts (none when empty optional);
    // a blocked file is a folder in its place, so writing it fails.
    std::optional<juce::String> strikes, quarantine, inflight;
    bool blockStrikes = false, blockQuarantine = false;

    std::vector<Step> steps;

    // The files afterwards (none when empty optional), the bundles that test
    // as quarantined, and the log; {Q} and {S} stand for the full paths of
    // the quarantine and strike files.
    std::optional<juce::String> strikesAfter, quarantineAfter;
    juce::StringArray quarantinedAfter;
    juce::StringArray log;
};

// Read together, the rows trace the state machine. A first strike adds a line to the strike file.
// A second strike on the same path appends it to the quarantine file and removes its strike line,
// leaving an empty strike file. An open clears every strike line of that path only. A left-over
// in-flight path counts as a host-death strike. A given path is trimmed, strike lines are compared
// untrimmed, quarantine lines are trimmed when read, and a path holding a line break is refused.
const std::vector<StrikeCase> strikeCases {
    { "host death costs a strike", {}, {}, echo, false, false,
      {},
      echo, {}, {}, { hostFirst (echo) } },
    { "second host death quarantines", echo, {}, echo, false, false,
      {},
      "", echo, { echo }, { hostQuarantine (echo) } },
    { "in flight for a quarantined bundle", {}, echo, echo, false, false,
      {},
      {}, echo, { echo }, {} },
    { "in flight of blanks", {}, {}, "  \r\n ", false, false,
      {},
      {}, {}, {}, {} },
    { "in flight path is trimmed", {}, {}, " " + echo + "\r\n", false, false,
      {},
      echo, {}, {}, { hostFirst (echo) } },
    { "helper failure then host death quarantines", {}, {}, echo, false, false,
      { { Op::helperFailed, echo } },
      "", echo, { echo }, { hostFirst (echo), helperQuarantine (echo) } },
    { "helper failure opened helper failure", {}, {}, {}, false, false,
      { { Op::helperFailed, echo }, { Op::opened, echo }, { Op::helperFailed, echo } },
      echo, {}, {}, { helperFirst (echo), helperFirst (echo) } },
    { "two helper failures quarantine", {}, {}, {}, false, false,
      { { Op::helperFailed, echo }, { Op::helperFailed, echo } },
      "", echo, { echo }, { helperFirst (echo), helperQuarantine (echo) } },
    { "helper failure of a quarantined bundle", {}, echo, {}, false, false,
      { { Op::helperFailed, echo } },
      {}, echo, { echo }, {} },
    { "quarantine appends to the list", echo, other, {}, false, false,
      { { Op::helperFailed, echo } },
      "", other + "\r\n" + echo, { other, echo }, { helperQuarantine (echo) } },
    { "strike lines are compared untrimmed", echo + "  ", {}, {}, false, false,
      { { Op::helperFailed, echo } },
      echo + "  \r\n" + echo, {}, {}, { helperFirst (echo) } },
    { "quarantine lines are trimmed", {}, "  " + echo + "  \r\n\r\n", {}, false, false,
      { { Op::test, echo } },
      {}, "  " + echo + "  \r\n\r\n", { echo }, {} },
    { "paths differing in case strike separately", {}, {}, {}, false, false,
      { { Op::helperFailed, echo }, { Op::helperFailed, echoLower } },
      echo + "\r\n" + echoLower, {}, {}, { helperFirst (echo), helperFirst (echoLower) } },
    { "blank strike lines are dropped", "\r\n  \r\n" + echo + "\r\n", {}, {}, false, false,
      { { Op::helperFailed, echo } },
      "", echo, { echo }, { helperQuarantine (echo) } },
    { "an empty path does nothing", {}, {}, {}, false, false,
      { { Op::helperFailed, "  " }, { Op::opened, "" }, { Op::test, "" } },
      {}, {}, {}, {} },
    { "the given path is trimmed", {}, {}, {}, false, false,
      { { Op::helperFailed, " " + echo + "\t" } },
      echo, {}, {}, { helperFirst (echo) } },
    { "an open without a strike writes nothing", {}, {}, {}, false, false,
      { { Op::opened, echo } },
      {}, {}, {}, {} },
    { "the last strike cleared leaves an empty file", echo, {}, {}, false, false,
      { { Op::opened, echo } },
      "", {}, {}, {} },
    { "an open clears every line of its bundle only", echo + "\r\n" + other + "\r\n" + echo, {}, {}, false, false,
      { { Op::opened, echo } },
      other, {}, {}, {} },
    { "an unwritable quarantine keeps the strike line", echo, {}, {}, false, true,
      { { Op::helperFailed, echo } },
      echo, {}, { echo },
      { helperQuarantine (echo), "scan: FAILED to write {Q} - " + q (echo) + " stays quarantined only until this host quits" } },
    { "an unwritable strike is reported", {}, {}, {}, true, false,
      { { Op::helperFailed, echo } },
      {}, {}, {},
      { helperFirst (echo), "scan: FAILED to write {S} - the strike against " + q (echo) + " is not kept" } },
    { "an unwritable host death strike is reported", {}, {}, echo, true, false,
      {},
      {}, {}, {},
      { hostFirst (echo), "scan: FAILED to write {S} - the strike against " + q (echo) + " is not kept" } },
    { "a quarantine by another process meanwhile is kept", {}, other, {}, false, false,
      { { Op::test, echo }, { Op::otherProcess, third }, { Op::helperFailed, echo }, { Op::helperFailed, echo } },
      "", other + "\r\n" + third + "\r\n" + echo, { other, echo }, { helperFirst (echo), helperQuarantine (echo) } },
    { "a bundle another process quarantined meanwhile earns no strike", {}, {}, {}, false, false,
      { { Op::test, echo }, { Op::otherProcess, echo }, { Op::helperFailed, echo } },
      {}, "\r\n" + echo, { echo }, {} },
    { "an in-flight path with a line break is refused", {}, {}, brokenLine, false, false,
      { { Op::helperFailed, echo } },
      echo, {}, {}, { refusedBrokenLine, helperFirst (echo) } },
    { "a helper failure on a path with a line break is refused", {}, {}, {}, false, false,
      { { Op::helperFailed, brokenLine }, { Op::helperFailed, echo } },
      echo, {}, {}, { refusedBrokenLine, helperFirst (echo) } },
};

// Writes the text as given, with no byte-order mark and no line-end conversion. A blocked file
// becomes a folder holding one file, so any attempt to write it fails and is reported.
void place (const juce::File& file, const std::optional<juce::String>& text, bool blocked)
{
    // A folder with something in it cannot be replaced by a file, even by root.
    if (blocked)
        file.getChildFile ("keep").create();
    else if (text)
        file.replaceWithText (*text, false, false, nullptr);
}
}

class StrikeStates : public ::testing::TestWithParam<StrikeCase> {};

TEST_P (StrikeStates, FilesLogAndQuarantineFollow)
{
    const auto& c = GetParam();

    userFolder().createDirectory();
    // The starting files are placed before any call, since the quarantine list and the in-flight
    // file are read at the first one.
    place (getStrikesFile(), c.strikes, c.blockStrikes);
    place (getQuarantineFile(), c.quarantine, c.blockQuarantine);
    place (getInflightFile(), c.inflight, false);

    for (const auto& step : c.steps)
    {
        switch (step.op)
        {
            case Op::helperFailed: recordHelperStrike (step.path); break;
            case Op::opened:       clearStrike (step.path); break;
            case Op::test:         isQuarantined (step.path); break;
            case Op::otherProcess:
                // Appends as another process would, CR LF first. With no quarantine file yet, this
                // leaves a leading blank line, as the row expecting "\r\n" before the path shows.
                getQuarantineFile().replaceWithText (bytesOf (getQuarantineFile()) + "\r\n" + step.path, false, false, nullptr);
                break;
        }
    }

    // Only echo, echoLower and other are tested afterwards; third, added by the other process, is
    // never asked about.
    for (const auto& path : { echo, echoLower, other })
        EXPECT_EQ (isQuarantined (path), c.quarantinedAfter.contains (path)) << path;

    EXPECT_FALSE (getInflightFile().exists()) << "a left-over in-flight file is consumed";

    // An expected empty string and no expectation differ: the first demands an existing, empty
    // file; the second demands no file.
    const auto checkFile = [] (const juce::File& file, const std::optional<juce::String>& expected)
    {
        if (expected)
        {
            EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
            EXPECT_EQ (bytesOf (file), *expected) << file.getFileName();
        }
        else
        {
            EXPECT_FALSE (file.existsAsFile()) << file.getFileName();
        }
    };

    checkFile (getStrikesFile(), c.strikesAfter);
    checkFile (getQuarantineFile(), c.quarantineAfter);

    // {Q} and {S} are filled in with the full paths only when the log is compared.
    juce::StringArray expectedLog;
    for (const auto& line : c.log)
        expectedLog.add (line.replace ("{Q}", getQuarantineFile().getFullPathName())
                             .replace ("{S}", getStrikesFile().getFullPathName()));

    EXPECT_EQ (logTexts(), expectedLog);
}

INSTANTIATE_TEST_SUITE_P (Table, StrikeStates, ::testing::ValuesIn (strikeCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (Quarantine, IsQuarantinedOnAnEmptyPathIsFalseEvenWithABlankLine)
{
    userFolder().createDirectory();
    getQuarantineFile().replaceWithText ("\r\n   \r\n", false, false, nullptr);
    // The file's blank lines trim to empty, yet an empty or blank query still tests false.
    EXPECT_FALSE (isQuarantined (""));
    EXPECT_FALSE (isQuarantined ("   "));
}

TEST (Quarantine, TheListIsReadOncePerProcess)
{
    userFolder().createDirectory();
    getQuarantineFile().replaceWithText (echo, false, false, nullptr);
    EXPECT_TRUE (isQuarantined (echo));

    // A line deleted by hand takes effect at the next start.
    getQuarantineFile().replaceWithText ("", false, false, nullptr);
    // The second call answers from the list read by the first, despite the emptied file.
    EXPECT_TRUE (isQuarantined (echo));
}

TEST (Quarantine, ConcurrentHelperFailuresLoseNoStrike)
{
    constexpr int bundles = 16;
    std::vector<std::thread> threads;

    // Four threads split sixteen bundles by i % 4, so each path gets exactly one strike. The
    // sorted strike file must hold all sixteen, none lost to one thread's rewrite overlapping
    // another's.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t]
        {
            for (int i = 0; i < bundles; ++i)
                if (i % 4 == t)
                    recordHelperStrike ("/plugins/B" + juce::String (i) + ".vst3");
        });

    for (auto& thread : threads)
        thread.join();

    auto lines = readLines (getStrikesFile());
    lines.sort (false);
    juce::StringArray expected;
    for (int i = 0; i < bundles; ++i)
        expected.add ("/plugins/B" + juce::String (i) + ".vst3");
    expected.sort (false);
    EXPECT_EQ (lines, expected);
}

namespace
{
// A file-size limit for the whole process stands in for a full disk; writes
// past it fail instead of raising the signal.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        // SIGXFSZ is ignored before the limit drops, so a write past it returns an error instead
        // of ending the test process. Only the soft limit changes, and ok records whether
        // setrlimit took.
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        limited.rlim_cur = bytes;
        ok = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    // Restores the limit first and the signal handler second, the reverse of the set-up order.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, oldHandler);
    }

    bool ok = false;

private:
    rlimit previous {};
    void (*oldHandler) (int) = nullptr;
};

juce::String longPath (const juce::String& name)
{
    // The thousand-character folder makes each path about 1019 bytes, far longer than any line the
    // log gets from a shorter path.
    return "/plugins/" + juce::String::repeatedString ("x", 1000) + "/" + name + ".vst3";
}
}

TEST (Quarantine, AFullDiskKeepsBothFilesAsTheyWereAndIsReported)
{
    // Long paths make the quarantine file larger than the log, so the limit
    // that stops the quarantine still lets the log through.
    juce::StringArray old;
    for (int i = 0; i < 6; ++i)
        old.add (longPath ("Old" + juce::String (i)));

    const auto bundle = longPath ("Echo");

    userFolder().createDirectory();
    // Six long lines make the quarantine file a little over six kilobytes.
    getQuarantineFile().replaceWithText (old.joinIntoString ("\r\n"), false, false, nullptr);
    // The strike file already holds one strike for this bundle, so the next helper failure
    // quarantines it.
    getStrikesFile().replaceWithText (other + "\r\n" + bundle, false, false, nullptr);
    EXPECT_FALSE (isQuarantined (bundle));

    const auto quarantineBefore = bytesOf (getQuarantineFile());
    const auto strikesBefore = bytesOf (getStrikesFile());

    {
        // No write may carry a file past this size. The log, still short, stays under it, while
        // the quarantine file with one more line of about a thousand bytes would not.
        const ScopedFileSizeLimit limit ((rlim_t) getQuarantineFile().getSize() + 200);
        ASSERT_TRUE (limit.ok);
        recordHelperStrike (bundle);
    }

    EXPECT_EQ (bytesOf (getQuarantineFile()), quarantineBefore) << "no entry lost, none cut short";
    EXPECT_EQ (bytesOf (getStrikesFile()), strikesBefore) << "the strike line stays for the next process";
    EXPECT_TRUE (isQuarantined (bundle)) << "quarantined for the rest of this process";
    // Only the strike and quarantine files may remain in the per-user folder after the refused
    // write.
    EXPECT_EQ (userFolder().findChildFiles (juce::File::findFiles, false).size(), 2) << "no temporary file left";

    EXPECT_EQ (logTexts(), juce::StringArray (
        helperQuarantine (bundle).replace ("{Q}", getQuarantineFile().getFullPathName()),
        "scan: FAILED to write " + getQuarantineFile().getFullPathName() + " - " + q (bundle)
            + " stays quarantined only until this host quits"));
}

TEST (Quarantine, HostsWhoseHelpersFailAtTheSameTimeLoseNoStrikeAndNoQuarantine)
{
    // Three opener processes each get their own prefix and a count of forty. Afterwards all 120
    // paths must sit in the quarantine file exactly once, since the sorted comparison would also
    // catch duplicates, and the strike file must be empty.
    constexpr int hosts = 3, bundlesEach = 40;
    userFolder().createDirectory();

    std::vector<std::unique_ptr<OpenerRun>> runs;
    juce::StringArray expected;

    for (int h = 0; h < hosts; ++h)
    {
        const auto prefix = "/plugins/H" + juce::String (h) + "-";
        runs.push_back (std::make_unique<OpenerRun> (juce::StringArray ("--helper-failures", prefix, juce::String (bundlesEach))));

        for (int i = 0; i < bundlesEach; ++i)
            expected.add (prefix + juce::String (i) + ".vst3");
    }

    // Every run is created before the first wait, so their file updates can overlap.
    for (auto& run : runs)
    {
        ASSERT_TRUE (run->started());
        ASSERT_TRUE (run->waitForEnd());
        EXPECT_TRUE (run->exitedWith (0));
    }

    auto quarantinedLines = readLines (getQuarantineFile());
    quarantinedLines.sort (false);
    expected.sort (false);
    EXPECT_EQ (quarantinedLines, expected);
    EXPECT_EQ (bytesOf (getStrikesFile()), "") << "every strike became a quarantine";
}

//==============================================================================
// The in-flight files of several processes, settled at start-up: each names
// the bundle its process was opening; only a process that is no longer
// running can no longer finish its open.
namespace
{
// No process can have this id: it lies above the largest the system hands out.
constexpr int endedProcess = 99999999;

// Process 1 is always running.
constexpr int runningProcess = 1;

// The name of one process's in-flight file; the test first checks that getInflightFile gives this
// same file.
juce::String recordOf (int processId) { return "scan-inflight-" + juce::String (processId) + ".txt"; }

struct InflightRecordCase
{
    const char* label;
    std::vector<std::pair<juce::String, juce::String>> records; // file name in the per-user folder, text
    juce::StringArray kept;                                     // the file names still there afterwards
    std::optional<juce::String> strikesAfter;
    juce::StringArray log;
};

// A record costs a strike only when its process is no longer running. The shared file and the
// files of ended ids each cost one host-death strike and are deleted, and the rows expect the
// strike lines in the order shown. The running process's file, and names without a numeric id,
// stay where they are.
const std::vector<InflightRecordCase> inflightRecordCases {
    { "the file all processes once shared", { { "scan-inflight.txt", echo } },
      {}, echo, { hostFirst (echo) } },
    { "the file of a process that has ended", { { recordOf (endedProcess), echo } },
      {}, echo, { hostFirst (echo) } },
    { "the file of a running process is its open under way", { { recordOf (runningProcess), echo } },
      { recordOf (runningProcess) }, {}, {} },
    { "each left over file is settled once", { { "scan-inflight.txt", echo }, { recordOf (endedProcess - 1), other },
                                               { recordOf (endedProcess), third }, { recordOf (runningProcess), echoLower } },
      { recordOf (runningProcess) }, echo + "\r\n" + other + "\r\n" + third,
      { hostFirst (echo), hostFirst (other), hostFirst (third) } },
    { "a file not named with a process id is left alone", { { "scan-inflight-x.txt", echo }, { "scan-inflight-.txt", echo } },
      { "scan-inflight-.txt", "scan-inflight-x.txt" }, {}, {} },
};
}

class InflightRecords : public ::testing::TestWithParam<InflightRecordCase> {};

TEST_P (InflightRecords, OnlyThoseOfProcessesThatEndedCostAStrike)
{
    const auto& c = GetParam();
    userFolder().createDirectory();
    ASSERT_EQ (getInflightFile (endedProcess), userFolder().getChildFile (recordOf (endedProcess)));

    for (const auto& [name, text] : c.records)
        userFolder().getChildFile (name).replaceWithText (text, false, false, nullptr);

    // The first quarantine test settles the left-over in-flight files, and one strike never
    // quarantines, so echo tests false.
    EXPECT_FALSE (isQuarantined (echo));

    juce::StringArray left;
    // The pattern also matches the shared scan-inflight.txt, so any file left of either kind shows
    // up here.
    for (const auto& file : userFolder().findChildFiles (juce::File::findFiles, false, "scan-inflight*"))
        left.add (file.getFileName());
    left.sort (false);

    EXPECT_EQ (left, c.kept);

    // With nothing struck, no strike file may exist at all.
    if (c.strikesAfter)
        EXPECT_EQ (bytesOf (getStrikesFile()), *c.strikesAfter);
    else
        EXPECT_FALSE (getStrikesFile().exists());

    EXPECT_EQ (logTexts(), c.log);
}

INSTANTIATE_TEST_SUITE_P (Table, InflightRecords, ::testing::ValuesIn (inflightRecordCases),
                          [] (const auto& info) { return testName (info.param.label); });
