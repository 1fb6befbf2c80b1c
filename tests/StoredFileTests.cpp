#include "processor/StoredFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

class StoredFileTest : public ::testing::Test
{
protected:
    void SetUp() override { sandbox = varlo::test::makeProcessSandbox(); }
    void TearDown() override { sandbox.deleteRecursively(); }

    juce::File sandbox;
};
}

TEST_F (StoredFileTest, WritesUtf8WithCrLfAndNoByteOrderMark)
{
    const auto file = sandbox.getChildFile ("list.txt");
    ASSERT_TRUE (varlo::files::replaceWithText (file, juce::String::fromUTF8 ("a\nb\r\n\xc3\xa9\n")));

    const char expected[] = "a\r\nb\r\n\xc3\xa9\r\n";
    EXPECT_EQ (bytesOf (file), juce::MemoryBlock (expected, sizeof (expected) - 1));
}

TEST_F (StoredFileTest, AShortWriteKeepsTheOldFileAndAnswersFalse)
{
    const auto file = sandbox.getChildFile ("scan-quarantine.txt");
    ASSERT_TRUE (varlo::files::replaceWithText (file, "/old/One.vst3\n/old/Two.vst3\n"));
    const auto before = bytesOf (file);

    // A file-size limit stands in for a full disk: the write stops after 8 bytes.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 8;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    const bool written = varlo::files::replaceWithText (file, "/old/One.vst3\n/old/Two.vst3\n/new/Three.vst3\n");

    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (bytesOf (file), before);
    EXPECT_EQ (sandbox.findChildFiles (juce::File::findFiles, false).size(), 1) << "the temporary file is left behind";
}

TEST_F (StoredFileTest, AMissingFolderAnswersFalse)
{
    const auto file = sandbox.getChildFile ("no-such-folder/file.txt");
    EXPECT_FALSE (varlo::files::replaceWithText (file, "x"));
    EXPECT_FALSE (file.exists());
}
