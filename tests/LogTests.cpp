// The log's switch is read once per process; CTest runs every test in its own
// process, so each test here sees the environment it sets.

#include "processor/VarloLog.h"
#include "tests/TestSupport.h"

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
    StderrCapture()
    {
        file = juce::File::createTempFile ("stderr");
        saved = ::dup (2);
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, 2);
        ::close (fd);
    }

    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

    ~StderrCapture() { restore(); file.deleteFile(); }

private:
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
    int saved = -1;
};

const std::regex recordPattern (R"(^\d{2}:\d{2}:\d{2}\.\d{3} \[(msg |work)\] (.*)$)");
}

TEST (Log, RecordHasTimeTagAndTextAndEndsInCrLf)
{
    StderrCapture err;
    varloLog ("varlo: on the message thread");
    std::thread ([] { varloLog ("varlo: on a worker"); }).join();

    const auto bytes = getLogFile().loadFileAsString();
    EXPECT_TRUE (bytes.endsWith ("\r\n"));

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2);

    std::smatch m;
    const auto first = lines[0].toStdString();
    const auto second = lines[1].toStdString();
    ASSERT_TRUE (std::regex_match (first, m, recordPattern)) << first;
    EXPECT_EQ (m[1], "msg ");
    EXPECT_EQ (m[2], "varlo: on the message thread");
    ASSERT_TRUE (std::regex_match (second, m, recordPattern)) << second;
    EXPECT_EQ (m[1], "work");

    const auto debugOut = err.text();
    EXPECT_TRUE (debugOut.contains ("[Varlo] " + lines[0] + "\n")) << debugOut;
}

TEST (Log, EmbeddedLineFeedGivesTwoLinesOnlyTheFirstStamped)
{
    varloLog ("first\nsecond");

    const auto bytes = getLogFile().loadFileAsString();
    EXPECT_TRUE (bytes.endsWith (" first\r\nsecond\r\n")) << bytes;
    EXPECT_EQ (bytes.indexOf ("\n"), bytes.indexOf ("\r\n") + 1);
}

TEST (Log, DefaultFileIsInTheLogsFolderOfTheUserFolderWhichIsCreated)
{
    ASSERT_FALSE (userFolder().exists());
    varloLog ("hello");
    EXPECT_EQ (getLogFile(), userFolder().getChildFile ("logs").getChildFile ("varlo.log"));
    EXPECT_TRUE (getLogFile().existsAsFile());
}

TEST (Log, AbsoluteLogFileSettingWritesThereAndCreatesItsFolders)
{
    const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("a/b/c/custom.log");
    const ScopedEnv env ("VARLO_LOG_FILE", "  " + target.getFullPathName() + "  ");

    varloLog ("to the custom file");

    EXPECT_TRUE (target.loadFileAsString().contains ("to the custom file"));
    EXPECT_FALSE (userFolder().getChildFile ("logs/varlo.log").exists());
}

TEST (Log, RelativeLogFileSettingFallsBackToTheDefaultFile)
{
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
    EXPECT_TRUE (fallback.loadFileAsString().contains ("] to the fallback\r\n"));
}

class LogSwitch : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P (LogSwitch, OnlyAZeroSwitchesLoggingOff)
{
    const auto [value, expectOn] = GetParam();
    const ScopedEnv env ("VARLO_LOG", juce::String (value));
    StderrCapture err;

    varloLog ("switch test");

    EXPECT_EQ (getLogFile().existsAsFile(), expectOn);
    EXPECT_EQ (err.text().contains ("[Varlo]"), expectOn);
}

INSTANTIATE_TEST_SUITE_P (Values, LogSwitch,
                          ::testing::Values (std::pair { "0", false }, std::pair { " 0 ", false },
                                             std::pair { "1", true }, std::pair { "no", true },
                                             std::pair { "false", true }, std::pair { "00", true }),
                          [] (const auto& info) { return std::to_string (info.index); });
