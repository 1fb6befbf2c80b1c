/*
 * Tests varlo::files::replaceWithText, which writes text as UTF-8 with CR LF line ends and no byte
 * order mark, and replaces the stored file only when the whole write succeeds. Each test runs in a
 * fresh sandbox folder from makeProcessSandbox, and TearDown deletes that folder. A short write is
 * forced with a file-size resource limit, and it must leave the old bytes and no second file.
 * Symbolic links, including relative chains, are written through to the regular file they end at.
 * That file keeps its permissions and the links stay links, while a dangling link gets its target
 * created and a link loop is refused.
 */
#include "processor/StoredFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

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
    // makeProcessSandbox also points HOME and TMPDIR into the new folder for the rest of the
    // process.
    void SetUp() override { sandbox = varlo::test::makeProcessSandbox(); }
    void TearDown() override { sandbox.deleteRecursively(); }

    juce::File sandbox;
};
}

TEST_F (StoredFileTest, WritesUtf8WithCrLfAndNoByteOrderMark)
{
    const auto file = sandbox.getChildFile ("list.txt");
    ASSERT_TRUE (varlo::files::replaceWithText (file, juce::String::fromUTF8 ("a\nb\r\n\xc3\xa9\n")));

    // The bare LF and the existing CR LF both become CR LF, and é stays its two UTF-8 bytes;
    // sizeof minus one drops the array's terminating zero.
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
    // With SIGXFSZ ignored, going past the 8-byte limit makes the write fail with an error instead
    // of ending the test process.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 8;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    const bool written = varlo::files::replaceWithText (file, "/old/One.vst3\n/old/Two.vst3\n/new/Three.vst3\n");

    // The limit and the handler are restored before any expectation, so nothing else in the
    // process writes under the 8-byte cap.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (bytesOf (file), before);
    // A count of one shows that the failed write leaves no second file next to the original.
    EXPECT_EQ (sandbox.findChildFiles (juce::File::findFiles, false).size(), 1) << "the temporary file is left behind";
}

TEST_F (StoredFileTest, AMissingFolderAnswersFalse)
{
    // The missing folder is not created on the way, so the call fails and no file appears.
    const auto file = sandbox.getChildFile ("no-such-folder/file.txt");
    EXPECT_FALSE (varlo::files::replaceWithText (file, "x"));
    EXPECT_FALSE (file.exists());
}

//==============================================================================
// A file the user made a link, or whose permissions the user narrowed (a
// folder kept elsewhere, a list only they may read), stays that way.
namespace
{
struct LinkCase
{
    // Each case is one layout of links and permissions, plus what must hold after the write goes
    // through it.
    const char* label;
    // Lays out the files in the folder; returns the path the write is given.
    std::function<juce::File (const juce::File& folder)> layout;
    const char* written;        // the regular file that must hold the bytes, relative to the folder
    int mode;                   // its permissions afterwards
    juce::StringArray links;    // the links that must still be links, relative to the folder
};

// stat follows links, so this reads the mode of the file a link ends at. The 07777 mask keeps the
// permission and special bits, and -1 means stat failed.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// Creates the parent folders, seeds the file with old text, then narrows its mode, so the test can
// check that the write kept it.
juce::File fileWithMode (const juce::File& file, int mode)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("old");
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
    return file;
}

juce::File linkTo (const juce::File& link, const juce::String& target)
{
    // The true flag replaces any existing entry at link; a relative target resolves from the
    // link's own folder.
    juce::File::createSymbolicLink (link, target, true);
    return link;
}

const std::vector<LinkCase> linkCases {
    { "a file keeps its permissions",
      [] (const juce::File& f) { return fileWithMode (f.getChildFile ("list.txt"), 0600); },
      "list.txt", 0600, {} },
    { "a link is written through to its file",
      [] (const juce::File& f)
      {
          fileWithMode (f.getChildFile ("kept/list.txt"), 0640);
          return linkTo (f.getChildFile ("list.txt"), f.getChildFile ("kept/list.txt").getFullPathName());
      },
      "kept/list.txt", 0640, { "list.txt" } },
    { "a relative link through another link",
      [] (const juce::File& f)
      {
          // list.txt points at kept/current.txt, which points at list.txt relative to kept, so the
          // chain ends at kept/list.txt.
          fileWithMode (f.getChildFile ("kept/list.txt"), 0600);
          linkTo (f.getChildFile ("kept/current.txt"), "list.txt");
          return linkTo (f.getChildFile ("list.txt"), "kept/current.txt");
      },
      "kept/list.txt", 0600, { "list.txt", "kept/current.txt" } },
};
}

class StoredFileLinks : public StoredFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P (StoredFileLinks, AreWrittenThroughWithThePermissionsKept)
{
    const auto& c = GetParam();
    // given is the path handed to the write; it is often a link rather than the file that should
    // change.
    const auto given = c.layout (sandbox);

    ASSERT_TRUE (varlo::files::replaceWithText (given, "new\n"));

    const auto written = sandbox.getChildFile (c.written);
    EXPECT_FALSE (written.isSymbolicLink());
    EXPECT_EQ (bytesOf (written), juce::MemoryBlock ("new\r\n", 5));
    EXPECT_EQ (modeOf (written), c.mode);

    for (const auto& link : c.links)
        EXPECT_TRUE (sandbox.getChildFile (link).isSymbolicLink()) << link;

    // Reading through the given path checks that the links still reach the rewritten file.
    EXPECT_EQ (bytesOf (given), juce::MemoryBlock ("new\r\n", 5)) << "read through the link";
}

INSTANTIATE_TEST_SUITE_P (Table, StoredFileLinks, ::testing::ValuesIn (linkCases),
                          [] (const auto& info) { return varlo::test::testName (info.param.label); });

TEST_F (StoredFileTest, ALinkToAMissingFileGetsTheFileAndLinksInALoopAreRefused)
{
    // later.txt does not exist yet; the write must create it and leave list.txt as a link to it.
    const auto dangling = linkTo (sandbox.getChildFile ("list.txt"), "later.txt");
    ASSERT_TRUE (varlo::files::replaceWithText (dangling, "x"));
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_EQ (bytesOf (sandbox.getChildFile ("later.txt")), juce::MemoryBlock ("x", 1));

    // a.txt and b.txt point at each other, so no file can be reached, and the write must fail
    // without replacing either link.
    const auto loop = linkTo (sandbox.getChildFile ("a.txt"), "b.txt");
    linkTo (sandbox.getChildFile ("b.txt"), "a.txt");
    EXPECT_FALSE (varlo::files::replaceWithText (loop, "x"));
    EXPECT_TRUE (loop.isSymbolicLink());
    EXPECT_TRUE (sandbox.getChildFile ("b.txt").isSymbolicLink());
}
