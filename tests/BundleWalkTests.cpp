// The folder walk over a tree of bundle folders under the test's HOME:
// duplicates by time, own bundles, the blacklist and the quarantine, the log
// lines in order, and the walked list held until it is cleared.

#include "catalogue/BundleWalk.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::StringArray logSince (int first)
{
    const auto all = logTexts();
    juce::StringArray lines;
    for (int i = first; i < all.size(); ++i)
        lines.add (all[i]);
    return lines;
}
}

TEST (BundleWalk, DuplicatesOwnAndBlacklistedBundlesAreSettledWithTheirLogLinesInOrder)
{
    const auto t = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    const auto seconds = [] (int s) { return juce::RelativeTime::seconds (s); };

    juce::Array<juce::File> folders;
    for (int i = 1; i <= 8; ++i)
        folders.add (home().getChildFile ("f" + juce::String (i)));

    const auto f1Foo = makeBundle (folders[0], "Foo.vst3", t);
    const auto f1Same = makeBundle (folders[0], "Same.vst3", t);
    const auto f1Keep = makeBundle (folders[0], "Keep.vst3", t);
    makeBundle (folders[0], "Varlo.vst3");
    makeBundle (folders[0], "Zantoff.vst3");
    makeBundle (folders[0], "NotVarlo.vst3");
    folders[0].getChildFile ("readme.txt").create();
    const auto f2Foo = makeBundle (folders[1], "Foo.vst3", t + seconds (10));     // newer: takes the place
    makeBundle (folders[2], "SAME.VST3", t);                                      // same time: the first stays
    const auto f4Foo = makeBundle (folders[3], "foo.vst3", t + seconds (5));      // older than the copy held
    const auto waveShell = makeBundle (folders[4], "WaveShell1-VST3 14.0_x64.vst3");
    const auto quarantined = makeBundle (folders[5], "Unlucky.vst3");
    const auto halion = makeBundle (folders[6], "halion Sonic.vst3");
    const auto myHalion = makeBundle (folders[7], "My HALion.vst3");
    const auto nested = makeBundle (folders[7].getChildFile ("Vendor/Sub"), "Deep.vst3");

    userFolder().createDirectory();
    getQuarantineFile().replaceWithText (quarantined.getFullPathName(), false, false, nullptr);

    juce::StringArray folderPaths;
    for (const auto& f : folders)
        folderPaths.add (f.getFullPathName());

    const auto missing = home().getChildFile ("not-there").getFullPathName();
    auto withMissing = folderPaths;
    withMissing.add (missing);
    ScanPathSettings { withMissing, false }.save();

    const auto before = logTexts().size();
    juce::VST3PluginFormat format;
    const auto bundles = findBundles (format);

    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };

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
    auto firstFolder = juce::StringArray (bundles[0], bundles[1], bundles[2]);
    firstFolder.sort (false);
    auto expectedFirst = juce::StringArray (path (f2Foo), path (f1Same), path (f1Keep));
    expectedFirst.sort (false);
    EXPECT_EQ (firstFolder, expectedFirst);
    EXPECT_TRUE (bundles.contains (path (myHalion)));
    EXPECT_TRUE (bundles.contains (path (nested)));
    EXPECT_FALSE (bundles.contains (path (f1Foo)));
    EXPECT_FALSE (bundles.contains (path (f4Foo)));

    EXPECT_EQ (getMissingFolders(), juce::StringArray (missing));
}

TEST (BundleWalk, TheWalkIsHeldUntilTheFoldersAreSaved)
{
    const auto folder = home().getChildFile ("plugins");
    const auto first = makeBundle (folder, "First.vst3");
    ScanPathSettings { { folder.getFullPathName() }, false }.save();

    juce::VST3PluginFormat format;
    EXPECT_EQ (findBundles (format), juce::StringArray (first.getFullPathName()));
    const auto linesAfterWalk = logTexts().size();

    const auto second = makeBundle (folder, "Second.vst3");
    folder.getChildFile ("gone").createDirectory();
    EXPECT_EQ (findBundles (format), juce::StringArray (first.getFullPathName()));
    EXPECT_EQ (logTexts().size(), linesAfterWalk) << "a held walk logs nothing";

    clearWalkedBundles();
    auto again = findBundles (format);
    again.sort (false);
    EXPECT_EQ (again, juce::StringArray (first.getFullPathName(), second.getFullPathName()));
    EXPECT_EQ (logTexts().size(), linesAfterWalk + 1);
}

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
