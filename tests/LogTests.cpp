// The log's switch is read once per process; CTest runs every test in its own
// process, so each test here sees the environment it sets.

#include "processor/VarloLog.h"
#include "catalogue/BundleOpening.h"
#include "catalogue/BundleWalk.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChainHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace varlo::test;

namespace
{
// Captures what the process writes to its standard error (the debugger
// output on Linux) while it lives.
class StderrCapture
{
public:
    // Points descriptor 2 at a new temporary file and keeps a duplicate of the old one in saved.
    // The descriptor from open is closed straight after dup2, because descriptor 2 then holds the
    // file open by itself.
    StderrCapture()
    {
        file = juce::File::createTempFile ("stderr");
        saved = ::dup (2);
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, 2);
        ::close (fd);
    }

    // Restores the real standard error before reading, so everything buffered has already been
    // flushed into the file and nothing written later can land in it. A second call reads the same
    // file again.
    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

    // Restores first in case text was never called, then removes the temporary file.
    ~StderrCapture() { restore(); file.deleteFile(); }

private:
    // The saved check makes this run once however often it is called, so the kept descriptor is
    // never closed twice. fflush comes before dup2 so that bytes still held in the stdio buffer go
    // to the capture file, not to the real standard error.
    void restore()
    {
        if (saved >= 0)
        {
            ::fflush (stderr);
            ::dup2 (saved, 2);
            ::close (saved);
            saved = -1;
        }
    }

    juce::File file;
    // -1 means there is nothing to restore.
    int saved = -1;
};

// Matches one whole record line: a time with two-digit hours, minutes and seconds and three-digit
// milliseconds, a space, a four-character tag in brackets ("msg " with its trailing space, or
// "work"), a space, then the text as group 2. regex_match needs the whole line to fit, so a line
// without the time prefix fails, while "09:00:00.000 [msg ] FORGED" would pass.
const std::regex recordPattern (R"(^\d{2}:\d{2}:\d{2}\.\d{3} \[(msg |work)\] (.*)$)");
}

// One record comes from the test's own thread, which is expected to be tagged "msg ", and one from
// a separate thread, expected as "work". The copy on standard error is checked against the first
// record.
TEST (Log, RecordHasTimeTagAndTextAndEndsInCrLf)
{
    StderrCapture err;
    varloLog ("varlo: on the message thread");
    // Joining before the file is read makes sure the worker's record has been written.
    std::thread ([] { varloLog ("varlo: on a worker"); }).join();

    // The raw bytes are read rather than split lines, since only they show the CR LF that ends
    // each record.
    const auto bytes = getLogFile().loadFileAsString();
    EXPECT_TRUE (bytes.endsWith ("\r\n"));

    const auto lines = logLines();
    // Asserted, not expected, so the reads of lines[0] and lines[1] below are reached only when
    // both exist.
    ASSERT_EQ (lines.size(), 2);

    std::smatch m;
    const auto first = lines[0].toStdString();
    const auto second = lines[1].toStdString();
    ASSERT_TRUE (std::regex_match (first, m, recordPattern)) << first;
    EXPECT_EQ (m[1], "msg ");
    EXPECT_EQ (m[2], "varlo: on the message thread");
    ASSERT_TRUE (std::regex_match (second, m, recordPattern)) << second;
    EXPECT_EQ (m[1], "work");

    // text() also puts standard error back. The copy there carries a "[Varlo] " prefix and ends in
    // a bare LF, unlike the CR LF of the file.
    const auto debugOut = err.text();
    EXPECT_TRUE (debugOut.contains ("[Varlo] " + lines[0] + "\n")) << debugOut;
}

TEST (Log, EmbeddedLineFeedGivesTwoLinesOnlyTheFirstStamped)
{
    // The LF here is not escaped. It splits the record, and the part after it starts a line with
    // no time or tag.
    varloLog ("first\nsecond");

    const auto bytes = getLogFile().loadFileAsString();
    // The space before "first" is the one after the tag, and "second" follows the CR LF directly,
    // unstamped.
    EXPECT_TRUE (bytes.endsWith (" first\r\nsecond\r\n")) << bytes;
    // The first LF in the file must sit right after a CR, so the embedded LF gained a CR rather
    // than staying bare.
    EXPECT_EQ (bytes.indexOf ("\n"), bytes.indexOf ("\r\n") + 1);
}

TEST (Log, DefaultFileIsInTheLogsFolderOfTheUserFolderWhichIsCreated)
{
    // The user folder must not exist yet, so the record itself has to create both it and its logs
    // folder.
    ASSERT_FALSE (userFolder().exists());
    varloLog ("hello");
    EXPECT_EQ (getLogFile(), userFolder().getChildFile ("logs").getChildFile ("varlo.log"));
    EXPECT_TRUE (getLogFile().existsAsFile());
}

TEST (Log, AbsoluteLogFileSettingWritesThereAndCreatesItsFolders)
{
    // Three folders deep under the temporary directory, none of which exist beforehand.
    const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("a/b/c/custom.log");
    // Two spaces pad each side of the path, so the record only lands in target if the setting is
    // trimmed.
    const ScopedEnv env ("VARLO_LOG_FILE", "  " + target.getFullPathName() + "  ");

    varloLog ("to the custom file");

    EXPECT_TRUE (target.loadFileAsString().contains ("to the custom file"));
    // The custom setting replaces the default file; the default file is not written as well.
    EXPECT_FALSE (userFolder().getChildFile ("logs/varlo.log").exists());
}

TEST (Log, RelativeLogFileSettingFallsBackToTheDefaultFile)
{
    // A relative path is not resolved against any folder; the default file is used instead.
    const ScopedEnv env ("VARLO_LOG_FILE", "relative/custom.log");
    varloLog ("to the default file");
    EXPECT_TRUE (userFolder().getChildFile ("logs/varlo.log").loadFileAsString().contains ("to the default file"));
}

TEST (Log, UnwritableLogFileSendsTheRecordToTheFallback)
{
    // A folder where the log file should be: the append fails even for root.
    userFolder().getChildFile ("logs/varlo.log").createDirectory();

    varloLog ("to the fallback");

    const auto fallback = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varlo-fallback.log");
    // The "] " before the text shows that the fallback gets the full stamped record, and the CR LF
    // shows its usual ending.
    EXPECT_TRUE (fallback.loadFileAsString().contains ("] to the fallback\r\n"));
}

// Each parameter pairs a value for VARLO_LOG with whether logging should stay on.
class LogSwitch : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

// With logging off, neither the file nor the "[Varlo]" copy on standard error appears.
TEST_P (LogSwitch, OnlyAZeroSwitchesLoggingOff)
{
    const auto [value, expectOn] = GetParam();
    const ScopedEnv env ("VARLO_LOG", juce::String (value));
    StderrCapture err;

    varloLog ("switch test");

    EXPECT_EQ (getLogFile().existsAsFile(), expectOn);
    EXPECT_EQ (err.text().contains ("[Varlo]"), expectOn);
}

// Cases are named by their index, since values such as " 0 " hold characters a gtest name may not
// contain. Only "0", with or without surrounding spaces, turns logging off; "00", "no" and "false"
// leave it on.
INSTANTIATE_TEST_SUITE_P (Values, LogSwitch,
                          ::testing::Values (std::pair { "0", false }, std::pair { " 0 ", false },
                                             std::pair { "1", true }, std::pair { "no", true },
                                             std::pair { "false", true }, std::pair { "00", true }),
                          [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
class LogEscape : public ::testing::TestWithParam<std::pair<juce::String, juce::String>> {};

TEST_P (LogEscape, ControlCharactersBecomeEscapesAndTheRestIsKept)
{
    const auto& [raw, escaped] = GetParam();
    // inQuotes is the escaped text between double quotes, with no further escaping of its own.
    EXPECT_EQ (escapeForLog (raw), escaped);
    EXPECT_EQ (inQuotes (raw), "\"" + escaped + "\"");
}

INSTANTIATE_TEST_SUITE_P (Table, LogEscape, ::testing::Values (
    std::pair { juce::String ("Plain Name 2"), juce::String ("Plain Name 2") },
    std::pair { juce::String ("C:\\Program Files\\Common Files\\VST3\\a.vst3"), juce::String ("C:\\Program Files\\Common Files\\VST3\\a.vst3") },
    std::pair { juce::String ("line\nbreak"), juce::String ("line\\nbreak") },
    std::pair { juce::String ("cr\r\nlf"), juce::String ("cr\\r\\nlf") },
    std::pair { juce::String ("tab\tand escape\x1b[2J"), juce::String ("tab\\tand escape\\x1b[2J") },
    std::pair { juce::String ("bell\x07 del\x7f"), juce::String ("bell\\x07 del\\x7f") },
    std::pair { juce::String::fromUTF8 ("next line \xc2\x85 end"), juce::String ("next line \\x85 end") },
    std::pair { juce::String::fromUTF8 ("separator \xe2\x80\xa8 paragraph \xe2\x80\xa9"), juce::String ("separator \\u2028 paragraph \\u2029") },
    std::pair { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"), juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93") }),
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
// A name or path from outside that tries to start a record of its own. Whatever
// route it takes into the log, every line of the log stays a record, and the
// name is still there to read (escaped) in one of them.
namespace
{
// After the LF comes text that would match recordPattern as a record of its own if written raw.
// The CR before "record" is a second control character to escape.
const juce::String forgedName ("Evil\n09:00:00.000 [msg ] FORGED\rrecord");

// label names the route and becomes the test name through testName; action runs the route, writing
// whatever it logs.
struct ForgeryCase
{
    const char* label;
    std::function<void()> action;
};

// Only the name is replaced, so the rest still describes the gain effect from describe.
juce::PluginDescription forgedGain()
{
    auto description = describe (Effect::gain);
    description.name = forgedName;
    return description;
}

// Each action sends forgedName into the log by a different route. Where the record comes from work
// done later, the action waits with pumpUntil until it has been written.
const std::vector<ForgeryCase> forgeryCases {
    { "the log file setting", []
      {
          // Left set: the test reads the log from this file afterwards.
          const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (forgedName).getChildFile ("v.log");
          ::setenv ("VARLO_LOG_FILE", file.getFullPathName().toRawUTF8(), 1);
          VarloProcessor p;
          // The seventh line of last-session.txt must show the log file's path escaped, since the
          // path holds forgedName.
          EXPECT_TRUE (readLines (userFolder().getChildFile ("last-session.txt"))[6].contains ("Evil\\n"));
      } },
    { "the name of a removed slot", []
      {
          VarloProcessor p;
          const auto a = p.addSlot();
          // The name is set through the inspector after the slot exists, so it is the removal that
          // logs it.
          VarloProcessorInspector::slots (p)[0]->description.name = forgedName;
          p.removeSlot (a);
      } },
    { "the effect name of a restored state", []
      {
          // A path to no file makes the restored slot fail to load, and the record of that failure
          // carries the name.
          auto description = forgedGain();
          description.fileOrIdentifier = "/elsewhere/Evil.vst3";
          juce::XmlElement state ("VARLO_STATE");
          state.setAttribute ("version", 1);
          state.createNewChildElement ("SLOT")->addChildElement (description.createXml().release());

          juce::MemoryBlock block;
          // copyXmlToBinary gives the binary form that setStateInformation reads back.
          juce::AudioProcessor::copyXmlToBinary (state, block);
          VarloProcessor p;
          p.setStateInformation (block.getData(), (int) block.getSize());
          // The failure is logged after setStateInformation returns, hence the wait.
          ASSERT_TRUE (pumpUntil ([] { return logContains ("ERROR slot"); }));
      } },
    { "the path of an effect that does not load", []
      {
          VarloProcessor p;
          const auto a = p.addSlot();
          auto description = forgedGain();
          // Here the path, not only the name, holds forgedName, and it names no file.
          description.fileOrIdentifier = "/nowhere/" + forgedName + ".vst3";
          p.loadIntoSlot (a, description, {}, false, 0);
          ASSERT_TRUE (pumpUntil ([&p] { return p.getChainSnapshot().slots[0].state == slotError; }));
      } },
    { "the name of an effect in its reports", []
      {
          const ScopedEnv window ("VARLO_MATCH_WINDOW_MS", juce::String ("100"));
          ChainHarness chain;
          const auto a = chain.add (Effect::gain);
          {
              // As an effect that calls itself so would be described.
              const juce::ScopedLock sl (VarloProcessorInspector::chainLock (chain.processor));
              chain.slot (a).installedDescription.name = forgedName;
          }

          // Twenty blocks give time for an "arrival: " record naming the effect to appear before
          // the poison step.
          for (int i = 0; i < 20; ++i)
              chain.run (sineBlock (0.5f));

          ASSERT_TRUE (pumpUntil ([] { return logContains ("arrival: "); }));

          // setPoison makes the effect's output non-finite, so the awaited non-finite sample
          // record names it a second time.
          setPoison (chain.instance (a), 1);
          for (int i = 0; i < 4; ++i)
              chain.run (sineBlock (0.5f));

          ASSERT_TRUE (pumpUntil ([] { return logContains ("returned a non-finite sample"); }));
      } },
    { "a preset name", []
      {
          VarloProcessor p;
          // An empty result from savePreset means failure, so a non-empty one means the preset was
          // written under the forged name. Load and delete then log it as well.
          ASSERT_TRUE (p.savePreset (forgedName).isNotEmpty());
          EXPECT_TRUE (p.loadPreset (forgedName));
          EXPECT_TRUE (p.deletePreset (forgedName));
      } },
    { "a scan folder", []
      {
          const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (forgedName);
          // The folder really exists under forgedName, so setScanFolders is given a real folder to
          // log.
          folder.createDirectory();
          VarloProcessor p;
          p.setScanFolders ({ folder.getFullPathName() }, false);
      } },
    { "a bundle installed in two folders", []
      {
          const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
          // An hour back, with a ten-second gap between them, so the two copies of the bundle
          // carry different times.
          const auto t = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
          makeBundle (home.getChildFile ("one"), forgedName + ".vst3", t);
          makeBundle (home.getChildFile ("two"), forgedName + ".vst3", t + juce::RelativeTime::seconds (10));

          VarloProcessor p;
          p.setScanFolders ({ home.getChildFile ("one").getFullPathName(), home.getChildFile ("two").getFullPathName() }, false);
          juce::VST3PluginFormat format;
          // Walked bundles are cleared first, so findBundles walks both folders afresh and meets
          // the duplicate.
          varlo::catalogue::clearWalkedBundles();
          varlo::catalogue::findBundles (format);
      } },
    { "the file name of a bundle opened here", []
      {
          const auto link = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (forgedName + ".vst3");
          // A symbolic link named after forgedName points at the gain bundle, so opening it logs
          // the link's file name rather than the bundle's own.
          ASSERT_TRUE (bundleOf (Effect::gain).createSymbolicLink (link, true));
          varlo::catalogue::findAllTypesOnMessageThread (link.getFullPathName(), {});
      } },
};
}

class LogForgery : public ::testing::TestWithParam<ForgeryCase> {};

TEST_P (LogForgery, ANameFromOutsideCannotStartARecord)
{
    GetParam().action();

    int showingTheName = 0;

    // Every line of the log must be a whole record. Each line that shows FORGED must also show the
    // escaped LF before it, which proves FORGED is inside the name and not the start of a line.
    for (const auto& line : logLines())
    {
        EXPECT_TRUE (std::regex_match (line.toStdString(), recordPattern)) << "not a record: " << line;

        if (line.contains ("FORGED"))
        {
            ++showingTheName;
            EXPECT_TRUE (line.contains ("Evil\\n")) << "a record of its own: " << line;
        }
    }

    // At least one record must carry the name, so a route that logs nothing cannot pass.
    EXPECT_GE (showingTheName, 1) << "the name reached no record";
}

// testName turns the label, which has spaces, into a name gtest accepts.
INSTANTIATE_TEST_SUITE_P (Table, LogForgery, ::testing::ValuesIn (forgeryCases),
                          [] (const auto& info) { return testName (info.param.label); });
