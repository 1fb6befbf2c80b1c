// Scan folders: "scan-paths.txt" read and written byte for byte, the search
// path, the inside test and the processor's two folder operations, on real
// folders under the test process's own HOME.

#include "catalogue/BundleWalk.h"
#include "catalogue/ScanFolders.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ProcessorInspector.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// Every saved file starts with these lines, with CRLF line ends and a blank line closing the
// header.
const juce::String headerText = "# Varlo - where to look for plug-ins.\r\n"
                                "#\r\n"
                                "# One absolute folder path per line. Lines starting with '#' are ignored.\r\n"
                                "# 'defaults=off' stops the standard VST3 folders being walked as well.\r\n"
                                "#\r\n"
                                "# Edited by the gear in the plug-in's own window; safe to edit by hand.\r\n"
                                "\r\n";

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// Reads each entry of the search path as stored, in its order, so tests compare strings, not
// files.
juce::StringArray searchPathFolders()
{
    const auto path = getScanSearchPath();
    juce::StringArray folders;
    for (int i = 0; i < path.getNumPaths(); ++i)
        folders.add (path.getRawString (i));
    return folders;
}

// Keeps only the paths that are folders right now, in their order, matching what the search path
// leaves out.
juce::StringArray existing (const juce::StringArray& folders)
{
    juce::StringArray result;
    for (const auto& f : folders)
        if (juce::File (f).isDirectory())
            result.add (f);
    return result;
}

//==============================================================================
struct ParseCase
{
    const char* label;
    juce::String text;
    juce::StringArray folders;
    bool useStandard;
};

// For example, in "last switch line wins" the switch reads off, then on, so useStandard ends true;
// the switch's name and value ignore case and blanks around '='.
const std::vector<ParseCase> parseCases {
    { "empty text", "", {}, true },
    { "header only", headerText, {}, true },
    { "last switch line wins", "defaults = OFF\r\n/a\r\nDEFAULTS=on\r\n", { "/a" }, true },
    { "switch with tabs", "\tdefaults\t=\toff  \n", {}, false },
    { "switch inside a path is a path", "/defaults=off\n", { "/defaults=off" }, true },
    { "quotes and trailing separators", "\"/opt/VST3/\"\n/opt/VST3\n'/opt/VST3//'\n", { "/opt/VST3" }, true },
    { "case follows the file system", "/opt/VST3\n/opt/vst3\n", { "/opt/VST3", "/opt/vst3" }, true },
    { "relative and foreign paths dropped", "VST3\n~/VST3\nC:\\VST3\n\\\\server\\share\n./x\n", {}, true },
    { "indented comment", "    # /commented\n", {}, true },
    { "root stays root", "/\n", { "/" }, true },
    { "root with more separators", "///\n", { "/" }, true },
    { "blanks around kept inside", "  /a b/c d  \n", { "/a b/c d" }, true },
    { "CR only and LF only line ends", "/one\r/two\n/three\r\n", { "/one", "/two", "/three" }, true },
    { "file order kept", "/z\n/a\n/m\n", { "/z", "/a", "/m" }, true },
    { "control character inside a line", "/a\x01b\n/ok\n", { "/ok" }, true },
    { "tabs around a line are blanks", "\t/a\t\n", { "/a" }, true },
};
}

// Each case is parsed on its own; failures print the folders joined by " | ".
class ScanPathsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P (ScanPathsParse, GivesFoldersAndSwitch)
{
    const auto settings = parseScanPaths (GetParam().text);
    EXPECT_EQ (settings.folders, GetParam().folders) << settings.folders.joinIntoString (" | ");
    EXPECT_EQ (settings.useStandard, GetParam().useStandard);
}

INSTANTIATE_TEST_SUITE_P (Table, ScanPathsParse, ::testing::ValuesIn (parseCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
struct SaveCase
{
    const char* label;
    ScanPathSettings settings;
    juce::String bytes;
};

// Folders are written in the given order, unsorted; a switched-off file holds "defaults=off" and a
// blank line before any folders.
const std::vector<SaveCase> saveCases {
    { "defaults give the header only", {}, headerText },
    { "folders with standard on", { { "/b", "/a" }, true }, headerText + "/b\r\n/a\r\n" },
    { "standard off without folders", { {}, false }, headerText + "defaults=off\r\n\r\n" },
    { "standard off with folders", { { "/x/VST3", "/y y" }, false }, headerText + "defaults=off\r\n\r\n/x/VST3\r\n/y y\r\n" },
};

class ScanPathsSave : public ::testing::TestWithParam<SaveCase> {};

// Saves, checks the exact bytes, checks the size against the UTF-8 length to rule out a byte-order
// mark, parses the bytes back, and checks that the settings in memory follow the save.
TEST_P (ScanPathsSave, WritesTheFileByteForByteAndReadsBack)
{
    GetParam().settings.save();

    const auto bytes = bytesOf (getScanPathsFile());
    EXPECT_EQ (bytes, GetParam().bytes);
    EXPECT_EQ (getScanPathsFile().getSize(), (juce::int64) GetParam().bytes.getNumBytesAsUTF8()) << "no byte-order mark";

    const auto again = parseScanPaths (bytes);
    EXPECT_EQ (again.folders, GetParam().settings.folders);
    EXPECT_EQ (again.useStandard, GetParam().settings.useStandard);

    const auto current = getScanPathSettings();
    EXPECT_EQ (current.folders, GetParam().settings.folders);
    EXPECT_EQ (current.useStandard, GetParam().settings.useStandard);
}

INSTANTIATE_TEST_SUITE_P (Table, ScanPathsSave, ::testing::ValuesIn (saveCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
TEST (ScanPaths, WithoutAFileTheStandardFoldersAreOnAndNoFileIsMade)
{
    // Makes ~/.vst3 exist, so it heads the search path.
    home().getChildFile (".vst3").createDirectory();

    const auto settings = getScanPathSettings();
    EXPECT_TRUE (settings.folders.isEmpty());
    EXPECT_TRUE (settings.useStandard);

    // With no file, the search path is exactly the standard folders that exist.
    EXPECT_EQ (searchPathFolders(), existing (getStandardVst3Folders()));
    EXPECT_EQ (searchPathFolders()[0], home().getChildFile (".vst3").getFullPathName());
    // Reading the settings must not create the file.
    EXPECT_FALSE (getScanPathsFile().exists());
}

TEST (ScanPaths, TheFileIsReadOnceAndASaveIsNotOverriddenByTheFile)
{
    // Written before anything reads the settings, so the first read takes it in.
    getScanPathsFile().create();
    getScanPathsFile().replaceWithText ("defaults=off\n/by/hand\n");

    EXPECT_EQ (getScanPathSettings().folders, juce::StringArray ("/by/hand"));
    EXPECT_FALSE (getScanPathSettings().useStandard);

    // An edit made after the first read is not seen, because the settings are read only once per
    // process.
    getScanPathsFile().replaceWithText ("/edited/later\n");
    EXPECT_EQ (getScanPathSettings().folders, juce::StringArray ("/by/hand")) << "later edits wait for the next process";

    // A save replaces the settings in memory at once.
    ScanPathSettings { { "/saved" }, true }.save();
    EXPECT_EQ (getScanPathSettings().folders, juce::StringArray ("/saved"));
}

TEST (ScanPaths, AFailedWriteIsLoggedAndTheFoldersStillChange)
{
    // A folder with something in it where the file should be makes the
    // write fail, even as root.
    getScanPathsFile().getChildFile ("keep").create();

    ScanPathSettings { { "/kept/in/memory" }, false }.save();

    // The failure gives exactly one log line naming the file.
    EXPECT_EQ (logTexts(), juce::StringArray ("scan: FAILED to write " + getScanPathsFile().getFullPathName()));
    // The settings in memory change even though the file does not.
    EXPECT_EQ (getScanPathSettings().folders, juce::StringArray ("/kept/in/memory"));
    EXPECT_FALSE (getScanPathSettings().useStandard);
}

TEST (ScanPaths, TheStandardFoldersAreTheThreeOfLinux)
{
    // The three standard folders, in this order: the home folder's .vst3, then /usr/lib/vst3 and
    // /usr/local/lib/vst3.
    EXPECT_EQ (getStandardVst3Folders(),
               juce::StringArray (home().getChildFile (".vst3").getFullPathName(), "/usr/lib/vst3", "/usr/local/lib/vst3"));
}

//==============================================================================
TEST (ScanSearchPath, LeavesOutNestedAndMissingFoldersButKeepsThemInTheSettings)
{
    // "a/deeper/nested" lies inside "a", which is also listed; "missing" is never made.
    const auto a = home().getChildFile ("a");
    const auto nested = a.getChildFile ("deeper/nested");
    const auto missing = home().getChildFile ("missing");
    const auto c = home().getChildFile ("c");
    nested.createDirectory();
    c.createDirectory();

    const juce::StringArray folders { nested.getFullPathName(), missing.getFullPathName(),
                                      c.getFullPathName(), a.getFullPathName() };
    ScanPathSettings { folders, false }.save();

    // The nested folder is left out because "a" covers it, and the missing one because it does not
    // exist; c and a keep the settings' order.
    EXPECT_EQ (searchPathFolders(), juce::StringArray (c.getFullPathName(), a.getFullPathName()));
    EXPECT_EQ (getScanFolderFiles(), juce::Array<juce::File> ({ c, a }));
    // The settings still hold all four paths as given.
    EXPECT_EQ (getScanPathSettings().folders, folders);
}

TEST (ScanSearchPath, AUserFolderInsideAStandardFolderIsRedundant)
{
    const auto standard = home().getChildFile (".vst3");
    const auto inside = standard.getChildFile ("Vendor");
    inside.createDirectory();

    VarloProcessor p;
    // The user folder lies inside ~/.vst3 and the standard folders are on, so it adds nothing to
    // the search.
    p.setScanFolders ({ inside.getFullPathName() }, true);

    // Searched once, through the standard folder, while the user's list still shows it.
    EXPECT_EQ (searchPathFolders(), existing (getStandardVst3Folders()));
    EXPECT_EQ (p.getScanFolders().extra, juce::StringArray (inside.getFullPathName()));
}

TEST (ScanSearchPath, SwitchedOffStandardFoldersAreNotSearched)
{
    home().getChildFile (".vst3").createDirectory();
    // With the standard folders off and no folders listed, even an existing ~/.vst3 is not
    // searched.
    ScanPathSettings { {}, false }.save();
    EXPECT_TRUE (searchPathFolders().isEmpty());
}

//==============================================================================
namespace
{
struct InsideCase
{
    const char* label;
    juce::String bundle;
    bool inside;
};

// Containment follows whole path parts, so /x/VST3x is not inside /x/VST3; the case result depends
// on the file system, and relative or empty paths are never inside.
const std::vector<InsideCase> insideCases {
    { "the folder itself", "/x/VST3", true },
    { "the folder with a trailing separator", "/x/VST3/", true },
    { "a child", "/x/VST3/Echo.vst3", true },
    { "deep below", "/x/VST3/Vendor/Sub/Echo.vst3", true },
    { "below the second folder", "/y/Effects/Echo.vst3", true },
    { "sibling that begins the same", "/x/VST3x/Echo.vst3", false },
    { "sibling with a suffix", "/x/VST3-old/Echo.vst3", false },
    { "other case on a case-sensitive file system", "/x/vst3/Echo.vst3", ! juce::File::areFileNamesCaseSensitive() },
    { "the parent", "/x", false },
    { "a relative path", "x/VST3/Echo.vst3", false },
    { "empty", "", false },
};
}

class InsideScanFolders : public ::testing::TestWithParam<InsideCase> {};

TEST_P (InsideScanFolders, FollowsTheFolderTree)
{
    // Two scan folders, so a bundle under either one counts as inside.
    const juce::Array<juce::File> folders { juce::File ("/x/VST3"), juce::File ("/y/Effects") };
    EXPECT_EQ (isInsideScanFolders (folders, GetParam().bundle), GetParam().inside) << GetParam().bundle;
}

INSTANTIATE_TEST_SUITE_P (Table, InsideScanFolders, ::testing::ValuesIn (insideCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
TEST (SetScanFolders, CleansSavesLogsAndAsksForTheCatalogue)
{
    const auto one = home().getChildFile ("one");
    const auto two = home().getChildFile ("two");
    one.createDirectory();
    two.createDirectory();
    // "gone" is never created, yet it is kept in the settings.
    const auto gone = home().getChildFile ("gone").getFullPathName();

    VarloProcessor p;
    const auto before = logTexts().size();
    EXPECT_FALSE (VarloProcessorInspector::catalogueRequested (p).load());

    // The quoted, blank-padded path with a trailing separator cleans to "one"; the relative path
    // is dropped; the plain "one" then repeats it and is dropped, leaving three folders.
    p.setScanFolders ({ " \"" + one.getFullPathName() + "/\" ", "relative/path", one.getFullPathName(),
                        two.getFullPathName(), gone },
                      true);

    const juce::StringArray expected { one.getFullPathName(), two.getFullPathName(), gone };
    EXPECT_EQ (bytesOf (getScanPathsFile()), headerText + expected.joinIntoString ("\r\n") + "\r\n");

    const auto log = logTexts();
    ASSERT_GT (log.size(), before);
    // The first log line after the call sums up the switch and the three added folders.
    EXPECT_EQ (log[before], "scan: folders set - standard folders on, 3 added: " + expected.joinIntoString (" | "));
    EXPECT_TRUE (VarloProcessorInspector::catalogueRequested (p).load());
    // None of the folders holds a bundle, so the catalogue finishes with 0 plug-ins.
    EXPECT_TRUE (varlo::test::pumpUntil ([] { return logTexts().contains ("list: catalogue complete - 0 plug-in(s)"); }))
        << "the catalogue job runs for the new folders";

    auto view = p.getScanFolders();
    EXPECT_EQ (view.standard, getStandardVst3Folders());
    EXPECT_EQ (view.extra, expected);
    EXPECT_TRUE (view.useStandard);

    // The catalogue job has walked the new folders.
    juce::StringArray missing;
    // Missing lists the absent standard folders first, then the user's "gone".
    for (const auto& f : getStandardVst3Folders())
        if (! juce::File (f).isDirectory())
            missing.add (f);
    missing.add (gone);
    EXPECT_EQ (view.missing, missing);
}

TEST (SetScanFolders, OffAndEmptyWritesTheSwitchAndTheNextWalkSearchesNothing)
{
    const auto standard = home().getChildFile (".vst3");
    // One bundle in ~/.vst3, so a walk before the change finds it.
    makeBundle (standard, "Echo.vst3");

    VarloProcessor p;
    juce::VST3PluginFormat format;
    EXPECT_EQ (findBundles (format).size(), 1);

    p.setScanFolders ({}, false);

    // Off and empty still writes the switch line and its blank line.
    EXPECT_EQ (bytesOf (getScanPathsFile()), headerText + "defaults=off\r\n\r\n");
    EXPECT_TRUE (logTexts().contains ("scan: folders set - standard folders off, 0 added"));

    EXPECT_TRUE (findBundles (format).isEmpty()) << "the save cleared the walked list";
    // The walk after the save searches no folder at all.
    EXPECT_TRUE (logTexts().contains ("scan: 0 bundle(s) found in 0 folder(s): "));
    EXPECT_TRUE (p.getScanFolders().missing.isEmpty());
}

TEST (SetScanFolders, AFolderWithALineBreakInItsNameIsRefused)
{
    // Saved as it stands, such a folder would come back as two lines naming
    // other folders.
    const auto good = home().getChildFile ("good");
    good.createDirectory();
    // Written as it stands, this path would read back as a line ending in "evil" and a second line
    // naming /usr/lib/vst3.
    const auto broken = home().getChildFile ("evil\n").getFullPathName() + "/usr/lib/vst3";

    VarloProcessor p;
    const auto before = logTexts().size();
    // Two of the three paths hold a line break and are refused; only "good" is saved.
    p.setScanFolders ({ broken, home().getChildFile ("evil\n").getFullPathName(), good.getFullPathName() }, false);

    EXPECT_EQ (bytesOf (getScanPathsFile()), headerText + "defaults=off\r\n\r\n" + good.getFullPathName() + "\r\n");
    EXPECT_EQ (p.getScanFolders().extra, juce::StringArray (good.getFullPathName()));

    const auto refused = [] (const juce::String& path)
    {
        // The log shows each line break escaped as a backslash and "n", so every entry stays on
        // one line.
        return "scan: refusing a folder with a control character in its path: " + path.replace ("\n", "\\n");
    };

    // The first records; the catalogue asked for afresh logs after them.
    auto log = logTexts();
    // Keeps just the three lines written first after the call, dropping the earlier log and the
    // catalogue lines that follow.
    log.removeRange (0, before);
    log.removeRange (3, log.size());
    EXPECT_EQ (log, juce::StringArray (refused (broken), refused (home().getChildFile ("evil\n").getFullPathName()),
                                       "scan: folders set - standard folders off, 1 added: " + good.getFullPathName()));
}
