// The folder walk over a tree of bundle folders under the test's HOME:
// duplicates by time, own bundles, the blacklist and the quarantine, the log
// lines in order, and the walked list held until it is cleared.

#include "catalogue/BundleWalk.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include "processor/Platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// Every scan folder and bundle is made under this directory, so a whole test lives in one tree.
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::StringArray logSince (int first)
{
    // Reads the whole log once and copies the tail; if first is at or beyond the end, the result
    // is empty.
    const auto all = logTexts();
    juce::StringArray lines;
    for (int i = first; i < all.size(); ++i)
        lines.add (all[i]);
    return lines;
}
}

TEST (BundleWalk, DuplicatesOwnAndBlacklistedBundlesAreSettledWithTheirLogLinesInOrder)
{
    // The times are set relative to one hour ago; the offsets of 5 and 10 seconds then give the
    // three Foo copies distinct, ordered times.
    const auto t = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    const auto seconds = [] (int s) { return juce::RelativeTime::seconds (s); };

    juce::Array<juce::File> folders;
    // Eight real folders; the missing one is added to the settings later, so the found line counts
    // 8 and not 9.
    for (int i = 1; i <= 8; ++i)
        folders.add (home().getChildFile ("f" + juce::String (i)));

    const auto f1Foo = makeBundle (folders[0], "Foo.vst3", t);
    const auto f1Same = makeBundle (folders[0], "Same.vst3", t);
    const auto f1Keep = makeBundle (folders[0], "Keep.vst3", t);
    makeBundle (folders[0], "Varlo.vst3");
    makeBundle (folders[0], "Zantoff.vst3");
    makeBundle (folders[0], "NotVarlo.vst3");
    // Not a bundle: the found count of 14 leaves it out (6 in f1, one each in f2 to f7, two in
    // f8).
    folders[0].getChildFile ("readme.txt").create();
    const auto f2Foo = makeBundle (folders[1], "Foo.vst3", t + seconds (10));     // newer: takes the place
    // Names match without regard to case, so SAME.VST3 is a copy of Same.vst3; with equal times
    // the copy from the earlier folder is kept.
    makeBundle (folders[2], "SAME.VST3", t);                                      // same time: the first stays
    // Compared with the copy already held, which is the f2 one: five seconds is older than ten, so
    // the log still names f2Foo.
    const auto f4Foo = makeBundle (folders[3], "foo.vst3", t + seconds (5));      // older than the copy held
    const auto waveShell = makeBundle (folders[4], "WaveShell1-VST3 14.0_x64.vst3");
    const auto quarantined = makeBundle (folders[5], "Unlucky.vst3");
    const auto halion = makeBundle (folders[6], "halion Sonic.vst3");
    const auto myHalion = makeBundle (folders[7], "My HALion.vst3");
    // Two levels below f8, so it is found only if the walk descends into plain subfolders.
    const auto nested = makeBundle (folders[7].getChildFile ("Vendor/Sub"), "Deep.vst3");

    userFolder().createDirectory();
    // The quarantine file lists this bundle's path, so it is skipped with the same blacklist line
    // as the named bundles.
    getQuarantineFile().replaceWithText (quarantined.getFullPathName(), false, false, nullptr);

    juce::StringArray folderPaths;
    for (const auto& f : folders)
        folderPaths.add (f.getFullPathName());

    const auto missing = home().getChildFile ("not-there").getFullPathName();
    auto withMissing = folderPaths;
    withMissing.add (missing);
    // The missing folder is saved with the real ones; the found line lists only the eight that
    // exist, and getMissingFolders reports it.
    ScanPathSettings { withMissing, false }.save();

    // Any earlier log lines are left out of the comparison.
    const auto before = logTexts().size();
    juce::VST3PluginFormat format;
    const auto bundles = findBundles (format);

    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };

    // Trace: 14 found, minus 3 duplicates, minus 3 blacklisted, minus Varlo, Zantoff and NotVarlo
    // (dropped with no line) leaves the 5 asserted below.
    EXPECT_EQ (logSince (before), juce::StringArray (
        "scan: 14 bundle(s) found in 8 folder(s): " + folderPaths.joinIntoString (" | "),
        "scan: Foo.vst3 is installed in two folders - using the newer copy at " + path (f2Foo),
        "scan: SAME.VST3 is installed in two folders - using the newer copy at " + path (f1Same),
        "scan: foo.vst3 is installed in two folders - using the newer copy at " + path (f2Foo),
        "scan: 3 bundle(s) were installed in more than one folder and counted once",
        "scan: skipping blacklisted bundle (hangs enumeration): " + path (halion),
        "scan: skipping blacklisted bundle (hangs enumeration): " + path (quarantined),
        "scan: skipping blacklisted bundle (hangs enumeration): " + path (waveShell),
        "scan: skipped 3 blacklisted bundle(s) before enumeration" ));

    // The newer copy sits where the first copy was found, among the first
    // folder's bundles; the last folder's come last, in walk order.
    ASSERT_EQ (bundles.size(), 5) << bundles.joinIntoString (" | ");
    // Only the three first-folder paths are sorted on both sides, because their order within that
    // folder is not fixed by the test.
    auto firstFolder = juce::StringArray (bundles[0], bundles[1], bundles[2]);
    firstFolder.sort (false);
    auto expectedFirst = juce::StringArray (path (f2Foo), path (f1Same), path (f1Keep));
    expectedFirst.sort (false);
    EXPECT_EQ (firstFolder, expectedFirst);
    // My HALion is kept although halion Sonic is blacklisted, so the blacklist does not match on
    // the word alone.
    EXPECT_TRUE (bundles.contains (path (myHalion)));
    EXPECT_TRUE (bundles.contains (path (nested)));
    EXPECT_FALSE (bundles.contains (path (f1Foo)));
    EXPECT_FALSE (bundles.contains (path (f4Foo)));

    EXPECT_EQ (getMissingFolders(), juce::StringArray (missing));
}

TEST (BundleWalk, TheWalkIsHeldUntilTheFoldersAreSaved)
{
    // One scan folder, walked once; later walks must return the same list until clearWalkedBundles
    // is called.
    const auto folder = home().getChildFile ("plugins");
    const auto first = makeBundle (folder, "First.vst3");
    ScanPathSettings { { folder.getFullPathName() }, false }.save();

    juce::VST3PluginFormat format;
    EXPECT_EQ (findBundles (format), juce::StringArray (first.getFullPathName()));
    // Log size after the first walk, used to show that a held walk writes nothing.
    const auto linesAfterWalk = logTexts().size();

    const auto second = makeBundle (folder, "Second.vst3");
    // A new subfolder and a new bundle both change the tree, yet the held list is returned
    // unchanged.
    folder.getChildFile ("gone").createDirectory();
    EXPECT_EQ (findBundles (format), juce::StringArray (first.getFullPathName()));
    EXPECT_EQ (logTexts().size(), linesAfterWalk) << "a held walk logs nothing";

    clearWalkedBundles();
    auto again = findBundles (format);
    again.sort (false);
    EXPECT_EQ (again, juce::StringArray (first.getFullPathName(), second.getFullPathName()));
    // Exactly one new line, the found line of the fresh walk.
    EXPECT_EQ (logTexts().size(), linesAfterWalk + 1);
}

// An empty result is not held: the second call walks again and finds the late bundle, so the log
// holds two found lines.
TEST (BundleWalk, AnEmptyWalkWalksAgainNextTime)
{
    const auto folder = home().getChildFile ("empty");
    folder.createDirectory();
    ScanPathSettings { { folder.getFullPathName() }, false }.save();

    juce::VST3PluginFormat format;
    EXPECT_TRUE (findBundles (format).isEmpty());

    const auto late = makeBundle (folder, "Late.vst3");
    EXPECT_EQ (findBundles (format), juce::StringArray (late.getFullPathName()));

    const juce::String emptyLine = "scan: 0 bundle(s) found in 1 folder(s): " + folder.getFullPathName();
    const juce::String foundLine = "scan: 1 bundle(s) found in 1 folder(s): " + folder.getFullPathName();
    EXPECT_EQ (logTexts(), juce::StringArray (emptyLine, foundLine));
}

// Own bundles are matched without regard to case and dropped without a skip line; they still count
// in the found line.
TEST (BundleWalk, OnlyOwnBundlesAreRemovedSilently)
{
    const auto folder = home().getChildFile ("own");
    makeBundle (folder, "Varlo.vst3");
    makeBundle (folder, "zantoff.VST3");
    ScanPathSettings { { folder.getFullPathName() }, false }.save();

    juce::VST3PluginFormat format;
    EXPECT_TRUE (findBundles (format).isEmpty());
    EXPECT_EQ (logTexts(), juce::StringArray ("scan: 2 bundle(s) found in 1 folder(s): " + folder.getFullPathName()));
}

//==============================================================================
namespace
{
// A tree under the scan folder "plugins", laid out by the case; the bundles
// the walk must give, as paths below that folder.
struct LinkCase
{
    // Used for the test's name via testName.
    const char* label;
    std::function<void (const juce::File& plugins)> layOut;
    // Paths relative to the plugins folder, in the order the walk must give them.
    juce::StringArray expected;
};

void link (const juce::File& at, const juce::String& target)
{
    // The parent is made first because some links sit in subfolders that do not exist yet.
    at.getParentDirectory().createDirectory();
    ASSERT_TRUE (juce::File::createSymbolicLink (at, target, false)) << at.getFullPathName();
}

// Each case ends with one walked bundle: links that lead back into the tree add nothing, a bundle
// nested in another is not reported, and a linked folder outside the tree is reported under the
// link's path.
const std::vector<LinkCase> linkCases {
    { "a link to its own folder",
      [] (const juce::File& p) { makeBundle (p, "Foo.vst3"); link (p.getChildFile ("loop"), "."); },
      { "Foo.vst3" } },
    { "two links to their own folder",
      [] (const juce::File& p) { makeBundle (p, "Foo.vst3"); link (p.getChildFile ("a"), "."); link (p.getChildFile ("b"), "."); },
      { "Foo.vst3" } },
    { "a link from a sub-folder to its parent",
      [] (const juce::File& p) { makeBundle (p.getChildFile ("Vendor"), "Deep.vst3"); link (p.getChildFile ("Vendor/up"), ".."); },
      { "Vendor/Deep.vst3" } },
    { "a link out of the tree and back",
      [] (const juce::File& p) { makeBundle (p, "Foo.vst3"); link (p.getChildFile ("out"), p.getParentDirectory().getFullPathName()); },
      { "Foo.vst3" } },
    { "a bundle inside a bundle",
      [] (const juce::File& p) { makeBundle (p.getChildFile ("Outer.vst3/Contents/Resources"), "Inner.vst3"); },
      { "Outer.vst3" } },
    { "a linked folder reached once",
      [] (const juce::File& p) { makeBundle (p.getParentDirectory().getChildFile ("shared"), "Shared.vst3");
                                 link (p.getChildFile ("one"), p.getParentDirectory().getChildFile ("shared").getFullPathName()); },
      { "one/Shared.vst3" } },
    { "a bundle with a line break in its path",
      [] (const juce::File& p) { makeBundle (p, "Foo.vst3"); makeBundle (p.getChildFile ("evil\n"), "Foo2.vst3"); },
      { "Foo.vst3" } },
};
}

class BundleWalkLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P (BundleWalkLinks, EachRealFolderIsWalkedOnce)
{
    // Under root so that links to ".." and to the parent of plugins stay inside the sandboxed
    // home.
    const auto plugins = home().getChildFile ("root/plugins");
    plugins.createDirectory();
    GetParam().layOut (plugins);
    ScanPathSettings { { plugins.getFullPathName() }, false }.save();

    // Gives up, and fails, only when the walk has not ended long after it should.
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    bool gaveUp = false;

    juce::VST3PluginFormat format;
    const auto bundles = findBundles (format, [&] { return gaveUp = juce::Time::getMillisecondCounter() > end; });

    ASSERT_FALSE (gaveUp) << "the walk does not end";

    juce::StringArray expected;
    for (const auto& relative : GetParam().expected)
        expected.add (plugins.getChildFile (relative).getFullPathName());

    // Exact equality, so any bundle found a second time through a link fails here.
    EXPECT_EQ (bundles, expected);

    // Each bundle found once by the walk itself, not merged afterwards as a
    // copy installed twice.
    EXPECT_TRUE (logTexts().contains ("scan: " + juce::String (expected.size()) + " bundle(s) found in 1 folder(s): "
                                      + plugins.getFullPathName()))
        << logTexts().joinIntoString ("\n");
}

// Each case becomes a named test built from its label.
INSTANTIATE_TEST_SUITE_P (Table, BundleWalkLinks, ::testing::ValuesIn (linkCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (BundleWalk, TheKernelsProcessViewIsNotEntered)
{
    // Through a link to this process's open files, a walk that entered the
    // process view would reach this folder and its bundle.
    const auto hidden = home().getChildFile ("hidden");
    makeBundle (hidden, "Hidden.vst3");
    // Opening the folder puts it among this process's open descriptors, so a link under
    // /proc/self/fd points at it.
    const auto descriptor = ::open (hidden.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (descriptor, 0);

    const auto plugins = home().getChildFile ("plugins");
    const auto foo = makeBundle (plugins, "Foo.vst3");
    // If the walk followed this link into /proc, it could reach Hidden.vst3 through the open
    // descriptor.
    ASSERT_TRUE (juce::File::createSymbolicLink (plugins.getChildFile ("open-files"), "/proc/self/fd", false));
    ScanPathSettings { { plugins.getFullPathName() }, false }.save();

    const auto end = juce::Time::getMillisecondCounter() + 30000;
    bool gaveUp = false;

    juce::VST3PluginFormat format;
    // The descriptor stays open until the walk is over, so the path through it exists for the
    // whole walk.
    const auto bundles = findBundles (format, [&] { return gaveUp = juce::Time::getMillisecondCounter() > end; });
    ::close (descriptor);

    ASSERT_FALSE (gaveUp) << "the walk does not end";
    EXPECT_EQ (bundles, juce::StringArray (foo.getFullPathName()));
}

TEST (BundleWalk, KernelFileSystemsAreKnownByTheirRealPath)
{
    // Matching goes by whole path parts: /process, /system and /devices share a start with kernel
    // folders but are not under them.
    const struct { const char* path; bool kernel; } cases[] {
        { "/proc", true }, { "/proc/1/fd", true }, { "/sys", true }, { "/sys/class", true },
        { "/dev", true }, { "/dev/shm", true },
        { "/", false }, { "/usr/lib/vst3", false }, { "/process", false }, { "/system", false },
        { "/devices", false }, { "/home/dev", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (varlo::platform::isKernelFileSystem (c.path), c.kernel) << c.path;
}

TEST (BundleWalk, AWalkGivenUpGivesNothingAndIsNotKept)
{
    const auto plugins = home().getChildFile ("plugins");
    const auto foo = makeBundle (plugins.getChildFile ("Vendor"), "Foo.vst3");
    ScanPathSettings { { plugins.getFullPathName() }, false }.save();

    // The walk asks before plugins and again before Vendor; true on the second ask stops it before
    // Foo.vst3 is found.
    int asked = 0;
    juce::VST3PluginFormat format;
    EXPECT_TRUE (findBundles (format, [&] { return ++asked == 2; }).isEmpty());
    EXPECT_EQ (asked, 2) << "asked before each folder";
    // A walk given up writes no log lines at all.
    EXPECT_TRUE (logTexts().isEmpty());

    // The next call walks from the start, so the stopped walk was not kept as the held list.
    EXPECT_EQ (findBundles (format), juce::StringArray (foo.getFullPathName()));
}

TEST (BundleWalk, AWalkThatOverlapsAChangeOfFoldersIsNotKept)
{
    const auto oldFolder = home().getChildFile ("old");
    const auto newFolder = home().getChildFile ("new");
    const auto oldBundle = makeBundle (oldFolder, "Old.vst3");
    const auto newBundle = makeBundle (newFolder, "New.vst3");
    ScanPathSettings { { oldFolder.getFullPathName() }, false }.save();

    // The folders change while the walk is under way.
    bool changed = false;
    // Saves the new folder on the first call only and always answers false, so the walk runs on to
    // its end over the old folder.
    const auto changeFolders = [&]
    {
        if (! std::exchange (changed, true))
            ScanPathSettings { { newFolder.getFullPathName() }, false }.save();

        return false;
    };

    juce::VST3PluginFormat format;
    EXPECT_EQ (findBundles (format, changeFolders), juce::StringArray (oldBundle.getFullPathName()))
        << "the walk still answers its caller";
    // The walk that overlapped the save was not held, so this call walks the new folder.
    EXPECT_EQ (findBundles (format), juce::StringArray (newBundle.getFullPathName()));
}
